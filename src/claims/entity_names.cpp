// Entity-name normalisation and the entity id derived from it.
#include <array>

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "base/unicode.hpp"
#include "claims/claims.hpp"
#include "claims/claims_internal.hpp"

namespace qm::claims {

namespace {

// What each ASCII byte becomes: its lower-case form, or kGap for the White_Space bytes TAB, LF, VT, FF, CR and
// SPACE. The separators U+001C..U+001F are not White_Space and stay as they are.
constexpr unsigned char kGap = 0x80;
constexpr std::array<unsigned char, 128> kAsciiFold = [] {
    std::array<unsigned char, 128> t{};
    for (unsigned c = 0; c < 128; ++c) t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    for (unsigned c : {0x09U, 0x0AU, 0x0BU, 0x0CU, 0x0DU, 0x20U}) t[c] = kGap;
    return t;
}();

// ASCII text is its own NFC and lower-cases byte by byte, so one pass does what the general path does in three:
// each word is copied lower-cased, and a run of white space becomes one space only when a word follows it.
std::string normalize_ascii_entity_name(std::string_view name) {
    std::string out(name.size(), '\0');
    char* w = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const auto* const end = p + name.size();
    while (p != end && kAsciiFold[*p] == kGap) ++p;
    while (p != end) {
        for (unsigned char f; p != end && (f = kAsciiFold[*p]) != kGap; ++p) *w++ = static_cast<char>(f);
        while (p != end && kAsciiFold[*p] == kGap) ++p;
        if (p != end) *w++ = ' ';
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
