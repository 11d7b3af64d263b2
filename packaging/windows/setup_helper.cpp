// The installer's helper, for the two things NSIS cannot do by itself (its 64-bit build has no
// plug-ins, and we take none we did not build):
//   tavrell-setup.exe shortcut <link.lnk> <target.exe> <app-user-model-id> <description>
//     writes a shortcut that carries System.AppUserModel.ID, so Windows files the program's
//     notifications under that shortcut's name and icon;
//   tavrell-setup.exe quit <milliseconds>
//     asks the running copy to quit through its instance guard (as its menu's "Quitter" does, so
//     it writes its window geometry) and waits for the process to end.
// Exit codes: 0 done (or nothing was running), 1 bad use or a failed call, 2 still running.
#include "core/instance_guard.hpp"
#include "tavrell_version.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <objbase.h>
#include <propsys.h>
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
  std::fprintf(stderr, "usage: tavrell-setup shortcut LINK TARGET APPID DESCRIPTION\n"
                       "       tavrell-setup quit MILLISECONDS\n");
  return 1;
}
