#!/usr/bin/env bash
# Page-set serving benchmark: every file through the host's request path, against the
# `brotli -d` command on the same compressed bytes (baseline). Prints MB/s for both.
#   bash tools/bench/pageset-decode.sh [rounds]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-200}
build=build/bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTAVRELL_BUILD_SERVER=OFF \
  -DTAVRELL_BUILD_BACKEND=OFF -DTAVRELL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tavrell_pageset_bench >/dev/null

dump=$(mktemp -d)
trap 'rm -rf "$dump"' EXIT
"$build/src/tavrell_pageset_bench" --rounds "$rounds" --dump "$dump" | tee "$dump/host.txt" | grep -v '^decoded_bytes'
bytes=$(awk '/^decoded_bytes_per_round/ {print $2}' "$dump/host.txt")

# The same decoding by the brotli command, in CPU seconds of its processes (the machine may be
# shared). It decodes one file per process:
# 1. each compressed entry, one process per file, as the host serves them;
# 2. the same bytes as one stream (all files decoded, joined, recompressed), one process per
#    round, which leaves out most of the process start-up.
cpu_of() { # command… → CPU seconds (user + sys) of the children it ran
  local me=$BASHPID before after
  before=$(awk '{print $14 + $15 + $16 + $17}' "/proc/$me/stat")
  "$@"
  after=$(awk '{print $14 + $15 + $16 + $17}' "/proc/$me/stat")
  echo "$before $after" | awk -v hz="$(getconf CLK_TCK)" '{printf "%.3f", ($2 - $1) / hz}'
}
per_file() { for ((r = 0; r < $1; r++)); do for f in "$dump"/*.br; do brotli -d -c "$f" >/dev/null; done; done; }
one_stream() { for ((r = 0; r < $1; r++)); do brotli -d -c "$dump/all.br" >/dev/null; done; }

brotli_rounds=$(( rounds < 20 ? rounds : 20 ))
cpu=$(cpu_of per_file "$brotli_rounds")
awk -v b="$bytes" -v r="$brotli_rounds" -v s="$cpu" \
  'BEGIN { printf "baseline brotli -d, one process per file: %d rounds, %.1f MB/s decoded per CPU second\n", r, b * r / s / 1e6 }'

for f in "$dump"/*.br; do brotli -d -c "$f"; done >"$dump/all.raw"
brotli -q 11 -c "$dump/all.raw" >"$dump/all.br"
cpu=$(cpu_of one_stream "$rounds")
awk -v b="$(stat -c %s "$dump/all.raw")" -v r="$rounds" -v s="$cpu" \
  'BEGIN { printf "baseline brotli -d, one stream per process: %d rounds, %.1f MB/s decoded per CPU second\n", r, b * r / s / 1e6 }'
echo "(load average: $(cut -d' ' -f1-3 /proc/loadavg))"
