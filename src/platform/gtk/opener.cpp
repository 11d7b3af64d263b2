#include "opener.hpp"

#include "core/bridge.hpp"
#include "gobject.hpp"

#include <gio/gio.h>

namespace tavrell::platform::gtk {

result<void> gtk_opener::open_url(const std::string& url) {
  // The page-side check runs first; repeated here so no other caller can open a file or run
  // a program through a handler.
  if (!bridge::is_openable_url(url)) return fail(std::string(bridge::refused_url_error));
  gerror err;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, err.out()))
    return fail(std::string("ouverture de l'adresse impossible : ") + err.message());
  return {};
}

} // namespace tavrell::platform::gtk
