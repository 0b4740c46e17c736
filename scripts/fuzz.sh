#!/usr/bin/env bash
# Runs one fuzz target for longer: scripts/fuzz.sh <target> <seconds>
# [libFuzzer options...]. Builds it with clang, libFuzzer, ASan and UBSan in
# its own tree (build/fuzz), seeds it with the committed corpus
# (tools/fuzz/<target>/corpus, only read) and collects new inputs in
# build/fuzz/corpus/<target>. A crash or broken invariant leaves its input in
# build/fuzz/artifacts/<target>/; add it to the committed corpus with the fix.
# Targets: the folders of tools/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=$(cd tools/fuzz && ls -d -- */corpus | sed 's|/corpus$||' | paste -sd ' ')
if [[ $# -lt 2 || ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: scripts/fuzz.sh <target> <seconds> [libFuzzer options...]" >&2
  echo "targets: $targets" >&2
  exit 1
fi
target=$1
seconds=$2
shift 2
if [[ ! -d tools/fuzz/$target/corpus ]]; then
  echo "no fuzz target '$target'; targets: $targets" >&2
  exit 1
fi
source scripts/deps.sh
need_packages "${FUZZ_PACKAGES[@]}"
mkdir -p build/fuzz
# Several targets may run at once: one of them configures and builds at a time.
flock build/fuzz/.lock bash -c '
  cmake -S . -B build/fuzz -G Ninja -DFW_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
  cmake --build build/fuzz --target "fuzz_$0"' "$target"
corpus=build/fuzz/corpus/$target
artifacts=build/fuzz/artifacts/$target
mkdir -p "$corpus" "$artifacts"
exec "build/fuzz/tools/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$corpus" "tools/fuzz/$target/corpus"
