#!/bin/bash
# Screen capture: our pipeline against ffmpeg's x11grab + libx264 with the same preset, recording the
# same 1920x1080 screen of an Xvfb server for the same time, one run after the other, in two scenes:
#   moving   every frame differs (screen_tool animate: background, eight moving bars, the pointer)
#   lecture  a still slide changed every 10 s, the pointer moving all the time (screen_tool lecture)
# at 5, 15 and 30 frames per second each. Prints, per run, CPU seconds (user + system of the
# recording process), frames asked (seconds x fps) and written (ffprobe), and the CPU ratio ours /
# ffmpeg, total and per frame written.
#
#   bench/screen_bench.sh [BUILD_DIR] [SECONDS]
#
# BUILD_DIR holds screen_tool (a build with -DORVANTA_BUILD_BENCH=ON).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-bench}
seconds=${2:-20}
tool=$build/screen_tool
[ -x "$tool" ] || { echo "no $tool; build the screen_tool target first" >&2; exit 1; }

# The encoder preset our "h264" settings use, so that both encode alike.
preset=$(sed -n 's/.*"preset": *"\([a-z]*\)".*/\1/p' "$here/../resources/presets/h264")
tune=$(sed -n 's/.*"tune": *"\([a-z]*\)".*/\1/p' "$here/../resources/presets/h264")
preset=${preset:-veryfast}

work=$(mktemp -d)
xvfb_pid=
scene_pid=
stop_scene() {
    if [ -n "$scene_pid" ]; then
        kill "$scene_pid" 2>/dev/null || true
        wait "$scene_pid" 2>/dev/null || true
        scene_pid=
    fi
}
cleanup() {
    stop_scene
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number and writes it when it accepts connections.
exec 9>"$work/display"
Xvfb -displayfd 9 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
exec 9>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"

frames() {
    ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"
}
cpu() {  # user + system seconds from /usr/bin/time -f "%U %S"
    awk '{ printf "%.2f", $1 + $2 }' "$1"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

echo "load before: $(uptime | sed 's/.*load average: //')"
echo "display $display 1920x1080x24, $seconds s per run, x264 preset $preset${tune:+, tune $tune}"
printf "%-7s %-3s | %-7s %-9s %-26s | %-7s %-9s | %-9s %s\n" scene fps "ours s" frames "grabs/patches/repeats" \
    "ffm s" frames "cpu ratio" "per frame"
for scene in moving lecture; do
    mode=animate
    [ "$scene" = lecture ] && mode=lecture
    "$tool" "$mode" "$display" &
    scene_pid=$!
    sleep 1
    for fps in 5 15 30; do
        ours=$work/ours_${scene}_$fps.mov
        /usr/bin/time -f "%U %S" -o "$work/time_ours" "$tool" record "$display" "$seconds" "$fps" "$ours" \
            >"$work/stats_ours" 2>"$work/log_ours"
        # grabs N skipped N failed N dropped N queued N repeated N cursor N refresh N
        read -r _ grabs _ _ _ _ _ _ _ _ _ repeated _ cursor _ _ <"$work/stats_ours"
        ours_frames=$(frames "$ours")
        ours_cpu=$(cpu "$work/time_ours")

        theirs=$work/ffmpeg_${scene}_$fps.mp4
        /usr/bin/time -f "%U %S" -o "$work/time_ffmpeg" ffmpeg -y -hide_banner -nostdin -f x11grab -framerate "$fps" \
            -video_size 1920x1080 -i "$display" -c:v libx264 -preset "$preset" ${tune:+-tune "$tune"} -pix_fmt yuv420p \
            -t "$seconds" "$theirs" >/dev/null 2>"$work/log_ffmpeg"
        ff_frames=$(frames "$theirs")
        ff_cpu=$(cpu "$work/time_ffmpeg")

        asked=$((fps * seconds))
        per_frame=$(awk -v a="$ours_cpu" -v fa="$ours_frames" -v b="$ff_cpu" -v fb="$ff_frames" \
            'BEGIN { if (fa > 0 && fb > 0 && b > 0) printf "%.2f", (a / fa) / (b / fb); else printf "-" }')
        printf "%-7s %-3s | %-7s %-9s %-26s | %-7s %-9s | %-9s %s\n" "$scene" "$fps" "$ours_cpu" \
            "$ours_frames/$asked" "$grabs/$cursor/$repeated" "$ff_cpu" "$ff_frames/$asked" \
            "$(ratio "$ours_cpu" "$ff_cpu")" "$per_frame"
    done
    stop_scene
done
echo "load after: $(uptime | sed 's/.*load average: //')"
echo "frames = written (ffprobe) / asked (seconds x fps); grabs/patches/repeats = our frames made from a whole"
echo "grab, from a patch where only the pointer moved, and from the picture before unchanged"
