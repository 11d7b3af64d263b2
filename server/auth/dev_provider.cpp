// The dev provider: no identity check at all, a button per roster member. It is the default
// for local runs and tests; a legion's real server uses the Discord provider.
#include "auth/provider.hpp"
#include "base/html_escape.hpp"
#include "legion/legion.hpp"

namespace tavrell {
namespace {

// The demo's page carries the app's look: its faces and logo come from the page set this
// server also serves (missing files only fall back to system faces).
constexpr std::string_view k_dev_page_policy =
    "default-src 'none'; style-src 'unsafe-inline'; font-src 'self'; img-src 'self'; "
    "base-uri 'none'; frame-ancestors 'none'";

// Goes inline into the page's head, which the policy above allows through style-src
// 'unsafe-inline'. A font or image added here must come from this same server, since font-src and
// img-src name only 'self'. The page has no script, and default-src 'none' would block one, so
// everything on it has to work with plain forms.
constexpr std::string_view k_dev_page_style = R"css(
@font-face{font-family:Blackletter;font-weight:700;font-display:block;
src:url(/fonts/unifrakturcook-latin-700-normal.woff2) format("woff2")}
@font-face{font-family:"Barlow Condensed";font-weight:600;font-display:swap;
src:url(/fonts/barlow-condensed-latin-600-normal.woff2) format("woff2")}
@font-face{font-family:"Noto Sans";font-weight:400;font-display:swap;
src:url(/fonts/noto-sans-latin-400-normal.woff2) format("woff2")}
*{box-sizing:border-box}
html{color-scheme:dark}
body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;
padding:16px;font:400 14px/1.45 "Noto Sans",system-ui,sans-serif;color:#f1e9d8;
background:radial-gradient(ellipse at 50% 30%,rgba(212,175,97,.07),transparent 60%),#050505}
.card{width:460px;max-width:100%;padding:40px 36px 32px;text-align:center;background:#0e0d0b;
border:1px solid #231e16;border-left:3px solid #d4af61}
.caps{font-family:"Barlow Condensed","Arial Narrow",sans-serif;font-weight:600;
text-transform:uppercase;letter-spacing:.22em}
.legion{margin:0;font-size:12px;letter-spacing:.6em;color:#d4af61}
.logo{margin:4px 0 0;font:700 84px/1 Blackletter,serif;
background:linear-gradient(180deg,#fff4d2,#e6c47c 55%,#a87c30);-webkit-background-clip:text;
background-clip:text;color:transparent;filter:drop-shadow(0 4px 0 #3d2c0e)}
.demo{margin:10px 0 0;font-size:13px;letter-spacing:.4em;color:#d4af61}
.rule{height:1px;margin:22px 0;background:linear-gradient(90deg,transparent,#a87c30,transparent)}
.note{margin:0 0 18px;color:#c9bfad}
ul{list-style:none;margin:0;padding:0;text-align:left}
li{margin:6px 0}
button{width:100%;min-height:40px;padding:8px 14px;text-align:left;cursor:pointer;
font:600 16px/1.2 "Barlow Condensed","Arial Narrow",sans-serif;letter-spacing:.02em;
color:#f1e9d8;background:#15130f;border:1px solid #3b3222}
button:hover{border-color:#a87c30;background:#1f1a12}
button:focus-visible{outline:2px solid #d4af61;outline-offset:2px}
button.ghost{color:#8f8778}
.empty{color:#8f8778}
@media (max-width:420px){.card{padding:28px 20px}.logo{font-size:64px}}
)css";

// Wraps a body in the page's shell. body_html goes in as it is, so the caller must already have
// escaped whatever comes from the roster, as begin does.
auth_response dev_page(std::string_view body_html) {
  auth_response r;
  r.body = "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
           "<title>Connexion · Légion de démonstration · Tavrell</title>"
           "<link rel=\"icon\" href=\"/icon.png\"><style>" +
           std::string(k_dev_page_style) + "</style></head><body><main class=\"card\">" +
           std::string(body_html) + "</main></body></html>\n";
  // no-store, because the list shows the roster as it stands at this request: a cached copy could
  // still mark a member as not registered after they have signed up.
  r.headers = {{"Content-Security-Policy", std::string(k_dev_page_policy)},
               {"Cache-Control", "no-store"},
               {"Referrer-Policy", "no-referrer"}};
  return r;
}

// Keeps nothing between the two steps of a sign-in: begin writes the member and the client kind
// into each form, and callback reads them back from the post. It holds plain references, so the
// legion and the sign_in must outlive it.
class dev_provider final : public provider {
public:
  dev_provider(legion& l, sign_in& s) : m_legion(l), m_sign_in(s) {}

  void begin(const auth_request&, client_kind client, respond_fn respond) override {
    std::string body =
        "<p class=\"legion caps\">Légion</p><h1 class=\"logo\">Tavrell</h1>"
        "<p class=\"demo caps\">Légion de démonstration</p><div class=\"rule\"></div>"
        "<p class=\"note\">Aucun compte Discord ici : choisis le membre sous "
        "lequel te connecter.</p><ul>";
    // The client kind has to survive the trip through the browser, so it travels as a word in a
    // hidden field. callback compares with the same "desktop", so change both together: any other
    // value, or none, counts as a browser.
    const auto* client_value = client == client_kind::desktop ? "desktop" : "browser";
    // One form per member, so the button pressed decides which hidden id is posted.
    for (const auto& m : m_legion.roster()) {
      body += "<li><form method=\"post\" action=\"/auth/discord/callback\">"
              "<input type=\"hidden\" name=\"client\" value=\"";
      body += client_value;
      // The raw string opens with the quote that closes the client value begun above. An
      // unregistered member's button also gets the ghost class, which only greys its text: it can
      // still be pressed.
      body += R"("><input type="hidden" name="member" value=")" + html_escape(m.id) +
              R"("><button type="submit")" + (m.registered ? "" : R"( class="ghost")") + ">" +
              html_escape(m.name);
      // The two marks are independent: an officer named Ana who has not registered reads "Ana ·
      // Officier · Pas encore inscrit".
      if (m.officer) body += " · Officier";
      if (!m.registered) body += " · Pas encore inscrit";
      body += "</button></form></li>";
    }
    // With an empty roster the loop adds nothing, so this line explains the blank list; it has no
    // form, hence no way to sign in from here.
    if (m_legion.roster().empty()) {
      body += "<li class=\"empty\">La légion n'a encore aucun membre.</li>";
    }
    body += "</ul>";
    respond(dev_page(body));
  }

  void callback(const auth_request& request, respond_fn respond) override {
    // The choice travels in a form body, so a plain visit to this address (a GET) carries none and
    // is sent back to the list.
    if (request.method != "POST") {
      respond(french_page(405, "Connexion",
                          "<h1>Connexion</h1><p>Choisis un membre depuis "
                          "<a href=\"/auth/discord\">la liste</a>.</p>"));
      return;
    }
    const auto member = form_param(request.body, "member");
    const auto client = form_param(request.body, "client") == "desktop" ? client_kind::desktop
                                                                        : client_kind::browser;
    // respond is moved away here, so it must not be used afterwards: the answer to the browser now
    // comes through sign_in.
    m_sign_in.complete(member, client, std::move(respond));
  }

private:
  legion& m_legion;
  sign_in& m_sign_in;
};

} // namespace

// Has no settings to check and nothing to start, so unlike the Discord factory it returns the
// provider itself and not a result.
std::unique_ptr<provider> make_dev_provider(legion& l, sign_in& s) {
  return std::make_unique<dev_provider>(l, s);
}

} // namespace tavrell
