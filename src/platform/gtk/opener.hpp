#pragma once
// Opens a URL in the desktop's default handler for its scheme, never through a shell.
#include "platform/platform.hpp"

namespace tavrell::platform::gtk {

class gtk_opener final : public opener {
public:
  result<void> open_url(const std::string& url) override;
};

} // namespace tavrell::platform::gtk
