/*
 * Builds the French texts shown when the program cannot start, and puts one of them in a message
 * box. One builder explains a missing or unusable runtime, one a runtime that would not open its
 * environment, and one a failure with no more precise cause; each closes with a technical detail
 * line. The finished text goes to show_startup_error, whose process-wide flag lets only the first
 * call through.
 */
#include "startup_error.hpp"

#include "text.hpp"

#include <atomic>
#include <windows.h>

namespace tavrell::platform::win32 {
namespace {

constexpr wchar_t k_title[] = L"Tavrell Checklist";
constexpr std::wstring_view k_runtime = L"Microsoft Edge WebView2 Runtime";

// The verb phrase must bring its own article or preposition, because the runtime's name follows
// after a single space: both "Installez" and "Installez la version actuelle de" read correctly.
std::wstring install_from_page(std::wstring_view verb) {
  return std::wstring(verb) + L" " + std::wstring(k_runtime) +
         L" depuis la page de Microsoft (« Evergreen Bootstrapper ») :\r\n" +
         std::wstring(k_webview2_download_page) + L"\r\npuis relancez Tavrell Checklist.";
}

} // namespace

// A kind without a case here would still give a message, but only the opening sentence and the
// detail.
std::wstring runtime_missing_message(const webview2::problem& why) {
  std::wstring text = L"Tavrell Checklist ne peut pas démarrer : ";
  switch (why.kind) {
  case webview2::problem_kind::too_old:
    // The version in parentheses is left out when none was recorded; the empty wstring gives both
    // branches of the conditional the same type.
    text += L"la version de " + std::wstring(k_runtime) + L" de cet ordinateur" +
            (why.newest_too_old ? L" (" + webview2::version_text(*why.newest_too_old) + L")"
                                : std::wstring()) +
            L" est trop ancienne ; il faut au moins la version " +
            webview2::version_text(webview2::k_minimum_version) + L".\r\n\r\n" +
            install_from_page(L"Installez la version actuelle de");
    break;
  case webview2::problem_kind::other_arch:
    // No install_from_page here: installing the runtime again would not help, so the link is only
    // for information.
    text += L"ce PC ARM64 n'a que la version ARM64 de " + std::wstring(k_runtime) +
            L", que cette version de Tavrell Checklist (pour PC x64) ne peut pas charger. "
            L"Tavrell Checklist n'existe pas encore pour les PC ARM64.\r\n\r\n"
            L"Page de Microsoft sur le runtime :\r\n" +
            std::wstring(k_webview2_download_page);
    break;
  case webview2::problem_kind::incomplete:
    text += std::wstring(k_runtime) +
            L" est inscrit sur cet ordinateur, mais ses fichiers sont introuvables.\r\n\r\n" +
            install_from_page(L"Réinstallez");
    break;
  case webview2::problem_kind::not_installed:
    text += std::wstring(k_runtime) + L" n'est pas installé sur cet ordinateur.\r\n\r\n" +
            install_from_page(L"Installez");
    break;
  }
  return text + L"\r\n\r\nDétail : " + why.detail;
}

// The detail comes in as UTF-8 and is widened, while why.detail above is appended as it is.
std::wstring runtime_refused_message(std::string_view detail) {
  return L"Tavrell Checklist ne peut pas démarrer : " + std::wstring(k_runtime) +
         L" n'a pas pu ouvrir son environnement.\r\n\r\n" + install_from_page(L"Réinstallez") +
         L"\r\n\r\nDétail : " + widen(detail);
}

std::wstring startup_failed_message(std::string_view detail) {
  return L"Tavrell Checklist ne peut pas démarrer.\r\n\r\nRelancez-le ; si l'erreur revient, "
         L"réinstallez Tavrell Checklist.\r\n\r\nDétail : " +
         widen(detail);
}

void show_startup_error(const std::wstring& message) {
  static std::atomic<bool> shown = false;
  // The exchange tests and sets in one step, so two threads that fail together cannot both open a
  // box. The flag is set before the box opens: a second caller returns at once and does not wait
  // for the user.
  if (shown.exchange(true)) return;
  // No owner: the program's windows may be gone, or never shown (started at log-in).
  MessageBoxW(nullptr, message.c_str(), k_title,
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

} // namespace tavrell::platform::win32
