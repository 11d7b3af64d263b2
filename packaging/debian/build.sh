#!/usr/bin/env bash
# Builds the two Debian packages into build/package/packages/:
#   tavrell-checklist_<version>-1_<arch>.deb      the desktop program
#   tavrell-legion-server_<version>-1_<arch>.deb  the legion server
# TAVRELL_SERVER_BASE is the legion server's public address compiled into the desktop
# program's pages (for example https://carnet.example.org); the server's own copy of the page
# set talks to whatever address a browser loaded it from.
# TAVRELL_SERVER_DOWNLOADS_DIR names a folder of members' files for the server package to carry
# and offer at /telecharger (tools/build-legion.sh fills it); without it the package has none.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath -m "${TAVRELL_PACKAGE_BUILD_DIR:-build/package}")
jobs=${TAVRELL_PACKAGE_JOBS:-$(nproc)}

TAVRELL_SERVER_BASE=${TAVRELL_SERVER_BASE:-http://127.0.0.1:8787} \
  npx vite build --logLevel error --outDir "$build/pages-desktop" --emptyOutDir
TAVRELL_SERVER_BASE= npx vite build --logLevel error --outDir "$build/pages-server" --emptyOutDir
# A fresh tree builds only what the packages hold; an existing one keeps its own settings.
fresh=()
[[ -f $build/CMakeCache.txt ]] || fresh=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVRELL_BUILD_TESTS=OFF)
cmake -S . -B "$build" "${fresh[@]}" \
  -DTAVRELL_PAGESET_DIR="$build/pages-desktop" \
  -DTAVRELL_SERVER_PAGESET_DIR="$build/pages-server" \
  -DTAVRELL_SERVER_DOWNLOADS_DIR="${TAVRELL_SERVER_DOWNLOADS_DIR:-}" >/dev/null
cmake --build "$build" -j"$jobs" --target tavrell-checklist tavrell-legion-server
rm -f "$build"/packages/*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls -1 "$build"/packages/*.deb
