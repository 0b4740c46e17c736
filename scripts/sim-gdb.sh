#!/usr/bin/env bash
# Boots a program image on its simulated board, on the timed core, and
# serves it to GDB on 127.0.0.1:3333, the port of the bench's OpenOCD; it
# prints the gdb-multiarch line that attaches with the debug records'
# command file sourced. Further options go to the stub (tools/gdbstub:
# --port, --board, --timing, --halt-us, --boot-ms, --lockstep).
#   scripts/sim-gdb.sh build/firmware/drill_firmware.elf
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: scripts/sim-gdb.sh IMAGE.elf [stub options]" >&2
  exit 1
fi
image=$(realpath "$1")
shift
cd "$(dirname "$0")/.."
source scripts/deps.sh
need_packages "${TEST_PACKAGES[@]}"
cmake --preset host >/dev/null
cmake --build build/host --target gdbstub >/dev/null
exec build/host/tools/gdbstub/gdbstub "$image" --port 3333 "$@"
