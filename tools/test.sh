#!/usr/bin/env bash
# Sets up and runs every test suite: type checks, formatting, Vitest (unit + dom), the C++
# suites under ctest, the end-to-end suites in e2e/, and any extra suite script tests/*/suite.sh.
# Ends with one line "N passed, N failed" over all of them; exits non-zero on any failure.
#
# A step counts only by its own report: a report that is missing, unreadable, stale or counts
# no test at all is a failure, and so is a step that never reported (a build that failed
# before its tests, a suite that hung), so the closing line can never read "0 failed" for
# tests that did not run.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/test-results
mkdir -p "$out"

passed=0
failed=0
declare -A reported=()
tally() { # name passed failed
  local p=$2 f=$3
  # Anything but two counts is an unreadable report.
  if ! [[ $p =~ ^[0-9]+$ && $f =~ ^[0-9]+$ ]]; then
    echo "== $1: unreadable counts '$p' '$f'"
    p=0 f=1
  fi
  echo "== $1: $p passed, $f failed"
  passed=$((passed + p))
  failed=$((failed + f))
  reported[$1]=1
}
one() { # name command… : a step that is one test, its output shown only when it fails
  local name=$1 log=$out/$1.log
  shift
  if "$@" >"$log" 2>&1; then tally "$name" 1 0; else tail -n 80 "$log"; tally "$name" 0 1; fi
}

bash tools/setup.sh || {
  echo "setup failed"
  echo "0 passed, 1 failed"
  exit 1
}

shopt -s nullglob
e2e=(e2e/*.test.mjs)
suites=(tests/*/suite.sh)
steps=(check format-cpp format-web build-ui vitest build-native ctest build-clang ctest-clang clang-tidy drill e2e)
for suite in "${suites[@]}"; do steps+=("$(basename "$(dirname "$suite")")"); done

# Type checks count as one test each.
one check npm run -s check

# Formatting, with the committed .clang-format and .prettierrc: each checker is one test.
one format-cpp bash -c 'git ls-files -z -- "*.cpp" "*.hpp" "*.h" "*.cc" "*.c" |
  xargs -0 clang-format --dry-run --Werror'
one format-web npx prettier --check .

# The page set: the host embeds it and the server serves it.
one build-ui npx vite build

rm -f "$out/vitest.json"
npx vitest run --reporter=dot --reporter=json --outputFile.json="$out/vitest.json"
status=$?
read -r vp vf < <(node tools/test-report.mjs vitest "$out/vitest.json" "$status")
tally vitest "$vp" "$vf"

# C++: configure, build and run ctest; our own code's warnings are errors.
jobs=$(nproc)
cxx() { # build-step ctest-step build-dir log-name cmake-args…: one compiler's build and tests
  local build_step=$1 test_step=$2 dir=$3 log=$out/$4
  shift 4
  if cmake -S . -B "$dir" -DTAVRELL_WARNINGS_AS_ERRORS=ON "$@" >"$log" 2>&1 &&
    cmake --build "$dir" -j"$jobs" >>"$log" 2>&1; then
    tally "$build_step" 1 0
    rm -f "$out/$test_step.xml"
    (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600 --output-junit "$out/$test_step.xml") | tail -n 40
    local status=${PIPESTATUS[0]} cp cf
    read -r cp cf < <(node tools/test-report.mjs junit "$out/$test_step.xml" "$status")
    tally "$test_step" "$cp" "$cf"
  else
    tail -n 60 "$log"
    tally "$build_step" 0 1
  fi
}
cxx build-native ctest build/native cmake.log -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The second compiler: the host and the server built with Clang, warnings as errors, at -O0
# without debug information (only the compiler's verdict and the tests matter here), and
# their tests run.
cxx build-clang ctest-clang build/clang cmake-clang.log -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-O0

# clang-tidy's checks (.clang-tidy, every finding an error) over our own sources, with the
# compile database of that Clang build: one test. ≈ 70 s on 7 cores.
one clang-tidy env TAVRELL_TIDY_JOBS="$jobs" bash tools/clang-tidy.sh build/clang

# The touch lists of docs/contributing.md, made in a copy of the tree and checked with the
# suites they feed (its own cold C++ build included): one test, run alone since it builds with
# every core. ≈ 2 min on 7 cores.
one drill env TAVRELL_DRILL_JOBS="$jobs" node tools/drill.mjs

# End-to-end suites (node:test files), each against real servers on loopback.
if ((${#e2e[@]})); then
  rm -f "$out/e2e.tap"
  timeout -k 10 1800 node --test --test-concurrency=1 --test-timeout=300000 --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$out/e2e.tap" "${e2e[@]}"
  status=$?
  read -r ep ef < <(node tools/test-report.mjs tap "$out/e2e.tap" "$status")
  tally e2e "$ep" "$ef"
fi

# Extra suites that run themselves (cross-built Windows tests under wine, desktop tests);
# each ends with its own "N passed, N failed" line.
for suite in "${suites[@]}"; do
  name=$(basename "$(dirname "$suite")")
  rm -f "$out/suite-$name.log"
  # A suite that hangs must not hold CI: it counts as failed after 20 minutes.
  timeout -k 10 1200 bash "$suite" 2>&1 | tee "$out/suite-$name.log"
  status=${PIPESTATUS[0]}
  read -r sp sf < <(node tools/test-report.mjs line "$out/suite-$name.log" "$status")
  tally "$name" "$sp" "$sf"
done

# Every step must have reported, whatever stopped it.
for step in "${steps[@]}"; do
  if [[ -z ${reported[$step]:-} ]]; then
    echo "== $step: did not run"
    tally "$step" 0 1
  fi
done

echo "$passed passed, $failed failed"
((failed == 0))
