#include "vault/fingerprint.hpp"

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "base/unicode.hpp"

namespace qm::vault {

std::string normalize_text(std::string_view text) {
    // The order is fixed: lower-casing after NFC (never normalised again), and whitespace last so that the
    // spaces the case mapping cannot introduce are not a concern.
    return collapse_and_trim_white_space(to_lower_full(nfc(text)));
}

std::string generate_content_fingerprint(std::string_view plaintext, KeyRef dedup_key) {
    const std::string normalised = normalize_text(plaintext);
    return hex_encode(hmac_sha256(Bytes(dedup_key), as_bytes(normalised)).span());
}

}  // namespace qm::vault
