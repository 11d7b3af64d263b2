/*
 * Turns a proven member into a redirect that carries a ticket, and holds the request parsing and
 * page building that go with it. complete asks the legion for a ticket and answers from the
 * callback: a 403 page when there is none, otherwise a 303 to the browser or desktop return
 * address with the ticket added. query_param and form_param share one parser, and client_of reads
 * the client kind from the request target.
 */
#include "auth/provider.hpp"

#include "base/html_escape.hpp"
#include "base/percent_decode.hpp"
#include "legion/legion.hpp"

namespace tavrell {
namespace {

// The pages of the sign-in flow carry no script and load nothing.
constexpr std::string_view k_auth_page_policy =
    "default-src 'none'; style-src 'unsafe-inline'; base-uri 'none'; frame-ancestors 'none'";

// Returns the decoded value of the first pair whose name matches, or an empty text, so a missing
// parameter and an empty one look the same to the caller. Names are compared as sent, without
// decoding.
std::string url_param(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto end = query.find('&');
    auto pair = query.substr(0, end);
    const auto eq = pair.find('=');
    auto key = pair.substr(0, eq);
    if (key == name) {
      std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      // Plus signs become spaces before the escapes are decoded: "a%2Bb+c" gives "a+b c". In the
      // other order the decoded plus would turn into a space too.
      for (auto& c : value) {
        if (c == '+') c = ' ';
      }
      return percent_decode(value);
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return {};
}

} // namespace

std::string query_param(std::string_view target, std::string_view name) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  auto query = target.substr(q + 1);
  return url_param(query.substr(0, query.find('#')), name);
}

std::string form_param(std::string_view body, std::string_view name) {
  return url_param(body, name);
}

client_kind client_of(std::string_view target) {
  return query_param(target, "client") == "desktop" ? client_kind::desktop : client_kind::browser;
}

// The title is escaped here, but body_html goes in as it is: callers must escape the text they put
// into it.
auth_response french_page(unsigned status, std::string_view title, std::string_view body_html) {
  auth_response r;
  r.status = status;
  r.body = "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>" +
           html_escape(title) +
           "</title><style>"
           "body{font-family:system-ui,sans-serif;background:#17140f;color:#e8dfcc;"
           "max-width:40rem;margin:2rem auto;padding:0 1rem}"
           "h1{font-weight:600;font-size:1.4rem}"
           "ul{list-style:none;padding:0}li{margin:.3rem 0}"
           "button{width:100%;text-align:left;padding:.5rem .8rem;font:inherit;cursor:pointer;"
           "background:#2a241b;color:inherit;border:1px solid #4a4030;border-radius:4px}"
           "button:hover{border-color:#c2ab5e}.note{color:#a89f8c;font-size:.9rem}"
           ".ghost{opacity:.6}</style></head><body>" +
           std::string(body_html) + "</body></html>\n";
  r.headers = {{"Content-Security-Policy", std::string(k_auth_page_policy)},
               {"Cache-Control", "no-store"},
               {"Referrer-Policy", "no-referrer"}};
  return r;
}

sign_in::sign_in(legion& l, std::string browser_return, std::string desktop_return)
    : m_legion(l), m_browser_return(std::move(browser_return)),
      m_desktop_return(std::move(desktop_return)) {}

void sign_in::complete(const std::string& member, client_kind client, respond_fn respond) {
  // The callback uses this, so the sign_in must still exist when the ticket arrives.
  m_legion.issue_ticket(
      member, [this, client, respond = std::move(respond)](std::optional<std::string> ticket) {
        if (!ticket) {
          respond(french_page(403, "Connexion refusée",
                              "<h1>Connexion refusée</h1><p>Ce membre ne fait pas partie de la "
                              "légion.</p>"));
          return;
        }
        // A return address that already has a query gets "&": "page?a=1" becomes
        // "page?a=1&ticket=…".
        const auto& base = client == client_kind::desktop ? m_desktop_return : m_browser_return;
        // Tickets are base64url: nothing in them needs escaping in a query.
        const auto location =
            base + (base.find('?') == std::string::npos ? "?" : "&") + "ticket=" + *ticket;
        // The body links to the same target, for a client that does not follow the redirect. The
        // link is escaped for its attribute; the Location header takes the plain text.
        auto page = french_page(303, "Connexion",
                                "<h1>Connexion réussie</h1><p><a href=\"" + html_escape(location) +
                                    "\">Continuer</a></p>");
        page.headers.emplace_back("Location", location);
        respond(std::move(page));
      });
}

} // namespace tavrell
