#!/usr/bin/env bash
# check-package.sh BUILD_DIR
#
# The Debian package from start to end: makes it with cpack from a built tree, checks its layout,
# its control fields, its menu entry (desktop-file-validate) and its policy (lintian, no errors),
# installs it with apt-get, starts the installed program from its menu entry as a fresh user on a
# private X server and session bus, runs the installed `orvanta --version`, opens an
# orvanta-recorder: URL with `gio open` and sees it arrive, and removes the package again, leaving
# nothing in /usr. Whatever happens, the package, the user and the processes it started are gone
# at the end.
#
# Needs root (installs into /usr); exits 77 (skipped) otherwise. Refuses to run where the package
# is installed already. Ends with "package: N passed, M failed". ORVANTA_PACKAGE_SCREENSHOT=FILE
# keeps a picture of the screen after the first start.
set -uo pipefail

build=$(cd "${1:?usage: check-package.sh BUILD_DIR}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
package=orvanta-recorder

if [ "$(id -u)" -ne 0 ]; then
  echo "check-package: skipped, installing the package needs root"
  exit 77
fi
for tool in cpack lintian desktop-file-validate dpkg-deb apt-get readelf Xvfb xdotool gio xdg-mime \
            dbus-run-session runuser useradd userdel /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "check-package: $tool is missing (scripts/install-deps)"; exit 1; }
done
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  echo "check-package: $package is installed on this machine already; remove it first (apt-get purge $package)"
  exit 1
fi

passed=0
failed=0
ok() { echo "ok: $*"; passed=$((passed + 1)); }
bad() { echo "FAILED: $*"; failed=$((failed + 1)); }
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then ok "$what"; else bad "$what"; fi
}

work=$(mktemp -d /tmp/orvanta-package.XXXXXX)
chmod 755 "$work"
user="orvpkg$$"
installed=0
made_user=0
xvfb_pid=

# The test user's processes, by id.
user_pids() { [ "$made_user" = 1 ] && pgrep -u "$user" || true; }
end_user_processes() {
  local pids
  pids=$(user_pids)
  [ -n "$pids" ] || return 0
  kill -TERM $pids 2>/dev/null
  for _ in $(seq 50); do
    [ -n "$(user_pids)" ] || return 0
    sleep 0.1
  done
  pids=$(user_pids)
  [ -n "$pids" ] && kill -KILL $pids 2>/dev/null
  sleep 0.2
}
purge() {
  apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "$package" >"$work/purge.log" 2>&1
}
cleanup() {
  end_user_processes
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  [ "$made_user" = 1 ] && userdel -r "$user" >/dev/null 2>&1
  if [ "$installed" = 1 ] && dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
    purge || echo "check-package: could not remove $package; see apt-get purge $package"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

summary() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
fatal() {
  bad "$*"
  summary
  exit 1
}

# ---- make the package
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
if ! (cd "$build" && cpack -G DEB -B "$work/out") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  fatal "cpack -G DEB"
fi
debs=("$work/out"/${package}_*_"$arch".deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fatal "one $package package for $arch (got: ${debs[*]})"
deb=${debs[0]}
version=$(dpkg-deb -f "$deb" Version)
ok "cpack made $(basename "$deb") ($(du -k "$deb" | cut -f1) KiB, installed $(dpkg-deb -f "$deb" Installed-Size) KiB)"

# ---- what it holds
dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep -v '^/$' | sort >"$work/contents"
contains() { grep -qxF "$1" "$work/contents"; }
missing=()
for path in /usr/bin/orvanta-recorder /usr/bin/orvanta \
            /usr/libexec/orvanta/orvanta-validator /usr/libexec/orvanta/orvanta-relaunch \
            "/usr/lib/$triplet/orvanta/libCaptureExtras.so" "/usr/lib/$triplet/orvanta/libProviderPage.so" \
            /usr/share/orvanta/Resources.json /usr/share/orvanta/presets/h264 /usr/share/orvanta/presets/mpeg4 \
            /usr/share/applications/orvanta-recorder.desktop \
            /usr/share/icons/hicolor/scalable/apps/orvanta-recorder.svg \
            /usr/share/man/man1/orvanta-recorder.1.gz /usr/share/man/man1/orvanta.1.gz \
            /usr/share/doc/$package/copyright /usr/share/doc/$package/changelog.gz; do
  contains "$path" || missing+=("$path")
done
check "the package holds the programs, helpers, add-on, resources, menu entry and icon${missing:+ (missing: ${missing[*]})}" \
  test ${#missing[@]} -eq 0
check "no tests, benchmarks or reference server in the package" \
  bash -c "! grep -E 'devserver|fake-portal|_tests|_bench|bench/|/tests?/|minimal_qt_window|FakeCaptureExtras' '$work/contents'"
# The Impress extension is in the package whenever the build made it.
if find "$build" -maxdepth 3 -name 'orvanta-impress.oxt' | grep -q .; then
  check "the Impress extension unpacked into LibreOffice's bundled extensions" \
    contains /usr/lib/libreoffice/share/extensions/orvanta-impress/META-INF/manifest.xml
fi

field() { dpkg-deb -f "$deb" "$1"; }
check "Depends are computed from the programs (Qt, FFmpeg) and name zip" \
  bash -c "d='$(field Depends)'; [[ \$d == *libqt6widgets6* && \$d == *libavcodec* && \$d == *zip* ]]"
check "Recommends python3-uno, python3-gi, gir1.2-glib-2.0" \
  bash -c "r='$(field Recommends)'; [[ \$r == *python3-uno* && \$r == *python3-gi* && \$r == *gir1.2-glib-2.0* ]]"
check "Section video, a maintainer and a description" \
  bash -c "[ '$(field Section)' = video ] && [ -n '$(field Maintainer)' ] && [ -n '$(field Description | sed -n 2p)' ]"

dpkg-deb -x "$deb" "$work/tree"
unstripped=()
for binary in usr/bin/orvanta-recorder usr/bin/orvanta usr/libexec/orvanta/orvanta-validator \
              usr/libexec/orvanta/orvanta-relaunch "usr/lib/$triplet/orvanta/libCaptureExtras.so" \
              "usr/lib/$triplet/orvanta/libProviderPage.so"; do
  [ -f "$work/tree/$binary" ] || continue
  readelf -S "$work/tree/$binary" | grep -qE '\.symtab|\.debug_' && unstripped+=("$binary")
done
check "binaries are stripped${unstripped:+ (not: ${unstripped[*]})}" test ${#unstripped[@]} -eq 0
desktop_file="$work/tree/usr/share/applications/orvanta-recorder.desktop"
check "desktop-file-validate accepts the menu entry" desktop-file-validate "$desktop_file"
check "the menu entry starts orvanta-recorder with the URL and takes orvanta-recorder: URLs" \
  bash -c "grep -qx 'Exec=orvanta-recorder %u' '$desktop_file' && grep -qx 'MimeType=x-scheme-handler/orvanta-recorder;' '$desktop_file'"

lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1
lintian_rc=$?
sed 's/^/  lintian: /' "$work/lintian.log"
check "lintian finds no errors" test "$lintian_rc" -eq 0

# ---- install
installed=1
if ! apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "$deb" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  fatal "apt-get install ./$(basename "$deb")"
fi
ok "apt-get install $(basename "$deb")"
check "the installed orvanta --version says $version" bash -c "/usr/bin/orvanta --version | grep -qF '($version)'"
check "the menu entry is registered for orvanta-recorder: URLs" \
  grep -q '^x-scheme-handler/orvanta-recorder=.*orvanta-recorder.desktop' /usr/share/applications/mimeinfo.cache

# ---- first run as a fresh user, from the menu, on a private X server and session bus
useradd -m -d "$work/home" -s /bin/bash "$user" && made_user=1 || fatal "useradd $user"
install -d -m 700 -o "$user" "$work/run"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -ac >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fatal "Xvfb started"
display=":$(head -n1 "$work/display")"
install -m 755 "$here/first-run.sh" "$work/first-run.sh"
runuser -u "$user" -- env -i HOME="$work/home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
  PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$display" XDG_RUNTIME_DIR="$work/run" LANG=C.UTF-8 \
  ${ORVANTA_PACKAGE_SCREENSHOT:+SCREENSHOT="$work/run/first-run.png"} \
  dbus-run-session -- bash "$work/first-run.sh" >"$work/first-run.log" 2>&1
[ -n "${ORVANTA_PACKAGE_SCREENSHOT:-}" ] && cp "$work/run/first-run.png" "$ORVANTA_PACKAGE_SCREENSHOT"
sed 's/^/  /' "$work/first-run.log"
passed=$((passed + $(grep -c '^ok: ' "$work/first-run.log")))
failed=$((failed + $(grep -c '^FAILED: ' "$work/first-run.log")))
grep -q '^first-run: done$' "$work/first-run.log" || bad "the first run went to its end"
end_user_processes
userdel -r "$user" >/dev/null 2>&1 && made_user=0

# ---- remove
if purge; then ok "apt-get purge $package"; else cat "$work/purge.log"; bad "apt-get purge $package"; fi
installed=0
left=()
while read -r path; do
  [ -e "$path" ] && [ ! -d "$path" ] && left+=("$path")
done <"$work/contents"
for dir in /usr/libexec/orvanta "/usr/lib/$triplet/orvanta" /usr/share/orvanta /usr/share/doc/$package \
           /usr/lib/libreoffice/share/extensions/orvanta-impress; do
  [ -e "$dir" ] && left+=("$dir")
done
check "nothing of the package is left in /usr${left:+ (left: ${left[*]})}" test ${#left[@]} -eq 0
check "the menu no longer offers it for orvanta-recorder: URLs" \
  bash -c "! grep -q orvanta-recorder /usr/share/applications/mimeinfo.cache 2>/dev/null"

summary
