/*
 * Finds the program's per-user data folders and the path it runs from. Both folder functions share
 * one lookup that appends the program's identifier, and failures come back as results naming the
 * Windows call.
 */
#include "paths.hpp"

#include "core/identity.hpp"
#include "text.hpp"

// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

namespace tavrell::platform::win32 {
namespace {

// KF_FLAG_CREATE makes Windows create the base folder if it is missing; the identifier subfolder
// is only appended, not created.
result<std::filesystem::path> known_folder(const KNOWNFOLDERID& id, const char* name) {
  PWSTR raw = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &raw);
  if (FAILED(hr)) {
    if (raw) CoTaskMemFree(raw);
    return fail(
        win32_error(std::string("SHGetKnownFolderPath ") + name, static_cast<unsigned long>(hr)));
  }
  std::filesystem::path p(raw);
  CoTaskMemFree(raw);
  return p / widen(identity::identifier);
}

} // namespace

result<std::filesystem::path> roaming_data_directory() {
  return known_folder(FOLDERID_RoamingAppData, "RoamingAppData");
}

result<std::filesystem::path> local_data_directory() {
  return known_folder(FOLDERID_LocalAppData, "LocalAppData");
}

std::wstring strip_extended_prefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

result<std::wstring> executable_path() {
  // Long paths may exceed MAX_PATH: grow until the name fits.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail(win32_error("GetModuleFileNameW"));
    // n equal to the buffer size means the name was cut; a name that fits leaves room for its
    // terminator.
    if (n < buf.size()) {
      buf.resize(n);
      return strip_extended_prefix(std::move(buf));
    }
    // Doubling from 260 ends at 33280, the first size past this limit.
    if (buf.size() >= 32768) return fail("GetModuleFileNameW : chemin trop long");
    buf.resize(buf.size() * 2);
  }
}

} // namespace tavrell::platform::win32
