#pragma once

#include "platform/platform.hpp"

namespace tavrell::platform::win32 {

// Hands a web or mail address to the user's default handler.
class win32_opener final : public opener {
public:
  result<void> open_url(const std::string& url) override;
};

// Only these go to ShellExecuteW: anything else could name a program or a file to run.
bool opener_allows(std::string_view url);

} // namespace tavrell::platform::win32
