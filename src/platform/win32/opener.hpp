#pragma once

#include "platform/platform.hpp"

namespace tavrell::platform::win32 {

// Hands a web or mail address to the user's default handler.
class win32_opener final : public opener {
public:
  result<void> open_url(const std::string& url) override;
};

} // namespace tavrell::platform::win32
