/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into readable messages. Both
 * converters call the system twice, first to measure and then to fill a string of exactly that
 * size. The error text is fetched as UTF-16 and goes through narrow.
 */
#include "text.hpp"

#include <windows.h>

namespace tavrell::platform::win32 {

std::wstring widen(std::string_view utf8) {
  // The system converter treats a zero length as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // With an explicit length no terminator is needed or counted: "é" is 2 bytes in and gives n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string win32_error(std::string_view call, unsigned long code) {
  std::string text(call);
  text += " : échec (";
  text += std::to_string(code);
  text += ")";
  wchar_t* message = nullptr;
  DWORD len = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  if (len && message) {
    std::wstring_view m(message, len);
    // System messages usually end in a line break, which would split the caller's one-line text.
    while (!m.empty() && (m.back() == L'\r' || m.back() == L'\n' || m.back() == L' '))
      m.remove_suffix(1);
    text += " : ";
    text += narrow(m);
  }
  // The system allocated this buffer, and m only views it, so it is freed after the last use of m.
  if (message) LocalFree(message);
  return text;
}

std::string win32_error(std::string_view call) {
  // The code is read before the other overload allocates anything that could overwrite it; callers
  // must likewise come here straight after the failing call.
  return win32_error(call, GetLastError());
}

} // namespace tavrell::platform::win32
