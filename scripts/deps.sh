# Installs the Debian packages the build needs, when any is missing. Sourced by ./run and ./test.
# serial_install_deps [--run] [package...]: everything the tests and benchmarks need, or with --run
# only what building and running the monitor needs; then any packages named.
serial_install_deps() {
  local packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev fonts-dejavu-core fonts-wqy-microhei
                  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool imagemagick
                  g++-mingw-w64-x86-64-posix wine wine64 python3 icoutils nsis tmux
                  dpkg-dev file groff-base desktop-file-utils clang libclang-rt-dev ser2net
                  qemu-system-x86 linux-image-amd64 busybox-static lrzsz)
  if [ "${1:-}" = "--run" ]; then
    shift
    packages=(cmake ninja-build g++ qt6-base-dev libgl-dev fonts-dejavu-core)
  fi
  packages+=("$@")
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
