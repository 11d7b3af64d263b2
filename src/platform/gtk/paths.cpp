/*
 * Builds the per-user folders and files the program uses from GLib's XDG lookups, and finds its
 * executable. The plain getters compute a path without creating anything. runtime_directory()
 * alone touches the disk: it accepts or creates a folder and returns it after private_directory()
 * has approved it.
 */
#include "paths.hpp"

#include "core/identity.hpp"

#include <cerrno>
#include <cstring>
#include <glib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrell::platform::gtk {
namespace {

const std::filesystem::path own_name{std::string(identity::identifier)};

// A folder that exists, is ours and that nobody else can enter.
bool private_directory(const std::filesystem::path& dir) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to a folder is refused too.
  if (lstat(dir.c_str(), &st) != 0) return false;
  // Mode 0700 passes; 0750 leaves 050 after the mask and is refused.
  return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

} // namespace

std::filesystem::path config_directory() {
  return std::filesystem::path(g_get_user_config_dir()) / own_name;
}
std::filesystem::path data_directory() {
  return std::filesystem::path(g_get_user_data_dir()) / own_name;
}
std::filesystem::path cache_directory() {
  return std::filesystem::path(g_get_user_cache_dir()) / own_name;
}
std::filesystem::path applications_directory() {
  return std::filesystem::path(g_get_user_data_dir()) / "applications";
}
std::filesystem::path autostart_directory() {
  return std::filesystem::path(g_get_user_config_dir()) / "autostart";
}
std::filesystem::path mimeapps_file() {
  return std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list";
}

result<std::filesystem::path> runtime_directory() {
  if (const char* env = g_getenv("XDG_RUNTIME_DIR"); env && *env && private_directory(env))
    return std::filesystem::path(env);
  // No session runtime folder: one of our own, created 0700 and checked to be ours.
  auto dir = cache_directory() / "run";
  std::error_code ec;
  // An error here is not checked: if the parent is missing, the mkdir below fails and reports it.
  std::filesystem::create_directories(dir.parent_path(), ec);
  // A folder left by an earlier run is fine, as the check below still applies to it.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail("impossible de créer " + dir.string() + " : " + std::strerror(errno));
  if (!private_directory(dir)) return fail(dir.string() + " n'est pas un dossier privé");
  return dir;
}

result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("impossible de lire /proc/self/exe : " + ec.message());
  return path;
}

} // namespace tavrell::platform::gtk
