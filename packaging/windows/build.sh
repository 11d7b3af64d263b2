#!/usr/bin/env bash
# Builds the Windows installer in one go: the page set, the mingw-w64 cross build of the program
# and of the installer's helper, then NSIS. Prints the installer's path.
#   bash packaging/windows/build.sh
# Nothing of WebView2 is shipped: the program finds and starts the installed runtime itself.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/build/win32
jobs=${JOBS:-2}
mkdir -p "$out"

# TAVRELL_SERVER_BASE, the legion's public address, goes into the program's pages (a page set
# of its own); without it the page set of dist/ is embedded, as for local runs.
pages=$root/dist
if [[ -n ${TAVRELL_SERVER_BASE:-} ]]; then
  pages=$out/pages
  npx vite build --logLevel error --outDir "$pages" --emptyOutDir
else
  [[ -f dist/index.html ]] || npx vite build
fi
bash tools/win32-deps.sh "$out/deps"
cmake -S . -B "$out/tools" -DCMAKE_BUILD_TYPE=Release -DTAVRELL_BUILD_SERVER=OFF \
  -DTAVRELL_BUILD_HOST=OFF -DTAVRELL_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/tools" --target tavrell-pageset -j"$jobs"
cmake -S . -B "$out/cross" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DTAVRELL_WIN32_DEPS="$out/deps" \
  -DTAVRELL_PAGESET_DIR="$pages" \
  -DTAVRELL_PAGESET_TOOL="$out/tools/tools/pageset/tavrell-pageset" \
  -DTAVRELL_BUILD_SERVER=OFF -DTAVRELL_BUILD_TESTS=OFF >/dev/null
cmake --build "$out/cross" --target tavrell-installer -j"$jobs"
echo "$out/cross/TavrellChecklist-Setup-$(cat VERSION).exe"
