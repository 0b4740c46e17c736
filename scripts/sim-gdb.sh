#!/usr/bin/env bash
# Boots a program image on its simulated board, on the timed core, and
# serves it to GDB on 127.0.0.1:3333, the port of the bench's OpenOCD; it
# prints the gdb-multiarch line that attaches with the debug records'
# command file sourced, the README's line for the image (on the bench the
# same line attaches through OpenOCD). Further options go to the stub
# (tools/gdbstub: --port, --board, --timing, --halt-us, --boot-ms,
# --lockstep).
#   scripts/sim-gdb.sh build/firmware/drill_firmware.elf
#   scripts/sim-gdb.sh --attach-line IMAGE.elf   only prints that line
set -euo pipefail
usage="usage: scripts/sim-gdb.sh IMAGE.elf [stub options]
       scripts/sim-gdb.sh --attach-line IMAGE.elf"
root=$(realpath "$(dirname "$0")/..")
caller=$PWD

# attach_line IMAGE PORT: the gdb-multiarch line for IMAGE, its paths as
# seen from the directory the script was started in.
attach_line() {
  local name then
  name=$(basename "$1" .elf)
  case $name in
    drill_firmware) then='-ex drill_bench_freeze -ex "monitor resume" -ex drill_records' ;;
    lamp_firmware | vacuum_firmware | drill_motor_diag | drill_foc_probe)
      then="-ex \"monitor resume\" -ex ${name%_firmware}_records" ;;
    *) then='-ex "monitor resume"' ;;
  esac
  echo "gdb-multiarch -x $(realpath -m --relative-to="$caller" "$root/tools/gdb/debug_records.gdb")" \
    "$(realpath -m --relative-to="$caller" "$1") \\"
  echo "  -ex \"target extended-remote :$2\" $then"
}

if [[ ${1:-} == --attach-line && $# -eq 2 ]]; then
  attach_line "$2" 3333
  exit 0
fi
if [[ $# -lt 1 || $1 == -* ]]; then
  echo "$usage" >&2
  exit 1
fi
image=$(realpath "$1")
shift
cd "$root"
source scripts/deps.sh
need_packages "${TEST_PACKAGES[@]}"
cmake --preset host >/dev/null
cmake --build build/host --target gdbstub >/dev/null
# The stub's own attach line knows nothing of the image's bench commands:
# the README's line takes its place, with the port the stub listens on.
port=3333
build/host/tools/gdbstub/gdbstub "$image" --port 3333 "$@" | while IFS= read -r line; do
  if [[ $line =~ listening\ on\ 127\.0\.0\.1:([0-9]+) ]]; then
    port=${BASH_REMATCH[1]}
  fi
  if [[ $line == attach:* ]]; then
    echo "attach:"
    attach_line "$image" "$port"
  else
    echo "$line"
  fi
done
