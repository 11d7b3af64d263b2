/*
 * Turns the choice made by webview2::find_runtime into a call to the runtime's own DLL.
 * win32_runtime_system answers that search from the process environment, the registry and the file
 * system, giving an empty optional or false for what it cannot read. create_webview2_environment
 * then loads the chosen DLL, looks up its export and calls it, stopping at the first step that
 * fails. Failures of these steps come back as a value; the environment itself reaches the caller
 * through the completion handler.
 */
#include "webview2_loader.hpp"

#include "paths.hpp"
#include "text.hpp"

#include <cstdio>
#include <vector>

namespace tavrell::platform::win32 {
namespace {

// This build's folder under EBWebView. An x64 build on an ARM64 PC finds the x64 DLL when the
// runtime has one, and says "arm64 only" otherwise (an x64 process cannot load an ARM64 DLL).
#if defined(__aarch64__) || defined(_M_ARM64)
constexpr wchar_t k_arch[] = L"arm64";
#elif defined(__x86_64__) || defined(_M_X64)
constexpr wchar_t k_arch[] = L"x64";
#else
constexpr wchar_t k_arch[] = L"x86";
#endif

// Keeps one registry key open for a lookup. A key that cannot be opened leaves m_key null and
// string() then answers nothing, so callers need no check of their own.
class registry_key {
public:
  registry_key(HKEY root, const std::wstring& path) {
    // The updater is a 32-bit program: its keys are in the 32-bit view.
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &m_key) !=
        ERROR_SUCCESS)
      m_key = nullptr;
  }
  ~registry_key() {
    if (m_key) RegCloseKey(m_key);
  }
  // A copy would close the same handle a second time.
  registry_key(const registry_key&) = delete;
  registry_key& operator=(const registry_key&) = delete;

  std::optional<std::wstring> string(const std::wstring& name) const {
    if (!m_key) return std::nullopt;
    DWORD type = 0;
    DWORD bytes = 0;
    // Without a buffer this query only checks the type and learns the size in bytes.
    if (RegQueryValueExW(m_key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
      return std::nullopt;
    // The size is in bytes: 10 bytes make 5 wide characters, plus one spare.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(m_key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()),
                         &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    text.resize(bytes / sizeof(wchar_t));
    // Registry strings may be stored with or without a terminator, so trailing nulls are cut
    // before the text becomes part of a path.
    while (!text.empty() && text.back() == L'\0')
      text.pop_back();
    return text;
  }

private:
  HKEY m_key = nullptr;
};

class win32_runtime_system final : public webview2::runtime_system {
public:
  std::optional<std::wstring> environment(std::wstring_view name) const override {
    const std::wstring n(name);
    // Without a buffer the call returns the size with its terminator: a variable set to nothing
    // gives 1, a failed lookup gives 0.
    const DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring value(size, L'\0');
    // The second call returns the length without the terminator, so resize drops that extra
    // character.
    value.resize(GetEnvironmentVariableW(n.c_str(), value.data(), size));
    return value;
  }
  std::optional<std::wstring> registry_string(bool machine, std::wstring_view key,
                                              std::wstring_view value) const override {
    // The temporary key stays open until string() has built its result, and closes at the end of
    // the statement.
    return registry_key(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, std::wstring(key))
        .string(std::wstring(value));
  }
  bool file_exists(const std::wstring& path) const override {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A folder that happens to bear the DLL's name does not count as the file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  }
  std::optional<webview2::version> file_version(const std::wstring& path) const override {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof(VS_FIXEDFILEINFO))
      return std::nullopt;
    // Each 32-bit half packs two parts: 0x00590000 and 0x0306002C give 89.0.774.44. info points
    // into data, so the parts are copied out while data still exists.
    return webview2::version{HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS),
                             HIWORD(info->dwFileVersionLS), LOWORD(info->dwFileVersionLS)};
  }
  std::wstring executable_folder() const override {
    auto exe = executable_path();
    if (!exe) return L".";
    const auto slash = exe->find_last_of(L"\\/");
    // "C:\App\host.exe" gives "C:\App"; find_runtime adds the separator itself.
    return slash == std::wstring::npos ? L"." : exe->substr(0, slash);
  }
};

// The text takes 11 characters with its terminator, such as "0x80004005", so the buffer has room
// to spare.
std::string hex(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

} // namespace

// An empty result means the runtime accepted the request, not that the environment exists yet. The
// missing field is filled only when find_runtime finds nothing; later failures leave it empty and
// explain themselves in text.
std::optional<webview2_failure>
create_webview2_environment(const std::wstring& user_data_folder,
                            wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  const auto choice = webview2::find_runtime(win32_runtime_system(), k_arch);
  if (!choice.found)
    return webview2_failure{choice.why_not, "WebView2 : runtime introuvable (" +
                                                narrow(choice.why_not.detail) + ")"};
  const auto& runtime = *choice.found;
  const std::string dll = narrow(runtime.dll);

  // Its own folder first for what it loads in turn.
  HMODULE module = LoadLibraryExW(runtime.dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module)
    return webview2_failure{std::nullopt, "WebView2 : environnement indisponible, " +
                                              win32_error("LoadLibraryExW " + dll)};
  auto create = reinterpret_cast<wv2::create_environment_internal_fn>(reinterpret_cast<void*>(
      GetProcAddress(module, "CreateWebViewEnvironmentWithOptionsInternal")));
  if (!create)
    return webview2_failure{std::nullopt,
                            "WebView2 : environnement indisponible, " +
                                win32_error("GetProcAddress CreateWebViewEnvironmentWithOptions"
                                            "Internal in " +
                                            dll)};
  const HRESULT hr =
      create(true, static_cast<int>(runtime.type), user_data_folder.c_str(), nullptr, done);
  if (FAILED(hr))
    return webview2_failure{std::nullopt,
                            "WebView2 : environnement indisponible " + hex(hr) + " (" + dll + ")"};
  return std::nullopt;
}

} // namespace tavrell::platform::win32
