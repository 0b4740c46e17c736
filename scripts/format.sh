#!/usr/bin/env bash
# Formats every C and C++ file of the tree with the checked-in .clang-format.
#   scripts/format.sh           rewrites the files in place
#   scripts/format.sh --check   changes nothing; lists each file that is not
#                               formatted and fails if there is one
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
if [[ -z ${CLANG_FORMAT:-} ]]; then
  need_packages clang-format:clang-format
fi
CLANG_FORMAT=${CLANG_FORMAT:-clang-format}

# Tracked files (and new ones not ignored) in a checkout; every file otherwise.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  list() { git ls-files -z --cached --others --exclude-standard -- '*.c' '*.h' '*.cpp' '*.hpp'; }
else
  list() { find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.h' -o -name '*.cpp' -o -name '*.hpp' \) -print0; }
fi

jobs=$(nproc)
if [[ ${1:-} == --check ]]; then
  # clang-format names a file once for every place that would change.
  if ! out=$(list | xargs -0 -n 32 -P "$jobs" "$CLANG_FORMAT" --dry-run 2>&1); then
    echo "$out" >&2
    exit 1
  fi
  bad=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: .*/\1/p' <<<"$out" | sort -u)
  if [[ -n $bad ]]; then
    echo "Not formatted (run scripts/format.sh):"
    echo "$bad"
    exit 1
  fi
  echo "All files formatted."
else
  list | xargs -0 -n 32 -P "$jobs" "$CLANG_FORMAT" -i
fi
