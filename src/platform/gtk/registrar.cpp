/*
 * Writes and reads the key files through which a desktop finds a link handler and starts programs
 * at log-in. Both registrations turn on installed_command(): its answer decides whether a scheme
 * entry is written or removed, and which program the autostart entry names. exec_line() escapes
 * the program path, desktop_entry() builds the text in memory and write_file() stores it. Nothing
 * read from disk is kept between calls, so a change made by the desktop or the user counts at the
 * next call.
 */
#include "registrar.hpp"

#include "core/identity.hpp"
#include "gobject.hpp"

#include <cerrno>
#include <cstring>
#include <glib.h>
#include <glib/gstdio.h>
#include <memory>
#include <sys/stat.h>

namespace tavrell::platform::gtk {
namespace {

// The same name serves in the system, applications and autostart folders, and as the handler's id
// in mimeapps.list.
const std::string k_desktop_file = std::string(identity::identifier) + ".desktop";
const std::string k_mime_type = "x-scheme-handler/" + std::string(identity::url_scheme);
constexpr const char* k_group = "Desktop Entry";

struct key_file_deleter {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};
using key_file = std::unique_ptr<GKeyFile, key_file_deleter>;

// Creates missing parents too; a folder that already exists is a success and keeps its mode.
result<void> make_directory(const std::filesystem::path& dir) {
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
    return fail("impossible de créer " + dir.string() + " : " + std::strerror(errno));
  return {};
}

// Written beside the file and renamed over it.
result<void> write_file(const std::filesystem::path& file, const std::string& text) {
  if (auto r = make_directory(file.parent_path()); !r) return r;
  gerror err;
  if (!g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), err.out()))
    return fail("impossible d'écrire " + file.string() + " : " + err.message());
  return {};
}

// `exec` must come already escaped from exec_line(), while `program` is the plain path or command
// name.
std::string desktop_entry(std::string_view name, std::string_view exec, std::string_view program,
                          bool scheme_handler) {
  key_file k(g_key_file_new());
  g_key_file_set_string(k.get(), k_group, "Type", "Application");
  g_key_file_set_string(k.get(), k_group, "Name", std::string(name).c_str());
  g_key_file_set_string(k.get(), k_group, "Comment", std::string(identity::description).c_str());
  // set_value, not set_string: the Exec line is already in the format's escaped form.
  g_key_file_set_value(k.get(), k_group, "Exec", std::string(exec).c_str());
  g_key_file_set_string(k.get(), k_group, "TryExec", std::string(program).c_str());
  g_key_file_set_string(k.get(), k_group, "Icon", std::string(identity::executable_name).c_str());
  g_key_file_set_boolean(k.get(), k_group, "Terminal", FALSE);
  if (scheme_handler) {
    g_key_file_set_string(k.get(), k_group, "MimeType", (k_mime_type + ";").c_str());
    // Keeps the link handler out of application menus while it still opens links.
    g_key_file_set_boolean(k.get(), k_group, "NoDisplay", TRUE);
  } else {
    g_key_file_set_boolean(k.get(), k_group, "X-GNOME-Autostart-enabled", TRUE);
  }
  gsize length = 0;
  gstring text(g_key_file_to_data(k.get(), &length, nullptr));
  return {text.get(), length};
}

// Compares the files themselves, so a symbolic link matches its target; a missing file gives false
// instead of throwing.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec);
}

} // namespace

std::vector<std::filesystem::path> system_applications_directories() {
  std::vector<std::filesystem::path> dirs;
  for (const char* const* d = g_get_system_data_dirs(); *d; ++d)
    dirs.push_back(std::filesystem::path(*d) / "applications");
  return dirs;
}

// With program /opt/a$b and rest %u the result is "/opt/a\\$b" %u: reading the key file leaves \$,
// and unquoting leaves $.
std::string exec_line(std::string_view program, std::string_view rest) {
  // Inside double quotes ", `, $ and \ take a backslash; then the string-value escaping doubles
  // every backslash, and % is a field code unless doubled.
  std::string quoted = "\"";
  for (char c : program) {
    switch (c) {
    case '"':
      quoted += R"(\\")";
      break;
    case '`':
      quoted += R"(\\`)";
      break;
    case '$':
      quoted += R"(\\$)";
      break;
    case '\\':
      // One backslash becomes two for the quoting, then four for the string value.
      quoted += R"(\\\\)";
      break;
    case '%':
      quoted += "%%";
      break;
    case '\n':
      // A raw line break would end the Exec line early.
      quoted += "\\n";
      break;
    case '\t':
      quoted += "\\t";
      break;
    case '\r':
      quoted += "\\r";
      break;
    default:
      quoted += c;
    }
  }
  quoted += '"';
  // `rest` stays outside the quotes and unescaped, so a field code in it still expands; the caller
  // must pass it well formed.
  if (!rest.empty()) {
    quoted += ' ';
    quoted += rest;
  }
  return quoted;
}

desktop_registrar::desktop_registrar(registrar_paths paths, std::string executable)
    : m_paths(std::move(paths)), m_exe(std::move(executable)) {}

std::filesystem::path desktop_registrar::scheme_entry() const {
  return m_paths.applications / k_desktop_file;
}
std::filesystem::path desktop_registrar::autostart_entry() const {
  return m_paths.autostart / k_desktop_file;
}

std::string desktop_registrar::installed_command() const {
  for (const auto& dir : m_paths.system_applications) {
    key_file k(g_key_file_new());
    if (!g_key_file_load_from_file(k.get(), (dir / k_desktop_file).c_str(), G_KEY_FILE_NONE,
                                   nullptr))
      continue;
    // Reading as a string undoes the key file's escaping, leaving only shell-style quoting for the
    // parser below.
    gstring exec(g_key_file_get_string(k.get(), k_group, "Exec", nullptr));
    if (!exec) continue;
    int argc = 0;
    char** argv = nullptr;
    if (!g_shell_parse_argv(exec.get(), &argc, &argv, nullptr)) continue;
    // A successful parse yields at least one argument, so argv[0] exists.
    std::string command = argv[0];
    g_strfreev(argv);
    // Resolves a bare name through PATH; comparing the file found rejects another program of the
    // same name.
    gstring found(g_find_program_in_path(command.c_str()));
    if (found && same_file(found.get(), m_exe)) return command;
  }
  return {};
}

result<void> desktop_registrar::register_url_scheme() {
  if (installed_command().empty()) {
    const auto entry = desktop_entry(identity::product_name, exec_line(m_exe, "%u"), m_exe,
                                     /*scheme_handler=*/true);
    // The entry is in place before the list names it; if writing fails, the list is left
    // untouched.
    if (auto r = write_file(scheme_entry(), entry); !r) return r;
  } else if (g_remove(scheme_entry().c_str()) != 0 && errno != ENOENT) {
    // One left by a copy run from elsewhere would hide the system's entry.
    return fail("impossible de supprimer " + scheme_entry().string() + " : " +
                std::strerror(errno));
  }

  // Our entry becomes the default handler; everything else in the user's list stays.
  key_file list(g_key_file_new());
  gerror err;
  // A missing list starts empty. Any other failure stops here, since writing on would replace the
  // user's choices with ours alone.
  if (!g_key_file_load_from_file(list.get(), m_paths.mimeapps.c_str(), G_KEY_FILE_KEEP_COMMENTS,
                                 err.out()) &&
      !g_error_matches(*err.out(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
    return fail("impossible de lire " + m_paths.mimeapps.string() + " : " + err.message());
  g_key_file_set_string(list.get(), "Default Applications", k_mime_type.c_str(),
                        k_desktop_file.c_str());
  gsize length = 0;
  gstring text(g_key_file_to_data(list.get(), &length, nullptr));
  return write_file(m_paths.mimeapps, std::string(text.get(), length));
}

result<bool> desktop_registrar::autostart_enabled() {
  struct stat st {};
  if (stat(m_paths.autostart.c_str(), &st) != 0) {
    if (errno == ENOENT) return false; // no autostart folder: nothing starts
    return fail("impossible de lire " + m_paths.autostart.string() + " : " + std::strerror(errno));
  }
  const auto file = autostart_entry();
  // A folder or a dangling link under this name counts as off.
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Present; switched off when the desktop marked it so. Unreadable markers count as on.
  key_file k(g_key_file_new());
  if (!g_key_file_load_from_file(k.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return true;
  gerror hidden_error;
  // A missing key also reads as false, so the error needs no check.
  if (g_key_file_get_boolean(k.get(), k_group, "Hidden", hidden_error.out())) return false;
  gerror enabled_error;
  const bool enabled =
      g_key_file_get_boolean(k.get(), k_group, "X-GNOME-Autostart-enabled", enabled_error.out());
  // Here the error matters: it tells a missing key, which counts as on, from an explicit false.
  if (!enabled_error && !enabled) return false;
  return true;
}

// Rewrites the whole entry, which also clears a Hidden or disabled mark left by the desktop.
result<void> desktop_registrar::enable_autostart() {
  auto program = installed_command();
  if (program.empty()) program = m_exe;
  const auto entry =
      desktop_entry(identity::product_name, exec_line(program, identity::startup_argument), program,
                    /*scheme_handler=*/false);
  return write_file(autostart_entry(), entry);
}

// A second call in a row therefore fails, unlike the removal in register_url_scheme(), which
// accepts a missing file.
result<void> desktop_registrar::disable_autostart() {
  // Like deleting a value that is not there, removing a missing entry is a failure.
  if (g_remove(autostart_entry().c_str()) != 0)
    return fail("impossible de supprimer " + autostart_entry().string() + " : " +
                std::strerror(errno));
  return {};
}

} // namespace tavrell::platform::gtk
