#!/usr/bin/env bash
# Builds Debian's Brotli decoder for the Windows target into the build tree.
# Debian ships no mingw build of Brotli, so we fetch the source package with apt-get source
# (a private sources list with one deb-src line for bookworm main; the system's lists are left
# alone) and cross-compile its c/ tree. Nothing of it is committed.
# Usage: tools/win32-brotli.sh <prefix-dir>   → <prefix>/include/brotli, <prefix>/lib/libbrotli*.a
set -euo pipefail
prefix=$(realpath -m "${1:?usage: win32-brotli.sh <prefix-dir>}")
if [[ -f "$prefix/lib/libbrotlidec.a" && -f "$prefix/lib/libbrotlicommon.a" ]]; then
  exit 0
fi
work="$prefix/src"
apt_dir="$prefix/apt"
mkdir -p "$work" "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$prefix/lib" "$prefix/include"

cat >"$apt_dir/sources.list" <<'LIST'
deb-src http://deb.debian.org/debian bookworm main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
if ! ls "$apt_dir"/lists/*Sources* >/dev/null 2>&1; then
  apt-get "${apt_opts[@]}" update -qq
fi
if ! ls -d "$work"/brotli-*/c >/dev/null 2>&1; then
  (cd "$work" && apt-get "${apt_opts[@]}" source -qq brotli >/dev/null)
fi
src=$(ls -d "$work"/brotli-*/ | head -n 1)

cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar
obj="$prefix/obj"
mkdir -p "$obj/common" "$obj/dec"
for part in common dec; do
  objs=()
  for f in "$src"/c/$part/*.c; do
    o="$obj/$part/$(basename "${f%.c}").o"
    "$cc" -O2 -I"$src/c/include" -c "$f" -o "$o"
    objs+=("$o")
  done
  rm -f "$prefix/lib/libbrotli$part.a"
  "$ar" rcs "$prefix/lib/libbrotli$part.a" "${objs[@]}"
done
rm -rf "$prefix/include/brotli"
cp -r "$src/c/include/brotli" "$prefix/include/"
cp "$src/LICENSE" "$prefix/LICENSE.brotli"
