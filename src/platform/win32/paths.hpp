// Where the program's files live on Windows.
#pragma once

#include "core/result.hpp"

#include <filesystem>
#include <string>

namespace tavrell::platform::win32 {

// RoamingAppData\fr.tavrell.checklist: the window-geometry file.
result<std::filesystem::path> roaming_data_directory();
// LocalAppData\fr.tavrell.checklist: the web view's data folder (local storage, caches).
result<std::filesystem::path> local_data_directory();
// The running executable's full path, without the extended-length prefix \\?\.
result<std::wstring> executable_path();
std::wstring strip_extended_prefix(std::wstring path);

} // namespace tavrell::platform::win32
