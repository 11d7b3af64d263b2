#!/usr/bin/env bash
# Sets up, builds and starts the program against a local Legion server with demo data.
# The server listens on 127.0.0.1:8787 and keeps its data in .data/; the desktop client
# starts when a display is available, otherwise the notebook is open in any browser.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=build/native
log=$root/build/run.log

say() { echo "run: $*"; }

say "paquets (Debian et npm)…"
bash tools/setup.sh

export TAVRELL_SERVER_BASE=${TAVRELL_SERVER_BASE:-http://127.0.0.1:8787}
say "pages (vite build, serveur $TAVRELL_SERVER_BASE)…"
npx vite build --logLevel warn

# A checkout moved or copied elsewhere carries a cache that names the old folder, and CMake
# refuses it: start that build over.
cache=$build/CMakeCache.txt
if [[ -f $cache ]]; then
  home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  if [[ "$(realpath -m "$home")" != "$(realpath "$root")" ]]; then
    say "$build a été configuré pour $home : nouvelle configuration"
    rm -rf "$build"
  fi
fi

# The first build takes minutes: show CMake's progress on one line (a terminal) or a line per
# step (a log), keep the whole output in build/run.log and show its end if it fails.
progress() {
  local line
  if [[ -t 1 ]]; then
    while IFS= read -r line; do
      [[ $line =~ ^\[\ *[0-9]+%\] ]] && printf '\r\033[K%s' "${line:0:$((${COLUMNS:-100} - 1))}"
    done
    printf '\r\033[K'
  else
    while IFS= read -r line; do
      [[ $line =~ ^\[\ *[0-9]+%\]\ (Built|Linking) ]] && echo "$line"
    done
  fi
  return 0
}
build_targets() { # target…
  local args=() t
  for t in "$@"; do args+=(--target "$t"); done
  # pipefail: the pipeline fails when the build does.
  if ! cmake --build "$build" -j"$(nproc)" "${args[@]}" 2>&1 | tee -a "$log" | progress; then
    tail -n 40 "$log"
    return 1
  fi
}

mkdir -p build
: >"$log"
[[ -f $cache ]] || say "première construction : compter quelques minutes"
say "configuration (CMake)…"
if ! cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >>"$log" 2>&1; then
  tail -n 40 "$log"
  exit 1
fi

# The desktop program only where there is a display to show it.
desktop=
[[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] && desktop=tavrell-checklist
say "construction du serveur${desktop:+ et du programme de bureau} (détail dans build/run.log)…"
if ! build_targets tavrell-legion-server; then
  say "la construction du serveur a échoué"
  exit 1
fi
host=$build/src/tavrell-checklist
if [[ -n $desktop ]] && ! build_targets tavrell-checklist; then
  say "le programme de bureau n'a pas pu être construit : le carnet reste ouvert dans un navigateur"
  desktop=
fi

mkdir -p .data
$build/server/tavrell-legion-server --demo --data-dir .data --pages dist &
server=$!
trap 'kill $server 2>/dev/null; wait $server 2>/dev/null' EXIT INT TERM

echo
echo "Connexion à la démo : « Se connecter avec Discord » ouvre la page de connexion du serveur"
echo "local (fournisseur « dev », sans Discord) ; choisis-y un membre de la légion."
if [[ -z $desktop ]]; then
  [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]] && echo "Pas d'affichage graphique."
  echo "Ouvre $TAVRELL_SERVER_BASE/ dans un navigateur. Ctrl+C arrête le serveur."
  wait $server
else
  echo "Le programme reste dans la zone de notification quand sa fenêtre est fermée ;"
  echo "« Quitter » dans son menu l'arrête, et le serveur avec lui."
  "$host"
fi
