#!/usr/bin/env bash
# with_stub.sh STUB IMAGE [STUB OPTIONS] -- COMMAND...
# Runs COMMAND (a GDB session) against STUB serving IMAGE on a free port of
# 127.0.0.1, which COMMAND's words name as @PORT@ (and the stub's process
# as @PID@), and exits with COMMAND's status. The stub ends with the
# session; one still there after it is stopped.
set -uo pipefail
stub=$1
image=$2
shift 2
options=()
while [[ $# -gt 0 && $1 != -- ]]; do
  options+=("$1")
  shift
done
shift

coproc STUB { exec "$stub" "$image" --port 0 "${options[@]}"; }
stub_pid=$STUB_PID
exec 3<&"${STUB[0]}"
port=
while read -r line <&3; do
  echo "$line"
  if [[ $line =~ listening\ on\ 127\.0\.0\.1:([0-9]+) ]]; then
    port=${BASH_REMATCH[1]}
    break
  fi
done
if [[ -z $port ]]; then
  echo "with_stub.sh: $stub did not start listening" >&2
  exit 1
fi
cat <&3 &

command=("${@//@PORT@/$port}")
"${command[@]//@PID@/$stub_pid}"
status=$?
kill "$stub_pid" 2>/dev/null
wait "$stub_pid" 2>/dev/null
exit $status
