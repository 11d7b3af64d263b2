#!/usr/bin/env bash
# The Windows program under wine: cross-builds tavrell-checklist.exe (with the web view) and the
# test variant tavrell-checklist-test.exe (windows without web views), then runs the test variant
# in a fresh wine prefix on a private Xvfb display and checks, from outside, what Windows would
# see: windows and their styles, the instance guard and second launches, the registry, the tray
# icon's events and menu, the close rule and the geometry file. Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
out=$root/build/win32
mkdir -p "$out"
log_dir=$out/logs
rm -rf "$log_dir"
mkdir -p "$log_dir"

passed=0
failed=0
started=$SECONDS
phase() { echo "     [$((SECONDS - started)) s] $1"; }
pass() { passed=$((passed + 1)); echo "ok   - $1"; }
flunk() { failed=$((failed + 1)); echo "FAIL - $1"; [[ $# -gt 1 ]] && echo "       $2"; }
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

xvfb_pid=""
cleanup() {
  if [[ -n "${WINEPREFIX:-}" && -d "${WINEPREFIX:-}" ]]; then wineserver -k >/dev/null 2>&1; fi
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
}
trap cleanup EXIT

# ---------------------------------------------------------------- build
jobs=2
build_log=$log_dir/build.log
build() {
  bash tools/win32-deps.sh "$out/deps" &&
    cmake -S . -B "$out/tools" -DCMAKE_BUILD_TYPE=Release -DTAVRELL_BUILD_SERVER=OFF \
      -DTAVRELL_BUILD_HOST=OFF -DTAVRELL_BUILD_TESTS=OFF &&
    cmake --build "$out/tools" --target tavrell-pageset -j"$jobs" &&
    cmake -S . -B "$out/cross" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DTAVRELL_WIN32_DEPS="$out/deps" \
      -DTAVRELL_PAGESET_TOOL="$out/tools/tools/pageset/tavrell-pageset" \
      -DTAVRELL_BUILD_SERVER=OFF -DTAVRELL_BUILD_TESTS=OFF &&
    cmake --build "$out/cross" --target tavrell-checklist tavrell-checklist-test -j"$jobs" &&
    x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -static -DUNICODE -o "$out/inspect.exe" \
      tests/win32/inspect.cpp &&
    mkdir -p "$out/fake" &&
    x86_64-w64-mingw32-windres -O coff tests/win32/fake_webview2.rc -o "$out/fake/version.res.o" &&
    x86_64-w64-mingw32-g++-posix -std=c++20 -O1 -shared -static \
      -o "$out/fake/EmbeddedBrowserWebView.dll" tests/win32/fake_webview2.cpp \
      "$out/fake/version.res.o" -lole32
}
phase "building (log: $build_log)"
if build >"$build_log" 2>&1; then
  pass "cross-build of tavrell-checklist.exe, the test variant, the probe and the stand-in runtime"
else
  tail -n 40 "$build_log"
  flunk "cross-build of tavrell-checklist.exe, the test variant, the probe and the stand-in runtime"
  finish
fi
app=$out/cross/src/platform/win32/tavrell-checklist.exe
test_app=$out/cross/src/platform/win32/tavrell-checklist-test.exe
echo "     release executable: $(stat -c %s "$app") bytes"

# ---------------------------------------------------------------- the executable itself
res=$log_dir/resources
mkdir -p "$res"
x86_64-w64-mingw32-objdump -p "$app" >"$res/headers.txt" 2>&1
check "GUI subsystem (no console)" grep -q 'Subsystem.*(Windows GUI)' "$res/headers.txt"
check "no DLL of the compiler runtime is needed" \
  bash -c '! grep -qiE "DLL Name: (libstdc|libgcc|libwinpthread)" "$1"' _ "$res/headers.txt"
check "no loader DLL, linked or named; the runtime's DLL is not linked either" \
  bash -c '! grep -qiE "DLL Name: (WebView2Loader|EmbeddedBrowserWebView)" "$1" &&
    ! strings -a "$2" | grep -qi WebView2Loader && ! strings -a -el "$2" | grep -qi WebView2Loader' \
  _ "$res/headers.txt" "$app"
wrestool -x -t14 "$app" >"$res/group.ico" 2>/dev/null
sizes=$(icotool -l "$res/group.ico" 2>/dev/null | sed -n 's/.*--width=\([0-9]*\).*/\1/p' | tr '\n' ' ')
check "icon group with 16, 24, 32, 48, 64 and 256 px images" test "$sizes" = "16 24 32 48 64 256 "
pngs=$(wrestool -x --raw -t3 "$app" 2>/dev/null | LC_ALL=C grep -ao 'IHDR' | wc -l)
check "every icon image is stored as PNG" test "$pngs" -eq 6
wrestool -x --raw -t24 "$app" >"$res/manifest.xml" 2>/dev/null
check "manifest: Common Controls 6.0.0.0" \
  grep -q 'Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$res/manifest.xml"
check "manifest: per-monitor DPI awareness" grep -q 'PerMonitorV2' "$res/manifest.xml"
wrestool -x --raw -t16 "$app" >"$res/version.bin" 2>/dev/null
iconv -c -f UTF-16LE -t UTF-8 <"$res/version.bin" 2>/dev/null | tr -d '\0' >"$res/version.txt"
version=$(tr -d '[:space:]' <VERSION) # the one version number
IFS=. read -r v_major v_minor v_patch <<<"$version"
for pair in "CompanyName.*Légion Tavrell" "FileDescription.*Tavrell Checklist" \
  "ProductName.*Tavrell Checklist" "FileVersion.*${version//./\\.}" "ProductVersion.*${version//./\\.}"; do
  check "version resource: ${pair%%.\**}" grep -aq "$pair" "$res/version.txt"
done
fixed=$(od -An -tx1 -v <"$res/version.bin" | tr -d ' \n')
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
# VS_FIXEDFILEINFO: signature bd04effe, struct version, then FileVersionMS/LS = major.minor / patch.0
check "fixed file version $version.0" \
  grep -q "bd04effe00000100$(le32 $((v_major << 16 | v_minor)))$(le32 $((v_patch << 16)))" <<<"$fixed"

# ---------------------------------------------------------------- wine
display=""
for d in $(seq 91 140); do
  if [[ ! -e /tmp/.X11-unix/X$d && ! -e /tmp/.X$d-lock ]]; then display=$d; break; fi
done
Xvfb ":$display" -screen 0 1920x1080x24 -nolisten tcp >"$log_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$display ]] && break; sleep 0.1; done
export DISPLAY=":$display" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPREFIX=$out/prefix
rm -rf "$WINEPREFIX"
phase "fresh wine prefix on display :$display"
if ! { wineboot -u </dev/null >"$log_dir/wineboot.log" 2>&1 && wineserver -w; }; then
  flunk "fresh wine prefix" "$(tail -n 5 "$log_dir/wineboot.log")"
  finish
fi
wineserver -p # stays up: each start then takes a fraction of a second

user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming 2>/dev/null | grep -v Public | head -n 1)
state_file="$user_dir/fr.tavrell.checklist/.window-state.json"
winpath() { echo "Z:${1//\//\\}"; }
app_log=$log_dir/app.log
export TAVRELL_TEST_LOG
TAVRELL_TEST_LOG=$(winpath "$app_log")
inspect() { wine "$out/inspect.exe" "$@" 2>/dev/null | tr -d '\r'; }
field() { sed -n "s/^\(.* \)\?$1=\([^ ]*\).*/\2/p" | head -n 1; } # from `inspect window`
# Lines the program logged since mark N (the log's line count when marked).
since() { tail -n +"$(($1 + 1))" "$app_log" 2>/dev/null; }
mark() { wc -l <"$app_log" 2>/dev/null || echo 0; }
# Waits until the log since mark $1 holds a line matching $2 (grep -E), up to 5 s.
await_log() {
  for _ in $(seq 100); do
    since "$1" | grep -qE -- "$2" && return 0
    sleep 0.05
  done
  return 1
}
source tests/win32/tray_position.sh
choose() { # entry-id: chooses that tray menu entry
  local i
  i=$(tray_position "$1") && inspect tray-menu "$i"
}
page() { # title-part origin json
  printf '%s' "$3" | inspect page "$1" "$2" >/dev/null
}
app_pid=""
start_app() { # args...
  inspect guard-gone 30000 >/dev/null
  : >"$app_log"
  wine "$test_app" "$@" >"$log_dir/app.out" 2>&1 &
  app_pid=$!
  inspect wait Carnet exists 10000 >/dev/null && await_log 0 'tray-add'
}
stop_app() { # via the menu entry "Quitter"; returns the exit code
  choose quit >/dev/null
  local rc=0
  if ! await_gone "$app_pid"; then kill "$app_pid"; rc=124; fi
  wait "$app_pid" 2>/dev/null || rc=$?
  app_pid=""
  return $rc
}
origin=https://tavrell.localhost
reg_scheme='Software\Classes\tavrell-checklist'
reg_run='SOFTWARE\Microsoft\Windows\CurrentVersion\Run'
reg_approved='SOFTWARE\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run'

# Waits, up to 30 s, until process $1 has ended and no instance holds the guard any more: under
# load a leaving instance may keep it a while, and a start meanwhile would only hand over.
await_gone() {
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  ! kill -0 "$1" 2>/dev/null && inspect guard-gone 30000 >/dev/null
}

# ---------------------------------------------------------------- finding the WebView2 runtime
# wine cannot run WebView2: the stand-in runtime (tests/win32/fake_webview2.cpp) is laid out and
# registered the way the real one is, and the program finds and starts it with its own loader.
phase "finding the WebView2 runtime"
cp "$app" "$out/fake/"
user=$(basename "$(dirname "$(dirname "$user_dir")")")
client_state='Software\Microsoft\EdgeUpdate\ClientState'
guid_stable='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
guid_beta='{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}'
machine_apps='C:\Program Files (x86)\Microsoft\EdgeWebView\Application'
user_apps="C:\\users\\$user\\AppData\\Local\\Microsoft\\EdgeWebView\\Application"
fake_log=$log_dir/webview2.log
box_title="Tavrell Checklist"
download_page=https://developer.microsoft.com/microsoft-edge/webview2/
unix_of() { local p=${1#C:}; echo "$WINEPREFIX/drive_c${p//\\//}"; }
lay_out() { # runtime-folder (C:\… or a path here) [arch]: the DLL where the runtime keeps it
  local d=$1
  [[ $d == C:* ]] && d=$(unix_of "$d")
  mkdir -p "$d/EBWebView/${2:-x64}" && cp "$out/fake/EmbeddedBrowserWebView.dll" "$d/EBWebView/${2:-x64}/"
}
register() { # HKLM|HKCU channel-guid runtime-folder [registry view]: as the 32-bit updater does
  wine reg add "$1\\$client_state\\$2" /v EBWebView /d "$3" /reg:"${4:-32}" /f >/dev/null 2>&1
}
forget_runtimes() {
  local root view
  for root in HKLM HKCU; do
    for view in 32 64; do wine reg delete "$root\\$client_state" /reg:$view /f >/dev/null 2>&1; done
  done
  rm -rf "$(unix_of "$machine_apps")" "$(unix_of "$user_apps")" "$out/fake/runtime" "$out/fixed"
}
start_program() { # VAR=value... [-- args...]: the program proper with the stand-in's log
  local vars=() args=()
  while [[ $# -gt 0 && $1 != -- ]]; do vars+=("$1"); shift; done
  [[ $# -gt 0 ]] && shift && args=("$@")
  : >"$fake_log"
  env "${vars[@]}" TAVRELL_FAKE_LOG="$(winpath "$fake_log")" \
    wine "$out/fake/tavrell-checklist.exe" "${args[@]}" >"$log_dir/program.out" 2>&1 &
  app_pid=$!
}
quit_program() { # through the tray menu, once the program has made it; then waits it out
  for _ in $(seq 30); do
    kill -0 "$app_pid" 2>/dev/null || break
    choose quit >/dev/null 2>&1
    for _ in $(seq 10); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  done
  await_gone "$app_pid" || kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=""
}
expect_runtime() { # name type runtime-DLL VAR=value...: that DLL is started, as that type
  local name=$1 type=$2 dll=$3
  shift 3
  start_program "$@"
  for _ in $(seq 200); do grep -q '^runtime ' "$fake_log" && break; sleep 0.1; done
  check "$name: starts $dll (runtime type $type) with no loader DLL" \
    grep -qixF "runtime type=$type loader=1 options=0 $dll" "$fake_log"
  quit_program
}
expect_box() { # name expected-text-part VAR=value... [-- args...]: one message box, then exit ≠ 0
  local name=$1 part=$2 text rc=0
  shift 2
  start_program "$@"
  text=$(inspect message "$box_title" 20000)
  echo "$text" >"$log_dir/box.txt"
  inspect dismiss "$box_title" >/dev/null
  await_gone "$app_pid" || kill "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null || rc=$?
  app_pid=""
  check "$name: one message box naming Microsoft Edge WebView2 Runtime: « $part »" \
    bash -c 'grep -qF "Microsoft Edge WebView2 Runtime" <<<"$1" && grep -qF -- "$2" <<<"$1"' _ "$text" "$part"
  check "$name: … then exit code $rc (non-zero) and the line on standard error" \
    bash -c '[[ $1 != 0 ]] && grep -q "^erreur au lancement de l.appli : WebView2 : " "$2"' _ "$rc" "$log_dir/program.out"
}

forget_runtimes
expect_box "no runtime" "n'est pas installé sur cet ordinateur. /  / Installez Microsoft Edge WebView2 Runtime depuis la page de Microsoft (« Evergreen Bootstrapper ») : / $download_page"
expect_box "no runtime, started at log-in (--demarrage)" "$download_page" -- --demarrage
check "… and the box does not come back" bash -c '[[ $1 == missing ]]' _ "$(inspect message "$box_title" 1000)"

register HKLM "$guid_stable" "$machine_apps\\120.0.2210.91"
lay_out "$machine_apps\\120.0.2210.91"
expect_runtime "per machine" 0 "$machine_apps\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
forget_runtimes
register HKCU "$guid_stable" "$user_apps\\121.0.2277.83"
lay_out "$user_apps\\121.0.2277.83"
expect_runtime "per user" 0 "$user_apps\\121.0.2277.83\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
forget_runtimes
# The 64-bit view holds another runtime the loader must not see.
register HKLM "$guid_stable" "$machine_apps\\118.0.2088.76" 64
lay_out "$machine_apps\\118.0.2088.76"
expect_box "registered in the 64-bit registry view only" "n'est pas installé"
register HKLM "$guid_stable" "$machine_apps\\120.0.2210.91"
lay_out "$machine_apps\\120.0.2210.91"
expect_runtime "the 32-bit registry view is read, not the 64-bit one" 0 "$machine_apps\\120.0.2210.91\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
forget_runtimes
register HKLM "$guid_beta" "$machine_apps\\122.0.2365.8"
lay_out "$machine_apps\\122.0.2365.8"
expect_runtime "beta channel only" 0 "$machine_apps\\122.0.2365.8\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
register HKCU "$guid_stable" "$user_apps\\121.0.2277.83"
lay_out "$user_apps\\121.0.2277.83"
expect_runtime "stable preferred over beta (per user over per machine)" 0 "$user_apps\\121.0.2277.83\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
expect_runtime "WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1: beta preferred over stable" 0 \
  "$machine_apps\\122.0.2365.8\\EBWebView\\x64\\EmbeddedBrowserWebView.dll" WEBVIEW2_RELEASE_CHANNEL_PREFERENCE=1
forget_runtimes
register HKLM "$guid_stable" "$machine_apps\\88.0.705.81"
lay_out "$machine_apps\\88.0.705.81"
expect_box "too old (88.0.705.81)" "(88.0.705.81) est trop ancienne ; il faut au moins la version 89.0.774.44. /  / Installez la version actuelle de Microsoft Edge WebView2 Runtime depuis la page de Microsoft (« Evergreen Bootstrapper ») : / $download_page"
forget_runtimes
register HKLM "$guid_stable" "$machine_apps\\120.0.2210.91"
expect_box "registered, DLL missing" "est inscrit sur cet ordinateur, mais ses fichiers sont introuvables. /  / Réinstallez Microsoft Edge WebView2 Runtime depuis la page de Microsoft (« Evergreen Bootstrapper ») : / $download_page"
lay_out "$machine_apps\\120.0.2210.91" arm64
expect_box "an ARM64-only runtime (an ARM64 PC)" "n'a que la version ARM64 de Microsoft Edge WebView2 Runtime"
forget_runtimes
# A fixed-version folder comes before any installed runtime.
register HKLM "$guid_stable" "$machine_apps\\120.0.2210.91"
lay_out "$machine_apps\\120.0.2210.91"
lay_out "$out/fixed"
expect_runtime "fixed-version folder, absolute" 1 "$(winpath "$out/fixed")\\EBWebView\\x64\\EmbeddedBrowserWebView.dll" \
  WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="$(winpath "$out/fixed")"
lay_out "$out/fake/runtime"
expect_runtime "fixed-version folder, relative to the program's folder" 1 \
  "$(winpath "$out/fake")\\runtime\\EBWebView\\x64\\EmbeddedBrowserWebView.dll" WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=runtime
expect_box "a fixed-version folder without the runtime is not replaced by the installed one" \
  "fichiers sont introuvables" WEBVIEW2_BROWSER_EXECUTABLE_FOLDER='Z:\nowhere'
for mode in fail-now fail-later; do
  expect_box "the runtime refuses ($mode)" "n'a pas pu ouvrir son environnement" TAVRELL_FAKE_WEBVIEW2=$mode
done

# ---------------------------------------------------------------- the program proper
# With the stand-in runtime registered per machine, the program starts and drives its web views.
phase "running tavrell-checklist.exe"
start_program
inspect wait Carnet visible 10000 >/dev/null
inspect wait 'Une seule' exists 5000 >/dev/null
for _ in $(seq 60); do grep -q '^elsewhere Tavrell · Une seule fois' "$fake_log" && break; sleep 0.1; done
check "with a web view: the main window is shown" inspect wait Carnet visible 100
check "one environment whose data folder is LocalAppData\\fr.tavrell.checklist" \
  bash -c '[[ $(grep -c "^environment " "$1") == 1 ]] && grep -qE "^environment .:.*\\\\AppData\\\\Local\\\\fr\.tavrell\.checklist$" "$1"' _ "$fake_log"
# The overlays' web views are transparent: an overlay's page paints its own, faded, background.
for title in "Carnet de légion" Quotidien Hebdomadaire "Une seule fois"; do
  alpha=0
  [[ $title == "Carnet de légion" ]] && alpha=255
  check "$title: a controller with background 5, 5, 5 at alpha $alpha and the page origin's filter" \
    bash -c 'grep -q "^background Tavrell · $2 a=$3 r=5 g=5 b=5$" "$1" && grep -q "^filter Tavrell · $2 https://tavrell.localhost/\* 0$" "$1"' _ "$fake_log" "$title" "$alpha"
  check "$title: placed scripts added before navigating to https://tavrell.localhost/index.html" \
    grep -qE "^navigate Tavrell · $title https://tavrell.localhost/index.html after [1-9][0-9]* scripts$" "$fake_log"
done
check "the entry page is served 200 as text/html with the content security policy" \
  grep -qE "^resource Tavrell · Carnet de légion https://tavrell.localhost/index.html 200 [1-9][0-9]* Content-Type: text/html.*\|Content-Security-Policy: default-src 'self'" "$fake_log"
check "an unknown path (query dropped) is answered with the entry page" \
  grep -qE "^resource Tavrell · Carnet de légion https://tavrell.localhost/fonts/x.woff2\?v=2 200 [1-9][0-9]* Content-Type: text/html" "$fake_log"
check "a message from the page's origin is answered through ExecuteScript" \
  grep -q '^execute Tavrell · Carnet de légion window.__TAVRELL__.__reply({"id":41,"ok":null})$' "$fake_log"
check "a message from another origin is refused" \
  grep -q '^execute Tavrell · Carnet de légion window.__TAVRELL__.__reply({"err":"[^"]*origin[^"]*","id":41})$' "$fake_log"
check "hidden overlays' web views are hidden too" grep -q '^visible Tavrell · Quotidien 0$' "$fake_log"
check "a page goes ahead within the page origin" \
  grep -q '^navigation Tavrell · Carnet de légion https://tavrell.localhost/index.html allowed$' "$fake_log"
check "a page cannot leave the page origin for a loopback http page" \
  grep -q '^navigation Tavrell · Carnet de légion http://127.0.0.1:9/evil cancelled$' "$fake_log"
check "a frame cannot be sent to another origin" \
  grep -q '^frame-navigation Tavrell · Carnet de légion https://evil.example/frame cancelled$' "$fake_log"
rc=0
timeout 20 wine "$out/fake/tavrell-checklist.exe" 'tavrell-checklist://login?ticket=fk' >/dev/null 2>&1 || rc=$?
for _ in $(seq 50); do grep -q '^execute Tavrell · Carnet de légion .*deep-link' "$fake_log" && break; sleep 0.1; done
check "a handed-over URL reaches pages of the page origin only, never a foreign document" \
  bash -c '[[ $1 == 0 ]] && grep -q "^execute Tavrell · Carnet de légion .*ticket=fk" "$2" && ! grep -q "^execute Tavrell · Une seule fois .*ticket=fk" "$2"' _ "$rc" "$fake_log"
check "host objects are switched off" grep -q '^host-objects 0$' "$fake_log"
choose quit >/dev/null
rc=0
await_gone "$app_pid"
wait "$app_pid" 2>/dev/null || rc=$?
check "with a web view: Quitter ends the program with code 0" test "$rc" = 0
app_pid=""
rm -f "$state_file"

# ---------------------------------------------------------------- first start
phase "running the test variant"
if start_app; then pass "first start: main window and tray icon"; else
  flunk "first start: main window and tray icon" "$(cat "$log_dir/app.out")"
  finish
fi
win=$(inspect window Carnet)
check "main window shown, titled Tavrell · Carnet de légion" \
  grep -q 'visible=1 .*title=Tavrell · Carnet de légion$' <<<"$win"
dx=$(( $(field x <<<"$win") * 2 + $(field w <<<"$win") - 1920 ))
dy=$(( $(field y <<<"$win") * 2 + $(field h <<<"$win") - 1080 ))
check "main window 1360 × 860 inside, centred on the 1920 × 1080 screen" test \
  "$(field cw <<<"$win")x$(field ch <<<"$win") $(( dx * dx <= 1 && dy * dy <= 1 ))" = "1360x860 1"
check "main window decorated (caption, sizing border)" \
  test $(( $(field style <<<"$win") & 0x00C40000 )) -eq $((0x00C40000))
check "tray icon added with the tooltip Tavrell · Carnet de légion" \
  grep -qx 'tray-add Tavrell · Carnet de légion' "$app_log"
guard=$(inspect guard)
echo "$guard" >"$log_dir/guard.txt"
check "instance guard: 0 × 0 popup at (0, 0), visible style, never seen" \
  bash -c '[[ "$1" == *"x=0 y=0 w=0 h=0"* ]] && (( ($(sed -n "s/^style=\(0x[0-9a-f]*\) .*/\1/p" <<<"$1") & 0x90000000) == 0x90000000 ))' _ "$guard"
ex=$(sed -n 's/.*exstyle=\(0x[0-9a-f]*\).*/\1/p' <<<"$guard")
check "instance guard: no-activate, layered, tool window, transparent" \
  test $(( ex & 0x080800A0 )) -eq $((0x080800A0))

exe_win="Z:${test_app//\//\\}"
check "URL scheme: (default) URL:fr.tavrell.checklist protocol" \
  test "$(inspect reg "$reg_scheme" @)" = "sz URL:fr.tavrell.checklist protocol"
check "URL scheme: empty URL Protocol value" test "$(inspect reg "$reg_scheme" 'URL Protocol')" = "sz "
check "URL scheme: DefaultIcon is the executable's path and ,0" \
  test "$(inspect reg "$reg_scheme\\DefaultIcon" @)" = "sz $exe_win,0"
check "URL scheme: open command is the quoted path and \"%1\"" \
  test "$(inspect reg "$reg_scheme\\shell\\open\\command" @)" = "sz \"$exe_win\" \"%1\""
check "nothing written for start with Windows at start-up" \
  test "$(inspect reg "$reg_run" 'Tavrell Checklist')" != "sz \"$exe_win\" --demarrage"

# ---------------------------------------------------------------- overlays
inspect wait Quotidien exists 5000 >/dev/null && inspect wait 'Une seule' exists 5000 >/dev/null
for spec in "Quotidien 340 210 1556 90" "Hebdomadaire 380 400 1516 150" "Une seule fois 380 240 1516 210"; do
  read -r title w h x y <<<"${spec/Une seule fois/Une_seule_fois}"
  title=${title//_/ }
  o=$(inspect window "$title")
  check "overlay $title pre-created hidden at ($x, $y), $w × $h" \
    test "$(field visible <<<"$o") $(field x <<<"$o") $(field y <<<"$o") $(field cw <<<"$o") $(field ch <<<"$o")" = "0 $x $y $w $h"
  st=$(field style <<<"$o")
  ex=$(field exstyle <<<"$o")
  check "overlay $title: popup without caption, sizing frame kept for the shadow" \
    test $(( st & 0x80C40000 )) -eq $((0x80040000))
  check "overlay $title: topmost, no taskbar button (tool window), WS_EX_NOACTIVATE" \
    test $(( ex & 0x08000088 )) -eq $((0x08000088))
done

m=$(mark)
page Carnet "$origin" '{"id":1,"cmd":"pin_section","args":{"freq":"daily"}}'
check "pin_section daily shows overlay-daily" inspect wait Quotidien visible 3000
check "pin_section daily resolves with null" await_log "$m" '__reply\(\{"id":1,"ok":null\}\)'
o=$(inspect window Quotidien)
check "a shown overlay keeps its place and size" test "$(field x <<<"$o") $(field y <<<"$o") $(field cw <<<"$o")" = "1556 90 340"
m=$(mark)
page Carnet "$origin" '{"id":2,"cmd":"pin_section","args":{"freq":"Daily"}}'
check "pin_section Daily rejects with liste inconnue" await_log "$m" '__reply\(\{"err":"liste inconnue","id":2\}\)'
m=$(mark)
page Carnet https://evil.example '{"id":3,"cmd":"pin_section","args":{"freq":"weekly"}}'
await_log "$m" '"id":3' >/dev/null
check "a call from another origin is refused and nothing opens" \
  bash -c 'grep -q "__reply({\"err\":.*\"id\":3})" <<<"$1" && [[ "$2" == *visible=0* ]]' _ "$(since "$m")" "$(inspect window Hebdomadaire)"
m=$(mark)
page Carnet "$origin" '{"id":4,"cmd":"set_tray_tooltip","args":{"text":"3 tâches ouvertes · 40 %"}}'
check "set_tray_tooltip changes the icon's tooltip" await_log "$m" '^tray-tooltip 3 tâches ouvertes · 40 %$'
m=$(mark)
page Quotidien "$origin" '{"id":5,"cmd":"window_set_size","args":{"width":300,"height":38}}'
await_log "$m" '"id":5' >/dev/null
check "window_set_size from an overlay page resizes that overlay (logical pixels)" \
  test "$(inspect window Quotidien | field cw) $(inspect window Quotidien | field ch)" = "300 38"

m=$(mark)
page Carnet "$origin" '{"id":10,"cmd":"notification_is_permission_granted"}'
check "notification permission is granted without asking" await_log "$m" '__reply\(\{"id":10,"ok":true\}\)'
m=$(mark)
page Carnet "$origin" '{"id":11,"cmd":"notification_notify","args":{"title":"Réinitialisation","body":"2 tâches ouvertes"}}'
check "notification_notify shows a balloon (a toast on Windows 10+) from the tray icon" \
  await_log "$m" '^notify Réinitialisation\|2 tâches ouvertes$'
m=$(mark)
page Carnet "$origin" '{"id":12,"cmd":"opener_open_url","args":{"url":"file:///C:/windows/system32/calc.exe"}}'
check "the opener refuses a file: URL" await_log "$m" '__reply\(\{"err":.*"id":12\}\)'
m=$(mark)
page Quotidien "$origin" '{"emit":"tavrell-test","payload":{"n":1}}'
check "an event a page emits reaches every window's page" \
  bash -c 'sleep 0.3; for l in main overlay-daily overlay-weekly overlay-once; do grep -q "^eval $l window.__TAVRELL__.__dispatch(\"tavrell-test\",{\"n\":1})" <<<"$(tail -n +$(($1 + 1)) "$2")" || exit 1; done' _ "$m" "$app_log"

# ---------------------------------------------------------------- overlay looks and global keys
await_cond() { for _ in $(seq 100); do "$@" && return 0; sleep 0.05; done; return 1; }
layers_of() { local e; e=$(inspect window "$1" | field exstyle); echo $((e & 0x80020)); }
through_on() { [[ $(layers_of Quotidien) == $((0x80020)) ]]; }
through_off() { [[ $(layers_of Quotidien) == 0 ]]; }
m=$(mark)
page Quotidien "$origin" '{"id":20,"cmd":"overlay_set_click_through","args":{"value":true}}'
check "click-through: WS_EX_LAYERED and WS_EX_TRANSPARENT set on the overlay" await_cond through_on
o=$(inspect window Quotidien)
check "… its layered attributes: LWA_ALPHA at 255 (the page fades its own background)" \
  test "$(field alpha <<<"$o") $(field lwa <<<"$o")" = "255 2"
check "… and every page hears the overlay's new look" \
  await_log "$m" '^eval main window.__TAVRELL__.__dispatch\("overlay-look",\{"clickThrough":true,"label":"overlay-daily","opacity":1.0\}\)'
choose overlays-clickable >/dev/null
check "the tray's 'Superpositions cliquables' clears both styles" await_cond through_off
m=$(mark)
page Quotidien "$origin" '{"id":21,"cmd":"overlay_set_opacity","args":{"value":0.4}}'
await_log "$m" '"id":21' >/dev/null
check "opacity 40 %: the pages hear it, and the window itself is not made layered" \
  bash -c 'grep -q "overlay-look\",{\"clickThrough\":false,\"label\":\"overlay-daily\",\"opacity\":0.4}" <<<"$1" && [[ $2 == 0 ]]' \
  _ "$(since "$m")" "$(layers_of Quotidien)"

hotkey_id() { grep -m1 "^hotkey $1 " "$app_log" | awk '{print $4}'; }
# MOD_CONTROL | MOD_SHIFT with VK_F9, VK_F10 (the program's) and VK_F8 (nobody's)
check "RegisterHotKey: the program holds Ctrl+Shift+F9 and Ctrl+Shift+F10" \
  test "$(inspect hotkey-held 6 0x78) $(inspect hotkey-held 6 0x79) $(inspect hotkey-held 6 0x77)" = "held held free"
inspect hotkey "$(hotkey_id toggle-overlays)" >/dev/null
check "WM_HOTKEY for the show/hide key hides the shown overlay" inspect wait Quotidien hidden 3000
inspect hotkey "$(hotkey_id toggle-overlays)" >/dev/null
check "… and the same key shows it again" inspect wait Quotidien visible 3000
inspect hotkey "$(hotkey_id click-through)" >/dev/null
check "WM_HOTKEY for the click-through key lets clicks through every overlay" await_cond through_on
inspect hotkey "$(hotkey_id click-through)" >/dev/null
check "… and the same key gives them back" await_cond through_off

# ---------------------------------------------------------------- close rule
m=$(mark)
inspect close Quotidien >/dev/null
check "WM_CLOSE on a visible overlay hides it" inspect wait Quotidien hidden 3000
check "… and overlay-closed reaches the main window's page" \
  await_log "$m" '^eval main window.__TAVRELL__.__dispatch\("overlay-closed","daily"\)'
check "… and the overlay window still exists" inspect wait Quotidien exists 100
inspect close Carnet >/dev/null
check "WM_CLOSE on the main window hides it" inspect wait Carnet hidden 3000
check "… and the program keeps running" kill -0 "$app_pid"

# ---------------------------------------------------------------- tray
inspect tray-click >/dev/null
check "left click on the tray icon shows the main window" inspect wait Carnet visible 3000
page Carnet "$origin" '{"id":6,"cmd":"pin_section","args":{"freq":"weekly"}}'
inspect wait Hebdomadaire visible 3000 >/dev/null
m=$(mark)
choose unpin-all >/dev/null
inspect wait Hebdomadaire hidden 3000 >/dev/null
await_log "$m" 'overlay-closed","weekly' >/dev/null
sleep 0.3
closed=$(since "$m" | grep '^eval main .*overlay-closed' || true)
check "unpin-all hides the visible overlay and emits one overlay-closed (weekly)" \
  test "$(wc -l <<<"$closed") $(grep -c weekly <<<"$closed")" = "1 1"
inspect close Carnet >/dev/null
inspect wait Carnet hidden 3000 >/dev/null
choose open >/dev/null
check "menu entry open shows the main window" inspect wait Carnet visible 3000

# start with Windows, against the real (wine) registry. A fresh prefix has no
# StartupApproved\Run key: enabling then writes the Run value only.
m=$(mark)
choose startup >/dev/null
check "startup entry when disabled: enables and checks the entry" await_log "$m" '^tray-check startup on$'
check "… Run value is the quoted path and --demarrage" \
  test "$(inspect reg "$reg_run" 'Tavrell Checklist')" = "sz \"$exe_win\" --demarrage"
check "… no StartupApproved key: nothing else is written" test "$(inspect reg "$reg_approved" 'Tavrell Checklist')" = "nokey"
m=$(mark)
choose startup >/dev/null
check "startup entry when enabled: disables and unchecks" await_log "$m" '^tray-check startup off$'
check "… the Run value is gone" test "$(inspect reg "$reg_run" 'Tavrell Checklist')" = "missing"
wine reg add "HKCU\\$reg_approved" /f >/dev/null 2>&1 # as Windows has it
m=$(mark)
choose startup >/dev/null
check "enabling with the StartupApproved key present" await_log "$m" '^tray-check startup on$'
check "… StartupApproved value is 02 and eleven zero bytes" \
  test "$(inspect reg "$reg_approved" 'Tavrell Checklist')" = "type3 020000000000000000000000"
m=$(mark)
choose startup >/dev/null
await_log "$m" '^tray-check startup off$' >/dev/null
check "… the StartupApproved value is left as it is" \
  test "$(inspect reg "$reg_approved" 'Tavrell Checklist')" = "type3 020000000000000000000000"
m=$(mark)
choose startup >/dev/null && await_log "$m" '^tray-check startup on$' >/dev/null
# The user switches the entry off in Windows' start-up settings: a time stamp in the last 8 bytes.
wine reg add "HKCU\\$reg_approved" /v 'Tavrell Checklist' /t REG_BINARY /d 030000000102030405060708 /f >/dev/null 2>&1
m=$(mark)
choose startup >/dev/null
check "switched off in Windows' settings counts as disabled: the entry enables again" \
  await_log "$m" '^tray-check startup on$'
check "… and rewrites StartupApproved as on" \
  test "$(inspect reg "$reg_approved" 'Tavrell Checklist')" = "type3 020000000000000000000000"
wine reg add "HKCU\\$reg_approved" /v 'Tavrell Checklist' /t REG_BINARY /d 03000000 /f >/dev/null 2>&1
m=$(mark)
choose startup >/dev/null
check "a StartupApproved value of 4 bytes counts as approved: the entry disables" \
  await_log "$m" '^tray-check startup off$'

# ---------------------------------------------------------------- second launches
second() { # args... → prints the second process's exit code
  local rc=0
  timeout 20 wine "$test_app" "$@" >/dev/null 2>&1 || rc=$?
  echo "$rc"
}
inspect close Carnet >/dev/null
inspect wait Carnet hidden 3000 >/dev/null
m=$(mark)
rc=$(second 'tavrell-checklist://login?ticket=abc')
check "second launch with a URL exits with code 0" test "$rc" = 0
check "… every page receives deep-link://new-url with the URL" \
  bash -c 'for l in main overlay-daily overlay-weekly overlay-once; do grep -q "^eval $l window.__TAVRELL__.__dispatch(\"deep-link://new-url\",\[\"tavrell-checklist://login?ticket=abc\"\])" <<<"$1" || exit 1; done' _ "$(since "$m")"
check "… and the main window is brought forward" inspect wait Carnet visible 3000
m=$(mark)
page Carnet "$origin" '{"id":7,"cmd":"deep_link_get_current"}'
check "the opened-URL query answers with the handed-over URL" \
  await_log "$m" '"id":7,"ok":\["tavrell-checklist://login\?ticket=abc"\]'
m=$(mark)
rc=$(second 'TAVRELL-CHECKLIST://login?ticket=up')
check "an upper-case scheme is accepted and serialised in lower case" \
  bash -c '[[ $1 == 0 ]] && grep -q "deep-link://new-url\",\[\"tavrell-checklist://login?ticket=up\"\]" <<<"$2"' _ "$rc" "$(since "$m")"
inspect close Carnet >/dev/null
inspect wait Carnet hidden 3000 >/dev/null
for args in "--demarrage" "https://example.org/?ticket=1" "tavrell-checklist://login?ticket=a|b" \
  "tavrell-checklist://x --demarrage" ""; do
  m=$(mark)
  # shellcheck disable=SC2086
  rc=$(second $args)
  inspect wait Carnet visible 3000 >/dev/null
  sleep 0.2
  check "second launch with [${args}]: exit 0, no opened URL, main window shown" \
    bash -c '[[ $1 == 0 ]] && ! grep -q "deep-link" <<<"$2" && [[ "$3" == *visible=1* ]]' _ \
    "$rc" "$(since "$m")" "$(inspect window Carnet)"
  inspect close Carnet >/dev/null
  inspect wait Carnet hidden 3000 >/dev/null
done

# The guard is reachable by any process: what it receives is not trusted.
hex() { printf '%s' "$1" | od -An -tx1 -v | tr -d ' \n'; }
m=$(mark)
answer=$(inspect copydata 7 "$(hex 'C:\|x.exe|tavrell-checklist://login?ticket=other')")
sleep 0.2
check "WM_COPYDATA with another code: answered TRUE, ignored" \
  bash -c '[[ $1 == answer=1 ]] && ! grep -q deep-link <<<"$2" && [[ "$3" == *visible=0* ]]' _ \
  "$answer" "$(since "$m")" "$(inspect window Carnet)"
m=$(mark)
answer=$(inspect copydata 1542 "$(hex 'C:\|x.exe|tavrell-checklist://login?ticket=n')00$(hex '|garbage')")
check "the payload ends at its first NUL byte" \
  bash -c '[[ $1 == answer=1 ]] && grep -q "\[\"tavrell-checklist://login?ticket=n\"\]" <<<"$2"' _ \
  "$answer" "$(since "$m")"
m=$(mark)
answer=$(inspect copydata 1542 "$(hex 'C:\|x.exe|tavrell-checklist://login?ticket=')ff")
check "invalid UTF-8 becomes U+FFFD (percent-encoded in the URL)" \
  bash -c '[[ $1 == answer=1 ]] && grep -q "ticket=%EF%BF%BD\"\]" <<<"$2"' _ "$answer" "$(since "$m")"
m=$(mark)
rc=$(second "tavrell-checklist://login?ticket=$(printf '€%.0s' $(seq 30000))")
sleep 0.3
check "a hand-over over 64 KiB is refused by the second launch itself: exit 0, nothing sent" \
  bash -c '[[ $1 == 0 ]] && ! grep -q deep-link <<<"$2"' _ "$rc" "$(since "$m")"
m=$(mark)
answer=$(inspect copydata-big 1542 70000)
sleep 0.2
check "an oversized payload is answered TRUE and dropped" \
  bash -c '[[ $1 == answer=1 ]] && ! grep -q deep-link <<<"$2"' _ "$answer" "$(since "$m")"

# ---------------------------------------------------------------- geometry memory
inspect tray-click >/dev/null
inspect wait Carnet visible 3000 >/dev/null
inspect move Carnet 100 50 1100 750 >/dev/null
sleep 0.3
main_before=$(inspect window Carnet)
stop_app
rc=$?
check "Quitter ends the program with code 0 while overlays exist" test "$rc" = 0
check "geometry file written at exit" test -s "$state_file"
json_check() { python3 -c "import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if ($1) else 1)" "$state_file"; }
check "geometry file: main at (100, 50) with its inner size, physical pixels" json_check \
  "d['main']['x']==100 and d['main']['y']==50 and d['main']['width']==$(field cw <<<"$main_before") and d['main']['height']==$(field ch <<<"$main_before") and d['main']['maximized'] is False"
check "geometry file: members in order, every window recorded" json_check \
  "list(d['main'].keys())==['width','height','x','y','prev_x','prev_y','maximized','visible','decorated','fullscreen','click_through','opacity','monitor'] and set(d)=={'main','overlay-daily','overlay-weekly','overlay-once'}"
check "geometry file: each window's monitor, and the overlay's look" json_check \
  "d['main']['monitor']=={'x':0,'y':0,'width':1920,'height':1080,'scale':1.0} and d['overlay-daily']['opacity']==0.4 and d['overlay-daily']['click_through'] is False"
check "geometry file: overlay-daily keeps the size the page set" json_check \
  "d['overlay-daily']['width']==300 and d['overlay-daily']['height']==38"

start_app --demarrage >/dev/null
inspect wait Quotidien exists 5000 >/dev/null
win=$(inspect window Carnet)
check "--demarrage: the main window stays hidden" test "$(field visible <<<"$win")" = 0
check "next start: main window restored at (100, 50) with its size" \
  test "$(field x <<<"$win") $(field y <<<"$win") $(field cw <<<"$win") $(field ch <<<"$win")" = \
  "100 50 $(field cw <<<"$main_before") $(field ch <<<"$main_before")"
check "next start: overlay-daily restored at its remembered size" \
  test "$(inspect window Quotidien | field cw) $(inspect window Quotidien | field ch)" = "300 38"
inspect tray-click >/dev/null
check "--demarrage: a left click on the icon shows the main window" inspect wait Carnet visible 3000
inspect maximize Carnet >/dev/null
sleep 0.3
stop_app
check "maximized state and the position before it are written" json_check \
  "d['main']['maximized'] is True and d['main']['prev_x']==100 and d['main']['prev_y']==50"

start_app >/dev/null
inspect wait Carnet visible 3000 >/dev/null
sleep 0.2
check "next start: the main window comes back maximized" test "$(inspect window Carnet | field zoomed)" = 1
stop_app

# Remembered places on no current monitor: the main window (a file without monitors) keeps its
# size, whole on the screen; the weekly overlay, remembered 24 pixels from the right edge of a
# screen to the right that is gone, comes back 24 pixels from this screen's right edge.
python3 - "$state_file" <<'EOF'
import json, sys
d = json.load(open(sys.argv[1]))
d['main'].update(x=5000, y=3000, prev_x=5000, prev_y=3000, width=1000, height=700, maximized=False)
d['main'].pop('monitor', None)
d['overlay-weekly'].update(x=1920 + 1920 - 24 - 380, y=300, width=380, height=400,
                           monitor={'x': 1920, 'y': 0, 'width': 1920, 'height': 1080, 'scale': 1})
json.dump(d, open(sys.argv[1], 'w'), indent=2)
EOF
start_app >/dev/null
inspect wait Carnet visible 3000 >/dev/null
inspect wait Hebdomadaire exists 5000 >/dev/null
win=$(inspect window Carnet)
whole=$(($(field x <<<"$win") >= 0 && $(field x <<<"$win") + $(field w <<<"$win") <= 1920 &&
  $(field y <<<"$win") >= 0 && $(field y <<<"$win") + $(field h <<<"$win") <= 1080))
check "a remembered position on no monitor: the size kept, the window whole on the screen" \
  test "$(field cw <<<"$win") $(field ch <<<"$win") $whole" = "1000 700 1"
o=$(inspect window Hebdomadaire)
check "an overlay remembered on a monitor that is gone: the same place on the screen there is" \
  test "$(field x <<<"$o") $(field y <<<"$o") $(field cw <<<"$o") $(field ch <<<"$o")" = "1516 300 380 400"
stop_app

printf '{ not json' >"$state_file"
if start_app 'tavrell-checklist://login?ticket=first'; then
  pass "a malformed geometry file does not stop the start"
else
  flunk "a malformed geometry file does not stop the start"
fi
m=$(mark)
page Carnet "$origin" '{"id":8,"cmd":"deep_link_get_current"}'
check "first launch with a URL: the opened-URL query answers with it" \
  await_log "$m" '"id":8,"ok":\["tavrell-checklist://login\?ticket=first"\]'
check "… and no page received an event for it" bash -c '! grep -q "deep-link://new-url" "$1"' _ "$app_log"
stop_app
check "… and the file is valid again after exit" json_check "'main' in d"

start_app --Demarrage >/dev/null
check "--Demarrage (other case) does not count: the main window is shown" inspect wait Carnet visible 3000
stop_app

# Scale factor 1.25 (120 dpi): sizes and the overlay placement are logical pixels.
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 120 /f >/dev/null 2>&1
rm -f "$state_file"
start_app >/dev/null
inspect wait 'Hebdomadaire' exists 5000 >/dev/null
o=$(inspect window Hebdomadaire)
# x = 1920 / 1.25 − 380 − 24 = 1132 logical; y = 150; 380 × 400 logical
check "at scale 1.25 overlay-weekly is placed at (1132, 150) logical = (1415, 188) physical, 475 × 500" \
  test "$(field x <<<"$o") $(field y <<<"$o") $(field cw <<<"$o") $(field ch <<<"$o")" = "1415 188 475 500"
stop_app

finish
