#!/usr/bin/env bash
# The driver library as other programs use it. In a temporary folder:
#  1. builds the library alone as a shared library and installs it into a prefix;
#  2. checks that each installed header compiles on its own, that the platform layer's
#     Windows-style names do not clash with a program's own, and that the shared library exports
#     nothing but the driver's public classes and functions (nm -D);
#  3. builds the example portcat against the installed library as a separate project, once with
#     CMake's find_package and once with pkg-config, and runs each against a pseudo-terminal (the
#     pkg-config one as built, without LD_LIBRARY_PATH);
#  4. unless the calling build is sanitized, installs the calling build (a static library by
#     default) too, builds and runs the example against that with find_package, and links the
#     name-clash program of step 2 with it.
#
#   install_test.sh SOURCE_DIR BUILD_DIR GENERATOR CXX SANITIZED RUN_CHECK
set -euo pipefail
src=$1 build=$2 generator=$3 cxx=$4 sanitized=$5 run_check=$6

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
step() { echo "== $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
# The builds here are small; two jobs at most, as the machine may be building other things.
configure() { cmake -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" "$@" >"$tmp/cmake.log" 2>&1 || { cat "$tmp/cmake.log"; fail "cmake $*"; }; }
build() { cmake --build "$@" -j 2 >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; fail "cmake --build $*"; }; }

step "Shared library, built alone and installed"
configure -S "$src" -B "$tmp/lib" -DBUILD_SHARED_LIBS=ON -DSERIAL_WERROR=ON -DSERIAL_BUILD_TESTS=OFF -DSERIAL_BUILD_EXAMPLES=OFF
build "$tmp/lib" --target serialportdriver
prefix=$tmp/prefix
cmake --install "$tmp/lib" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libserialportdriver.so' -print -quit)")
[ -n "$libdir" ] || fail "no libserialportdriver.so installed"
[ -L "$libdir/libserialportdriver.so.1" ] || fail "no SOVERSION link libserialportdriver.so.1"
export PKG_CONFIG_PATH=$libdir/pkgconfig
pkg-config --exists serialportdriver || fail "pkg-config does not find serialportdriver"
cflags=$(pkg-config --cflags serialportdriver)

step "Each installed header compiles on its own"
headers=("$prefix"/include/serialportdriver/*.h)
[ ${#headers[@]} -ge 3 ] || fail "public headers missing: ${headers[*]}"
for header in "${headers[@]}"; do
  name=$(basename "$header")
  # shellcheck disable=SC2086
  echo "#include <serialportdriver/$name>" |
    "$cxx" -std=c++17 -Wall -Wextra -Werror -fsyntax-only -x c++ - $cflags || fail "$name alone"
done

step "A program's own Windows-style names do not clash with the driver's"
cat >"$tmp/clash.cpp" <<'CPP'
#include <serialportdriver/CPDrv.h>
// Names a program or another library may have at global scope, as the driver's platform layer has
// them inside its own namespace.
using HANDLE = int;
using DWORD = long;
struct DCB { int mine; };
struct TMessage { int mine; };
constexpr bool TRUE = true;
int CreateFileA(const char*) { return 7; }
int ReadFile(HANDLE, DCB*) { return 8; }
DWORD GetLastError() { return 9; }
int main() {
  DCB d{1};
  return CreateFileA("x") + ReadFile(0, &d) + static_cast<int>(GetLastError()) + BaudRateBits(br9600) == 9624 ? 0 : 1;
}
CPP
# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Wextra -Werror "$tmp/clash.cpp" -o "$tmp/clash" $cflags $(pkg-config --libs serialportdriver) ||
  fail "a program with its own CreateFileA, ReadFile, DCB, HANDLE ... does not build"
"$tmp/clash" || fail "the clash program does not see its own names"

step "The shared library exports only the driver's public surface"
symbols=$(nm -D --defined-only -C "$libdir/libserialportdriver.so" | cut -d' ' -f3-)
for wanted in "TCommPortDriver::Connect()" "TComponent::TComponent(QObject*)" "BaudRateBits(TBaudRate)" \
              "PacketDuration(TBaudRate, unsigned int)" "win32::GetLastError()"; do
  grep -qxF "$wanted" <<<"$symbols" || fail "not exported: $wanted"
done
# The driver's classes and functions, and the standard library's template code that they use (which
# the standard library marks visible itself; "void std::..." where the name has a return type, and
# "decltype (...) std::..." where that type is written as a decltype; __gnu_cxx:: is its own helpers).
public='^((typeinfo|typeinfo name|vtable) for )?(TCommPortDriver|TComponent)\b|^(BaudRateBits|PacketDuration|PacketDurationAt)\(|^win32::(GetLastError|SetLastError)\(|^([^( ]+ )*(std|__gnu_cxx)::|^decltype \(.*\) std::'
stray=$(grep -Ev "$public" <<<"$symbols" || true)
[ -z "$stray" ] || fail "exported beyond the public surface:"$'\n'"$stray"
platform='\b(CreateFileA|SetCommState|PurgeComm|SetupComm|SetCommTimeouts|ClearCommError|ReadFile|WriteFile|GetCommModemStatus|CloseHandle|GetTickCount|SetTimer|KillTimer|DefWindowProcA|AllocateHWnd|DeallocateHWnd|WinApi|ScopedWinApi|CurrentWinApi|LinuxWinApi|ResolveCommDeviceName|KernelTermios)\b'
leaked=$(grep -E "$platform" <<<"$symbols" || true)
[ -z "$leaked" ] || fail "platform-layer symbols exported:"$'\n'"$leaked"

step "The example, built with find_package against the shared library"
configure -S "$src/examples" -B "$tmp/ex-cmake" -DCMAKE_PREFIX_PATH="$prefix"
build "$tmp/ex-cmake" --target portcat
"$run_check" "$tmp/ex-cmake/portcat"

step "The example, built with pkg-config"
# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Wextra -Werror "$src/examples/portcat.cpp" -o "$tmp/portcat-pc" \
  $(pkg-config --cflags --libs serialportdriver) || fail "portcat does not build with pkg-config"
# It runs as built, without LD_LIBRARY_PATH: the module's link flags give it a RUNPATH to the library.
env -u LD_LIBRARY_PATH "$run_check" "$tmp/portcat-pc"

if [ "$sanitized" = ON ]; then
  step "Skipped: the static library of this (sanitized) build needs the sanitizer runtime to link"
else
  step "The example, built with find_package against this build's installed library"
  cmake --install "$build" --prefix "$tmp/prefix-this" >/dev/null
  configure -S "$src/examples" -B "$tmp/ex-this" -DCMAKE_PREFIX_PATH="$tmp/prefix-this"
  build "$tmp/ex-this" --target portcat
  "$run_check" "$tmp/ex-this/portcat"
  # Linked statically, every object of the library meets the program's own names in one link.
  this_pc=$(dirname "$(find "$tmp/prefix-this" -name serialportdriver.pc -print -quit)")
  # shellcheck disable=SC2086
  "$cxx" -std=c++17 -Wall -Wextra -Werror "$tmp/clash.cpp" -o "$tmp/clash-this" \
    $(PKG_CONFIG_PATH=$this_pc pkg-config --cflags --libs serialportdriver) ||
    fail "a program with its own CreateFileA, ReadFile, ... does not link with this build's library"
  "$tmp/clash-this" || fail "the clash program linked with this build's library does not see its own names"
fi
echo "Install test passed"
