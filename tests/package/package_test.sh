#!/usr/bin/env bash
# The Debian packages, as a user gets them:
#  1. configures a packaging build (shared library, prefix /usr, no tests) in BUILD_DIR/package-deb,
#     which is kept, so that a second run only rebuilds what changed, builds it and runs cpack;
#  2. checks each package: its name, version and dependencies, and its contents (dpkg -c) to the
#     file, with owner and mode; no file is in two packages;
#  3. unpacks all of them into a scratch folder (dpkg -x) and uses them from there: the monitor's
#     --version and --help, the monitor watching a virtual serial device without a display, its
#     manual page (troff without warnings, every option of --help in it), its desktop entry and
#     icons; the library's examples built from the development package with find_package and portcat
#     run on a pseudo-terminal against the runtime package's library; the pkg-config module.
# Prints the packages with their sizes.
#
#   package_test.sh SOURCE_DIR BUILD_DIR GENERATOR CXX RUN_CHECK
set -euo pipefail
src=$1 build=$2 generator=$3 cxx=$4 run_check=$5

tmp=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
step() { echo "== $* (at ${SECONDS} s)"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
# Waits (a loaded machine builds beside it: generously, but bounded) until FILE has a line matching
# PATTERN.
wait_for_line() {  # <file> <pattern> <what>
  local deadline=$((SECONDS + 60))
  until grep -q -- "$2" "$1" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { cat "$1" >&2 || true; fail "no $3 within 60 s"; }
    sleep 0.1
  done
}

step "Packaging build and cpack"
deb=$build/package-deb
cmake -S "$src" -B "$deb" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
  -DSERIAL_WERROR=ON -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DSERIAL_BUILD_TESTS=OFF -DSERIAL_BUILD_BENCH=OFF -DSERIAL_BUILD_EXAMPLES=OFF >"$tmp/cmake.log" 2>&1 ||
  { cat "$tmp/cmake.log"; fail "configuring the packaging build"; }
# Two jobs at most: the machine may be building other things.
cmake --build "$deb" -j 2 >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "building for the packages"; }
out=$tmp/debs
(cd "$deb" && cpack -G DEB -B "$out" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack"; }

version=$(sed -n 's/^project(SerialMonitor VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
monitor_deb=$out/serial-monitor_${version}_$arch.deb
runtime_deb=$out/libserialportdriver1_${version}_$arch.deb
dev_deb=$out/libserialportdriver-dev_${version}_$arch.deb
for f in "$monitor_deb" "$runtime_deb" "$dev_deb"; do [ -f "$f" ] || fail "no $(basename "$f") among: $(ls "$out")"; done
[ "$(find "$out" -maxdepth 1 -name '*.deb' | wc -l)" -eq 3 ] || fail "more packages than three: $(ls "$out")"
for f in "$monitor_deb" "$runtime_deb" "$dev_deb"; do
  printf '%-45s %8d bytes, installed %6d KiB\n' "$(basename "$f")" "$(stat -c %s "$f")" \
    "$(dpkg-deb -f "$f" Installed-Size)"
done

step "Names, versions and dependencies"
field() { dpkg-deb -f "$1" "$2"; }
for f in "$monitor_deb" "$runtime_deb" "$dev_deb"; do
  [ "$(field "$f" Version)" = "$version" ] || fail "$(basename "$f"): version $(field "$f" Version), not $version"
  [ "$(field "$f" Architecture)" = "$arch" ] || fail "$(basename "$f"): architecture $(field "$f" Architecture)"
  [ -n "$(field "$f" Maintainer)" ] && [ -n "$(field "$f" Description)" ] || fail "$(basename "$f"): no maintainer or description"
done
# Each names what it needs (Debian 13 spells Qt's library packages with a t64 suffix).
depends_on() {  # <deb> <package pattern>...
  local deb=$1 depends; depends=$(field "$1" Depends)
  shift
  for want in "$@"; do
    grep -Eq "(^|, )$want( |,|$)" <<<"$depends" || fail "$(basename "$deb"): Depends ($depends) lacks $want"
  done
}
depends_on "$monitor_deb" 'libqt6core6(t64)?' 'libqt6gui6(t64)?' 'libqt6widgets6(t64)?' 'libc6'
depends_on "$runtime_deb" 'libqt6core6(t64)?' 'libc6'
depends_on "$dev_deb" "libserialportdriver1 \\(= $version\\)" 'qt6-base-dev'
# Programs linked with the library get a dependency on the runtime package from its shlibs.
dpkg-deb --ctrl-tarfile "$runtime_deb" | tar -xO ./shlibs >"$tmp/shlibs"
grep -qx "libserialportdriver 1 libserialportdriver1 (>= $version)" "$tmp/shlibs" ||
  fail "runtime shlibs: $(cat "$tmp/shlibs")"

step "Contents (dpkg -c)"
# Every file and link of a package ("<mode> <path>[ -> <target>]"), directories left out; every
# entry belongs to root.
contents() {
  dpkg -c "$1" >"$tmp/listing"
  [ -z "$(awk '$2 != "root/root"' "$tmp/listing")" ] || fail "$(basename "$1"): entries not owned by root"
  awk '$1 !~ /^d/ { path = $6; sub(/^\.\//, "", path); print substr($1, 1, 10), path ($7 == "->" ? " -> " $8 : "") }' \
    "$tmp/listing" | sort
}
expect() {  # <deb> <expected lines>
  local actual; actual=$(contents "$1")
  diff <(sort <<<"$2") <(echo "$actual") >"$tmp/diff" || { cat "$tmp/diff" >&2; fail "$(basename "$1"): contents differ (< expected, > packaged)"; }
}
icons=""
for size in 16 32 48 64 128 256; do icons+="-rw-r--r-- usr/share/icons/hicolor/${size}x$size/apps/serial-monitor.png"$'\n'; done
# The command is serial-monitor (the build's program is monitor); each package has its copyright file.
expect "$monitor_deb" "-rwxr-xr-x usr/bin/serial-monitor
-rw-r--r-- usr/share/applications/serial-monitor.desktop
${icons}-rw-r--r-- usr/share/icons/hicolor/scalable/apps/serial-monitor.svg
-rw-r--r-- usr/share/doc/serial-monitor/copyright
-rw-r--r-- usr/share/man/man1/serial-monitor.1.gz"
expect "$runtime_deb" "lrwxrwxrwx $lib/libserialportdriver.so.1 -> libserialportdriver.so.$version
-rw-r--r-- $lib/libserialportdriver.so.$version
-rw-r--r-- usr/share/doc/libserialportdriver1/copyright"
# The headers a program of the library's users includes, named here (not taken from the build).
headers=""
for h in CPDrv.h Component.h SerialPortDriverExport.h win32.h; do headers+="-rw-r--r-- usr/include/serialportdriver/$h"$'\n'; done
cmake_dir=$lib/cmake/SerialPortDriver
examples=usr/share/doc/libserialportdriver-dev/examples
expect "$dev_deb" "${headers}-rw-r--r-- $cmake_dir/SerialPortDriverConfig.cmake
-rw-r--r-- $cmake_dir/SerialPortDriverConfigVersion.cmake
-rw-r--r-- $cmake_dir/SerialPortDriverTargets-release.cmake
-rw-r--r-- $cmake_dir/SerialPortDriverTargets.cmake
lrwxrwxrwx $lib/libserialportdriver.so -> libserialportdriver.so.1
-rw-r--r-- $lib/pkgconfig/serialportdriver.pc
-rw-r--r-- usr/share/doc/libserialportdriver-dev/copyright
-rw-r--r-- $examples/CMakeLists.txt
-rw-r--r-- $examples/minimal.cpp
-rw-r--r-- $examples/portcat.cpp"
# The packages can be installed side by side: no path is in two of them.
twice=$(for f in "$monitor_deb" "$runtime_deb" "$dev_deb"; do contents "$f"; done | awk '{ print $2 }' | sort | uniq -d)
[ -z "$twice" ] || fail "in two packages: $twice"

step "Unpacked (dpkg -x): the monitor"
root=$tmp/root
for f in "$monitor_deb" "$runtime_deb" "$dev_deb"; do dpkg -x "$f" "$root"; done
monitor=$root/usr/bin/serial-monitor
# The licence, in Debian's machine-readable form, is the project's.
for package in serial-monitor libserialportdriver1 libserialportdriver-dev; do
  copyright=$root/usr/share/doc/$package/copyright
  head -1 "$copyright" | grep -qF 'copyright-format/1.0' || fail "$package: its copyright file is not machine-readable"
  grep -qx 'License: Expat' "$copyright" || fail "$package: its copyright file names no licence"
  grep -qF "$(sed -n 5p "$src/LICENSE")" "$copyright" || fail "$package: its copyright file is not the project's licence"
done
# It finds its libraries where the system keeps them, not in a build folder.
for elf in "$monitor" "$root/$lib/libserialportdriver.so.$version"; do
  dynamic=$(readelf -d "$elf")
  ! grep -Eq '\((RPATH|RUNPATH)\)' <<<"$dynamic" || fail "$(basename "$elf") has a search path: $(grep -E 'R(UN)?PATH' <<<"$dynamic")"
  kind=$(file -b "$elf")
  [[ $kind != *"not stripped"* ]] || fail "$(basename "$elf") is not stripped"
done
[ "$(env -u LD_LIBRARY_PATH "$monitor" --version)" = "monitor $version" ] || fail "monitor --version: $("$monitor" --version)"
env -u LD_LIBRARY_PATH "$monitor" --help >"$tmp/help"
usage=$(head -1 "$tmp/help")
[[ $usage == "Usage: monitor "* ]] || fail "monitor --help: $usage"

# Without a display it shows what a virtual serial device sends on standard output, and ends with 0
# when told to.
"$deb/tools/vserial" --interval 100 >"$tmp/vserial.out" &
pids+=($!)
wait_for_line "$tmp/vserial.out" '^/' "device path from vserial"
device=$(head -1 "$tmp/vserial.out")
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u LD_LIBRARY_PATH "$monitor" "$device" \
  >"$tmp/monitor.out" 2>"$tmp/monitor.err" &
monitor_pid=$!
pids+=("$monitor_pid")
wait_for_line "$tmp/monitor.out" ' db byte$' "count line from the unpacked monitor"
kill -TERM "$monitor_pid"
status=0; wait "$monitor_pid" || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/monitor.err" >&2; fail "the monitor ended with $status on SIGTERM"; }

step "Unpacked: the manual page, the desktop entry, the icons"
zcat "$root/usr/share/man/man1/serial-monitor.1.gz" >"$tmp/monitor.1"
warnings=$(groff -man -Tutf8 -ww -z "$tmp/monitor.1" 2>&1)
[ -z "$warnings" ] || fail "the manual page has troff warnings: $warnings"
grep -q '^\.TH SERIAL-MONITOR 1 .*"monitor '"$version"'"' "$tmp/monitor.1" || fail "the manual page's title: $(grep '^\.TH' "$tmp/monitor.1")"
# It names the command as installed, in its synopsis and its examples.
grep -qx '\.B serial\\-monitor' "$tmp/monitor.1" || fail "the manual page's synopsis: $(grep -A1 '^\.SH SYNOPSIS' "$tmp/monitor.1")"
! grep -q '^\\fBmonitor\\fR' "$tmp/monitor.1" || fail "an example of the manual page runs monitor: $(grep '^\\fBmonitor' "$tmp/monitor.1")"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS; do
  grep -qx "\.SH $section" "$tmp/monitor.1" || fail "the manual page has no $section"
done
options=$(grep -Eo -- '--[a-z][a-z-]*' "$tmp/help" | sort -u)
[ -n "$options" ] || fail "no options in --help"
for option in $options; do
  grep -qF "\\fB${option//-/\\-}" "$tmp/monitor.1" || fail "the manual page does not have $option"
done
desktop=$root/usr/share/applications/serial-monitor.desktop
desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
[ -x "$root/usr/bin/$exec_name" ] || fail "the desktop entry runs $exec_name, which the package does not have"
icon_name=$(sed -n 's/^Icon=//p' "$desktop")
for size in 16 32 48 64 128 256; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/$icon_name.png
  kind=$(file -b "$png")
  [[ $kind == "PNG image data, $size x $size,"* ]] || fail "$png: $kind"
done

step "Unpacked: the library's examples built with find_package, portcat run"
libdir=$root/$lib
cmake -S "$root/$examples" -B "$tmp/examples" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$root/usr" >"$tmp/ex.log" 2>&1 || { cat "$tmp/ex.log"; fail "configuring the examples"; }
cmake --build "$tmp/examples" -j 2 >"$tmp/ex.log" 2>&1 || { cat "$tmp/ex.log"; fail "building the examples"; }
# The runtime package's library, found where it was unpacked (installed, it is in the system's folder).
# (The outputs are taken whole before they are searched: a grep -q that stops reading early could
# end the writer with SIGPIPE, which pipefail would count as a failure.)
linked=$(LD_LIBRARY_PATH=$libdir ldd "$tmp/examples/portcat")
grep -qF "libserialportdriver.so.1 => $libdir/" <<<"$linked" || fail "portcat does not use the unpacked library: $linked"
LD_LIBRARY_PATH=$libdir "$run_check" "$tmp/examples/portcat"

step "Unpacked: the pkg-config module points into the folder it is in"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion serialportdriver)" = "$version" ] || fail "pkg-config version"
# Its folders, written relative to the module's own, lead to the unpacked headers and library.
flag_dir() {  # <pkg-config option> <flag>: the folder of the module's first such flag, resolved
  local flag
  for flag in $(pkg-config "$1" serialportdriver); do
    if [[ $flag == "$2"* ]]; then realpath "${flag#"$2"}"; return; fi
  done
}
[ "$(flag_dir --cflags -I)" = "$(realpath "$root/usr/include")" ] || fail "cflags: $(pkg-config --cflags serialportdriver)"
[ "$(flag_dir --libs -L)" = "$(realpath "$libdir")" ] || fail "libs: $(pkg-config --libs serialportdriver)"
echo "Package test passed"
