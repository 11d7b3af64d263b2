#pragma once
// The built page set, read into memory at start-up and served to browsers with the same
// resolution as the desktop host: the file, else path + ".html", else path + "/index.html",
// else the entry page. Only files found under the page-set folder at start-up can ever be
// served, so no request path reaches the file system.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace tavrell {

// The policy sent with every HTML page: the pages load only their own files, show images
// from themselves, data URLs and the avatar CDN, and may connect to any Legion server.
inline constexpr std::string_view k_content_security_policy =
    "default-src 'self'; img-src 'self' data: https://cdn.discordapp.com; "
    "style-src 'self' 'unsafe-inline'; font-src 'self'; "
    "connect-src 'self' ws: wss: http: https:; script-src 'self'";

struct page_file {
  std::string body;
  std::string content_type;
  bool html = false;
  bool immutable = false; // content-hashed build output under /assets/
};

class page_set {
public:
  page_set() = default;
  explicit page_set(const std::filesystem::path& root); // throws if root is no folder

  // The file for a request target (query and fragment ignored), or nullptr when the set
  // has no entry page either.
  const page_file* resolve(std::string_view target) const;
  std::size_t size() const { return m_files.size(); }

private:
  std::map<std::string, page_file, std::less<>> m_files; // keyed by "/path"
};

std::string content_type_for(std::string_view path, std::string_view body);

} // namespace tavrell
