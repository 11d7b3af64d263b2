#pragma once
// The embedded page set's table, as the build tool tools/pageset generates it, and the parts
// of serving that the tool computes at build time (shared by the tool and the host).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrell::page_set {

struct entry {
  std::string_view key;          // "/index.html", "/fonts/…"
  const std::uint8_t* data;      // Brotli-compressed content
  std::size_t size;              // compressed length
  std::size_t original_size;     // decompressed length
  std::string_view content_type; // chosen from the content's signature, then the extension
};

// A perfect hash over the keys: slot = hash(seed, key) & (slots.size() - 1) holds the entry's
// index or -1, so a look-up costs one hash and one comparison.
struct table {
  std::span<const entry> entries;
  std::span<const std::int16_t> slots;
  std::uint64_t seed = 0;
  // The 'sha256-…' sources of the scripts the host places into every page.
  std::span<const std::string_view> script_hashes;
};

constexpr std::uint64_t key_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ull ^ (seed * 0x9e3779b97f4a7c15ull);
  for (char c : key) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

// image/png and font/woff2 (and a few other images and fonts) by signature, else by the
// extension of the key: .html, .js, .css, .txt; anything else application/octet-stream.
std::string_view content_type_for(std::string_view key, std::span<const std::uint8_t> content);

} // namespace tavrell::page_set
