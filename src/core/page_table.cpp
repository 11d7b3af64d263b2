/*
 * Picks a MIME type for a file of the page set by testing its first bytes against known signatures
 * and, when none matches, comparing the key's extension with regard to case. Content wins over the
 * name, so PNG data under a .txt key is still image/png.
 */
#include "core/page_table.hpp"

#include <algorithm>
#include <array>

namespace tavrell::page_set {
namespace {

bool starts_with(std::span<const std::uint8_t> content, std::string_view magic,
                 std::size_t offset = 0) {
  if (content.size() < offset + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), content.begin() + static_cast<long>(offset),
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The dot is searched for after the last slash, so "/v1.2/readme" has no extension and "/a.min.js"
// gives "js".
std::string_view extension(std::string_view key) {
  const auto slash = key.rfind('/');
  const auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

} // namespace

std::string_view content_type_for(std::string_view key, std::span<const std::uint8_t> content) {
  using namespace std::string_view_literals;
  if (starts_with(content, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with(content, "wOF2"sv)) return "font/woff2";
  if (starts_with(content, "wOFF"sv)) return "font/woff";
  if (starts_with(content, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts_with(content, "GIF87a"sv) || starts_with(content, "GIF89a"sv)) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold its length, so the form name is at offset 8.
  if (starts_with(content, "RIFF"sv) && starts_with(content, "WEBP"sv, 8)) return "image/webp";

  const auto ext = extension(key);
  if (ext == "html") return "text/html";
  if (ext == "js") return "text/javascript";
  if (ext == "css") return "text/css";
  if (ext == "txt") return "text/plain";
  return "application/octet-stream";
}

} // namespace tavrell::page_set
