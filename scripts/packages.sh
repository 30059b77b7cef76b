# Installs the Debian packages named as arguments that are not installed yet.
# Sourced by the other scripts; uses sudo when not run as root.
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

BUILD_PACKAGES=(g++ cmake make pkg-config libncurses-dev ncurses-base ncurses-term nlohmann-json3-dev
  libcli11-dev)
TEST_PACKAGES=(libgtest-dev jq libvterm-dev srecord gputils gpsim python3-intelhex strace util-linux
  groff-base man-db dpkg-dev clang libclang-rt-14-dev lintian bash-completion bsdextrautils git locales)
# The Windows build and its tests under Wine (scripts/test_windows.sh).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix wine64 bsdutils python3)
