#pragma once
// Sign-in providers. A provider proves who a browser belongs to and then hands over to
// sign_in, which issues the one-time ticket and sends the browser on: back to the page set
// with ?ticket=… in browser mode, or to the desktop client's URL scheme.
//
// Routes: GET /auth/discord[?client=desktop] → begin; /auth/discord/callback → callback.
// The dev provider (the default) lists the roster and lets one pick a member; the Discord
// provider plugs in behind the same interface and routes.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavrell {

class legion;

struct auth_request {
  std::string method; // "GET", "POST"
  std::string target; // path and query
  std::string body;   // a form body for POST
  std::string cookie; // the Cookie header, for providers that bind state to the browser
};

struct auth_response {
  unsigned status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

using respond_fn = std::function<void(auth_response)>;

enum class client_kind { browser, desktop };

class sign_in {
public:
  // browser_return: where a browser goes back to, with ?ticket=… appended (the page set).
  sign_in(legion& l, std::string browser_return, std::string desktop_return);
  void complete(const std::string& member, client_kind client, respond_fn respond);

private:
  legion& m_legion;
  std::string m_browser_return;
  std::string m_desktop_return;
};

class provider {
public:
  virtual ~provider() = default;
  virtual void begin(const auth_request& request, client_kind client, respond_fn respond) = 0;
  virtual void callback(const auth_request& request, respond_fn respond) = 0;
};

std::unique_ptr<provider> make_dev_provider(legion& l, sign_in& s);

// Helpers shared by the providers.
std::string query_param(std::string_view target, std::string_view name);
std::string form_param(std::string_view body, std::string_view name);
auth_response french_page(unsigned status, std::string_view title, std::string_view body_html);
client_kind client_of(std::string_view target);

} // namespace tavrell
