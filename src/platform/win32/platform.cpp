// make_platform for Windows: the process's command line, folders and facilities.
#include "core/identity.hpp"
#include "core/registrations.hpp"
#include "notifier.hpp"
#include "opener.hpp"
#include "paths.hpp"
#include "registry.hpp"
#include "shell.hpp"
#include "single_instance.hpp"
#include "startup_error.hpp"
#include "text.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <stdexcept>

namespace tavrell::platform::win32 {
namespace {

// Reads the wide command line, so arguments don't pass through the ANSI code page. The program
// name comes first, and a failed parse gives an empty list.
std::vector<std::string> command_line_arguments() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::vector<std::string> out;
  if (!argv) return out;
  for (int i = 0; i < argc; ++i)
    out.push_back(narrow(argv[i]));
  // One block holds the array and its strings, so a single LocalFree releases both.
  LocalFree(argv);
  return out;
}

// Throws because the constructor needs the path for its registrar and has no result to return.
std::string executable_utf8() {
  auto path = executable_path();
  if (!path) throw std::runtime_error(path.error_text());
  return narrow(*path);
}

class win32_platform final : public platform {
public:
  win32_platform() : m_registrar(m_registry, executable_utf8()) {
    // The web view wants a single-threaded apartment on the thread that runs the windows.
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Only a successful CoInitializeEx may be paired with CoUninitialize; S_FALSE (already
    // initialized) counts as success.
    m_com = SUCCEEDED(hr);
    // Notifications and taskbar grouping carry the program's identity.
    SetCurrentProcessExplicitAppUserModelID(widen(identity::identifier).c_str());
  }
  ~win32_platform() override {
    // The notifier refers to the shell, so it goes first. Both must be gone before COM closes,
    // which leaving them to member destruction would not ensure.
    m_notifier.reset();
    m_shell.reset();
    if (m_com) CoUninitialize();
  }

  std::vector<std::string> arguments() override { return command_line_arguments(); }

  std::string current_directory() override {
    // The first call returns the size with the terminator, the second the length without it: 8,
    // then 7, for C:\Work.
    DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring buf(n, L'\0');
    n = GetCurrentDirectoryW(n, buf.data());
    buf.resize(n);
    return narrow(buf);
  }

  std::filesystem::path state_directory() override {
    auto dir = roaming_data_directory();
    // The caller sees a failure only as an empty path; the error text is dropped.
    return dir ? *dir : std::filesystem::path();
  }

  single_instance& instance() override { return m_instance; }

  shell& ui() override { return shell_ref(); }

  registrar& registrations() override { return m_registrar; }

  notifier& notifications() override {
    if (!m_notifier) m_notifier = std::make_unique<win32_notifier>(shell_ref());
    return *m_notifier;
  }

  opener& links() override { return m_opener; }

  void report_startup_error(std::string_view line) override {
    show_startup_error(startup_failed_message(line));
  }

private:
  // Made on first use: a second launch that only forwards its command line never needs it.
  win32_shell& shell_ref() {
    if (!m_shell) m_shell = std::make_unique<win32_shell>();
    return *m_shell;
  }

  bool m_com = false;
  win32_registry m_registry;
  // Built from m_registry, so it must stay declared after it.
  registry_registrar m_registrar;
  win32_single_instance m_instance;
  win32_opener m_opener;
  std::unique_ptr<win32_shell> m_shell;
  std::unique_ptr<win32_notifier> m_notifier;
};

} // namespace
} // namespace tavrell::platform::win32

namespace tavrell::platform {

// The parameters go unused: arguments() asks Windows for the command line itself.
std::unique_ptr<platform> make_platform(int, char**) {
  return std::make_unique<win32::win32_platform>();
}

} // namespace tavrell::platform
