#!/usr/bin/env bash
# The desktop program end to end on Linux: builds the page set against a local Legion server,
# the program and the server in build/gtk-e2e, then runs tests/gtk/desktop.test.mjs under Xvfb
# in a D-Bus session of its own. Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build/gtk-e2e
# The page set is built for the server's port: unless one is given, the port of the last run
# while it is free (the build stays current), else any free loopback port.
pick_port() {
  node -e '
    const net = require("net");
    const listen = (p) => {
      const s = net.createServer();
      s.once("error", () => listen(0));
      s.listen(p, "127.0.0.1", () => { console.log(s.address().port); s.close(); });
    };
    listen(Number(process.argv[1]) || 0);' "$(cat "$build/suite-port" 2>/dev/null)"
}
mkdir -p "$build"
port=${TAVRELL_GTK_PORT:-$(pick_port)}
echo "$port" >"$build/suite-port"
out=$root/build/test-results/gtk
mkdir -p "$out"

finish() { echo "$1 passed, $2 failed"; exit $(( $2 > 0 )); }

# The pages talk to the server this suite starts.
if ! TAVRELL_SERVER_BASE=http://127.0.0.1:$port npx vite build --outDir "$build/dist" --emptyOutDir \
  --logLevel warn >"$out/build-ui.log" 2>&1; then
  cat "$out/build-ui.log"; finish 0 1
fi
if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELL_BUILD_TESTS=OFF \
  -DTAVRELL_PAGESET_DIR="$build/dist" &&
  cmake --build "$build" -j"$(nproc)" --target tavrell-checklist tavrell-legion-server; } \
  >"$out/build.log" 2>&1; then
  tail -n 40 "$out/build.log"; finish 0 1
fi

rm -f "$out/desktop.tap"
TAVRELL_GTK_BUILD=$build TAVRELL_GTK_PORT=$port \
  timeout 900 xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- node --test --test-concurrency=1 \
  --test-reporter=spec --test-reporter-destination=stdout \
  --test-reporter=tap --test-reporter-destination="$out/desktop.tap" \
  tests/gtk/desktop.test.mjs 2> >(grep -v -E 'dbus-daemon|SpiRegistry|fd limit' >&2)
pass=$(grep -E '^# pass ' "$out/desktop.tap" 2>/dev/null | awk '{print $3}')
fail=$(grep -E '^# fail ' "$out/desktop.tap" 2>/dev/null | awk '{print $3}')
finish "${pass:-0}" "${fail:-1}"
