#!/usr/bin/env bash
# Desktop program on Linux against Debian's chromium: memory (PSS of the whole process tree)
# with the main window and three overlays open, time from launch to the first paint of the
# main page, and CPU used while idle. Uses the build of tests/gtk/suite.sh (build/gtk-e2e).
set -euo pipefail
cd "$(dirname "$0")/../.."
[[ -x build/gtk-e2e/src/tavrell-checklist ]] || { echo "run tests/gtk/suite.sh first"; exit 1; }
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" dbus-run-session -- \
  node tools/bench/desktop-bench.mjs "$@" 2> >(grep -v -E 'dbus-daemon|SpiRegistry|fd limit' >&2)
