#pragma once
// The members' downloads at /telecharger: a French page offering the desktop program for the
// visitor's system first, and the files themselves under /telecharger/<name>.
//
// The folder is read once at start: only files named as our builds name them (the Windows
// installer and the Debian package) are kept, in memory with their size and SHA-256, so no
// request path ever reaches the file system and the page always describes the bytes served.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tavrell {

enum class system_kind { windows, linux, other };

struct download_file {
  std::string name; // as shipped; also the last segment of its address
  system_kind system = system_kind::other;
  std::string version;
  std::string content_type;
  std::string sha256_hex;
  std::string etag; // quoted, from the digest
  std::string body;
};

class download_set {
public:
  download_set() = default;
  // An empty folder name, or a folder that is not there, gives an empty set (the page then
  // says the files are missing). What is skipped, and why, goes to the log.
  explicit download_set(const std::filesystem::path& folder);

  const download_file* find(std::string_view name) const;
  const std::vector<download_file>& files() const { return m_files; }

private:
  std::vector<download_file> m_files; // Windows first, then Linux
};

// The visitor's system from their User-Agent: phones and everything else are "other".
system_kind system_of(std::string_view user_agent);

// The page, HTML. Its style is inline, allowed by its digest in the page's policy.
std::string download_page(const download_set& files, system_kind visitor);
// The Content-Security-Policy sent with the page: nothing but its own style, the page set's
// fonts and icon.
const std::string& download_page_policy();

// "5,2 Mo", "812 ko", "940 octets".
std::string french_size(std::uint64_t bytes);

} // namespace tavrell
