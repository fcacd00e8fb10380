#!/bin/sh
# The service, upload and capture layers are handed their settings and main loop; they never reach
# for the process-wide ones. Fails, naming each place, when one of them does.
#
# Usage: check-no-globals.sh SOURCE_DIR
set -u
root=${1:-$(dirname "$0")/..}
status=0
for layer in service upload capture; do
    dir="$root/src/$layer"
    if [ ! -d "$dir" ]; then
        echo "missing folder: $dir" >&2
        status=1
        continue
    fi
    if grep -rnE 'Settings::standard[[:space:]]*\(|RunLoop::main[[:space:]]*\(' "$dir"; then
        status=1
    fi
done
if [ "$status" -ne 0 ]; then
    echo "src/service, src/upload and src/capture must get Settings& and RunLoop& handed to them" >&2
fi
exit "$status"
