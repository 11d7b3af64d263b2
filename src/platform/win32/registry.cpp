/*
 * Gives access to keys under HKEY_CURRENT_USER. open() and create() turn a successful handle into
 * a win32_key, which owns it and carries out the reads and writes. Names and strings arrive as
 * UTF-8 and are widened for Windows; a failed call returns an error naming the API and the path.
 */
#include "registry.hpp"

#include "text.hpp"

#include <windows.h>

namespace tavrell::platform::win32 {
namespace {

// Types without a case of their own, such as REG_LINK, become other; read() still returns their
// bytes.
reg_type type_of(DWORD t) {
  switch (t) {
  case REG_NONE:
    return reg_type::none;
  case REG_SZ:
    return reg_type::sz;
  case REG_EXPAND_SZ:
    return reg_type::expand_sz;
  case REG_MULTI_SZ:
    return reg_type::multi_sz;
  case REG_BINARY:
    return reg_type::binary;
  case REG_DWORD:
    return reg_type::dword;
  case REG_QWORD:
    return reg_type::qword;
  default:
    return reg_type::other;
  }
}

// One open HKEY; closed with its owner.
class win32_key final : public registry_key {
public:
  win32_key(HKEY key, std::string path) : m_key(key), m_path(std::move(path)) {}
  ~win32_key() override { RegCloseKey(m_key); }
  // A copy would close the same handle twice.
  win32_key(const win32_key&) = delete;
  win32_key& operator=(const win32_key&) = delete;

  // Asks for the size, then for the data. The bytes come back as stored, so a string is UTF-16 and
  // keeps any terminator it was saved with.
  result<reg_value> read(std::string_view name) override {
    const std::wstring wname = widen(name);
    DWORD type = 0;
    DWORD size = 0;
    // With no buffer this only fills in the type and size; a missing value fails here and skips
    // the loop.
    LSTATUS rc = RegQueryValueExW(m_key, wname.c_str(), nullptr, &type, nullptr, &size);
    // A value written between the two calls may have grown: ask again until it fits.
    for (int attempt = 0; attempt < 4 && rc == ERROR_SUCCESS; ++attempt) {
      reg_value value;
      value.data.resize(size);
      DWORD got = size;
      rc = RegQueryValueExW(m_key, wname.c_str(), nullptr, &type,
                            value.data.empty() ? nullptr : value.data.data(), &got);
      if (rc == ERROR_MORE_DATA) {
        // got now holds the size needed, which the next round allocates; resetting rc keeps the
        // loop going.
        size = got;
        rc = ERROR_SUCCESS;
        continue;
      }
      if (rc != ERROR_SUCCESS) break;
      // The value may also have shrunk since it was measured.
      value.data.resize(got);
      value.type = type_of(type);
      return value;
    }
    return fail(win32_error("RegQueryValueExW " + m_path + "\\" + std::string(name), rc));
  }

  result<void> write_string(std::string_view name, std::string_view utf8) override {
    const std::wstring wname = widen(name);
    const std::wstring data = widen(utf8);
    // The count is in bytes and includes the terminator: "abc" gives (3 + 1) * 2 = 8.
    const auto bytes = static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t));
    LSTATUS rc = RegSetValueExW(m_key, wname.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(data.c_str()), bytes);
    if (rc != ERROR_SUCCESS)
      return fail(win32_error("RegSetValueExW " + m_path + "\\" + std::string(name), rc));
    return {};
  }

  result<void> write_binary(std::string_view name, std::span<const std::uint8_t> bytes) override {
    const std::wstring wname = widen(name);
    LSTATUS rc = RegSetValueExW(m_key, wname.c_str(), 0, REG_BINARY, bytes.data(),
                                static_cast<DWORD>(bytes.size()));
    if (rc != ERROR_SUCCESS)
      return fail(win32_error("RegSetValueExW " + m_path + "\\" + std::string(name), rc));
    return {};
  }

  result<void> delete_value(std::string_view name) override {
    const std::wstring wname = widen(name);
    // A value that doesn't exist is an error here too, not a silent success.
    LSTATUS rc = RegDeleteValueW(m_key, wname.c_str());
    if (rc != ERROR_SUCCESS)
      return fail(win32_error("RegDeleteValueW " + m_path + "\\" + std::string(name), rc));
    return {};
  }

private:
  HKEY m_key;
  // Kept only for error messages.
  std::string m_path;
};

} // namespace

result<std::unique_ptr<registry_key>> win32_registry::open(std::string_view path, access mode) {
  const std::wstring wpath = widen(path);
  // Write access also allows values to be queried, but neither mode creates a missing key.
  const REGSAM sam = mode == access::read ? KEY_READ : KEY_SET_VALUE | KEY_QUERY_VALUE;
  HKEY key = nullptr;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, wpath.c_str(), 0, sam, &key);
  if (rc != ERROR_SUCCESS) return fail(win32_error("RegOpenKeyExW HKCU\\" + std::string(path), rc));
  return std::unique_ptr<registry_key>(std::make_unique<win32_key>(key, std::string(path)));
}

result<std::unique_ptr<registry_key>> win32_registry::create(std::string_view path) {
  const std::wstring wpath = widen(path);
  HKEY key = nullptr;
  // Opens the key with its values kept if it exists, and otherwise creates it along with any
  // missing parents.
  LSTATUS rc =
      RegCreateKeyExW(HKEY_CURRENT_USER, wpath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS)
    return fail(win32_error("RegCreateKeyExW HKCU\\" + std::string(path), rc));
  return std::unique_ptr<registry_key>(std::make_unique<win32_key>(key, std::string(path)));
}

} // namespace tavrell::platform::win32
