#!/usr/bin/env bash
# Starts the installed legion server the way tavrell-legion-server.service does, without a
# running systemd: the unit's user and group, no new privileges and no capabilities, its
# umask, a clean environment with the unit's EnvironmentFile, ExecStart's command and flags,
# and the state folder owned by that user with the unit's mode.
#
#   run-as-unit.sh [BINARY] [FLAGS...]
# The e2e harness calls it as TAVRELL_SERVER_LAUNCH with the binary and its flags: a
# `--data-dir D` among them stands in for the StateDirectory, its `--pages` gives way to the
# unit's, other flags follow ExecStart's (later flags win). Without --data-dir the unit's own
# /var/lib/<StateDirectory> is used.
set -euo pipefail
unit=${TAVRELL_UNIT_FILE:-/lib/systemd/system/tavrell-legion-server.service}
value() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }

user=$(value User)
group=$(value Group)
umask_value=$(value UMask)
state_mode=$(value StateDirectoryMode)
state_dir=/var/lib/$(value StateDirectory)
env_file=$(value EnvironmentFile)
env_file=${env_file#-}

[[ ${1:-} == /* && -x ${1:-} ]] && shift # the harness names the binary; ExecStart's is used
extra=()
while (($#)); do
  case $1 in
  --data-dir) state_dir=$2; shift 2 ;;
  --pages) shift 2 ;;
  *) extra+=("$1"); shift ;;
  esac
done

install -d -m "$state_mode" -o "$user" -g "$group" "$state_dir"
chown -R "$user:$group" "$state_dir"
chmod "$state_mode" "$state_dir"

# ExecStart with ${STATE_DIRECTORY} as systemd expands it.
read -r -a command <<<"$(value ExecStart)"
command=("${command[@]//\$\{STATE_DIRECTORY\}/$state_dir}")

environment=(PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8
  "STATE_DIRECTORY=$state_dir" "HOME=$state_dir" "USER=$user" "LOGNAME=$user")
if [[ -n $env_file && -r $env_file ]]; then
  while IFS= read -r line; do
    [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*= ]] && environment+=("$line")
  done <"$env_file"
fi

umask "$umask_value"
exec setpriv --reuid="$user" --regid="$group" --init-groups --no-new-privs \
  --inh-caps=-all --bounding-set=-all \
  env -i "${environment[@]}" "${command[@]}" "${extra[@]}"
