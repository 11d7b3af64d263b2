/*
 * Answers page requests from a table of Brotli-compressed entries. A request path is resolved to
 * an entry through a hash lookup, decompressed in full, and sent with a content security policy
 * when it is HTML. Unknown paths fall back to the entry page, so the 404 answer appears only when
 * the table lacks that page too.
 */
#include "core/page_set.hpp"

#include "core/window_layout.hpp"

#include <brotli/decode.h>

namespace tavrell::page_set {
namespace {

// The policy of every HTML page, before the host's own script-src.
constexpr std::string_view configured_policy =
    "default-src 'self'; "
    "img-src 'self' data: https://cdn.discordapp.com; "
    "style-src 'self' 'unsafe-inline'; "
    "font-src 'self'; "
    "connect-src 'self' ipc: http://ipc.localhost ws: wss: http: https:";

} // namespace

const entry* find(const table& t, std::string_view key) {
  if (t.slots.empty()) return nullptr;
  // The mask picks a slot correctly only if the slot count is a power of two: 8 slots give mask 7.
  // There is no probing, so the seed must give each key a slot of its own.
  const auto slot = key_hash(t.seed, key) & (t.slots.size() - 1);
  const auto index = t.slots[slot];
  if (index < 0) return nullptr;
  const entry& e = t.entries[static_cast<std::size_t>(index)];
  // An unknown key can hash to an occupied slot, hence the comparison.
  return e.key == key ? &e : nullptr;
}

const entry* resolve(const table& t, std::string_view request_path) {
  auto path = request_path.substr(0, request_path.find_first_of("?#"));
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const std::string p = path.empty() ? std::string(layout::entry_page) : std::string(path);
  // "/guide?x=1" tries "/guide", "/guide.html", then "/guide/index.html".
  for (const std::string& key : {"/" + p, "/" + p + ".html", "/" + p + "/index.html"})
    if (const entry* e = find(t, key)) return e;
  return find(t, "/" + std::string(layout::entry_page));
}

result<std::string> decompress(const entry& e) {
  std::string out(e.original_size, '\0');
  // Holds the buffer's capacity going in and the bytes written coming out; a shorter result than
  // recorded counts as corrupt.
  std::size_t decoded = out.size();
  const auto status = BrotliDecoderDecompress(e.size, e.data, &decoded,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != e.original_size)
    return fail("brotli : contenu corrompu pour " + std::string(e.key));
  return out;
}

std::string content_security_policy(const table& t) {
  std::string policy(configured_policy);
  policy += "; script-src 'self'";
  for (auto hash : t.script_hashes) {
    policy += ' ';
    policy += hash;
  }
  return policy;
}

platform::page_response serve(const table& t, std::string_view request_path) {
  platform::page_response response;
  const entry* e = resolve(t, request_path);
  if (e == nullptr) {
    response.status = 404;
    response.content_type = "text/plain";
    response.body = "introuvable";
    return response;
  }
  auto body = decompress(*e);
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain";
    response.body = body.error_text();
    return response;
  }
  response.content_type = std::string(e->content_type);
  response.body = std::move(body.value());
  // The match is exact: an entry typed with a charset suffix would go out without the policy.
  if (e->content_type == "text/html")
    response.headers.emplace_back("Content-Security-Policy", content_security_policy(t));
  return response;
}

} // namespace tavrell::page_set
