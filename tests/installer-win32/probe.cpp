// Looks at what the installer left, from inside wine, the way Windows would read it:
//   probe link <file.lnk>              the shortcut's target, folder, icon and AppUserModelID
//   probe dialog <text> <ms>           waits for a visible window showing <text>; prints its texts
//                                      (a check box's text followed by [x] or [ ])
//   probe press <text> <button>        clicks <button> (enabled) in the window showing <text>
//   probe titles                       the titles of the visible top-level windows
//   probe open <url>                   ShellExecuteEx, as a browser hands a link over; waits
//                                      for the started process and exits with its code
// Output is UTF-8, one "name=value" per line for link, " | " between a dialog's texts.
#include <cstdio>
#include <objbase.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <string>
#include <vector>
#include <windows.h>

namespace {

// The property store is addressed by this GUID and the number 5 together; if either changes, link
// asks for another property and no longer reports the AppUserModelID.
constexpr PROPERTYKEY k_app_user_model_id = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// Converts in two passes: the first call has no output buffer and only returns the byte count, the
// second fills a string of that size. The length is passed explicitly, so no terminator is
// counted. Empty input returns early because WideCharToMultiByte treats a length of 0 as an error.
std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// For a control in another process GetWindowTextW reads the stored caption instead of sending
// WM_GETTEXT, so a hung window cannot block the probe. At most 4095 characters come back, and a
// failure looks the same as an empty text.
std::wstring text_of(HWND h) {
  wchar_t buf[4096];
  const int n = GetWindowTextW(h, buf, 4096);
  return std::wstring(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

int link(const wchar_t* path) {
  // COM must be initialised on this thread before CoCreateInstance can make the shell link.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  IShellLinkW* shell_link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&shell_link))))
    return 1;
  IPersistFile* file = nullptr;
  // IPersistFile is another face of the same object, so Load fills what shell_link reports below.
  // A failed QueryInterface leaves the pointer null, which becomes E_FAIL.
  shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  HRESULT hr = file ? file->Load(path, STGM_READ) : E_FAIL;
  if (FAILED(hr)) {
    std::printf("load-error=0x%08lx\n", static_cast<unsigned long>(hr));
    return 1;
  }
  // One buffer serves all four getters, so each value is printed before the next call overwrites
  // it. A getter that fails just leaves its line out.
  wchar_t buf[MAX_PATH * 2];
  int index = 0;
  // SLGP_RAWPATH returns the target as stored, with environment variables such as %ProgramFiles%
  // unexpanded.
  if (SUCCEEDED(shell_link->GetPath(buf, MAX_PATH * 2, nullptr, SLGP_RAWPATH)))
    std::printf("target=%s\n", narrow(buf).c_str());
  if (SUCCEEDED(shell_link->GetWorkingDirectory(buf, MAX_PATH * 2)))
    std::printf("workdir=%s\n", narrow(buf).c_str());
  if (SUCCEEDED(shell_link->GetIconLocation(buf, MAX_PATH * 2, &index)))
    std::printf("icon=%s,%d\n", narrow(buf).c_str(), index);
  if (SUCCEEDED(shell_link->GetDescription(buf, MAX_PATH * 2)))
    std::printf("description=%s\n", narrow(buf).c_str());
  IPropertyStore* store = nullptr;
  hr = shell_link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store));
  // From here on failures are printed but the exit code stays 0, since the shortcut itself was
  // loaded; a file that does not load exits with 1.
  if (FAILED(hr)) {
    std::printf("aumid-error=0x%08lx\n", static_cast<unsigned long>(hr));
    return 0;
  }
  PROPVARIANT v;
  PropVariantInit(&v);
  // A property that is absent is no failure: GetValue succeeds with VT_EMPTY, which ends in the
  // last branch as aumid-type=0.
  hr = store->GetValue(k_app_user_model_id, &v);
  if (FAILED(hr))
    std::printf("aumid-error=0x%08lx\n", static_cast<unsigned long>(hr));
  else if (v.vt == VT_LPWSTR && v.pwszVal)
    std::printf("aumid=%s\n", narrow(v.pwszVal).c_str());
  else
    std::printf("aumid-type=%u\n", static_cast<unsigned>(v.vt));
  // Frees the string GetValue allocated, so it has to come after the printing.
  PropVariantClear(&v);
  return 0;
}

// Carries the needle into the EnumWindows callback and the match back out through LPARAM, because
// a lambda passed as a C callback cannot capture.
struct found {
  std::wstring needle;
  HWND window = nullptr;
};

// A visible top-level window whose title or any child's text holds the needle.
HWND find_dialog(const std::wstring& needle) {
  found f{needle};
  EnumWindows(
      [](HWND top, LPARAM lp) -> BOOL {
        auto* f = reinterpret_cast<found*>(lp);
        if (!IsWindowVisible(top)) return TRUE;
        bool hit = text_of(top).find(f->needle) != std::wstring::npos;
        if (!hit) {
          // The same trick one level down: a pointer to the needle goes in, the flag comes out.
          // Returning FALSE from either callback ends its enumeration, so the first match stops
          // both searches.
          std::pair<const std::wstring*, bool> state{&f->needle, false};
          EnumChildWindows(
              top,
              [](HWND child, LPARAM lp2) -> BOOL {
                auto* s = reinterpret_cast<std::pair<const std::wstring*, bool>*>(lp2);
                if (text_of(child).find(*s->first) != std::wstring::npos) s->second = true;
                return !s->second;
              },
              reinterpret_cast<LPARAM>(&state));
          hit = state.second;
        }
        if (hit) f->window = top;
        return !hit;
      },
      reinterpret_cast<LPARAM>(&f));
  return f.window;
}

// EnumChildWindows also visits the children of children, so controls nested in panels are
// included.
std::vector<HWND> children(HWND top) {
  std::vector<HWND> out;
  EnumChildWindows(
      top,
      [](HWND child, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&out));
  return out;
}

// Looks first and sleeps afterwards, so 0 ms still gives one look. With 120 ms it looks at 0, 50,
// 100 and 150, then returns 1; only the sleeps are counted, not the time spent searching.
int dialog(const wchar_t* needle, DWORD ms) {
  for (DWORD waited = 0;; waited += 50) {
    if (HWND top = find_dialog(needle)) {
      std::string line = narrow(text_of(top));
      for (HWND c : children(top)) {
        const auto t = text_of(c);
        if (t.empty()) continue;
        line += " | " + narrow(t);
        wchar_t cls[16] = {};
        GetClassNameW(c, cls, 16);
        // The low style bits name the kind of button only for the Button class; other classes give
        // the same bits other meanings, hence the class name test beside it.
        const auto kind = GetWindowLongW(c, GWL_STYLE) & BS_TYPEMASK;
        if (std::wstring(cls) == L"Button" && (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX))
          line += SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED ? " [x]" : " [ ]";
      }
      // Line breaks inside a text become spaces, so a dialog is always a single output line.
      for (char& ch : line)
        if (ch == '\r' || ch == '\n') ch = ' ';
      std::printf("%s\n", line.c_str());
      return 0;
    }
    if (waited >= ms) return 1;
    Sleep(50);
  }
}

int press(const wchar_t* needle, const std::wstring& button) {
  HWND top = find_dialog(needle);
  if (!top) return 1;
  for (HWND c : children(top)) {
    // A disabled button (the installer's "Fermer" while it works) does not count yet.
    if (text_of(c).find(button) == std::wstring::npos || !IsWindowEnabled(c) || !IsWindowVisible(c))
      continue;
    // Posted rather than sent: SendMessage would wait for the click handler, which may open a
    // modal window. Exit code 0 therefore means the click was queued, not that it was handled.
    PostMessageW(c, BM_CLICK, 0, 0);
    return 0;
  }
  return 1;
}

int open(const std::wstring& url) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // The first flag asks for the process handle used below; the second suppresses the shell's error
  // box, which would wait for someone to close it.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = url.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    std::printf("error=%lu\n", GetLastError());
    return 1;
  }
  // ShellExecuteEx can succeed without starting a process, for instance when a running one takes
  // the request; that counts as success.
  if (!info.hProcess) return 0;
  WaitForSingleObject(info.hProcess, 30000);
  // Stays 1 if the exit code cannot be read. The handle belongs to the caller, so it is closed
  // before returning.
  DWORD code = 1;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return static_cast<int>(code);
}

int titles() {
  EnumWindows(
      [](HWND top, LPARAM) -> BOOL {
        if (IsWindowVisible(top)) std::printf("%s\n", narrow(text_of(top)).c_str());
        return TRUE;
      },
      0);
  return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> a(argv + 1, argv + argc);
  // Each command needs its exact argument count; anything else falls through to the usage text and
  // exit code 2, distinct from the 1 of a failed probe.
  if (a.size() == 2 && a[0] == L"link") return link(a[1].c_str());
  if (a.size() == 3 && a[0] == L"dialog")
    return dialog(a[1].c_str(), static_cast<DWORD>(std::stoul(a[2])));
  if (a.size() == 3 && a[0] == L"press") return press(a[1].c_str(), a[2]);
  if (a.size() == 1 && a[0] == L"titles") return titles();
  if (a.size() == 2 && a[0] == L"open") return open(a[1]);
  std::fprintf(stderr,
               "usage: probe link FILE | dialog TEXT MS | press TEXT BUTTON | titles | open URL\n");
  return 2;
}
