#!/bin/bash
# Screen capture on Wayland against X11: `orvanta record --screen` of a changing 1280x720 screen for
# the same time at 5 and 15 frames per second, once through the Wayland add-on (the real
# xdg-desktop-portal, PipeWire and WirePlumber, with orvanta-fake-portal as the desktop: a screen
# that changes 30 times a second) and once through the X11 capture (Xvfb, changed by screen_tool
# animate). Prints the CPU seconds of the recording process (user + system), the frames written
# (ffprobe) and the CPU ratio Wayland / X11. The desktop's own work (drawing the screen) is not
# counted on either side.
#
#   bench/wayland_bench.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR holds orvanta, libCaptureExtras.so, orvanta-fake-portal and screen_tool (a Release
# build with -DORVANTA_BUILD_BENCH=ON).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
seconds=${2:-20}
width=1280
height=720
for program in orvanta orvanta-fake-portal screen_tool libCaptureExtras.so; do
    [ -e "$build/$program" ] || { echo "no $build/$program; build it first" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

frames() {
    ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}
cpu() {  # user + system seconds from /usr/bin/time -f "%U %S"
    awk '{ printf "%.2f", $1 + $2 }' "$1"
}
# A home of its own for one recording; prints the screen movie's path.
record() {  # NAME FPS
    local home=$work/home_$1_$2
    mkdir -p "$home/config/Orvanta Recorder"
    echo "{\"AutoUpload\": false, \"hasRun\": true, \"ScreenCaptureFrameRate\": $2}" \
        >"$home/config/Orvanta Recorder/settings.json"
    HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data XDG_STATE_HOME=$home/state \
        XDG_DOCUMENTS_DIR=$home/Documents \
        /usr/bin/time -f "%U %S" -o "$work/time_$1_$2" "$build/orvanta" record --screen --mic none \
        --duration "$seconds" >"$work/out_$1_$2" 2>"$work/err_$1_$2"
    find "$home/Documents" -name '*SCREEN*.mov' | head -1
}

# X11: Xvfb picks a free display number and writes it when it accepts connections.
exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 ${width}x${height}x24 -nolisten tcp -noreset >/dev/null 2>&1 &
pids+=($!)
exec 9>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"
"$build/screen_tool" animate "$display" &
pids+=($!)

# Wayland: the desktop's services on a session bus of their own.
mkdir -p "$work/run" "$work/portals" && chmod 700 "$work/run"
printf '[portal]\nDBusName=org.freedesktop.impl.portal.desktop.fake\nInterfaces=org.freedesktop.impl.portal.ScreenCast\nUseIn=fake\n' \
    >"$work/portals/fake.portal"
exec 9>"$work/bus"
dbus-daemon --session --nofork --print-address=9 >/dev/null 2>&1 &
pids+=($!)
exec 9>&-
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
bus=$(head -1 "$work/bus")
wayland_env=(env -u DISPLAY DBUS_SESSION_BUS_ADDRESS="$bus" XDG_RUNTIME_DIR="$work/run" XDG_CURRENT_DESKTOP=fake
             XDG_DESKTOP_PORTAL_DIR="$work/portals" XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-0)
"${wayland_env[@]}" pipewire >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$work/run/pipewire-0" ] && break; sleep 0.1; done
"${wayland_env[@]}" wireplumber >/dev/null 2>&1 &
pids+=($!)
"${wayland_env[@]}" /usr/libexec/xdg-permission-store --replace >/dev/null 2>&1 &
pids+=($!)
"${wayland_env[@]}" "$build/orvanta-fake-portal" --width $width --height $height --still-every 0 --rate 30 \
    >/dev/null 2>&1 &
pids+=($!)
"${wayland_env[@]}" gdbus wait --session --timeout 20 org.freedesktop.impl.portal.desktop.fake
"${wayland_env[@]}" /usr/libexec/xdg-desktop-portal --replace >/dev/null 2>&1 &
pids+=($!)
"${wayland_env[@]}" gdbus wait --session --timeout 20 org.freedesktop.portal.Desktop

echo "load before: $(uptime | sed 's/.*load average: //')"
echo "${width}x${height}, $seconds s per run, screen changing 30 times a second"
printf "%-4s | %-12s %-7s | %-12s %-7s | %s\n" fps "wayland cpu" frames "x11 cpu" frames "cpu wayland/x11"
for fps in 5 15; do
    wayland_movie=$("${wayland_env[@]}" bash -c "$(declare -f record); work=$work build=$build seconds=$seconds record wayland $fps")
    x11_movie=$(env -u WAYLAND_DISPLAY XDG_SESSION_TYPE=x11 DISPLAY="$display" bash -c \
        "$(declare -f record); work=$work build=$build seconds=$seconds record x11 $fps")
    w_cpu=$(cpu "$work/time_wayland_$fps")
    x_cpu=$(cpu "$work/time_x11_$fps")
    printf "%-4s | %-12s %-7s | %-12s %-7s | %s\n" "$fps" "$w_cpu" "$(frames "$wayland_movie")" "$x_cpu" \
        "$(frames "$x11_movie")" "$(awk -v a="$w_cpu" -v b="$x_cpu" 'BEGIN { printf "%.2f", a / b }')"
done
echo "load after: $(uptime | sed 's/.*load average: //')"
