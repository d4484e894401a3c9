// Entity-name normalisation and the entity id derived from it.
#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "base/unicode.hpp"
#include "claims/claims.hpp"

namespace qm::claims {

std::string normalize_entity_name(std::string_view name) {
    // Order matters: lower-casing can produce combining marks (U+0130 -> i + U+0307) that NFC must see, and
    // per-character lower-casing keeps a final capital sigma as U+03C3 so that ids do not depend on word position.
    std::string collapsed = collapse_and_trim_white_space(name);
    std::string lowered = lower_char_by_char(collapsed);
    return nfc(lowered);
}

std::string deterministic_entity_id(std::string_view name) {
    Sha256Digest digest = sha256(normalize_entity_name(name));
    return hex_encode(digest.data(), 8);
}

}  // namespace qm::claims
