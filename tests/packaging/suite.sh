#!/usr/bin/env bash
# The Debian packages on this machine (root, disposable): builds the legion's files with
# tools/build-legion.sh (both packages and the Windows installer), lints the packages, installs
# them with dpkg, checks what they put in place, runs the installed server the way its systemd
# unit does and passes the server's end-to-end tests against it (also behind nginx with TLS),
# takes a backup of the running service's database, checks the members' download page and an
# upgrade from every release's database fixture, starts the installed desktop program under
# Xvfb, then purges both and checks what is left. The packages are purged on every exit.
# Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/build/test-results/packaging
mkdir -p "$out"
build=${TAVRELL_PACKAGE_BUILD_DIR:-build/package}
packages=(tavrell-checklist tavrell-legion-server)
unit=/lib/systemd/system/tavrell-legion-server.service
state=/var/lib/tavrell-legion-server

passed=0
failed=0
finish() {
  echo "$passed passed, $failed failed"
  exit $((failed > 0))
}
# check NAME COMMAND...: one result; the command's output goes to a log shown on failure.
check() {
  local name=$1 log
  shift
  log=$out/$(echo "$name" | tr -c 'a-zA-Z0-9\n' '-' | sed 's/^-*//').log
  if "$@" >"$log" 2>&1; then
    echo "ok   $name"
    passed=$((passed + 1))
  else
    echo "FAIL $name"
    tail -n 40 "$log" | sed 's/^/     /'
    failed=$((failed + 1))
  fi
}
# node_tests NAME COMMAND...: a node:test run (its command takes $(reporters NAME)) whose
# results count one by one.
reporters() {
  echo --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=tap --test-reporter-destination="$out/$1.tap"
}
node_tests() {
  local name=$1 tap=$out/$1.tap
  shift
  rm -f "$tap"
  "$@" >"$out/$name.log" 2>&1
  local p f
  p=$(grep -E '^# pass ' "$tap" 2>/dev/null | awk '{print $3}')
  f=$(grep -E '^# fail ' "$tap" 2>/dev/null | awk '{print $3}')
  p=${p:-0} f=${f:-1}
  echo "$( ((f == 0)) && echo 'ok  ' || echo FAIL) $name ($p passed, $f failed)"
  ((f == 0)) || grep -E '^not ok|^# (Subtest|fail)|error:|Error' "$out/$name.log" | head -n 30 | sed 's/^/     /'
  passed=$((passed + p))
  failed=$((failed + f))
}

work=$(mktemp -d /tmp/tavrell-packaging-XXXXXX)
chmod 755 "$work"
server_pid=
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  dpkg --purge "${packages[@]}" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Two runs of this suite at once would install and purge under each other.
exec 9>/run/lock/tavrell-packaging.lock
flock -w 1200 9 || { echo "another packaging run holds the lock"; failed=1; finish; }

# ---- Build and lint --------------------------------------------------------------------------

legion=$(realpath -m "$build/legion")
if ! TAVRELL_PACKAGE_BUILD_DIR=$build TAVRELL_PACKAGE_JOBS=${TAVRELL_PACKAGE_JOBS:-2} \
  bash tools/build-legion.sh https://carnet.example.org "$legion" >"$out/build.log" 2>&1; then
  tail -n 60 "$out/build.log"
  failed=$((failed + 1))
  finish
fi
desktop_deb=$(ls "$legion"/tavrell-checklist_*.deb)
server_deb=$(ls "$legion"/tavrell-legion-server_*.deb)
installer=$(ls "$legion"/TavrellChecklist-Setup-*.exe)

check "the legion build wrote the three files and their digests" bash -c "
  set -e
  cd '$legion'
  [[ \$(ls *.deb *.exe | wc -l) == 3 ]]
  sha256sum --check --strict SHA256SUMS"
# The product's one version number.
version=$(tr -d '[:space:]' <VERSION)

check "both packages carry the project's version" bash -c "
  [[ \$(dpkg-deb -f '$desktop_deb' Version) == '$version-1' &&
     \$(dpkg-deb -f '$server_deb' Version) == '$version-1' ]]"
# Accepted findings are overridden, with their reasons, in packaging/debian/*/lintian-overrides.
check "lintian reports no errors or warnings" bash -c "
  lintian --tag-display-limit 0 '$desktop_deb' '$server_deb' 2>&1 | tee /dev/stderr |
    { ! grep -qE '^(E|W):'; }"

# ---- Install ---------------------------------------------------------------------------------

dpkg --purge "${packages[@]}" >/dev/null 2>&1
check "dpkg -i installs both packages" dpkg -i "$desktop_deb" "$server_deb"

check "desktop files in place: program, entry with the URL scheme, icons, AppStream" bash -c '
  set -e
  test -x /usr/bin/tavrell-checklist
  desktop-file-validate /usr/share/applications/fr.tavrell.checklist.desktop
  grep -qx "MimeType=x-scheme-handler/tavrell-checklist;" /usr/share/applications/fr.tavrell.checklist.desktop
  for s in 16 24 32 48 64 256; do
    file /usr/share/icons/hicolor/${s}x${s}/apps/tavrell-checklist.png | grep -q "$s x $s"
  done
  appstreamcli validate --no-net --pedantic /usr/share/metainfo/fr.tavrell.checklist.metainfo.xml
  grep -q "<release version=\"'"$version"'\"" /usr/share/metainfo/fr.tavrell.checklist.metainfo.xml'

check "server files in place: the unit, the page set, a private environment file, the user" bash -c "
  set -e
  test -x /usr/bin/tavrell-legion-server
  test -f /usr/share/tavrell-legion-server/pages/index.html
  cmp '$desktop_deb' /usr/share/tavrell-legion-server/downloads/\$(basename '$desktop_deb')
  cmp '$installer' /usr/share/tavrell-legion-server/downloads/\$(basename '$installer')
  getent passwd tavrell-legion | grep -q ':/usr/sbin/nologin$'
  [[ \$(stat -c '%U:%G %a' /etc/tavrell-legion-server/environment) == 'tavrell-legion:tavrell-legion 600' ]]
  [[ \$(stat -c '%U %a' $state) == 'tavrell-legion 700' ]]
  test -L /etc/systemd/system/multi-user.target.wants/tavrell-legion-server.service"

check "systemd-analyze verify accepts the unit" systemd-analyze verify "$unit"

check "the unit runs the server unprivileged and hardened" bash -c "
  set -e
  for line in User=tavrell-legion NoNewPrivileges=yes ProtectSystem=strict PrivateTmp=yes \
    ProtectHome=yes 'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' \
    StateDirectory=tavrell-legion-server EnvironmentFile=-/etc/tavrell-legion-server/environment; do
    grep -qx \"\$line\" '$unit' || { echo \"missing: \$line\"; exit 1; }
  done"

# ---- The installed server, run as its unit runs it ---------------------------------------------

serve_as_unit() { # prints the port once it listens
  bash tests/packaging/run-as-unit.sh --port 0 >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  for _ in $(seq 100); do
    port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/server.out" 2>/dev/null | head -n 1 | cut -d: -f2)
    [[ -n $port ]] && return 0
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  cat "$work/server.err"
  return 1
}
# Configured as an officer would: a roster file in the state folder, named in the environment file.
printf '{"members":[{"id":"1001","name":"Aelis","classes":["templar"],"registered":true}]}' \
  >"$state/roster.json"
chown tavrell-legion: "$state/roster.json" 2>/dev/null
cp -p /etc/tavrell-legion-server/environment "$work/environment"
echo "TAVRELL_ROSTER=$state/roster.json" >>/etc/tavrell-legion-server/environment
port=
check "the service starts as tavrell-legion with the unit's state folder" serve_as_unit
if [[ -n $port ]]; then
  check "it runs as tavrell-legion with no new privileges, and serves the installed page set" bash -c "
    set -e
    [[ \$(stat -c %U /proc/$server_pid) == tavrell-legion ]]
    grep -q '^NoNewPrivs:[[:space:]]*1' /proc/$server_pid/status
    grep -q '^CapEff:[[:space:]]*0*$' /proc/$server_pid/status
    curl -fsS http://127.0.0.1:$port/healthz | grep -qx ok
    curl -fsS http://127.0.0.1:$port/ | cmp -s - /usr/share/tavrell-legion-server/pages/index.html"
  check "/telecharger lists the two member files with the built files' sizes and digests" \
    python3 - "http://127.0.0.1:$port" "$desktop_deb" "$installer" <<'PY'
import hashlib, os, re, sys, urllib.request
base, *built = sys.argv[1:]
for agent, first in (("Mozilla/5.0 (Windows NT 10.0; Win64; x64)", built[1]),
                     ("Mozilla/5.0 (X11; Linux x86_64)", built[0])):
    page = urllib.request.urlopen(urllib.request.Request(
        base + "/telecharger", headers={"User-Agent": agent})).read().decode()
    listed = re.findall(r'data-name="([^"]+)" data-size="(\d+)" data-sha256="([0-9a-f]{64})"', page)
    print(agent, listed)
    assert listed[0][0] == os.path.basename(first), "the visitor's system comes first"
    want = sorted((os.path.basename(f), str(os.path.getsize(f)),
                   hashlib.sha256(open(f, "rb").read()).hexdigest()) for f in built)
    assert sorted(listed) == want, (listed, want)
PY
  check "the Windows installer downloads byte for byte as built" bash -c "
    set -e
    name=\$(basename '$installer')
    curl -fsS -D '$work/headers' -o '$work/download.exe' http://127.0.0.1:$port/telecharger/\$name
    grep -qi '^content-disposition: attachment; filename=\"'\$name'\"' '$work/headers'
    grep -qi '^content-type: application/vnd.microsoft.portable-executable' '$work/headers'
    cmp '$installer' '$work/download.exe'"
  check "a member signs in and edits on the running service" env TAVRELL_TEST_BASE="http://127.0.0.1:$port" \
    node tests/packaging/sign-in-and-edit.mjs
  check "--backup copies the running service's database; the copy is sound" bash -c "
    set -e
    tavrell-legion-server --data-dir $state --backup $work/backup.sqlite3
    mkdir $work/restored && cp $work/backup.sqlite3 $work/restored/legion.sqlite3
    tavrell-legion-server --data-dir $work/restored --check-data | grep -qx ok"
  check "the database is private to the service" bash -c "
    [[ \$(stat -c '%U %a' $state/legion.sqlite3) == 'tavrell-legion 600' ]]"
  kill "$server_pid"
  wait "$server_pid"
  code=$?
  server_pid=
  check "SIGTERM stops the service cleanly" test "$code" -eq 0
fi
cp -p "$work/environment" /etc/tavrell-legion-server/environment # as shipped, for the tests below

# The harness starts every server through run-as-unit.sh: per-test data folders stand in for
# the state folder, everything else is the unit's.
node_tests e2e-installed-server env TAVRELL_SERVER_BIN=/usr/bin/tavrell-legion-server \
  TAVRELL_SERVER_LAUNCH="$root/tests/packaging/run-as-unit.sh" \
  node --test --test-concurrency=1 --test-timeout=300000 $(reporters e2e-installed-server) \
  e2e/server-protocol.test.mjs e2e/server-durability.test.mjs e2e/server-backup.test.mjs \
  e2e/server-nginx-tls.test.mjs

# Every release's database fixture, upgraded by the installed server.
node_tests upgrade-installed-server env TAVRELL_SERVER_BIN=/usr/bin/tavrell-legion-server \
  node --test --test-concurrency=1 $(reporters upgrade-installed-server) e2e/server-upgrade.test.mjs

# ---- The installed desktop program -------------------------------------------------------------

home=$work/home
mkdir -p "$home"
node_tests desktop-installed env TAVRELL_PKG_HOME="$home" \
  timeout 300 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" dbus-run-session -- \
  node --test --test-concurrency=1 $(reporters desktop-installed) tests/packaging/desktop-installed.test.mjs

# ---- Purge -----------------------------------------------------------------------------------

check "dpkg --purge removes both packages" dpkg --purge "${packages[@]}"
check "nothing of the packages is left: files, unit, state, configuration" bash -c "
  set -e
  for p in ${packages[*]}; do
    ! dpkg-query -W -f='\${Status}' \$p 2>/dev/null | grep -q installed
  done
  for path in /usr/bin/tavrell-checklist /usr/bin/tavrell-legion-server /usr/share/tavrell-legion-server \
    /usr/share/applications/fr.tavrell.checklist.desktop /usr/share/metainfo/fr.tavrell.checklist.metainfo.xml \
    /usr/share/doc/tavrell-checklist /usr/share/doc/tavrell-legion-server $unit \
    /etc/systemd/system/multi-user.target.wants/tavrell-legion-server.service \
    /etc/tavrell-legion-server $state; do
    if [[ -e \$path ]]; then echo \"left: \$path\"; exit 1; fi
  done
  ! find /usr/share/icons/hicolor -name 'tavrell-checklist*' | grep -q ."
check "no per-user entry still starts the removed program" /usr/bin/python3 -c "
import gi, pathlib, sys
gi.require_version('Gio', '2.0')
from gi.repository import Gio
home = pathlib.Path('$home')
bad = []
entries = list(home.glob('.config/autostart/*.desktop')) + list(home.glob('.local/share/applications/*.desktop'))
for entry in entries:
    try:
        loaded = Gio.DesktopAppInfo.new_from_filename(str(entry)) is not None
    except TypeError:  # the binding's way of saying GLib refused the entry
        loaded = False
    if loaded:
        bad.append(str(entry))
print('per-user entries:', [str(e) for e in entries])
if not any('autostart' in str(e) for e in entries):
    sys.exit('the desktop test left no autostart entry to look at')
print('entries a session would still run:', bad)
sys.exit(1 if bad else 0)"

finish
