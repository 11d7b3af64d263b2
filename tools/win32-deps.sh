#!/usr/bin/env bash
# Prepares the Windows cross-build's libraries in a prefix inside the build tree:
# - Brotli's decoder: Debian ships no mingw build of it, so we fetch Debian's source package
#   with apt-get source (a private sources list with one deb-src line for bookworm main; the
#   system's lists are left alone) and cross-compile its c/ tree, with pkg-config files;
# - nlohmann-json: Debian's headers (they are target-neutral) behind a CMake package file, so
#   the cross build never puts the build machine's /usr/include on its include path.
# Nothing of it is committed. The toolchain file finds the prefix via TAVRELL_WIN32_DEPS.
# Usage: tools/win32-deps.sh <prefix-dir>
set -euo pipefail
prefix=$(realpath -m "${1:?usage: win32-deps.sh <prefix-dir>}")

# nlohmann-json
mkdir -p "$prefix/include" "$prefix/lib/cmake/nlohmann_json" "$prefix/lib/pkgconfig"
ln -sfn /usr/include/nlohmann "$prefix/include/nlohmann"
json_field() { grep -rhE "#define NLOHMANN_JSON_VERSION_$1 [0-9]+" /usr/include/nlohmann | head -n 1 | awk '{print $3}'; }
json_version=$(json_field MAJOR)
json_minor=$(json_field MINOR)
json_patch=$(json_field PATCH)
cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<CFG
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "$prefix/include")
endif()
CFG
cat >"$prefix/lib/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake" <<CFG
set(PACKAGE_VERSION "$json_version.$json_minor.$json_patch")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION OR
   NOT PACKAGE_FIND_VERSION_MAJOR EQUAL $json_version)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
  if(PACKAGE_FIND_VERSION STREQUAL PACKAGE_VERSION)
    set(PACKAGE_VERSION_EXACT TRUE)
  endif()
endif()
CFG

if [[ -f "$prefix/lib/libbrotlidec.a" && -f "$prefix/lib/libbrotlicommon.a" ]]; then
  exit 0
fi
work="$prefix/src"
apt_dir="$prefix/apt"
mkdir -p "$work" "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/cache" "$prefix/lib" "$prefix/include"

cat >"$apt_dir/sources.list" <<'LIST'
deb-src http://deb.debian.org/debian bookworm main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::Cache::Archives=$apt_dir/archives"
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
version=$(cd "$src" && dpkg-parsechangelog -S Version 2>/dev/null | sed 's/-.*//' || echo 1.0.9)
cat >"$prefix/lib/pkgconfig/libbrotlicommon.pc" <<PC
prefix=$prefix
Name: libbrotlicommon
Description: Brotli common dictionary library (Debian source, cross-built)
Version: $version
Libs: -L\${prefix}/lib -lbrotlicommon
Cflags: -I\${prefix}/include
PC
cat >"$prefix/lib/pkgconfig/libbrotlidec.pc" <<PC
prefix=$prefix
Name: libbrotlidec
Description: Brotli decoder library (Debian source, cross-built)
Version: $version
Requires.private: libbrotlicommon
Libs: -L\${prefix}/lib -lbrotlidec -lbrotlicommon
Cflags: -I\${prefix}/include
PC
