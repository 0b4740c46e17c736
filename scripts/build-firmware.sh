#!/usr/bin/env bash
# Builds every firmware deliverable and prints the size report.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${FIRMWARE_PACKAGES[@]}"
cmake --preset firmware
cmake --build --preset firmware
