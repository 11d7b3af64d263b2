#!/usr/bin/env bash
# Sets up, builds and starts the program against a local Legion server with demo data.
# The server listens on 127.0.0.1:8787 and keeps its data in .data/; the desktop client
# starts when a display is available, otherwise the notebook is open in any browser.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

export TAVRELL_SERVER_BASE=${TAVRELL_SERVER_BASE:-http://127.0.0.1:8787}
npx vite build --logLevel warn

if [[ -f server/CMakeLists.txt ]]; then
  cmake -S . -B build/native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build/native -j"$(nproc)" --target tavrell-legion-server >/dev/null
  mkdir -p .data
  build/native/server/tavrell-legion-server --demo --data-dir .data --pages dist &
  server=$!
  trap 'kill $server 2>/dev/null; wait $server 2>/dev/null' EXIT INT TERM
  host=build/native/src/tavrell-checklist
  if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "Pas d'affichage graphique : ouvre $TAVRELL_SERVER_BASE/ dans un navigateur."
    wait $server
  elif [[ -f src/CMakeLists.txt ]] &&
    cmake --build build/native -j"$(nproc)" --target tavrell-checklist >/dev/null && [[ -x $host ]]; then
    # The program keeps running in the tray after its window is closed; "Quitter" ends it.
    "$host"
  else
    echo "Le programme de bureau n'a pas pu être construit : ouvre $TAVRELL_SERVER_BASE/ dans un navigateur."
    wait $server
  fi
else
  echo "Ouvre http://127.0.0.1:8787/ dans un navigateur."
  exec npx vite preview --host 127.0.0.1 --port 8787 --strictPort
fi
