// Entity-name normalisation and the entity id derived from it.
#include <cstdint>
#include <cstring>

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "base/unicode.hpp"
#include "claims/claims.hpp"
#include "claims/claims_internal.hpp"

namespace qm::claims {

namespace {

bool is_ascii(std::string_view text) noexcept {
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        high |= w;
    }
    for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
    return (high & 0x8080808080808080ULL) == 0;
}

// The White_Space code points below U+0080: TAB, LF, VT, FF, CR and SPACE. The separators U+001C..U+001F are not.
constexpr bool is_ascii_white_space(unsigned char c) noexcept { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// ASCII text is its own NFC and lower-cases byte by byte, so one pass does what the general path does in three.
std::string normalize_ascii_entity_name(std::string_view name) {
    std::string out(name.size(), '\0');
    char* w = out.data();
    bool gap = false;  // white space seen since the last kept byte; only written once another byte follows
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_white_space(c)) {
            gap = w != out.data();
            continue;
        }
        if (gap) *w++ = ' ';
        gap = false;
        *w++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return out;
}

}  // namespace

std::string normalize_entity_name_general(std::string_view name) {
    // Order matters: lower-casing can produce combining marks (U+0130 -> i + U+0307) that NFC must see, and
    // per-character lower-casing keeps a final capital sigma as U+03C3 so that ids do not depend on word position.
    std::string collapsed = collapse_and_trim_white_space(name);
    std::string lowered = lower_char_by_char(collapsed);
    return nfc(lowered);
}

std::string normalize_entity_name(std::string_view name) {
    if (is_ascii(name)) return normalize_ascii_entity_name(name);
    return normalize_entity_name_general(name);
}

std::string deterministic_entity_id(std::string_view name) {
    Sha256Digest digest = sha256(normalize_entity_name(name));
    return hex_encode(digest.data(), 8);
}

}  // namespace qm::claims
