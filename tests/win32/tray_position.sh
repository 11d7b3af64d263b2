# Sourced by the Windows suites. tray_position ID prints the position of that entry in the tray
# menu, as the program's table lists the entries top to bottom (separators have an empty id):
# the menu's command for an entry is its position.
tray_position() {
  local ids i
  mapfile -t ids < <(sed -n 's/^ *{"\([^"]*\)", .*kind::.*/\1/p' src/core/tray_menu.cpp)
  for i in "${!ids[@]}"; do
    if [[ -n $1 && ${ids[$i]} == "$1" ]]; then
      echo "$i"
      return
    fi
  done
  echo "no tray menu entry $1" >&2
  return 1
}
