#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, runs each for FUZZ_SECONDS (default 5) and
# ends with "N passed, N failed". Longer runs: FUZZ_SECONDS=600 bash tests/fuzz/suite.sh
set -uo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-5}
out=build/fuzz
mkdir -p "$out"

if ! command -v clang++ >/dev/null; then
  echo "fuzz: clang++ is missing (tools/apt/host.txt lists clang and libfuzzer-14-dev)"
  echo "0 passed, 1 failed"
  exit 1
fi
if ! cmake -S tests/fuzz -B "$out" -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/build.log" 2>&1 ||
  ! cmake --build "$out" -j2 >>"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"
  echo "0 passed, 1 failed"
  exit 1
fi

passed=0
failed=0
for target in second_launch url bridge_message; do
  corpus="$out/corpus/$target"
  mkdir -p "$corpus"
  if "$out/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=1024 \
      -artifact_prefix="$out/crash-$target-" "$corpus" "tests/fuzz/corpus/$target" \
      >"$out/$target.log" 2>&1; then
    runs=$(grep -oE 'Done [0-9]+ runs' "$out/$target.log" | tail -n 1)
    echo "fuzz $target: ok (${runs:-no stats}, ${seconds}s)"
    passed=$((passed + 1))
  else
    echo "fuzz $target: FINDING"
    tail -n 40 "$out/$target.log"
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
((failed == 0))
