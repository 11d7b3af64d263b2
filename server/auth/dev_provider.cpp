// The dev provider: no identity check at all, a button per roster member. It is the default
// for local runs and tests; a legion's real server uses the Discord provider.
#include "../legion.hpp"
#include "provider.hpp"

namespace tavrell {
namespace {

class dev_provider final : public provider {
public:
  dev_provider(legion& l, sign_in& s) : m_legion(l), m_sign_in(s) {}

  void begin(const auth_request&, client_kind client, respond_fn respond) override {
    std::string body = "<h1>Connexion à la légion</h1>"
                       "<p class=\"note\">Serveur de développement : choisis le membre sous "
                       "lequel te connecter.</p><ul>";
    const auto* client_value = client == client_kind::desktop ? "desktop" : "browser";
    for (const auto& m : m_legion.roster()) {
      body += "<li><form method=\"post\" action=\"/auth/discord/callback\">"
              "<input type=\"hidden\" name=\"client\" value=\"";
      body += client_value;
      body += "\"><input type=\"hidden\" name=\"member\" value=\"" + html_escape(m.id) +
              "\"><button type=\"submit\"" + (m.registered ? "" : " class=\"ghost\"") + ">" +
              html_escape(m.name);
      if (m.officer) body += " · Officier";
      if (!m.registered) body += " · Pas encore inscrit";
      body += "</button></form></li>";
    }
    if (m_legion.roster().empty()) body += "<li>La légion n'a encore aucun membre.</li>";
    body += "</ul>";
    respond(french_page(200, "Connexion · Tavrell", body));
  }

  void callback(const auth_request& request, respond_fn respond) override {
    if (request.method != "POST") {
      respond(french_page(405, "Connexion",
                          "<h1>Connexion</h1><p>Choisis un membre depuis "
                          "<a href=\"/auth/discord\">la liste</a>.</p>"));
      return;
    }
    const auto member = form_param(request.body, "member");
    const auto client = form_param(request.body, "client") == "desktop" ? client_kind::desktop
                                                                        : client_kind::browser;
    m_sign_in.complete(member, client, std::move(respond));
  }

private:
  legion& m_legion;
  sign_in& m_sign_in;
};

} // namespace

std::unique_ptr<provider> make_dev_provider(legion& l, sign_in& s) {
  return std::make_unique<dev_provider>(l, s);
}

} // namespace tavrell
