// Content fingerprints: a keyed hash of a normalised text, so that the service can spot a fact stored twice
// without seeing its text.
#pragma once

#include <string>
#include <string_view>

#include "vault/keys.hpp"

namespace qm::vault {

// NFC, then full lower-casing (Final_Sigma, no language rules), then every White_Space run to one U+0020, then
// trim. Never fails.
std::string normalize_text(std::string_view text);

// HMAC-SHA256(dedup_key, UTF-8 of normalize_text(plaintext)) as 64 lower-case hex digits. Never fails.
std::string generate_content_fingerprint(std::string_view plaintext, KeyRef dedup_key);

}  // namespace qm::vault
