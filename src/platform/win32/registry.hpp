// The current user's registry hive for the core's registrations (URL scheme, start with Windows).
#pragma once

#include "platform/platform.hpp"

namespace tavrell::platform::win32 {

class win32_registry final : public registry {
public:
  result<std::unique_ptr<registry_key>> open(std::string_view path, access mode) override;
  result<std::unique_ptr<registry_key>> create(std::string_view path) override;
};

} // namespace tavrell::platform::win32
