/*
 * Loads the installers from one folder into memory and renders the HTML page that offers them. The
 * constructor filters the folder by file name, reads and hashes what it accepts, and leaves a list
 * ordered by system, then name, which find() and the page only read. For a page, system_of() turns
 * the User-Agent into a system and download_page() puts that system's files on top through
 * file_block(). Page and policy both take the style from style_source(), since the browser applies
 * it only while its hash matches the policy's.
 */
#include "net/downloads.hpp"

#include "base/crypto.hpp"
#include "base/html_escape.hpp"
#include "base/limits.hpp"
#include "base/log.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <openssl/evp.h>
#include <regex>

namespace tavrell {
namespace {

namespace fs = std::filesystem;

// The names our builds give the member's files: packaging/windows and packaging/debian.
const std::regex k_windows_name(R"(TavrellChecklist-Setup-([0-9][0-9A-Za-z.+~-]*)\.exe)");
// The version's class has no hyphen, so the package revision stays out:
// tavrell-checklist_1.4.0-2_amd64.deb gives 1.4.0. The Windows pattern allows hyphens and keeps
// 1.4.0-rc1 whole.
const std::regex k_linux_name(R"(tavrell-checklist_([0-9][0-9A-Za-z.+~]*)-[0-9]+_[a-z0-9]+\.deb)");

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Read as unsigned: where char is signed, a byte of 0x80 or more would shift to a negative
  // index. 0xAF gives "af".
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The program's own look (ui/views/theme.css): its colours, its faces from the page set's
// /fonts/ (system faces when the server serves no page set), the gold button of the sign-in
// card. One column that fits a phone.
constexpr std::string_view k_style =
    "@font-face{font-family:Blackletter;font-weight:700;font-display:block;"
    "src:url(/fonts/unifrakturcook-latin-700-normal.woff2) format('woff2')}"
    "@font-face{font-family:Cinzel;font-weight:700;font-display:swap;"
    "src:url(/fonts/cinzel-latin-700-normal.woff2) format('woff2')}"
    "@font-face{font-family:'Barlow Condensed';font-weight:600;font-display:swap;"
    "src:url(/fonts/barlow-condensed-latin-600-normal.woff2) format('woff2')}"
    "@font-face{font-family:'Barlow Condensed';font-weight:700;font-display:swap;"
    "src:url(/fonts/barlow-condensed-latin-700-normal.woff2) format('woff2')}"
    "@font-face{font-family:'Noto Sans';font-weight:400;font-display:swap;"
    "src:url(/fonts/noto-sans-latin-400-normal.woff2) format('woff2')}"
    ":root{color-scheme:dark}*{box-sizing:border-box}"
    "body{margin:0;min-height:100vh;color:#f1e9d8;font:15px/1.5 'Noto Sans',system-ui,sans-serif;"
    "background:radial-gradient(ellipse at 50% 0,rgba(212,175,97,.08),transparent 60%),#050505;"
    "-webkit-font-smoothing:antialiased}"
    "main{max-width:38rem;margin:0 auto;padding:32px 16px 48px}"
    "header{text-align:center}"
    ".caps{font-family:'Barlow Condensed','Arial Narrow',sans-serif;font-weight:600;"
    "text-transform:uppercase;color:#d4af61}"
    ".eyebrow{margin:0;font-size:12px;letter-spacing:.6em}"
    ".tagline{margin:8px 0 0;font-size:13px;letter-spacing:.4em}"
    ".logo{margin:4px 0 0;font:700 64px/1 Blackletter,serif;color:transparent;"
    "background:linear-gradient(180deg,#fff4d2,#e6c47c 55%,#a87c30);-webkit-background-clip:text;"
    "background-clip:text;filter:drop-shadow(0 3px 0 #3d2c0e)}"
    ".rule{height:1px;margin:22px 0;background:linear-gradient(90deg,transparent,#a87c30,"
    "transparent)}"
    ".file{margin:0 0 14px;padding:18px;background:#0e0d0b;border:1px solid #231e16;"
    "border-left:3px solid #3b3222}"
    ".file.first{border-left-color:#d4af61}"
    "h2{margin:0 0 12px;font:700 18px/1.3 Cinzel,Georgia,serif}"
    ".button{display:flex;align-items:center;justify-content:center;min-height:48px;"
    "padding:0 16px;font:700 16px 'Barlow Condensed','Arial Narrow',sans-serif;"
    "letter-spacing:.12em;text-transform:uppercase;text-decoration:none;color:#1a1206;"
    "background:linear-gradient(180deg,#e6c47c,#b88d3c);border:1px solid #f0d89c;"
    "box-shadow:0 2px 0 #5a4418}"
    ".other .button{color:#d4af61;background:#15130f;border-color:#3b3222;box-shadow:none}"
    "dl{display:grid;grid-template-columns:auto 1fr;gap:4px 12px;margin:14px 0 0;"
    "font-size:13px}"
    "dt{font:600 12px/1.6 'Barlow Condensed','Arial Narrow',sans-serif;letter-spacing:.16em;"
    "text-transform:uppercase;color:#8f8778}"
    "dd{margin:0;color:#c9bfad;min-width:0}"
    "code{font:12px/1.5 ui-monospace,monospace;overflow-wrap:anywhere}"
    ".missing{margin:0 0 14px;padding:10px 14px;color:#e07a6a;background:#1a0f0d;"
    "border-left:2px solid #e07a6a}"
    ".next{margin-top:26px}.next ol{margin:0;padding-left:1.3em}.next li{margin:0 0 8px}"
    ".note{font-size:13px;color:#8f8778}a{color:#d4af61}";

std::string style_source() {
  return std::string(k_style);
}

struct system_text {
  const char* title;
  const char* button;
};

system_text text_for(system_kind s) {
  // Two cases are enough for files: the constructor stores them as windows or linux, never as
  // other.
  if (s == system_kind::windows) return {"Pour Windows", "Télécharger pour Windows"};
  return {"Pour Linux (Debian, Ubuntu)", "Télécharger le paquet Debian"};
}

// `first` picks the class with the gold edge; "other" gets the muted button. The digest needs no
// escaping, since hex() yields only 0-9 and a-f.
std::string file_block(const download_file& f, bool first) {
  const auto text = text_for(f.system);
  std::string out = "<section class=\"file " + std::string(first ? "first" : "other") +
                    "\" data-name=\"" + html_escape(f.name) + "\" data-size=\"" +
                    std::to_string(f.body.size()) + "\" data-sha256=\"" + f.sha256_hex + "\">";
  out += "<h2>" + std::string(text.title) + "</h2>";
  // find() compares this last segment character by character, with no percent-decoding on the way;
  // the characters both name patterns allow can stand in a path as they are.
  out += R"(<a class="button" href="/telecharger/)" + html_escape(f.name) + R"(" download>)" +
         text.button + "</a>";
  out += "<dl><dt>Fichier</dt><dd><code>" + html_escape(f.name) + "</code></dd>";
  out += "<dt>Version</dt><dd>" + html_escape(f.version) + "</dd>";
  out += "<dt>Taille</dt><dd>" + french_size(f.body.size()) + "</dd>";
  out += "<dt>SHA-256</dt><dd><code>" + f.sha256_hex + "</code></dd></dl></section>";
  return out;
}

} // namespace

// Units are powers of 1024, rounded half up. 5,452,596 bytes give (54,525,960 + 524,288) /
// 1,048,576 = 52 tenths, "5,2 Mo"; 1,536 bytes give (1,536 + 512) / 1,024 = 2, "2 ko". A zero
// decimal is dropped: 50 tenths read "5 Mo".
std::string french_size(std::uint64_t bytes) {
  const auto decimal = [](std::uint64_t tenths) {
    return std::to_string(tenths / 10) + (tenths % 10 ? "," + std::to_string(tenths % 10) : "");
  };
  constexpr std::uint64_t kilo = 1024;
  constexpr std::uint64_t mega = kilo * kilo;
  if (bytes >= mega) return decimal((bytes * 10 + mega / 2) / mega) + " Mo";
  if (bytes >= kilo) return std::to_string((bytes + kilo / 2) / kilo) + " ko";
  return std::to_string(bytes) + " octets";
}

download_set::download_set(const fs::path& folder) {
  if (folder.empty()) return;
  // Errors from these calls land in ec instead of throwing, so a folder that cannot be examined
  // counts as absent.
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    log::info("téléchargements : pas de dossier " + folder.string() +
              ", la page /telecharger dira que les fichiers manquent");
    return;
  }
  std::vector<fs::path> names;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // Links are skipped like everything else that is not a plain file of ours.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    names.push_back(entry.path());
  }
  // Directory order is unspecified; sorting makes the files kept under the cap, and their order on
  // the page, the same at each start.
  std::sort(names.begin(), names.end());
  for (const auto& path : names) {
    const auto name = path.filename().string();
    // m holds iterators into name, so name must stay alive until the version is copied out below.
    std::smatch m;
    download_file f;
    if (std::regex_match(name, m, k_windows_name)) {
      f.system = system_kind::windows;
      f.content_type = "application/vnd.microsoft.portable-executable";
    } else if (std::regex_match(name, m, k_linux_name)) {
      f.system = system_kind::linux;
      f.content_type = "application/vnd.debian.binary-package";
    } else {
      log::info("téléchargements : " + name +
                " ignoré (ni l'installateur Windows ni le paquet "
                "Debian du carnet)");
      continue;
    }
    // Tested after the name, so foreign files use up no place, and before the read, so a surplus
    // file is not loaded.
    if (m_files.size() == k_max_downloads) {
      log::warn("téléchargements : plus de " + std::to_string(k_max_downloads) + " fichiers, " +
                name + " ignoré");
      continue;
    }
    f.version = m[1].str();
    // Checked before reading, to keep an oversized file out of memory; exactly
    // k_max_download_bytes is still accepted.
    const auto size = fs::file_size(path, ec);
    if (ec || size > k_max_download_bytes) {
      log::warn("téléchargements : " + name + " illisible ou trop gros, ignoré");
      continue;
    }
    std::ifstream in(path, std::ios::binary);
    f.body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves the stream failed without end of file; it is skipped
    // here rather than offered with an empty body.
    if (!in.good() && !in.eof()) {
      log::warn("téléchargements : " + name + " illisible, ignoré");
      continue;
    }
    f.name = name;
    // Hashed from the bytes in memory, so digest, ETag and body still agree if the file on disk is
    // replaced later.
    f.sha256_hex = hex(sha256(f.body));
    // The quotes belong to an ETag's syntax, and serve_download() searches If-None-Match for this
    // quoted form.
    f.etag = "\"" + f.sha256_hex + "\"";
    m_files.push_back(std::move(f));
  }
  // Stable, so names stay sorted within each system; the enumerators' order puts windows (0)
  // before linux (1).
  std::stable_sort(m_files.begin(), m_files.end(), [](const auto& a, const auto& b) {
    return static_cast<int>(a.system) < static_cast<int>(b.system);
  });
  for (const auto& f : m_files) {
    log::info("téléchargements : " + f.name + " (" + french_size(f.body.size()) + ")");
  }
}

// Exact, case-sensitive match; null for an unknown or empty name. The pointer leads into m_files
// and holds until the set is destroyed or assigned to.
const download_file* download_set::find(std::string_view name) const {
  for (const auto& f : m_files) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// The first matching test wins, so their order decides: "X11; Linux x86_64" gives linux, "Linux;
// Android 14" gives other, and an empty header falls through to other.
system_kind system_of(std::string_view ua) {
  const auto has = [ua](std::string_view word) { return ua.find(word) != std::string_view::npos; };
  // Phones first: Android says "Linux", and some tablets say "Windows".
  if (has("Android") || has("iPhone") || has("iPad") || has("Mobile")) return system_kind::other;
  if (has("Windows")) return system_kind::windows;
  if (has("Linux") || has("X11")) return system_kind::linux;
  return system_kind::other;
}

const std::string& download_page_policy() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The policy takes the hash as base64 of the raw digest, not as the hex form shown for
  // files.
  static const std::string policy = "default-src 'none'; style-src 'sha256-" +
                                    base64(sha256(style_source())) +
                                    "'; font-src 'self'; img-src 'self'; base-uri 'none'; "
                                    "form-action 'none'; frame-ancestors 'none'";
  return policy;
}

std::string download_page(const download_set& set, system_kind visitor) {
  std::string body;
  const auto& files = set.files();
  const auto offered = [&](system_kind s) {
    return std::any_of(files.begin(), files.end(), [s](const auto& f) { return f.system == s; });
  };
  if (files.empty()) {
    body += "<p class=\"missing\">Les fichiers d'installation ne sont pas disponibles sur ce "
            "serveur pour l'instant. Préviens un officier de la légion ; en attendant, le carnet "
            "s'utilise dans le navigateur.</p>";
  } else {
    if (visitor == system_kind::other) {
      body += "<p class=\"note\">Le carnet s'installe sur un ordinateur Windows ou Linux : "
              "ouvre cette page depuis ton PC. Sur ce téléphone, le carnet s'utilise dans le "
              "navigateur.</p>";
    } else if (!offered(visitor)) {
      body += std::string("<p class=\"missing\">Pas de fichier pour ") +
              (visitor == system_kind::windows ? "Windows" : "Linux") +
              " sur ce serveur pour l'instant : préviens un officier de la légion.</p>";
    }
    // The visitor's own system first, then the rest in their usual order.
    bool first = true;
    // With one file per system and a Linux visitor, the first pass emits the Debian card as
    // "first" and the second the Windows card as "other". For a visitor of kind other, no file
    // matches the first pass and no card is highlighted.
    for (const auto pass : {true, false}) {
      for (const auto& f : files) {
        if ((f.system == visitor) != pass) continue;
        body += file_block(f, first && visitor != system_kind::other);
        first = false;
      }
    }
  }
  // Added even when no file is offered, as the browser link at its end still applies.
  body += "<section class=\"next\"><h2>Ensuite</h2><ol>"
          "<li><strong>Installe</strong> : sous Windows, ouvre le fichier téléchargé et suis "
          "l'installation ; sous Linux, <code>sudo apt install ./"
          "tavrell-checklist_…deb</code>.</li>"
          "<li><strong>Connecte-toi avec Discord</strong> : ouvre le carnet et clique « Se "
          "connecter avec Discord ».</li>"
          "<li><strong>Épingle une section</strong> : son bouton « Épingler au-dessus du jeu » "
          "la garde à l'écran pendant que tu joues.</li></ol></section>"
          "<p class=\"note\"><a href=\"/\">Ouvrir le carnet dans le navigateur</a></p>";

  // Nothing may come between the style tags and style_source(), not even a newline: the browser
  // hashes the element's whole text and would refuse the style.
  return "<!doctype html>\n<html lang=\"fr\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>Installer le carnet — Tavrell</title><link rel=\"icon\" href=\"/icon.png\">"
         "<style>" +
         style_source() +
         "</style></head><body><main><header><p class=\"eyebrow caps\">Légion</p>"
         "<h1 class=\"logo\">Tavrell</h1><p class=\"tagline caps\">Installer le carnet</p>"
         "</header><div class=\"rule\"></div>" +
         body + "</main></body></html>\n";
}

} // namespace tavrell
