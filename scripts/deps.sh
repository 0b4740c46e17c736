# Sourced by the build and test commands: makes sure the tools are there.
# As root on Debian, missing packages are installed with apt-get; otherwise
# the packages to install are named and the command stops.

# missing_packages <command:package>...: prints the packages whose command
# (or file) is missing, one line, nothing when every one is there.
missing_packages() {
  local missing=()
  local pair
  for pair in "$@"; do
    local cmd=${pair%%:*} pkg=${pair#*:}
    if [[ $cmd == /* ]]; then
      [[ -e $cmd ]] || missing+=("$pkg")
    elif ! command -v "$cmd" >/dev/null 2>&1; then
      missing+=("$pkg")
    fi
  done
  [[ ${#missing[@]} -eq 0 ]] || echo "${missing[*]}"
}

# need_packages <command:package>...
need_packages() {
  local missing=()
  read -r -a missing <<<"$(missing_packages "$@")"
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages; install them with: apt-get install ${missing[*]}" >&2
    exit 1
  fi
}

FIRMWARE_PACKAGES=(
  cmake:cmake
  ninja:ninja-build
  python3:python3
  arm-none-eabi-gcc:gcc-arm-none-eabi
  arm-none-eabi-ld:binutils-arm-none-eabi
  /usr/include/newlib/string.h:libnewlib-arm-none-eabi
  /usr/lib/arm-none-eabi/include/c++:libstdc++-arm-none-eabi-newlib
)

TEST_PACKAGES=(
  "${FIRMWARE_PACKAGES[@]}"
  g++:g++
  qemu-system-arm:qemu-system-arm
  /usr/include/gtest/gtest.h:libgtest-dev
  /usr/src/googletest:googletest
  /usr/include/unicorn/unicorn.h:libunicorn-dev
  /usr/include/capstone/capstone.h:libcapstone-dev
  gdb-multiarch:gdb-multiarch
  clang-format:clang-format
  clang-tidy:clang-tidy
  cppcheck:cppcheck
)

# scripts/fuzz.sh: clang with libFuzzer and the sanitizer run-times (only
# recommended by clang, so named here).
FUZZ_PACKAGES=(
  cmake:cmake
  ninja:ninja-build
  clang++-14:clang-14
  /usr/lib/llvm-14/lib/clang/14.0.6/lib/linux/libclang_rt.fuzzer-x86_64.a:libclang-rt-14-dev
)
