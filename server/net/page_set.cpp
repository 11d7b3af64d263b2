/*
 * Reads a folder's regular files into a map once, then answers lookups from that map alone. The
 * constructor settles each file's content type and caching flags, so resolve only turns a request
 * target into a key of the form "/path" and tries a few candidates. No method changes the map
 * after construction, so the pointers resolve returns last as long as the set.
 */
#include "net/page_set.hpp"

#include "base/percent_decode.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavrell {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

} // namespace

std::string content_type_for(std::string_view path, std::string_view body) {
  // A recognisable signature wins over the name.
  if (body.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (body.substr(0, 4) == "wOF2") return "font/woff2";
  if (ends_with(path, ".html")) return "text/html; charset=utf-8";
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript; charset=utf-8";
  if (ends_with(path, ".css")) return "text/css; charset=utf-8";
  if (ends_with(path, ".txt")) return "text/plain; charset=utf-8";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".json")) return "application/json";
  return "application/octet-stream";
}

page_set::page_set(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  if (!fs::is_directory(root)) throw std::runtime_error("pages : pas de dossier " + root.string());
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Symbolic links are skipped: nothing outside the folder is served.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    // generic_string gives forward slashes on each platform, so keys match URL paths:
    // assets/app.js under root gets the key "/assets/app.js" and is marked immutable.
    const auto relative = entry.path().lexically_relative(root).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    page_file file;
    file.body = bytes.str();
    const auto key = "/" + relative;
    file.content_type = content_type_for(key, file.body);
    file.html = file.content_type.starts_with("text/html");
    file.immutable = key.starts_with("/assets/");
    m_files.emplace(key, std::move(file));
  }
}

const page_file* page_set::resolve(std::string_view target) const {
  auto path = target.substr(0, target.find_first_of("?#"));
  auto decoded = percent_decode(path);
  // Keys have a single leading slash, added back below, so "//guide" and "/guide" find the same
  // file.
  while (!decoded.empty() && decoded.front() == '/')
    decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  const auto find = [this](const std::string& key) -> const page_file* {
    const auto it = m_files.find(key);
    return it == m_files.end() ? nullptr : &it->second;
  };
  // For "/guide?x=1" this tries "/guide", "/guide.html", "/guide/index.html", then "/index.html",
  // so an unknown path gets the entry page rather than nothing.
  for (const auto& key : {"/" + decoded, "/" + decoded + ".html", "/" + decoded + "/index.html",
                          std::string("/index.html")}) {
    if (const auto* f = find(key)) return f;
  }
  return nullptr;
}

} // namespace tavrell
