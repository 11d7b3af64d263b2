#!/usr/bin/env bash
# Sets up and runs every test suite: type checks, Vitest (unit + dom), the C++ suites under
# ctest, the end-to-end suites in e2e/, and any extra suite script tests/*/suite.sh.
# Ends with one line "N passed, N failed" over all of them; exits non-zero on any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/test-results
mkdir -p "$out"

passed=0
failed=0
tally() { # name passed failed
  echo "== $1: $2 passed, $3 failed"
  passed=$((passed + $2))
  failed=$((failed + $3))
}

bash tools/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }

# Type checks count as one test each.
if npm run -s check >"$out/check.log" 2>&1; then tally check 1 0; else cat "$out/check.log"; tally check 0 1; fi

# The page set: the host embeds it and the server serves it.
if npx vite build >"$out/build-ui.log" 2>&1; then tally build-ui 1 0; else cat "$out/build-ui.log"; tally build-ui 0 1; fi

rm -f "$out/vitest.json"
npx vitest run --reporter=dot --reporter=json --outputFile.json="$out/vitest.json"
read -r vp vf < <(node -e '
  try { const r = require(process.argv[1]); console.log(r.numPassedTests, r.numFailedTests + (r.success || r.numFailedTests ? 0 : 1)); }
  catch { console.log(0, 1); }' "$out/vitest.json")
tally vitest "$vp" "$vf"

# C++: configure, build and run ctest.
jobs=$(nproc)
if cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$out/cmake.log" 2>&1 &&
  cmake --build build/native -j"$jobs" >>"$out/cmake.log" 2>&1; then
  tally build-native 1 0
  rm -f "$out/ctest.xml"
  (cd build/native && ctest --output-on-failure -j"$jobs" --timeout 600 --output-junit "$out/ctest.xml") | tail -n 40
  read -r cp cf < <(node -e '
    const fs = require("fs");
    try {
      const x = fs.readFileSync(process.argv[1], "utf8");
      const m = x.match(/<testsuite[^>]*>/)[0];
      const n = (k) => +((m.match(new RegExp(k + "=\"(\\d+)\"")) || [0, 0])[1]);
      const bad = n("failures") + n("errors");
      console.log(n("tests") - bad - n("skipped") - n("disabled"), bad);
    } catch { console.log(0, 0); }' "$out/ctest.xml")
  tally ctest "$cp" "$cf"
else
  tail -n 60 "$out/cmake.log"
  tally build-native 0 1
fi

# End-to-end suites (node:test files), each against real servers on loopback.
shopt -s nullglob
e2e=(e2e/*.test.mjs)
if ((${#e2e[@]})); then
  timeout -k 10 1800 node --test --test-concurrency=1 --test-timeout=300000 --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$out/e2e.tap" "${e2e[@]}"
  ep=$(grep -E '^# pass ' "$out/e2e.tap" | awk '{print $3}')
  ef=$(grep -E '^# fail ' "$out/e2e.tap" | awk '{print $3}')
  tally e2e "${ep:-0}" "${ef:-1}"
fi

# Extra suites that run themselves (cross-built Windows tests under wine, desktop tests);
# each ends with its own "N passed, N failed" line.
for suite in tests/*/suite.sh; do
  name=$(basename "$(dirname "$suite")")
  # A suite that hangs must not hold CI: it counts as failed after 20 minutes.
  timeout -k 10 1200 bash "$suite" 2>&1 | tee "$out/suite-$name.log"
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$out/suite-$name.log" | tail -n 1)
  if [[ -n "$line" ]]; then
    tally "$name" "$(echo "$line" | awk '{print $1}')" "$(echo "$line" | awk '{print $3}')"
  else
    tally "$name" 0 1
  fi
done

echo "$passed passed, $failed failed"
((failed == 0))
