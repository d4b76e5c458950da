#!/usr/bin/env bash
# The Windows packages as a user gets them. Builds the driver library as a DLL beside the calling
# build (BUILD/dll-library, the library alone), packs with cpack (the monitor's ZIP and installer,
# the development ZIP with the static library and the DLL), checks what each ZIP holds, then under
# Wine: installs silently (/S) into a scratch folder, checks every file, the uninstaller's entry in
# Apps & features and the Start menu shortcut's target and arguments, runs the installed
# monitor.exe and monitor.com --version, uninstalls silently and checks that nothing is left. The
# installer's pages are read from the script cpack wrote: the project's licence, no page to choose
# components, "Run Serial Monitor" on the last page; portcat.exe has the icon and version resources.
#
#   package_test.sh SOURCE_DIR BUILD_DIR GENERATOR TOOLCHAIN WINE_RUN PREFIX SHORTCUT_INFO_EXE
set -euo pipefail
src=$1 build=$2 generator=$3 toolchain=$4 wine_run=$5 wine_prefix=$6 shortcut_info=$7

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
wine_() { "$wine_run" "$wine_prefix" "$@"; }
winpath() { echo "Z:$1" | tr / '\\'; }
version=$(sed -n 's/^project(SerialMonitor VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no version in $src/CMakeLists.txt"

step "The library as a DLL, for the development ZIP"
dll=$build/dll-library
if [ ! -f "$dll/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$dll" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_SHARED_LIBS=ON -DSERIAL_WERROR=ON -DSERIAL_BUILD_TESTS=OFF -DSERIAL_BUILD_EXAMPLES=OFF \
        >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; fail "configuring the DLL build"; }
fi
cmake --build "$dll" --target serialportdriver -j 2 >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "building the DLL"; }

step "cpack"
(cd "$build" && SERIAL_WINDOWS_DLL_BUILD=$dll cpack -B "$tmp/out" >"$tmp/cpack.log" 2>&1) ||
  { cat "$tmp/cpack.log"; fail "cpack"; }
zip=$tmp/out/serial-monitor-$version-win64.zip
dev_zip=$tmp/out/serialportdriver-dev-$version-win64.zip
installer=$tmp/out/serial-monitor-$version-win64.exe
for f in "$zip" "$dev_zip" "$installer"; do [ -f "$f" ] || fail "not made: $(basename "$f")"; done

# The files a package is to hold (besides folders), from the source tree.
docs=$(cd "$src" && ls docs/*.md docs/*.png)
monitor_files=$(printf '%s\n' monitor.exe monitor.com portcat.exe LICENSE.txt README.md $docs | sort)
zip_files() { python3 -c 'import sys, zipfile; print("\n".join(sorted(n for n in zipfile.ZipFile(sys.argv[1]).namelist() if not n.endswith("/"))))' "$1"; }
[ "$(zip_files "$zip")" = "$monitor_files" ] || fail "the monitor's ZIP holds:"$'\n'"$(zip_files "$zip")"
dev_expected=$(printf '%s\n' bin/libserialportdriver.dll lib/libserialportdriver.a lib/libserialportdriver.dll.a \
  include/serialportdriver/{CPDrv.h,Component.h,SerialPortDriverExport.h,win32.h} \
  lib/cmake/SerialPortDriver/SerialPortDriver{Config,ConfigVersion,SharedTargets,SharedTargets-release,StaticTargets,StaticTargets-relwithdebinfo}.cmake |
  sort)
dev_found=$(zip_files "$dev_zip" | sed 's/StaticTargets-[a-z]*\.cmake/StaticTargets-relwithdebinfo.cmake/')
[ "$dev_found" = "$dev_expected" ] || fail "the development ZIP holds:"$'\n'"$(zip_files "$dev_zip")"

step "The installer's pages (its NSIS script)"
nsi=$tmp/out/_CPack_Packages/win64/NSIS/project.nsi
[ -f "$nsi" ] || fail "no NSIS script: $(find "$tmp/out" -name '*.nsi')"
licence=$(sed -n 's/^ *!insertmacro MUI_PAGE_LICENSE "\(.*\)"/\1/p' "$nsi")
[ -n "$licence" ] || fail "the installer has no licence page"
cmp -s "$licence" "$src/LICENSE" || fail "the licence page shows $licence, not the project's LICENSE"
! grep -q 'MUI_PAGE_COMPONENTS' "$nsi" || fail "the installer has a page to choose components"
grep -qF "!define MUI_FINISHPAGE_RUN '\$INSTDIR\\monitor.exe'" "$nsi" || fail "no \"Run Serial Monitor\" on the last page"
grep -qF "!define MUI_FINISHPAGE_RUN_PARAMETERS '--choose'" "$nsi" || fail "the last page runs the monitor without --choose"
# portcat.exe, as packed: the icon (a group of icons, type 14) and the version information (16).
python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extract("portcat.exe", sys.argv[2])' "$zip" "$tmp/portcat"
resources=$(wrestool -l "$tmp/portcat/portcat.exe")
grep -q -- '--type=14 --name=.MAINICON' <<<"$resources" || fail "portcat.exe has no icon: $resources"
grep -q -- '--type=16 ' <<<"$resources" || fail "portcat.exe has no version information: $resources"

step "The installer under Wine: a silent install into a scratch folder"
target=$tmp/install  # no space: /D= takes the rest of the command line, unquoted
wine_ "$installer" /S "/D=$(winpath "$target")" || fail "the installer ended with $?"
for f in $monitor_files Uninstall.exe; do [ -f "$target/$f" ] || fail "not installed: $f"; done
extra=$(cd "$target" && find . -type f | sed 's|^\./||' | grep -vxF -f <(printf '%s\n' $monitor_files Uninstall.exe) || true)
[ -z "$extra" ] || fail "installed beyond the package: $extra"

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Serial Monitor'
entry=$(wine_ reg query "$uninstall_key" 2>/dev/null | tr -d '\r' || true)
grep -q "DisplayName.*Serial Monitor $version" <<<"$entry" || fail "no entry in Apps & features:"$'\n'"$entry"
grep -qF "UninstallString" <<<"$entry" || fail "no UninstallString:"$'\n'"$entry"

shortcuts=$(find "$wine_prefix/drive_c" -name 'Serial Monitor.lnk' -path '*Start Menu*' 2>/dev/null)
[ "$(wc -l <<<"$shortcuts")" -eq 1 ] && [ -n "$shortcuts" ] || fail "not one Start menu shortcut: $shortcuts"
info=$(wine_ "$shortcut_info" "$(winpath "$shortcuts")" | tr -d '\r') || fail "cannot read the shortcut"
expected_target=$(winpath "$target/monitor.exe")
[ "$(sed -n 1p <<<"$info" | tr '[:upper:]' '[:lower:]')" = "$(tr '[:upper:]' '[:lower:]' <<<"$expected_target")" ] ||
  fail "the shortcut starts $(sed -n 1p <<<"$info"), not $expected_target"
[ "$(sed -n 2p <<<"$info")" = "--choose" ] || fail "the shortcut's arguments: $(sed -n 2p <<<"$info")"

step "The installed monitor.exe and monitor.com --version"
for program in monitor.exe monitor.com; do
  out=$(wine_ "$target/$program" --version | tr -d '\r')
  [ "$out" = "monitor $version" ] || fail "$program --version: $out"
done

step "A silent uninstall leaves nothing"
wine_ "$target/Uninstall.exe" /S || fail "the uninstaller ended with $?"
# The uninstaller runs on from a copy of itself in the temporary folder: wait for it.
for _ in $(seq 600); do [ -e "$target" ] || break; sleep 0.1; done
[ ! -e "$target" ] || fail "left after the uninstall: $(cd "$target" && find . | tr '\n' ' ')"
left=$(find "$wine_prefix/drive_c" -name 'Serial Monitor*' -path '*Start Menu*' 2>/dev/null)
[ -z "$left" ] || fail "Start menu entries left: $left"
! wine_ reg query "$uninstall_key" >/dev/null 2>&1 || fail "the Apps & features entry is left"
echo "Windows package test passed"
