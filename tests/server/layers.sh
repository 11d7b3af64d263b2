#!/usr/bin/env bash
# The server's folders include only from the folders below them (server/README.md):
# net -> auth -> discord -> legion -> store -> base. Prints every include that points up.
set -uo pipefail
server=${1:-"$(dirname "$0")/../../server"}
layers=(net auth discord legion store base)
bad=0
for i in "${!layers[@]}"; do
  folder=${layers[$i]}
  below=("${layers[@]:$i}")
  allowed=$(IFS='|'; echo "${below[*]}")
  while IFS= read -r line; do
    echo "$line: includes a folder above $folder"
    bad=1
  done < <(grep -HnE '^#include "[a-z_]+/' "$server/$folder"/*.?pp | grep -vE "#include \"($allowed)/")
done
((bad == 0)) && echo "every include points down"
exit $bad
