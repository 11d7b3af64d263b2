/*
 * Checks how pages are found by key, resolved from request paths, decompressed and served with
 * their type and policy, and how the scripts placed in windows are built. Served bytes are
 * compared with the fixture files on disk. The policy test computes the script hashes itself
 * through OpenSSL, so its expected text does not rest on the hashing under test. Hand-made bytes
 * and an empty table cover the failures.
 */
#include "core/page_set.hpp"
#include "core/placed_scripts.hpp"
#include "core/window_layout.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sstream>

namespace tavrell::test {
const page_set::table& fixture_pages();
}

namespace {

using namespace tavrell;

// Opened in binary mode so that no line ending is converted before the byte comparison. The path
// starts with a slash and is appended as it is; a file that cannot be opened gives an empty
// string.
std::string fixture(const std::string& path) {
  std::ifstream in(std::string(TAVRELL_FIXTURE_PAGES) + path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const page_set::table& pages() {
  return test::fixture_pages();
}

TEST(PageSet, EveryKeyIsFoundAndNothingElse) {
  // The count matters because the loop below would also pass on an empty table.
  ASSERT_EQ(pages().entries.size(), 9u);
  // Compares addresses, so find() has to return the table's own entry and not a copy.
  for (const auto& e : pages().entries)
    EXPECT_EQ(page_set::find(pages(), e.key), &e) << e.key;
  // Lookup is exact: no case folding, no added slash and no default page. Those fallbacks belong
  // to resolve().
  for (const char* missing : {"/", "", "/index", "/INDEX.HTML", "index.html", "/fonts/"})
    EXPECT_EQ(page_set::find(pages(), missing), nullptr) << missing;
}

// A query or fragment is dropped first. The path may then match as it stands, with ".html" added
// ("/about") or with "/index.html" added ("/docs"); whatever matches nothing gets the main page.
TEST(PageSet, RequestsResolveInTheStatedOrder) {
  struct row {
    const char* request;
    const char* key;
  } rows[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/classes/templar.png?v=2", "/classes/templar.png"},
      {"/classes/templar.png#top", "/classes/templar.png"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/index.html"}, // "docs/" + ".html" and "docs//index.html" are not keys
      {"/fonts/unknown.woff2", "/index.html"},
      {"/assets/missing.js?x=1", "/index.html"},
  };
  for (const auto& r : rows) {
    const auto* e = page_set::resolve(pages(), r.request);
    // Must stop the test here, because the next line follows the pointer.
    ASSERT_NE(e, nullptr) << r.request;
    EXPECT_EQ(e->key, r.key) << r.request;
  }
}

TEST(PageSet, ServesDecompressedBytesWithContentTypeAndPolicyForHtml) {
  struct row {
    const char* request;
    const char* file;
    const char* content_type;
  } rows[] = {
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/classes/templar.png?v=2", "/classes/templar.png", "image/png"},
      {"/fonts/cinzel-latin-700-normal.woff2", "/fonts/cinzel-latin-700-normal.woff2",
       "font/woff2"},
      {"/fonts/unknown.woff2", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.css", "/assets/app.css", "text/css"},
      {"/fonts/LICENSE-OFL.txt", "/fonts/LICENSE-OFL.txt", "text/plain"},
      {"/fonts/mystery.dat", "/fonts/mystery.dat", "application/octet-stream"},
  };
  for (const auto& r : rows) {
    const auto response = page_set::serve(pages(), r.request);
    EXPECT_EQ(response.status, 200) << r.request;
    EXPECT_EQ(response.content_type, r.content_type) << r.request;
    EXPECT_EQ(response.body, fixture(r.file)) << r.request;
    // Emptiness is tested first because headers[0] needs at least one element.
    const bool has_policy =
        !response.headers.empty() && response.headers[0].first == "Content-Security-Policy";
    EXPECT_EQ(has_policy, std::string(r.content_type) == "text/html") << r.request;
  }
}

// A .png name without the PNG signature is not believed and gets the generic type, while .html is
// accepted by name alone. In "/v1.2/a" the dot belongs to a directory, so there is no extension.
TEST(PageSet, ContentTypeComesFromTheSignatureBeforeTheExtension) {
  const std::uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0};
  const std::uint8_t woff2[] = {'w', 'O', 'F', '2', 0};
  const std::uint8_t text[] = {'h', 'i'};
  EXPECT_EQ(page_set::content_type_for("/a.txt", png), "image/png");
  EXPECT_EQ(page_set::content_type_for("/a.js", woff2), "font/woff2");
  EXPECT_EQ(page_set::content_type_for("/a.html", text), "text/html");
  EXPECT_EQ(page_set::content_type_for("/a.png", text), "application/octet-stream");
  EXPECT_EQ(page_set::content_type_for("/a", text), "application/octet-stream");
  EXPECT_EQ(page_set::content_type_for("/v1.2/a", text), "application/octet-stream");
}

// Builds a hash source as a Content-Security-Policy spells it: the Base64 form of the SHA-256
// digest, in single quotes.
std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // The 32-byte digest becomes 44 characters, and EVP_EncodeBlock adds a NUL, so 64 leaves room.
  std::string b64(64, '\0');
  // The returned length leaves out the NUL, so this cuts the buffer to the 44 characters; leftover
  // zeros would end up inside the policy.
  b64.resize(static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), digest, length)));
  return "'sha256-" + b64 + "'";
}

TEST(PageSet, PolicyListsDirectivesInOrderThenTheHashesOfThePlacedScripts) {
  std::string expected =
      "default-src 'self'; img-src 'self' data: https://cdn.discordapp.com; "
      "style-src 'self' 'unsafe-inline'; font-src 'self'; "
      "connect-src 'self' ipc: http://ipc.localhost ws: wss: http: https:; script-src 'self'";
  // Every window's scripts: one bridge per label (the main window's and one per overlay), the
  // link handler, the notifications.
  const auto scripts = placed_scripts::all();
  ASSERT_EQ(scripts.size(), 1 + layout::OVERLAY_SPECS.size() + 2);
  // Hashes are appended in the order of all(), because the whole text is compared at once.
  for (const auto& s : scripts)
    expected += " " + sha256_source(s);
  EXPECT_EQ(page_set::content_security_policy(pages()), expected);
  // script-src has no 'unsafe-inline', so a placed script whose hash is not listed would be
  // blocked. This checks the scripts of each window, not just the combined list.
  for (const char* label : {"main", "overlay-daily", "overlay-weekly", "overlay-once"})
    for (const auto& s : placed_scripts::for_window(label))
      EXPECT_NE(expected.find(sha256_source(s)), std::string::npos) << label;
}

TEST(PageSet, CorruptContentIsAnErrorNotGarbage) {
  // Not a valid Brotli stream, so decompress() has to return an error that names the format.
  const std::uint8_t junk[] = {1, 2, 3, 4, 5};
  const page_set::entry e{"/x.js", junk, sizeof junk, 10, "text/javascript"};
  const auto r = page_set::decompress(e);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error_text().find("brotli"), std::string::npos);
}

TEST(PageSet, AnEmptyTableAnswersNotFound) {
  // With no entries even the fallback to the main page finds nothing, which leaves 404.
  const page_set::table empty{};
  EXPECT_EQ(page_set::serve(empty, "/").status, 404);
}

TEST(PlacedScripts, BridgeCarriesTheLabelAsAStringLiteral) {
  EXPECT_NE(placed_scripts::bridge("overlay-daily").find("const label = \"overlay-daily\";"),
            std::string::npos);
  EXPECT_EQ(placed_scripts::json_string("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

} // namespace
