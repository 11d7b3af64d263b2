#pragma once
// Tickets and session tokens: random texts that are only ever stored as SHA-256 hashes.
#include <string>
#include <string_view>

namespace tavrell {

// 256 random bits from OpenSSL's CSPRNG, base64url without padding (43 characters).
std::string random_token();
// Base64url without padding (RFC 4648 §5): tokens and signed values that travel in URLs.
std::string base64url(std::string_view bytes);
// Standard base64 with padding (HTTP Basic credentials, CSP hashes).
std::string base64(std::string_view bytes);
// The raw 32-byte SHA-256 digest.
std::string sha256(std::string_view text);

} // namespace tavrell
