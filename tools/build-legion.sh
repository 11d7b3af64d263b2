#!/usr/bin/env bash
# One build for a legion, on a Debian 12 machine: installs the build tools (tools/setup.sh),
# then writes everything the legion needs for its public address into one folder:
#   tavrell-legion-server_<version>-1_<arch>.deb   the server, carrying the two files below and
#                                                  offering them to members at /telecharger
#   tavrell-checklist_<version>-1_<arch>.deb       the member's Linux package
#   TavrellChecklist-Setup-<version>.exe           the member's Windows installer
#   SHA256SUMS
# The two member files talk to that address; the server package works with any address.
#
#   bash tools/build-legion.sh https://carnet.example.org [output folder, default build/legion]
#
# TAVRELL_PACKAGE_BUILD_DIR (default build/package) and TAVRELL_PACKAGE_JOBS (default 2) as for
# packaging/debian/build.sh; the Windows build uses build/win32.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

address=${1:-}
address=${address%/}
# https for a real legion; plain http only for a server on this machine (tests, a first look).
if ! [[ $address =~ ^https://[A-Za-z0-9.-]+(:[0-9]+)?$ ||
  $address =~ ^http://(127\.0\.0\.1|localhost)(:[0-9]+)?$ ]]; then
  echo "usage: tools/build-legion.sh https://carnet.example.org [output folder]" >&2
  echo "  the legion's public address: https://, a host name, no path" >&2
  exit 2
fi
out=$(realpath -m "${2:-build/legion}")
build=$(realpath -m "${TAVRELL_PACKAGE_BUILD_DIR:-build/package}")
jobs=${TAVRELL_PACKAGE_JOBS:-2}
export TAVRELL_SERVER_BASE=$address

step() { echo "== $*"; }

step "build tools (tools/setup.sh)"
bash tools/setup.sh

# The Debian packages first: the member's package must exist before the server package that
# carries it, so the server package is made again in the last step.
step "Debian packages for $address"
TAVRELL_PACKAGE_BUILD_DIR=$build TAVRELL_PACKAGE_JOBS=$jobs TAVRELL_SERVER_DOWNLOADS_DIR= \
  bash packaging/debian/build.sh >/dev/null

step "Windows installer for $address"
installer=$(JOBS=$jobs bash packaging/windows/build.sh | tail -n 1)
[[ -f $installer ]] || {
  echo "no installer at $installer" >&2
  exit 1
}

step "server package carrying the members' files"
downloads=$build/downloads
rm -rf "$downloads"
mkdir -p "$downloads"
desktop_deb=$(ls "$build"/packages/tavrell-checklist_*.deb)
cp "$desktop_deb" "$installer" "$downloads/"
cmake -S . -B "$build" -DTAVRELL_SERVER_DOWNLOADS_DIR="$downloads" >/dev/null
rm -f "$build"/packages/tavrell-legion-server_*.deb
(cd "$build" && cpack -G DEB -D CPACK_COMPONENTS_ALL=server >/dev/null)
server_deb=$(ls "$build"/packages/tavrell-legion-server_*.deb)
# The next plain packaging/debian/build.sh makes a server package without them again.
cmake -S . -B "$build" -DTAVRELL_SERVER_DOWNLOADS_DIR= >/dev/null

rm -rf "$out"
mkdir -p "$out"
# The member files are the very bytes the server package offers.
cp "$server_deb" "$downloads"/* "$out/"
(cd "$out" && sha256sum -- *.deb *.exe >SHA256SUMS)
step "done: $out"
(cd "$out" && ls -l -- *.deb *.exe | awk '{print $5, $9}')
echo "$out"
