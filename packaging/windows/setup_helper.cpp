// The installer's helper, for what NSIS cannot do by itself (we take no plug-in beyond those
// Debian's NSIS ships):
//   tavrell-setup.exe shortcut <link.lnk> <target.exe> <app-user-model-id> <description>
//     writes a shortcut that carries System.AppUserModel.ID, so Windows files the program's
//     notifications under that shortcut's name and icon;
//   tavrell-setup.exe quit <milliseconds>
//     asks the running copy to quit through its instance guard (as its menu's "Quitter" does, so
//     it writes its window geometry) and waits for the process to end.
//   tavrell-setup.exe launch <program.exe>
//     starts the installed program as the signed-in user, from the finish page: an installer run
//     "as administrator" would otherwise hand its elevation to the program, so from an elevated
//     installer the program is started by the desktop's shell, which runs unelevated.
// Exit codes: 0 done (or nothing was running), 1 bad use or a failed call, 2 still running.
#include "core/instance_guard.hpp"
#include "tavrell_version.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exdisp.h>
#include <objbase.h>
#include <propsys.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <string>
#include <windows.h>

namespace {

// System.AppUserModel.ID, as published in propkey.h.
constexpr PROPERTYKEY k_app_user_model_id = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// The instance guard's names are ASCII.
std::wstring ascii_wide(std::string_view s) {
  return {s.begin(), s.end()};
}
// How long the guard may take to answer the request itself; the exit is waited for separately.
constexpr UINT k_send_timeout_ms = 5000;

template <typename T> struct com_ptr {
  T* p = nullptr;
  com_ptr() = default;
  com_ptr(const com_ptr&) = delete;
  com_ptr& operator=(const com_ptr&) = delete;
  ~com_ptr() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

struct com_scope {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  com_scope() = default;
  com_scope(const com_scope&) = delete;
  com_scope& operator=(const com_scope&) = delete;
  ~com_scope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

int failed(const char* what, HRESULT hr) {
  std::fprintf(stderr, "%s failed (0x%08lx)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

int make_shortcut(const wchar_t* link, const wchar_t* target, const wchar_t* aumid,
                  const wchar_t* description) {
  com_scope com;
  if (FAILED(com.hr)) return failed("CoInitializeEx", com.hr);
  com_ptr<IShellLinkW> shell_link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&shell_link.p));
  if (FAILED(hr)) return failed("CoCreateInstance(ShellLink)", hr);

  std::wstring folder = target;
  folder.erase(folder.find_last_of(L"\\/") == std::wstring::npos ? 0 : folder.find_last_of(L"\\/"));
  shell_link->SetPath(target);
  shell_link->SetWorkingDirectory(folder.c_str());
  shell_link->SetIconLocation(target, 0);
  shell_link->SetDescription(description);

  com_ptr<IPropertyStore> store;
  hr = shell_link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store.p));
  if (FAILED(hr)) return failed("QueryInterface(IPropertyStore)", hr);
  PROPVARIANT value;
  PropVariantInit(&value);
  const size_t bytes = (std::wcslen(aumid) + 1) * sizeof(wchar_t);
  value.vt = VT_LPWSTR;
  value.pwszVal = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  if (!value.pwszVal) return failed("CoTaskMemAlloc", E_OUTOFMEMORY);
  std::memcpy(value.pwszVal, aumid, bytes);
  hr = store->SetValue(k_app_user_model_id, value);
  PropVariantClear(&value);
  if (FAILED(hr)) return failed("IPropertyStore::SetValue", hr);
  hr = store->Commit();
  if (FAILED(hr)) return failed("IPropertyStore::Commit", hr);

  com_ptr<IPersistFile> file;
  hr = shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.p));
  if (FAILED(hr)) return failed("QueryInterface(IPersistFile)", hr);
  hr = file->Save(link, TRUE);
  if (FAILED(hr)) return failed("IPersistFile::Save", hr);
  return 0;
}

int quit_running_copy(DWORD wait_ms) {
  using namespace tavrell;
  HWND guard = FindWindowW(ascii_wide(instance_guard::window_class).c_str(),
                           ascii_wide(instance_guard::window_title).c_str());
  if (!guard) return 0;
  DWORD pid = 0;
  GetWindowThreadProcessId(guard, &pid);
  HANDLE process = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
  COPYDATASTRUCT cds{};
  cds.dwData = instance_guard::quit_request_code;
  DWORD_PTR answer = 0;
  SendMessageTimeoutW(guard, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds),
                      SMTO_ABORTIFHUNG | SMTO_BLOCK, k_send_timeout_ms, &answer);
  if (!process) {
    // Without a handle, the guard's disappearance is the sign that the copy has ended.
    for (DWORD waited = 0; waited < wait_ms && IsWindow(guard); waited += 50)
      Sleep(50);
    return IsWindow(guard) ? 2 : 0;
  }
  const DWORD r = WaitForSingleObject(process, wait_ms);
  CloseHandle(process);
  return r == WAIT_OBJECT_0 ? 0 : 2;
}

bool is_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool ok = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
  CloseHandle(token);
  return ok && elevation.TokenIsElevated != 0;
}

std::wstring folder_of(const wchar_t* path) {
  std::wstring folder = path;
  const auto slash = folder.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

// The desktop shell's own ShellExecute (IShellDispatch2 of the desktop folder view): the
// program is then started by the shell's process, with the user's unelevated rights.
int launch_through_desktop(const wchar_t* program) {
  com_scope com;
  if (FAILED(com.hr)) return failed("CoInitializeEx", com.hr);
  com_ptr<IShellWindows> windows;
  HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                                reinterpret_cast<void**>(&windows.p));
  if (FAILED(hr)) return failed("CoCreateInstance(ShellWindows)", hr);
  VARIANT empty{};
  VariantInit(&empty);
  long hwnd = 0;
  com_ptr<IDispatch> desktop;
  hr = windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH, &desktop.p);
  if (hr != S_OK || !desktop.p) return failed("IShellWindows::FindWindowSW", hr);
  com_ptr<IServiceProvider> services;
  hr = desktop->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&services.p));
  if (FAILED(hr)) return failed("QueryInterface(IServiceProvider)", hr);
  com_ptr<IShellBrowser> browser;
  hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                              reinterpret_cast<void**>(&browser.p));
  if (FAILED(hr)) return failed("QueryService(IShellBrowser)", hr);
  com_ptr<IShellView> view;
  hr = browser->QueryActiveShellView(&view.p);
  if (FAILED(hr)) return failed("IShellBrowser::QueryActiveShellView", hr);
  com_ptr<IDispatch> background;
  hr =
      view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, reinterpret_cast<void**>(&background.p));
  if (FAILED(hr)) return failed("IShellView::GetItemObject", hr);
  com_ptr<IShellFolderViewDual> folder_view;
  hr = background->QueryInterface(IID_IShellFolderViewDual,
                                  reinterpret_cast<void**>(&folder_view.p));
  if (FAILED(hr)) return failed("QueryInterface(IShellFolderViewDual)", hr);
  com_ptr<IDispatch> application;
  hr = folder_view->get_Application(&application.p);
  if (FAILED(hr)) return failed("IShellFolderViewDual::get_Application", hr);
  com_ptr<IShellDispatch2> shell;
  hr = application->QueryInterface(IID_IShellDispatch2, reinterpret_cast<void**>(&shell.p));
  if (FAILED(hr)) return failed("QueryInterface(IShellDispatch2)", hr);
  BSTR file = SysAllocString(program);
  BSTR dir = SysAllocString(folder_of(program).c_str());
  VARIANT v_dir{};
  v_dir.vt = VT_BSTR;
  v_dir.bstrVal = dir;
  VARIANT v_show{};
  v_show.vt = VT_I4;
  v_show.lVal = SW_SHOWNORMAL;
  hr = shell->ShellExecute(file, empty, v_dir, empty, v_show);
  SysFreeString(dir);
  SysFreeString(file);
  if (FAILED(hr)) return failed("IShellDispatch2::ShellExecute", hr);
  return 0;
}

int launch(const wchar_t* program) {
  // Never with the installer's elevation: if the shell cannot start it, the user will.
  if (is_elevated()) return launch_through_desktop(program);
  const std::wstring dir = folder_of(program);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = program;
  info.lpDirectory = dir.c_str(); // as the Start-menu shortcut does
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return failed("ShellExecuteExW", HRESULT_FROM_WIN32(GetLastError()));
  return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"--version") == 0) {
    std::printf("tavrell-setup %s\n", TAVRELL_VERSION_STRING);
    return 0;
  }
  if (argc == 6 && std::wcscmp(argv[1], L"shortcut") == 0)
    return make_shortcut(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 3 && std::wcscmp(argv[1], L"quit") == 0)
    return quit_running_copy(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
  if (argc == 3 && std::wcscmp(argv[1], L"launch") == 0) return launch(argv[2]);
  std::fprintf(stderr, "usage: tavrell-setup shortcut LINK TARGET APPID DESCRIPTION\n"
                       "       tavrell-setup quit MILLISECONDS\n"
                       "       tavrell-setup launch PROGRAM\n");
  return 1;
}
