#!/usr/bin/env bash
# attach_lines.sh IMAGE...: the line that scripts/sim-gdb.sh prints to
# attach GDB to each image (build/firmware/IMAGE.elf) is the README's,
# character for character.
set -uo pipefail
cd "$(dirname "$0")/../.."
readme=$(<README.md)
status=0
for image in "$@"; do
  line=$(scripts/sim-gdb.sh --attach-line "build/firmware/$image.elf")
  if [[ $readme != *"$line"* ]]; then
    printf 'scripts/sim-gdb.sh attaches to %s with a line the README does not give:\n%s\n' "$image" "$line"
    status=1
  fi
done
exit $status
