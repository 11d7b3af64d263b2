#include "opener.hpp"

#include "core/bridge.hpp"
#include "gobject.hpp"

#include <gio/gio.h>

namespace tavrell::platform::gtk {

result<void> gtk_opener::open_url(const std::string& url) {
  // The page-side check runs first; repeated here so no other caller can open a file or run
  // a program through a handler.
  if (!bridge::is_openable_url(url))
    return fail("the opener refuses this URL: only http://, https://, mailto: and tel:");
  gerror err;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, err.out()))
    return fail(std::string("cannot open the URL: ") + err.message());
  return {};
}

} // namespace tavrell::platform::gtk
