#!/usr/bin/env bash
# Builds and runs every test: host unit tests under ASan and UBSan, and the
# cross-checks that compare the host with each target CPU under QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${TEST_PACKAGES[@]}"
cmake --preset host
cmake --build --preset host
ctest --preset host -j "$(nproc)"
