// make_platform for Linux: the process's command line, XDG folders and facilities.
#include "gobject.hpp"
#include "notifier.hpp"
#include "opener.hpp"
#include "paths.hpp"
#include "registrar.hpp"
#include "shell.hpp"
#include "single_instance.hpp"

#include <glib.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace tavrell::platform::gtk {
namespace {

std::string executable_or_throw() {
  auto path = executable_path();
  if (!path) throw std::runtime_error(path.error_text());
  return path->string();
}

class gtk_platform final : public platform {
public:
  gtk_platform(int argc, char** argv)
      : m_arguments(argv, argv + argc),
        m_registrar(registrar_paths{applications_directory(), autostart_directory(),
                                    mimeapps_file(), system_applications_directories()},
                    executable_or_throw()) {}

  ~gtk_platform() override {
    // Windows and the tray go before the facilities they report to.
    m_shell.reset();
    m_notifier.reset();
  }

  std::vector<std::string> arguments() override { return m_arguments; }

  std::string current_directory() override {
    gstring dir(g_get_current_dir());
    return dir.get() ? dir.get() : "";
  }

  std::filesystem::path state_directory() override { return config_directory(); }
  single_instance& instance() override { return m_instance; }

  shell& ui() override {
    if (!m_shell)
      m_shell = std::make_unique<gtk_shell>(shell_folders{
          data_directory() / "webkit", cache_directory() / "webkit", cache_directory() / "icons"});
    return *m_shell;
  }

  registrar& registrations() override { return m_registrar; }

  notifier& notifications() override {
    // Made on first use: a launch that only forwards its command line never needs it.
    if (!m_notifier) m_notifier = std::make_unique<gtk_notifier>();
    return *m_notifier;
  }

  opener& links() override { return m_opener; }

private:
  std::vector<std::string> m_arguments; // the program path first, as the system passed them
  gtk_single_instance m_instance;
  desktop_registrar m_registrar;
  gtk_opener m_opener;
  std::unique_ptr<gtk_notifier> m_notifier;
  std::unique_ptr<gtk_shell> m_shell;
};

} // namespace
} // namespace tavrell::platform::gtk

namespace tavrell::platform {

std::unique_ptr<platform> make_platform(int argc, char** argv) {
  return std::make_unique<gtk::gtk_platform>(argc, argv);
}

} // namespace tavrell::platform
