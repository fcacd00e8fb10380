#!/usr/bin/env bash
# The first run of the installed program on a fresh account, as check-package.sh starts it: as the
# test user, with DISPLAY set, inside a session bus of its own. Prints "ok: ..." or "FAILED: ..."
# for each check and "first-run: done" at its end.
set -uo pipefail

ok() { echo "ok: $*"; }
bad() { echo "FAILED: $*"; }
# Waits up to $1 seconds for the command that follows to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ $SECONDS -ge $deadline ] && return 1
    sleep 0.2
  done
}

settings="$HOME/.config/Orvanta Recorder/settings.json"
log="$HOME/.local/state/Orvanta Recorder/orvanta.log"
entry=/usr/share/applications/orvanta-recorder.desktop

# As the desktop's menu does: the entry's command line, without a URL.
gio launch "$entry" >/dev/null 2>&1 &
if window=$(timeout 40 xdotool search --sync --onlyvisible --name '^Orvanta Recorder$' 2>/dev/null | head -n1) &&
   [ -n "$window" ]; then
  ok "the program started from its menu entry shows its window"
else
  bad "the program started from its menu entry shows its window"
  echo "first-run: done"
  exit 1
fi
# What the first start shows, for a person to look at (check-package.sh keeps it on request).
[ -n "${SCREENSHOT:-}" ] && sleep 2 && /usr/bin/import -window root "$SCREENSHOT" 2>/dev/null
first_pid=$(xdotool getwindowpid "$window" 2>/dev/null)
if [ -n "$first_pid" ] && [ "$(readlink "/proc/$first_pid/exe")" = /usr/bin/orvanta-recorder ]; then
  ok "the window belongs to /usr/bin/orvanta-recorder"
else
  bad "the window belongs to /usr/bin/orvanta-recorder (process ${first_pid:-unknown})"
fi

recording_folder() {
  /usr/bin/python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["RecordingFolder"])' "$settings" 2>/dev/null
}
if wait_for 10 test -n "$(recording_folder)"; then
  folder=$(recording_folder)
  if [ "$folder" = "$HOME/Documents/Orvanta Recordings" ] && wait_for 10 test -d "$folder"; then
    ok "the recording folder is made where the settings say: $folder"
  else
    bad "the recording folder is made where the settings say (setting: $folder)"
  fi
else
  bad "the settings name a recording folder"
fi
if wait_for 10 grep -q 'Orvanta Recorder launched version' "$log"; then
  ok "the launch is logged in $log"
else
  bad "the launch is logged in $log"
fi

# A URL opened on the desktop (an identity provider's page redirecting) reaches the program.
if xdg-mime default orvanta-recorder.desktop x-scheme-handler/orvanta-recorder &&
   [ "$(xdg-mime query default x-scheme-handler/orvanta-recorder)" = orvanta-recorder.desktop ]; then
  ok "xdg-mime names orvanta-recorder.desktop for orvanta-recorder: URLs"
else
  bad "xdg-mime names orvanta-recorder.desktop for orvanta-recorder: URLs"
fi
marker="first-run-$$-$RANDOM"
url="orvanta-recorder://127.0.0.1:9/login?$(printf 'marker=%s' "$marker" | base64 -w0)"
if gio open "$url"; then ok "gio open $url"; else bad "gio open $url"; fi

# This user's processes of the installed program (the kernel's short process names cut its name).
program_pids() {
  local p
  for p in $(pgrep -u "$(id -u)"); do
    [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = /usr/bin/orvanta-recorder ] && echo "$p"
  done
}
launched_with_url() {
  local p
  for p in $(program_pids); do
    tr '\0' '\n' <"/proc/$p/cmdline" 2>/dev/null | grep -qxF "$url" && return 0
  done
  return 1
}
instances() { program_pids | wc -l; }
# A program that hands a URL to its running instance logs "Received URL <url>" there.
if grep -aqF 'Received URL %s' /usr/bin/orvanta-recorder; then
  if wait_for 20 grep -qF "Received URL $url" "$log"; then
    ok "the running program received the URL"
  else
    bad "the running program received the URL (no \"Received URL $url\" in $log)"
  fi
  if wait_for 10 test "$(instances)" -eq 1; then
    ok "the second launch handed the URL over and ended"
  else
    bad "the second launch handed the URL over and ended ($(instances) instances run)"
  fi
else
  echo "note: this orvanta-recorder does not hand URLs to a running instance; checking the launch only"
  if wait_for 20 launched_with_url; then
    ok "gio started orvanta-recorder with the URL"
  else
    bad "gio started orvanta-recorder with the URL"
  fi
fi

if timeout 10 /usr/bin/orvanta --version >/dev/null; then
  ok "orvanta --version runs as the user"
else
  bad "orvanta --version runs as the user"
fi
echo "first-run: done"
