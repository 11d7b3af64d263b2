#!/usr/bin/env bash
# clang-tidy's checks (.clang-tidy) over our own product sources — the host's core and Linux
# backend, the server, the page-set generator — with the compile database of a Clang build
# (tools/test.sh passes build/clang). Generated files, tests and third-party code are left out.
# Exits non-zero on any finding (.clang-tidy makes every warning an error).
#   bash tools/clang-tidy.sh BUILD_DIR [file-regex]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: tools/clang-tidy.sh BUILD_DIR [file-regex]}
root=$PWD
files=${2:-"^$root/(src/(app|main)\\.cpp|src/core/|src/platform/gtk/|server/|tools/pageset/)"}
if [[ ! -f $build/compile_commands.json ]]; then
  echo "clang-tidy: no $build/compile_commands.json (configure a Clang build first)"
  exit 1
fi
jobs=${TAVRELL_TIDY_JOBS:-$(nproc)}
run-clang-tidy -quiet -j "$jobs" -p "$build" "$files" 2>&1 |
  grep -vE '^(Enabling|Running clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|clang-tidy-14 )'
exit "${PIPESTATUS[0]}"
