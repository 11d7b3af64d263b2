#!/usr/bin/env bash
# The Windows installer under wine: builds TavrellChecklist-Setup-<version>.exe from the cross
# build (as packaging/windows/build.sh does), then, in a fresh wine prefix on a private Xvfb
# display: the WebView2 runtime check with and without a registration, a silent install (files,
# shortcut, "Apps & features" values), the installed program started through its own WebView2
# loader with a stand-in runtime registered as the real one is, reached by a second launch
# through its URL scheme, an upgrade over the running copy (asked to quit, data kept), and
# silent uninstalls with and without the user's data, listing what is left, and an interactive
# install (welcome and finish pages, the program started from the last one) and uninstall.
# Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/build/win32
work=$out/installer
log_dir=$work/logs
rm -rf "$work"
mkdir -p "$log_dir"
version=$(tr -d '[:space:]' <VERSION)

passed=0
failed=0
started=$SECONDS
phase() { echo "     [$((SECONDS - started)) s] $1"; }
pass() { passed=$((passed + 1)); echo "ok   - $1"; }
flunk() { failed=$((failed + 1)); echo "FAIL - $1"; [[ $# -gt 1 ]] && echo "       $2"; }
skip() { echo "skip - $1"; }
check() { # name command...
  local name=$1
  shift
  if "$@" >/dev/null 2>&1; then pass "$name"; else flunk "$name"; fi
}
finish() {
  phase "done"
  echo "$passed passed, $failed failed"
  exit $((failed > 0))
}

# The whole suite stays well under the test command's 20 minutes: a hung step fails it instead.
limit=${TAVRELL_INSTALLER_SUITE_LIMIT:-960}
(
  trap 'kill "$s" 2>/dev/null; exit 0' TERM
  sleep "$limit" &
  s=$!
  wait "$s"
  kill -TERM $$
) &
watchdog=$!
trap 'flunk "time limit of $limit s reached"; finish' TERM

xvfb_pid=""
app_pid=""
cleanup() {
  kill "$watchdog" 2>/dev/null
  if [[ -n "$app_pid" ]]; then kill "$app_pid" 2>/dev/null; fi
  if [[ -n "${WINEPREFIX:-}" && -d "${WINEPREFIX:-}" ]]; then wineserver -k >/dev/null 2>&1; fi
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
}
trap cleanup EXIT

# ---------------------------------------------------------------- build
build_log=$log_dir/build.log
mingw() { x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -DUNICODE -D_UNICODE "$@"; }
build() {
  JOBS=2 bash packaging/windows/build.sh &&
    mingw -municode -o "$work/probe.exe" tests/installer-win32/probe.cpp -lole32 -luuid &&
    mingw -o "$work/inspect.exe" tests/win32/inspect.cpp &&
    x86_64-w64-mingw32-windres -O coff tests/win32/fake_webview2.rc -o "$work/runtime-version.res.o" &&
    mingw -shared -o "$work/EmbeddedBrowserWebView.dll" tests/win32/fake_webview2.cpp \
      "$work/runtime-version.res.o" -lole32
}
phase "building (log: $build_log)"
if build >"$build_log" 2>&1; then
  pass "the installer builds with one command (packaging/windows/build.sh)"
else
  tail -n 40 "$build_log"
  flunk "the installer builds with one command (packaging/windows/build.sh)"
  finish
fi
cross=$out/cross
setup=$cross/TavrellChecklist-Setup-$version.exe
check "the installer is named after the version: $(basename "$setup")" test -s "$setup"
echo "     installer: $(stat -c %s "$setup") bytes"
wrestool -x --raw -t16 "$setup" 2>/dev/null | iconv -c -f UTF-16LE -t UTF-8 | tr -d '\0' >"$work/setup-version.txt"
check "the installer's version resource carries the version" \
  grep -aq "ProductVersion$version" "$work/setup-version.txt"
check "the installer declares no administrator rights (asInvoker)" \
  bash -c 'wrestool -x --raw -t24 "$1" | grep -q "level=\"asInvoker\""' _ "$setup"
check "the program's manifest carries the version ($version.0)" \
  bash -c 'wrestool -x --raw -t24 "$1" | grep -q "version=\"$2.0\""' _ \
  "$cross/src/platform/win32/tavrell-checklist.exe" "$version"

check "no WebView2 loader DLL in the installer" \
  bash -c '! strings -a "$1" | grep -qi WebView2Loader && ! strings -a -el "$1" | grep -qi WebView2Loader' _ "$setup"
# The installer as built, and the same script at the next version for the upgrade.
IFS=. read -r major minor patch <<<"$version"
next=$major.$minor.$((patch + 1))
cp "$setup" "$work/setup-test.exe"
if makensis -V2 -DVERSION="$next" -DAPP_EXE="$cross/src/platform/win32/tavrell-checklist.exe" \
  -DHELPER_EXE="$cross/packaging/windows/tavrell-setup.exe" \
  -DICON="$cross/src/platform/win32/resources/tavrell.ico" \
  -DOUTFILE="$work/setup-next.exe" packaging/windows/installer.nsi >>"$build_log" 2>&1; then
  pass "the same installer at the next version ($next)"
else
  flunk "the same installer at the next version ($next)" "$(tail -n 5 "$build_log")"
  finish
fi

# ---------------------------------------------------------------- wine
display=""
for d in $(seq 141 190); do
  if [[ ! -e /tmp/.X11-unix/X$d && ! -e /tmp/.X$d-lock ]]; then display=$d; break; fi
done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >"$log_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
# winemenubuilder would copy the Start-menu shortcut into this machine's own menus.
export DISPLAY=":$display" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEPREFIX=$work/prefix
phase "fresh wine prefix on display :$display"
if ! { timeout 300 wineboot -u </dev/null >"$log_dir/wineboot.log" 2>&1 && timeout 120 wineserver -w; }; then
  flunk "fresh wine prefix" "$(tail -n 5 "$log_dir/wineboot.log")"
  finish
fi
wineserver -p # stays up: each start then takes a fraction of a second

users=$(ls -d "$WINEPREFIX"/drive_c/users/* | grep -v Public | head -n 1)
user=$(basename "$users")
inst="$users/AppData/Local/Programs/Tavrell Checklist"
inst_win="C:\\users\\$user\\AppData\\Local\\Programs\\Tavrell Checklist"
link="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tavrell Checklist.lnk"
link_win="C:\\users\\$user\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Tavrell Checklist.lnk"
web_data="$users/AppData/Local/fr.tavrell.checklist"
state_file="$users/AppData/Roaming/fr.tavrell.checklist/.window-state.json"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\fr.tavrell.checklist'
winpath() { echo "Z:${1//\//\\}"; }
probe() { wine "$work/probe.exe" "$@" 2>/dev/null | tr -d '\r'; }
inspect() { wine "$work/inspect.exe" "$@" 2>/dev/null | tr -d '\r'; }
reg_value() { inspect reg "$uninstall_key" "$1"; }
source tests/win32/tray_position.sh
field() { sed -n "s/^\(.* \)\?$1=\([^ ]*\).*/\2/p" | head -n 1; }
# Waits up to $1 tenths of a second for the command to succeed.
until_ok() {
  local n=$1
  shift
  for _ in $(seq "$n"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

# ---------------------------------------------------------------- the WebView2 runtime check
# Run interactively: with no registered runtime the French message comes before anything else;
# with one, the installer's first page (its welcome) comes straight away. Then the installer is
# cancelled.
welcome="Bienvenue dans le programme d'installation de Tavrell Checklist"
wv2='Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
machine_key="HKLM\\SOFTWARE\\WOW6432Node\\$wv2"
user_key="HKCU\\Software\\$wv2"
interactive_setup() { # expect-message(yes|no) name
  local setup_pid shown
  wine "$work/setup-test.exe" >/dev/null 2>&1 &
  setup_pid=$!
  # The first page welcomes; the message names the runtime.
  probe dialog "$welcome" 20000 >"$log_dir/first-page.txt" &
  local page_waiter=$!
  shown=$(probe dialog "WebView2 Runtime" 20000)
  if [[ $1 == yes ]]; then
    check "$2: the message comes first, in French, with what to install and where" \
      bash -c 'grep -q "n.est pas installé sur cet ordinateur" <<<"$1" &&
        grep -q "Evergreen Bootstrapper" <<<"$1" &&
        grep -q "https://developer.microsoft.com/microsoft-edge/webview2/" <<<"$1" &&
        [[ ! -s "$2" ]]' _ "$shown" "$log_dir/first-page.txt"
    probe press "WebView2 Runtime" OK >/dev/null
    wait "$page_waiter"
    check "$2: … then the installation goes on" grep -qF "$welcome" "$log_dir/first-page.txt"
  else
    wait "$page_waiter"
    check "$2: no message, the installer's first page" \
      bash -c '[[ -z "$1" ]] && grep -qF "$3" "$2"' _ \
      "$(probe dialog "WebView2 Runtime" 0)" "$log_dir/first-page.txt" "$welcome"
  fi
  probe press "$welcome" Annuler >/dev/null
  until_ok 50 probe dialog "quitter l'installation" 0
  probe press "quitter l'installation" Yes >/dev/null
  until_ok 100 bash -c '! kill -0 "$1"' _ "$setup_pid" || kill "$setup_pid" 2>/dev/null
  wait "$setup_pid" 2>/dev/null
}
phase "the WebView2 runtime check"
interactive_setup yes "no runtime registered"
wine reg add "$user_key" /v pv /d 0.0.0.0 /f >/dev/null 2>&1
interactive_setup yes "a per-user registration of 0.0.0.0 (removed runtime)"
wine reg add "$user_key" /v pv /d 131.0.2903.86 /f >/dev/null 2>&1
interactive_setup no "a per-user runtime"
wine reg delete "$user_key" /f >/dev/null 2>&1
wine reg add "$machine_key" /v pv /d 131.0.2903.86 /f >/dev/null 2>&1
interactive_setup no "a per-machine runtime"
check "the cancelled installer left nothing behind" test ! -e "$inst"
# The stand-in runtime (tests/win32/fake_webview2.cpp) where the real one lives, registered for
# the program's loader as the updater registers it (wine cannot run the real one).
runtime_folder='C:\Program Files (x86)\Microsoft\EdgeWebView\Application\131.0.2903.86'
runtime_dll_dir="$WINEPREFIX/drive_c/Program Files (x86)/Microsoft/EdgeWebView/Application/131.0.2903.86/EBWebView/x64"
mkdir -p "$runtime_dll_dir" && cp "$work/EmbeddedBrowserWebView.dll" "$runtime_dll_dir/"
wine reg add 'HKLM\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
  /v EBWebView /d "$runtime_folder" /reg:32 /f >/dev/null 2>&1

# ---------------------------------------------------------------- silent install
phase "silent install"
rc=0
timeout 120 wine "$work/setup-test.exe" /S >"$log_dir/install.out" 2>&1 || rc=$?
check "silent install ends with code 0" test "$rc" = 0
check "files: the program and the uninstaller in LocalAppData\\Programs\\Tavrell Checklist" \
  test "$(cd "$inst" && ls | tr '\n' ' ')" = "tavrell-checklist.exe uninstall.exe "
check "the installed program is the one built: --version prints $version" \
  bash -c '[[ "$(wine "$1/tavrell-checklist.exe" --version 2>/dev/null | tr -d "\r")" == "tavrell-checklist $2" ]]' _ "$inst" "$version"
lnk=$(probe link "$link_win")
echo "$lnk" >"$log_dir/link.txt"
check "Start-menu shortcut to the program, started in its folder, with its icon" \
  bash -c 'grep -qxF "target=$2\\tavrell-checklist.exe" <<<"$1" && grep -qxF "workdir=$2" <<<"$1" &&
    grep -qxF "icon=$2\\tavrell-checklist.exe,0" <<<"$1"' _ "$lnk" "$inst_win"
check "… and the program's description" grep -qxF "description=Carnet de légion Tavrell pour AION 2" <<<"$lnk"
# The AppUserModelID goes through the shortcut's IPropertyStore. Wine 8 accepts SetValue and
# Commit as stubs and answers GetValue with E_NOTIMPL (0x80004001), so it can neither keep nor
# return the property: here we check that the helper sets it and commits, and read it back
# wherever the property store works.
trace=$(WINEDEBUG=fixme+shell wine "$cross/packaging/windows/tavrell-setup.exe" shortcut \
  'C:\aumid-check.lnk' "$inst_win\\tavrell-checklist.exe" fr.tavrell.checklist x 2>&1 | tr -d '\r')
check "the shortcut helper sets the property and commits it before saving (exit 0)" \
  bash -c '[[ $(grep -c "propertystore_SetValue" <<<"$1") == 1 && $(grep -c "propertystore_Commit" <<<"$1") == 1 ]] &&
    [[ -s "$2/drive_c/aumid-check.lnk" ]]' _ "$trace" "$WINEPREFIX"
if grep -q '^aumid-error=0x80004001$' <<<"$lnk"; then
  skip "AppUserModelID read back from the shortcut (wine: IPropertyStore::GetValue not implemented)"
else
  check "the shortcut carries AppUserModelID fr.tavrell.checklist" grep -qxF "aumid=fr.tavrell.checklist" <<<"$lnk"
fi
for pair in "DisplayName|sz Tavrell Checklist" "DisplayVersion|sz $version" "Publisher|sz Légion Tavrell" \
  "DisplayIcon|sz $inst_win\\tavrell-checklist.exe,0" "InstallLocation|sz $inst_win" \
  "UninstallString|sz \"$inst_win\\uninstall.exe\"" \
  "QuietUninstallString|sz \"$inst_win\\uninstall.exe\" /S"; do
  check "Apps & features: ${pair%%|*}" test "$(reg_value "${pair%%|*}")" = "${pair#*|}"
done
size=$(reg_value EstimatedSize) # "type4" and the DWORD's bytes, little-endian, in hex
kb=$(du -sk "$inst" | cut -f1)
hex=${size#type4 }
size_kb=$((16#${hex:6:2}${hex:4:2}${hex:2:2}${hex:0:2}))
check "Apps & features: EstimatedSize is the folder's size in KB (~$kb)" \
  bash -c '[[ $1 == type4* ]] && (( $2 > $3 * 8 / 10 && $2 < $3 * 12 / 10 ))' _ "$size" "$size_kb" "$kb"

# ---------------------------------------------------------------- the installed program
phase "the installed program"
fake_log=$log_dir/webview2.log
: >"$fake_log"
start_installed() { # args...
  TAVRELL_FAKE_LOG=$(winpath "$fake_log") wine "$inst/tavrell-checklist.exe" "$@" >"$log_dir/app.out" 2>&1 &
  app_pid=$!
  inspect wait Carnet exists 20000 >/dev/null
}
start_installed
check "the installed program starts and shows its main window" inspect wait Carnet visible 10000
check "… through its own loader, with the registered runtime (no loader DLL)" \
  until_ok 100 grep -qixF "runtime type=0 loader=1 options=0 $runtime_folder\\EBWebView\\x64\\EmbeddedBrowserWebView.dll" "$fake_log"
check "… opens its overlay windows" inspect wait 'Une seule' exists 10000
check "… and answers a bridge call from its page" \
  until_ok 100 grep -qF 'execute Tavrell · Carnet de légion window.__TAVRELL__.__reply({"id":41,"ok":null})' "$fake_log"
# Through the URL scheme, as a browser hands a sign-in link over: the command the program
# registered starts a second copy, which hands the URL to the first and ends. Wine 8's
# ShellExecuteEx does not look up handlers of unknown URL schemes (ERROR_INVALID_NAME), so where
# it fails the registered command is run the way ShellExecuteEx would run it.
scheme_command='Software\Classes\tavrell-checklist\shell\open\command'
until_ok 100 inspect reg "$scheme_command" @
command=$(inspect reg "$scheme_command" @)
check "the URL scheme's command is the installed program with the URL" \
  test "$command" = "sz \"$inst_win\\tavrell-checklist.exe\" \"%1\""
url='tavrell-checklist://login?ticket=installed'
rc=0
opened=$(timeout 60 wine "$work/probe.exe" open "$url" 2>/dev/null | tr -d '\r') || rc=$?
if [[ $opened == error=* ]]; then
  skip "ShellExecuteEx of $url (wine: $opened); running the registered command instead"
  exe=$(sed -n 's/^sz "\([^"]*\)".*/\1/p' <<<"$command")
  rc=0
  timeout 60 wine "$(winepath -u "$exe" 2>/dev/null)" "$url" >"$log_dir/second.out" 2>&1 || rc=$?
fi
check "a second launch through tavrell-checklist:// ends (exit 0)" test "$rc" = 0
check "… and the URL reaches the running copy's page" \
  until_ok 50 grep -qF '__dispatch("deep-link://new-url",["tavrell-checklist://login?ticket=installed"])' "$fake_log"
check "… which stays the only copy" bash -c 'kill -0 "$1" && [[ $(grep -c "^environment " "$2") == 1 ]]' _ "$app_pid" "$fake_log"

# ---------------------------------------------------------------- upgrade over the running copy
phase "upgrade over the running copy"
# The user's data: the web view's folder (stored session, pinned overlays) and the geometry file.
mkdir -p "$web_data/EBWebView/Default/Local Storage"
echo "session" >"$web_data/EBWebView/Default/Local Storage/marker"
inspect move Carnet 120 70 1100 760 >/dev/null
sleep 0.5
rc=0
timeout 120 wine "$work/setup-next.exe" /S >"$log_dir/upgrade.out" 2>&1 || rc=$?
check "silent upgrade to $next over the running copy ends with code 0" test "$rc" = 0
app_rc=0
if until_ok 100 bash -c '! kill -0 "$1"' _ "$app_pid"; then
  wait "$app_pid" || app_rc=$?
else
  app_rc=running
fi
app_pid=""
check "the running copy was asked to quit and ended with code 0 (not killed)" test "$app_rc" = 0
check "… and wrote its geometry on the way out (main at 120, 70)" python3 -c \
  "import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if d['main']['x']==120 and d['main']['y']==70 else 1)" "$state_file"
check "the web view's data survives the upgrade" test -s "$web_data/EBWebView/Default/Local Storage/marker"
check "Apps & features shows $next" test "$(reg_value DisplayVersion)" = "sz $next"
start_installed --demarrage
win=$(inspect window Carnet)
check "the upgraded program starts with its remembered geometry" \
  test "$(field x <<<"$win") $(field y <<<"$win")" = "120 70"

# ---------------------------------------------------------------- silent uninstall
# The running copy also writes its start-with-Windows entry (as Windows has it: with the
# StartupApproved key); the uninstaller must take that too.
phase "silent uninstall"
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run' /f >/dev/null 2>&1
inspect tray-menu "$(tray_position startup)" >/dev/null
until_ok 50 inspect reg 'Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run' 'Tavrell Checklist'
check "the program wrote its Run value before the uninstall" \
  inspect reg 'Software\Microsoft\Windows\CurrentVersion\Run' 'Tavrell Checklist'
# uninstall.exe copies itself to a ~nsu*.tmp folder and returns at once; the copy does the work.
# Whether an uninstaller's copy still runs in this prefix.
uninstaller_running() {
  local p
  for p in $(pgrep -f '~nsu'); do
    tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && return 0
  done
  return 1
}
uninstalled() { [[ ! -e "$inst" ]] && ! inspect reg "$uninstall_key" DisplayName && ! uninstaller_running; }
purged() { uninstalled && [[ ! -e "$web_data" && ! -e "$(dirname "$state_file")" ]]; }
rc=0
timeout 60 wine "$inst/uninstall.exe" /S >"$log_dir/uninstall.out" 2>&1 || rc=$?
check "silent uninstall over the running copy ends with code 0" \
  bash -c '[[ $1 == 0 ]]' _ "$rc"
until_ok 600 uninstalled
app_rc=0
if until_ok 100 bash -c '! kill -0 "$1"' _ "$app_pid"; then wait "$app_pid" || app_rc=$?; else app_rc=running; fi
app_pid=""
check "… the running copy was asked to quit (exit 0)" test "$app_rc" = 0
# What is left: every file and registry entry that names the program, in the whole prefix.
leftovers() {
  (cd "$WINEPREFIX/drive_c" && find . -ipath '*tavrell*' -prune -print | sed 's|^\./||' | sort)
  wine regedit /E 'C:\hkcu.reg' HKEY_CURRENT_USER >/dev/null 2>&1
  iconv -f UTF-16LE -t UTF-8 "$WINEPREFIX/drive_c/hkcu.reg" 2>/dev/null | tr -d '\r' |
    grep -iE '^\[.*tavrell|^".*tavrell|tavrell' | grep -v 'aumid-check' | sort -u
  rm -f "$WINEPREFIX/drive_c/hkcu.reg"
}
left=$(leftovers)
echo "     left after a silent uninstall (data kept):"
sed 's/^/       /' <<<"$left"
check "silent uninstall leaves exactly the user's data (web view folder, geometry file)" test "$left" = \
  "users/$user/AppData/Local/fr.tavrell.checklist
users/$user/AppData/Roaming/fr.tavrell.checklist"

phase "interactive install and uninstall"
# Page by page, as a new user goes: welcome, folder, then the finish page, whose ticked box starts
# the program once the installer closes.
wine "$work/setup-test.exe" >>"$log_dir/install.out" 2>&1 &
setup_pid=$!
until_ok 200 probe press "$welcome" "&Suivant"
until_ok 100 probe press "Choisissez le dossier" "&Installer"
finish_page=$(probe dialog "Fin de l'installation de Tavrell Checklist" 60000)
echo "$finish_page" >"$log_dir/finish-page.txt"
check "an interactive install ends on a finish page whose box « Lancer Tavrell Checklist » is ticked" \
  grep -qF "Lancer Tavrell Checklist [x]" <<<"$finish_page"
probe press "Fin de l'installation de Tavrell Checklist" "&Fermer" >/dev/null
check "… Fermer starts the installed program, which shows its main window" inspect wait Carnet visible 30000
until_ok 100 bash -c '! kill -0 "$1"' _ "$setup_pid" || kill "$setup_pid" 2>/dev/null
wait "$setup_pid" 2>/dev/null
check "a reinstall keeps the data it finds" \
  bash -c '[[ -s "$1" && -s "$2" ]]' _ "$state_file" "$web_data/EBWebView/Default/Local Storage/marker"
timeout 60 wine "$inst/uninstall.exe" >>"$log_dir/uninstall.out" 2>&1
confirm=$(probe dialog "&Désinstaller" 20000)
early=$(probe dialog "Conserver vos données" 0)
check "the uninstaller shows its confirmation first, with no question yet" \
  bash -c '[[ -n "$1" && -z "$2" ]]' _ "$confirm" "$early"
probe press "&Désinstaller" "&Désinstaller" >/dev/null
question=$(probe dialog "Conserver vos données" 20000)
check "once confirmed, it asks, in French, whether to keep the data" \
  grep -q "session enregistrée, overlays épinglés, position des fenêtres" <<<"$question"
probe press "Conserver vos données" No >/dev/null
until_ok 300 probe press "Désinstallation de Tavrell Checklist" "&Fermer"
until_ok 600 purged
left=$(leftovers)
check "answered no: the running copy was asked to quit and nothing is left" test -z "$left"
[[ -n "$left" ]] && sed 's/^/       /' <<<"$left"

phase "silent uninstall with /PURGE"
mkdir -p "$web_data" "$(dirname "$state_file")" && echo '{}' >"$state_file" && echo x >"$web_data/marker"
timeout 120 wine "$work/setup-test.exe" /S >>"$log_dir/install.out" 2>&1
timeout 60 wine "$inst/uninstall.exe" /S /PURGE >>"$log_dir/uninstall.out" 2>&1
until_ok 600 purged
left=$(leftovers)
check "silent uninstall with /PURGE leaves nothing" test -z "$left"
[[ -n "$left" ]] && sed 's/^/       /' <<<"$left"

finish
