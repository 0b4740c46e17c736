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
source scripts/deps.sh
need_packages "${FUZZ_PACKAGES[@]}"
usage="usage: scripts/fuzz.sh <target> <seconds> [libFuzzer options...]"
target=${1:?$usage}
seconds=${2:?$usage}
shift 2
if [[ ! -d tools/fuzz/$target/corpus ]]; then
  echo "no fuzz target '$target'; targets: $(cd tools/fuzz && ls -d */ | tr -d / | tr '\n' ' ')" >&2
  exit 1
fi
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
