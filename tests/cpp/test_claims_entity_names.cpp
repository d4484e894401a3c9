// normalize_entity_name takes a one-pass shortcut for ASCII input; it must give byte for byte what the general
// path (collapse and trim White_Space, lower-case each character, NFC) gives, on every ASCII input, NUL and the
// separators U+001C..U+001F (not White_Space) included. Non-ASCII input must never take the shortcut.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "claims/claims.hpp"
#include "claims/claims_internal.hpp"

namespace {

using qm::claims::normalize_entity_name;
using qm::claims::normalize_entity_name_general;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Every ASCII text of length 0 to 3: 1 + 128 + 128^2 + 128^3 inputs, the characters of each being the base-128
// digits of its number.
TEST(EntityNameAscii, EveryTextOfUpToThreeCharactersMatchesTheGeneralPath) {
    std::size_t checked = 0;
    std::string s;
    for (std::size_t len = 0, count = 1; len <= 3; ++len, count *= 128) {
        for (std::size_t k = 0; k < count; ++k) {
            s.clear();
            for (std::size_t rest = k, i = 0; i < len; ++i, rest /= 128) s += static_cast<char>(rest % 128);
            ASSERT_EQ(normalize_entity_name(s), normalize_entity_name_general(s)) << ::testing::PrintToString(s);
            ++checked;
        }
    }
    EXPECT_EQ(checked, 1u + 128u + 128u * 128u + 128u * 128u * 128u);
}

// Seeded random texts up to 40 bytes, most bytes white space or capitals, so that runs at both ends and between
// words of every mix occur often; the rest are bytes next to those classes and bytes easy to get wrong.
TEST(EntityNameAscii, RandomTextsRichInWhiteSpaceAndCapitalsMatchTheGeneralPath) {
    static constexpr char kWhite[] = {'\t', '\n', '\v', '\f', '\r', ' '};
    static constexpr char kOther[] = {'\0', '\x08', '\x0e', '\x1c', '\x1d', '\x1e', '\x1f', '!', '@', '[',
                                      '`',  '{',    '\x7f', 'a',    'z',    '0',    '_',    '-'};
    std::mt19937_64 rng(20240517);
    const std::size_t count = kSanitized ? 100'000 : 1'000'000;
    std::string s;
    for (std::size_t n = 0; n < count; ++n) {
        s.clear();
        const std::size_t len = rng() % 41;
        for (std::size_t k = 0; k < len; ++k) {
            const std::uint64_t r = rng();
            const unsigned pick = r % 10;
            if (pick < 4) s += kWhite[(r >> 8) % sizeof kWhite];
            else if (pick < 8) s += static_cast<char>('A' + (r >> 8) % 26);
            else s += kOther[(r >> 8) % sizeof kOther];
        }
        ASSERT_EQ(normalize_entity_name(s), normalize_entity_name_general(s)) << ::testing::PrintToString(s);
    }
}

// One non-ASCII character at each place of texts long enough for several eight-byte words: had the ASCII test
// missed it, the shortcut would keep the capital, or the no-break space untrimmed or uncollapsed. A lone byte
// above 0x7F (ill-formed, which the general path writes as U+FFFD) must be seen too.
TEST(EntityNameAscii, ANonAsciiCharacterAnywhereTakesTheGeneralPath) {
    const std::string base = "Ab  CD\tef G";
    for (const std::string insert : {"\u00c9", "\u00a0", "\u2003", "\u0130", "\U0001F600", "\x80", "\xff"}) {
        for (std::size_t len = 0; len <= 26; ++len) {
            std::string text;
            while (text.size() < len) text += base[text.size() % base.size()];
            for (std::size_t at = 0; at <= len; ++at) {
                const std::string s = text.substr(0, at) + insert + text.substr(at);
                ASSERT_EQ(normalize_entity_name(s), normalize_entity_name_general(s)) << ::testing::PrintToString(s);
            }
        }
    }
}

}  // namespace
