#!/usr/bin/env bash
# The Windows driver library as other programs use it. In a temporary folder:
#  1. installs the calling build (a static library by default) and builds the examples against it
#     as a separate project with find_package(SerialPortDriver), then runs portcat under Wine;
#  2. builds the library alone as a DLL, installs it (the DLL, its import library, the headers and
#     the CMake package), checks what the DLL exports, builds portcat against it and runs it with
#     the DLL beside it.
#
#   install_test.sh SOURCE_DIR BUILD_DIR GENERATOR TOOLCHAIN WINE_RUN PREFIX PEER COM LINK
set -euo pipefail
src=$1 build=$2 generator=$3 toolchain=$4 wine_run=$5 wine_prefix=$6 peer=$7 com=$8 link=$9

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
configure() { cmake -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "$@" >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; fail "cmake $*"; }; }
build() { cmake --build "$@" -j 2 >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "cmake --build $*"; }; }
run_portcat() { python3 "$peer" portcat --link "$link" --com "$com" -- "$wine_run" "$wine_prefix" "$1" || fail "portcat $1"; }

step "The examples, built with find_package against this build's installed library"
cmake --install "$build" --prefix "$tmp/static" >/dev/null
for f in include/serialportdriver/CPDrv.h include/serialportdriver/win32.h lib/libserialportdriver.a \
         lib/cmake/SerialPortDriver/SerialPortDriverConfig.cmake; do
  [ -f "$tmp/static/$f" ] || fail "not installed: $f"
done
configure -S "$src/examples" -B "$tmp/ex-static" -DCMAKE_PREFIX_PATH="$tmp/static"
build "$tmp/ex-static"
run_portcat "$tmp/ex-static/portcat.exe"

step "The library as a DLL, built alone and installed; portcat built against it"
configure -S "$src" -B "$tmp/dll" -DBUILD_SHARED_LIBS=ON -DSERIAL_WERROR=ON -DSERIAL_BUILD_TESTS=OFF -DSERIAL_BUILD_EXAMPLES=OFF
build "$tmp/dll" --target serialportdriver
cmake --install "$tmp/dll" --prefix "$tmp/shared" >/dev/null
dll=$(find "$tmp/shared" -name 'libserialportdriver*.dll' -print -quit)
[ -n "$dll" ] || fail "no DLL installed"
[ -f "$tmp/shared/lib/libserialportdriver.dll.a" ] || fail "no import library installed"
configure -S "$src/examples" -B "$tmp/ex-shared" -DCMAKE_PREFIX_PATH="$tmp/shared"
build "$tmp/ex-shared" --target portcat
imports=$(x86_64-w64-mingw32-objdump -p "$tmp/ex-shared/portcat.exe")
grep -q "DLL Name: $(basename "$dll")" <<<"$imports" || fail "portcat.exe does not import $(basename "$dll")"
# The DLL exports the driver's classes and functions, and nothing of the platform layer underneath.
exports=$(x86_64-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          awk '{print $NF}' | c++filt)
for wanted in "TCommPortDriver::Connect()" "BaudRateBits(TBaudRate)" "win32::GetLastError()"; do
  grep -qxF "$wanted" <<<"$exports" || fail "not exported: $wanted"
done
leaked=$(grep -E '\b(CreateFileA|SetCommState|ClearCommError|ReadFile|WriteFile|SetTimer|AllocateHWnd|WinApi|ScopedWinApi|CurrentWinApi|WindowsWinApi)\b' <<<"$exports" || true)
[ -z "$leaked" ] || fail "platform-layer symbols exported:"$'\n'"$leaked"
cp "$dll" "$tmp/ex-shared/"
run_portcat "$tmp/ex-shared/portcat.exe"
echo "Windows install test passed"
