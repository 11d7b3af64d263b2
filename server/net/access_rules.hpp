#pragma once
// Which Host names the HTTP routes answer and which page origins may open /ws. A web site
// whose name is made to resolve to this server (DNS rebinding) sends its own name as Host;
// any web page can open a WebSocket to any address and only its Origin tells it apart.
#include <string>
#include <string_view>
#include <vector>

namespace tavrell {

// The desktop program's own pages: the Linux custom scheme and the Windows web view's origin.
inline const std::vector<std::string> k_desktop_origins = {"tavrell://app",
                                                           "https://tavrell.localhost"};

struct access_rules {
  // Names answered besides IP literals and localhost (which no rebinding can use), lower case.
  std::vector<std::string> hosts;
  // Origins allowed on /ws besides the server's own, lower case, without a trailing "/".
  std::vector<std::string> origins = k_desktop_origins;

  // `host` is the Host header; an absent one (not a browser) is allowed.
  bool host_allowed(std::string_view host) const;
  // `origin` is the Origin header; an absent one (not a browser) is allowed.
  bool origin_allowed(std::string_view origin, std::string_view host) const;
};

// The host name of an absolute http(s) URL in lower case, or "" for anything else.
std::string url_host(std::string_view url);

} // namespace tavrell
