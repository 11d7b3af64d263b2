/*
 * Decides whether a request's Host and Origin may be served, and extracts the host from a URL.
 * Incoming text is lowercased and reduced by host_name to a bare name before it is looked up. The
 * configured `hosts` and `origins` are compared exactly as stored, so they must already be
 * lowercase, and hosts must have no port or final dot.
 */
#include "net/access_rules.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

namespace tavrell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The name part of "name[:port]" or "[v6]:port"; empty when the port is not a number.
std::string host_name(std::string_view host) {
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return {};
    const auto rest = host.substr(close + 1);
    if (!rest.empty() && (rest[0] != ':' || rest.size() == 1 ||
                          !std::all_of(rest.begin() + 1, rest.end(),
                                       [](unsigned char c) { return std::isdigit(c); }))) {
      return {};
    }
    // The brackets stay on, as literal_or_local recognises an IPv6 address by them.
    return lower(host.substr(0, close + 1));
  }
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    const auto port = host.substr(colon + 1);
    if (port.empty() ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return {};
    }
    host = host.substr(0, colon);
  }
  auto name = lower(host);
  // "example.org." and "example.org" name the same host, so one final dot is dropped.
  if (name.ends_with('.')) name.pop_back();
  return name;
}

// Takes the output of host_name. host_allowed accepts these names without any configuration, while
// origin_allowed keeps them out of its public-name match.
bool literal_or_local(const std::string& name) {
  if (name.starts_with('[') && name.ends_with(']')) {
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(name.substr(1, name.size() - 2), ec);
    return !ec;
  }
  boost::system::error_code ec;
  boost::asio::ip::make_address_v4(name, ec);
  if (!ec) return true;
  return name == "localhost" || name.ends_with(".localhost");
}

} // namespace

bool access_rules::host_allowed(std::string_view host) const {
  if (host.empty()) return true;
  const auto name = host_name(host);
  // A missing Host passes above, but one that is present and malformed, such as "example.org:", is
  // refused.
  if (name.empty()) return false;
  return literal_or_local(name) || std::find(hosts.begin(), hosts.end(), name) != hosts.end();
}

bool access_rules::origin_allowed(std::string_view origin, std::string_view host) const {
  if (origin.empty()) return true;
  auto o = lower(origin);
  if (o.ends_with('/')) o.pop_back();
  if (std::find(origins.begin(), origins.end(), o) != origins.end()) return true;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!o.starts_with(scheme)) continue;
    const auto rest = std::string_view(o).substr(scheme.size());
    // The page came from this server under the name it was asked for…
    if (!host.empty() && rest == lower(host)) return true;
    // …or under one of its configured public names (behind a proxy that rewrites Host).
    const auto name = host_name(rest);
    // Here host_name has removed the port, so a configured name matches on any port.
    return !name.empty() && !literal_or_local(name) &&
           std::find(hosts.begin(), hosts.end(), name) != hosts.end();
  }
  return false;
}

std::string url_host(std::string_view url) {
  const auto lowered = lower(url);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!lowered.starts_with(scheme)) continue;
    auto rest = std::string_view(lowered).substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    return host_name(rest);
  }
  return {};
}

} // namespace tavrell
