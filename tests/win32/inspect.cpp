// The wine tests' probe: looks at and pokes the test variant of the program from outside, the
// way Windows itself or the user would (window styles and places, WM_CLOSE, the tray icon's
// callback and menu commands, the registry, raw WM_COPYDATA to the instance guard), and plays a
// page by sending bridge messages to a window. Arguments are ASCII; output is one line.
//
//   inspect window <title-part>                 style, ex-style, rect, client size, visibility,
//                                               layered alpha and flags (-1 when not layered)
//   inspect wait <title-part> <exists|visible|hidden|gone> <ms>
//   inspect close <title-part>                  WM_CLOSE, as Alt+F4 would send
//   inspect move <title-part> <x> <y> <w> <h>   outer rectangle, physical pixels
//   inspect maximize <title-part>
//   inspect tray-click                          left button released on the icon
//   inspect tray-menu <index>                   choose the menu entry at that position
//   inspect page <title-part> <origin>          bridge message text read from stdin
//   inspect copydata <code> <hex-bytes>         raw WM_COPYDATA to the instance guard
//   inspect copydata-big <code> <size>          a well-formed launch padded to that size
//   inspect guard                               the instance guard window's styles
//   inspect guard-gone <ms>                     waits until no instance holds the guard
//   inspect message <title> <ms>                waits for a message box, prints its text
//   inspect dismiss <title>                     presses the message box's OK
//   inspect reg <key-path> <value-name|@>       a value under HKEY_CURRENT_USER
//   inspect monitors
//   inspect hotkey-held <modifiers> <vk>        "held" when another program registered that key
//   inspect hotkey <id>                         WM_HOTKEY with that id to the program's dispatch
//                                               window, as Windows sends it when the key is pressed
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>
#include <windows.h>

namespace {

constexpr wchar_t k_window_class[] = L"fr.tavrell.checklist-window";
constexpr wchar_t k_tray_class[] = L"fr.tavrell.checklist-tray";
constexpr wchar_t k_guard_class[] = L"fr.tavrell.checklist-sic";
constexpr wchar_t k_guard_title[] = L"fr.tavrell.checklist-siw";
constexpr wchar_t k_guard_mutex[] = L"fr.tavrell.checklist-sim";
constexpr UINT k_tray_callback = WM_APP + 7;
constexpr UINT k_tray_first_command = 1000;
constexpr ULONG_PTR k_page_message = 0x54415652;

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

struct search {
  std::wstring part;
  HWND found = nullptr;
};

BOOL CALLBACK match_window(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<search*>(lp);
  wchar_t cls[128] = {};
  GetClassNameW(hwnd, cls, 128);
  if (std::wstring(cls) != k_window_class) return TRUE;
  wchar_t title[256] = {};
  GetWindowTextW(hwnd, title, 256);
  if (std::wstring(title).find(s->part) == std::wstring::npos) return TRUE;
  s->found = hwnd;
  return FALSE;
}

HWND find_window(const std::string& part) {
  search s{widen(part)};
  EnumWindows(&match_window, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

int usage() {
  std::puts("usage: inspect <command> ...");
  return 2;
}

int cmd_window(const std::string& part) {
  HWND h = find_window(part);
  if (!h) {
    std::puts("missing");
    return 1;
  }
  RECT r{};
  RECT c{};
  GetWindowRect(h, &r);
  GetClientRect(h, &c);
  wchar_t title[256] = {};
  GetWindowTextW(h, title, 256);
  BYTE alpha = 0;
  DWORD flags = 0;
  const bool layered = (GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_LAYERED) != 0 &&
                       GetLayeredWindowAttributes(h, nullptr, &alpha, &flags);
  std::printf("style=0x%08lx exstyle=0x%08lx x=%ld y=%ld w=%ld h=%ld cw=%ld ch=%ld visible=%d "
              "iconic=%d zoomed=%d alpha=%d lwa=%ld title=%s\n",
              static_cast<unsigned long>(GetWindowLongPtrW(h, GWL_STYLE)),
              static_cast<unsigned long>(GetWindowLongPtrW(h, GWL_EXSTYLE)), r.left, r.top,
              r.right - r.left, r.bottom - r.top, c.right, c.bottom, IsWindowVisible(h) ? 1 : 0,
              IsIconic(h) ? 1 : 0, IsZoomed(h) ? 1 : 0, layered ? alpha : -1,
              layered ? static_cast<long>(flags) : -1L, narrow(title).c_str());
  return 0;
}

int cmd_wait(const std::string& part, const std::string& state, int ms) {
  for (int waited = 0;; waited += 50) {
    HWND h = find_window(part);
    bool done = (state == "exists" && h) || (state == "gone" && !h) ||
                (state == "visible" && h && IsWindowVisible(h)) ||
                (state == "hidden" && h && !IsWindowVisible(h));
    if (done) {
      std::puts("ok");
      return 0;
    }
    if (waited >= ms) {
      std::puts("timeout");
      return 1;
    }
    Sleep(50);
  }
}

HWND tray_window() {
  return FindWindowW(k_tray_class, nullptr);
}

int cmd_page(const std::string& part, const std::string& origin) {
  HWND h = find_window(part);
  if (!h) {
    std::puts("missing");
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
    text.pop_back();
  std::string data = origin + "\n" + text;
  COPYDATASTRUCT cds{};
  cds.dwData = k_page_message;
  cds.cbData = static_cast<DWORD>(data.size());
  cds.lpData = data.data();
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 5000,
                      &answer);
  std::printf("answer=%lu\n", static_cast<unsigned long>(answer));
  return 0;
}

int cmd_copydata(const std::string& code, const std::string& hex) {
  HWND h = FindWindowW(k_guard_class, k_guard_title);
  if (!h) {
    std::puts("missing");
    return 1;
  }
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  COPYDATASTRUCT cds{};
  cds.dwData = std::stoul(code);
  cds.cbData = static_cast<DWORD>(bytes.size());
  cds.lpData = bytes.empty() ? nullptr : bytes.data();
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG, 5000,
                      &answer);
  std::printf("answer=%lu\n", static_cast<unsigned long>(answer));
  return 0;
}

int cmd_guard() {
  HWND h = FindWindowW(k_guard_class, k_guard_title);
  if (!h) {
    std::puts("missing");
    return 1;
  }
  RECT r{};
  GetWindowRect(h, &r);
  std::printf("style=0x%08lx exstyle=0x%08lx x=%ld y=%ld w=%ld h=%ld\n",
              static_cast<unsigned long>(GetWindowLongPtrW(h, GWL_STYLE)),
              static_cast<unsigned long>(GetWindowLongPtrW(h, GWL_EXSTYLE)), r.left, r.top,
              r.right - r.left, r.bottom - r.top);
  return 0;
}

// A previous instance is gone once nobody has the guard's mutex open and its window is gone.
int cmd_guard_gone(int ms) {
  for (int waited = 0;; waited += 50) {
    HANDLE m = OpenMutexW(SYNCHRONIZE, FALSE, k_guard_mutex);
    if (m) CloseHandle(m);
    if (!m && !FindWindowW(k_guard_class, k_guard_title)) return std::puts("ok"), 0;
    if (waited >= ms) return std::puts("timeout"), 1;
    Sleep(50);
  }
}

// A message box: a dialog of the standard class with that exact title.
HWND find_message_box(const std::string& title) {
  return FindWindowW(L"#32770", widen(title).c_str());
}

BOOL CALLBACK collect_static(HWND child, LPARAM lp) {
  wchar_t cls[32] = {};
  GetClassNameW(child, cls, 32);
  if (std::wstring(cls) != L"Static") return TRUE;
  const int n = GetWindowTextLengthW(child);
  if (n <= 0) return TRUE;
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(child, text.data(), n + 1)));
  auto* out = reinterpret_cast<std::wstring*>(lp);
  if (!out->empty()) *out += L" | ";
  *out += text;
  return TRUE;
}

// The box's text on one line: its line breaks become " / ".
int cmd_message(const std::string& title, int ms) {
  for (int waited = 0;; waited += 50) {
    if (HWND box = find_message_box(title)) {
      std::wstring text;
      EnumChildWindows(box, &collect_static, reinterpret_cast<LPARAM>(&text));
      std::string line;
      for (const char c : narrow(text)) {
        if (c == '\r') continue;
        if (c == '\n')
          line += " / ";
        else
          line += c;
      }
      std::printf("%s\n", line.c_str());
      return 0;
    }
    if (waited >= ms) return std::puts("missing"), 1;
    Sleep(50);
  }
}

int cmd_reg(const std::string& path, const std::string& name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, widen(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    std::puts("nokey");
    return 1;
  }
  const std::wstring wname = name == "@" ? L"" : widen(name);
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    RegCloseKey(key);
    std::puts("missing");
    return 1;
  }
  std::vector<unsigned char> data(size + 2, 0);
  RegQueryValueExW(key, wname.c_str(), nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::wstring w(reinterpret_cast<const wchar_t*>(data.data()));
    std::printf("sz %s\n", narrow(w).c_str());
  } else {
    std::printf("type%lu ", static_cast<unsigned long>(type));
    for (DWORD i = 0; i < size; ++i)
      std::printf("%02x", data[i]);
    std::puts("");
  }
  return 0;
}

BOOL CALLBACK print_monitor(HMONITOR mon, HDC, LPRECT, LPARAM) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(mon, &info);
  std::printf("monitor %ld %ld %ld %ld primary=%d\n", info.rcMonitor.left, info.rcMonitor.top,
              info.rcMonitor.right - info.rcMonitor.left,
              info.rcMonitor.bottom - info.rcMonitor.top,
              (info.dwFlags & MONITORINFOF_PRIMARY) ? 1 : 0);
  return TRUE;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.empty()) return usage();
  const std::string& cmd = a[0];
  if (cmd == "window" && a.size() == 2) return cmd_window(a[1]);
  if (cmd == "wait" && a.size() == 4) return cmd_wait(a[1], a[2], std::atoi(a[3].c_str()));
  if (cmd == "close" && a.size() == 2) {
    HWND h = find_window(a[1]);
    if (!h) return std::puts("missing"), 1;
    PostMessageW(h, WM_CLOSE, 0, 0);
    return std::puts("ok"), 0;
  }
  if (cmd == "move" && a.size() == 6) {
    HWND h = find_window(a[1]);
    if (!h) return std::puts("missing"), 1;
    SetWindowPos(h, nullptr, std::atoi(a[2].c_str()), std::atoi(a[3].c_str()),
                 std::atoi(a[4].c_str()), std::atoi(a[5].c_str()), SWP_NOZORDER | SWP_NOACTIVATE);
    return std::puts("ok"), 0;
  }
  if (cmd == "maximize" && a.size() == 2) {
    HWND h = find_window(a[1]);
    if (!h) return std::puts("missing"), 1;
    ShowWindow(h, SW_MAXIMIZE);
    return std::puts("ok"), 0;
  }
  if (cmd == "tray-click") {
    HWND t = tray_window();
    if (!t) return std::puts("missing"), 1;
    // NOTIFYICON_VERSION_4 puts the event in LOWORD(lParam); older versions in lParam.
    PostMessageW(t, k_tray_callback, 0, WM_LBUTTONUP);
    return std::puts("ok"), 0;
  }
  if (cmd == "tray-menu" && a.size() == 2) {
    HWND t = tray_window();
    if (!t) return std::puts("missing"), 1;
    PostMessageW(t, WM_COMMAND, k_tray_first_command + std::atoi(a[1].c_str()), 0);
    return std::puts("ok"), 0;
  }
  if (cmd == "page" && a.size() == 3) return cmd_page(a[1], a[2]);
  if (cmd == "copydata" && a.size() == 3) return cmd_copydata(a[1], a[2]);
  if (cmd == "copydata-big" && a.size() == 3) {
    std::string text = "C:\\|x.exe|tavrell-checklist://login?ticket=";
    text.resize(std::stoul(a[2]), 'a');
    std::string hex;
    char buf[3];
    for (unsigned char c : text) {
      std::snprintf(buf, sizeof buf, "%02x", c);
      hex += buf;
    }
    return cmd_copydata(a[1], hex);
  }
  if (cmd == "guard") return cmd_guard();
  if (cmd == "guard-gone" && a.size() == 2) return cmd_guard_gone(std::atoi(a[1].c_str()));
  if (cmd == "message" && a.size() == 3) return cmd_message(a[1], std::atoi(a[2].c_str()));
  if (cmd == "dismiss" && a.size() == 2) {
    HWND box = find_message_box(a[1]);
    if (!box) return std::puts("missing"), 1;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    return std::puts("ok"), 0;
  }
  if (cmd == "reg" && a.size() == 3) return cmd_reg(a[1], a[2]);
  if (cmd == "monitors") {
    EnumDisplayMonitors(nullptr, nullptr, &print_monitor, 0);
    return 0;
  }
  if (cmd == "hotkey-held" && a.size() == 3) {
    constexpr int k_probe_id = 0x7abc;
    if (RegisterHotKey(nullptr, k_probe_id, std::stoul(a[1], nullptr, 0),
                       std::stoul(a[2], nullptr, 0))) {
      UnregisterHotKey(nullptr, k_probe_id);
      return std::puts("free"), 0;
    }
    return std::printf("%s\n",
                       GetLastError() == ERROR_HOTKEY_ALREADY_REGISTERED ? "held" : "error"),
           0;
  }
  if (cmd == "hotkey" && a.size() == 2) {
    HWND d = FindWindowExW(HWND_MESSAGE, nullptr, L"fr.tavrell.checklist-dispatch", nullptr);
    if (!d) return std::puts("missing"), 1;
    PostMessageW(d, WM_HOTKEY, std::stoul(a[1]), 0);
    return std::puts("ok"), 0;
  }
  return usage();
}
