#!/bin/bash
# One recording of LibreOffice Impress slide shows, run as an ordinary user (unopkg refuses root):
# a display and a session bus of its own, a fresh LibreOffice profile with the extension added by
# unopkg, `orvanta record --presentations` into a folder of the reference server, and two shows
# driven over UNO (next, next, previous, end; then next, end).
#
# Environment: ORVANTA (the command), OXT (the extension), SERVER (host:port of the reference
# server), SHOW (impress-show.py), WORK (a folder this user may write). Leaves in WORK: record.out
# and record.err (the command's output), upload.out and upload.err, soffice.log, show.log.
set -u
cd "$WORK"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config" XDG_DATA_HOME="$WORK/home/.local/share"
export XDG_STATE_HOME="$WORK/home/.local/state" XDG_DOCUMENTS_DIR="$WORK/home/Documents" TMPDIR="$WORK/tmp"
export ORVANTA_PASSWORD=presenter
mkdir -p "$HOME/Documents" "$XDG_CONFIG_HOME/Orvanta Recorder" "$TMPDIR"
echo '{"AutoUpload": false, "hasRun": true, "UploadPollingInterval": 0.2, "UploadRetryDelay": 0.5}' \
  > "$XDG_CONFIG_HOME/Orvanta Recorder/settings.json"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  sleep 0.5
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
}
trap cleanup EXIT

exec 3> "$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset 2> "$WORK/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$WORK/display")"
eval "$(dbus-daemon --session --fork --print-address=1 --print-pid=1 | { read -r a; read -r p; echo "export DBUS_SESSION_BUS_ADDRESS='$a'; BUS_PID=$p"; })"
pids+=("$BUS_PID")

PROFILE="file://$WORK/profile"
unopkg add -s "-env:UserInstallation=$PROFILE" "$OXT" > "$WORK/unopkg.log" 2>&1 || { echo "unopkg failed"; cat "$WORK/unopkg.log"; exit 3; }
PORT=$(( 20000 + RANDOM % 20000 ))
soffice "-env:UserInstallation=$PROFILE" --norestore --nologo --nodefault \
  "--accept=socket,host=127.0.0.1,port=$PORT;urp;" > "$WORK/soffice.log" 2>&1 &
pids+=($!)

"$ORVANTA" login --server "$SERVER" --user presenter --password-stdin --no-save <<< presenter > "$WORK/login.log" 2>&1 \
  || { echo "login failed"; cat "$WORK/login.log"; exit 4; }
FOLDER=$(curl -s "http://$SERVER/devserver/state" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["sessions"][0]["folderName"])')

# The deck is made first; the recording starts before the shows.
coproc SHOWPROC { /usr/bin/python3 "$SHOW" "$PORT" "$WORK/deck.odp" 2>&1; }
pids+=($SHOWPROC_PID)
exec 4<&"${SHOWPROC[0]}" 5>&"${SHOWPROC[1]}"
waitfor() { while read -r -t 120 line <&4; do echo "$line" >> "$WORK/show.log"; [[ "$line" == "$1"* ]] && return 0; done; return 1; }
waitfor "deck ready" || { echo "no deck on $DISPLAY"; cat "$WORK/show.log" "$WORK/soffice.log" "$WORK/xvfb.log"; ls -la /tmp/.X11-unix; exit 5; }

"$ORVANTA" record --presentations --mic none --folder "$FOLDER" --session "Impress" \
  > "$WORK/record.out" 2> "$WORK/record.err" &
RECORD=$!
for _ in $(seq 600); do grep -q '^recording ' "$WORK/record.err" && break; sleep 0.1; done
GUID=$(sed -n 's/^recording \([0-9A-Fa-f-]\{36\}\).*/\1/p' "$WORK/record.err" | head -1)
[ -n "$GUID" ] || { echo "the recording did not start"; cat "$WORK/record.err"; exit 6; }
FOLDER_PATH="$HOME/Documents/Orvanta Recordings/$GUID"
sleep 1.5  # a heartbeat or two before the show

echo "next,next,previous,end" >&5; waitfor "show done" || { echo "first show failed"; exit 7; }
echo "next,end" >&5; waitfor "show done" || { echo "second show failed"; exit 7; }
# Both shows' copies are saved before the recording stops.
for _ in $(seq 300); do
  [ "$(find "$FOLDER_PATH" -mindepth 2 -maxdepth 2 -name '*.odp' | wc -l)" -ge 2 ] && break; sleep 0.1
done
echo quit >&5; waitfor "modified"
kill -INT "$RECORD"
wait "$RECORD"
echo "record exit $?"
# A stopped command does not upload by itself: the upload command sends the recording.
"$ORVANTA" upload "$GUID" > "$WORK/upload.out" 2> "$WORK/upload.err"
echo "upload exit $?"
echo "GUID $GUID"
