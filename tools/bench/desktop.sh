#!/usr/bin/env bash
# Desktop program on Linux against Debian's chromium: memory (PSS of the whole process tree)
# with the main window and three overlays open, time from launch to the main window's first
# content (the loading screen or more) and to its roster drawn (the legion's data), and CPU used
# while idle (quiet legion, then the demo's live edits).
#
# The page set carries the server's address, so this builds its own copy of the program and the
# server in build/bench-desktop for a port nobody listens on (or TAVRELL_GTK_PORT).
# BASELINE_REF=<git ref> also builds that revision (build/bench-desktop-baseline) for the same
# port and measures it in the same run; BASELINE_PROGRAM=<path> measures a program already built
# for TAVRELL_GTK_PORT. IDLE_SECONDS, BENCH_THREADS=1, BENCH_CHROMIUM=0, BENCH_MODES=quiet|live:
# see desktop-bench.mjs. BENCH_SCRIPT=desktop-startup.mjs runs the start-up profile instead (the
# baseline build then runs it with STARTUP_PROGRAM=$BASELINE_PROGRAM). BENCH_BUILT=1 skips the
# builds (the last ones are measured again).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
port=${TAVRELL_GTK_PORT:-$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")}
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# build <source tree> <build folder>: the page set for this port, then the program and server.
build() {
  local src=$1 out=$2
  mkdir -p "$out"
  (cd "$src" && TAVRELL_SERVER_BASE=http://127.0.0.1:$port nice -n 10 npx vite build \
    --outDir "$out/dist" --emptyOutDir --logLevel warn) >&2
  # Configured after the page set exists: the embedded file list is read at configure time.
  nice -n 10 cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTAVRELL_BUILD_TESTS=OFF -DTAVRELL_PAGESET_DIR="$out/dist" "${launcher[@]}" >/dev/null
  nice -n 10 cmake --build "$out" -j"$(nproc)" --target tavrell-checklist tavrell-legion-server >/dev/null
}

if [[ ${BENCH_BUILT:-} == 1 ]]; then
  port=$(cat "$root/build/bench-desktop/bench-port")
  if [[ -n ${BASELINE_REF:-} ]]; then
    export BASELINE_PROGRAM=$root/build/bench-desktop-baseline/build/src/tavrell-checklist
  fi
else
  echo "building for port $port…" >&2
  build "$root" "$root/build/bench-desktop"
  echo "$port" >"$root/build/bench-desktop/bench-port"
  if [[ -n ${BASELINE_REF:-} ]]; then
    base=$root/build/bench-desktop-baseline
    # Kept between runs, so that the next build of another revision only rebuilds what changed.
    if [[ -d $base/src/.git || -f $base/src/.git ]]; then
      git -C "$base/src" checkout --quiet --detach "$BASELINE_REF"
    else
      git worktree prune
      git worktree add --quiet --detach "$base/src" "$BASELINE_REF"
    fi
    ln -sfn "$root/node_modules" "$base/src/node_modules"
    build "$base/src" "$base/build"
    export BASELINE_PROGRAM=$base/build/src/tavrell-checklist
  fi
fi

# The paint watcher: one X client for every capture of a launch (see window-contrast.c).
cc -O2 tools/bench/window-contrast.c -o "$root/build/bench-desktop/window-contrast" -lX11 -lm

export TAVRELL_GTK_PORT=$port TAVRELL_BENCH_BUILD=$root/build/bench-desktop
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
  node "tools/bench/${BENCH_SCRIPT:-desktop-bench.mjs}" "$@" 2> >(grep -v -E 'dbus-daemon|SpiRegistry|fd limit' >&2)
