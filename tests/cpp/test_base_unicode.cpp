// Unicode operations. Expected values agree with Python 3.12's str.lower() and unicodedata (Unicode 15.0, the
// same version as ICU 72), which implement the same default case mapping and normalisation independently.
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/unicode.hpp"

namespace {

TEST(Lower, FullMappingWithFinalSigma) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Hello WORLD 123", "hello world 123"},
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},  // ΟΔΟΣ -> οδος (final ς)
        {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},                                  // ΣΑ -> σα
        {"\xce\xa3", "\xcf\x83"},                                                  // Σ alone: no cased letter before
        {"A\xce\xa3.", "a\xcf\x82."},                                              // punctuation after: still final
        {"A'\xce\xa3", "a'\xcf\x82"},                  // the apostrophe is case-ignorable
        {"A\xce\xa3" "b", "a\xcf\x83" "b"},            // a cased letter follows: not final
        {"\xce\x91\xce\xa3\xcc\x81 \xce\x92", "\xce\xb1\xcf\x82\xcc\x81 \xce\xb2"},  // combining mark skipped
        {"\xc4\xb0", "i\xcc\x87"},                     // İ -> i + U+0307 (root locale, not Turkish)
        {"I", "i"},                                    // and no dotless ı either
        {"\xe1\xba\x9e", "\xc3\x9f"},                  // ẞ -> ß
        {"\xc7\x85", "\xc7\x86"},                      // titlecase ǅ -> ǆ
        {"\xef\xbc\xa1\xef\xbc\xa2\xef\xbc\xa3", "\xef\xbd\x81\xef\xbd\x82\xef\xbd\x83"},  // full-width stay wide
        {"\xef\xac\x81", "\xef\xac\x81"},              // ligature ﬁ is not decomposed
        {"A\xff" "B", "a\xef\xbf\xbd" "b"},            // ill-formed input: U+FFFD, never a failure
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(qm::to_lower_full(in), want) << in;
}

TEST(Lower, CharByCharHasNoContext) {
    const std::pair<std::string, std::string> cases[] = {
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x83"},  // ΟΔΟΣ -> οδοσ
        {"A\xce\xa3.", "a\xcf\x83."},
        {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},  // the one-to-many mapping still applies
        {"Alice  SMITH", "alice  smith"},
        {"\xe1\xba\x9e\xc7\x85", "\xc3\x9f\xc7\x86"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(qm::lower_char_by_char(in), want) << in;
    std::string out = "x";
    qm::append_lower_char(0x130, out);
    qm::append_lower_char(U'Q', out);
    EXPECT_EQ(out, "xi\xcc\x87q");
}

TEST(Normalization, NfcAndNfkd) {
    // e + combining acute, the Ångström sign, A + ring, long s with dot above + dot below.
    EXPECT_EQ(qm::nfc("e\xcc\x81\xe2\x84\xab" "A\xcc\x8a\xe1\xba\x9b\xcc\xa3"),
              "\xc3\xa9\xc3\x85\xc3\x85\xe1\xba\x9b\xcc\xa3");
    EXPECT_EQ(qm::nfc("\xef\xac\x81"), "\xef\xac\x81");  // NFC keeps compatibility characters
    EXPECT_TRUE(qm::is_nfc("caf\xc3\xa9"));
    EXPECT_FALSE(qm::is_nfc("cafe\xcc\x81"));
    // ﬁ ① é ² -> f i 1 e U+0301 2
    EXPECT_EQ(qm::nfkd("\xef\xac\x81\xe2\x91\xa0\xc3\xa9\xc2\xb2"), "fi1e\xcc\x81" "2");
    EXPECT_EQ(qm::nfc(""), "");
    EXPECT_EQ(qm::nfkd("plain"), "plain");
}

TEST(Properties, WhiteSpaceIsExactlyTheUnicodeProperty) {
    int count = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        const bool ours = qm::is_white_space(static_cast<char32_t>(c));
        ASSERT_EQ(ours, u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) != 0) << std::hex << c;
        count += ours;
    }
    EXPECT_EQ(count, 25);
    for (char32_t c : {U'\x1c', U'\x1f', U'\u180e', U'\u200b', U'\ufeff'}) EXPECT_FALSE(qm::is_white_space(c));
}

TEST(Properties, AlphabeticAndNumeric) {
    struct Case {
        char32_t cp;
        bool alpha, numeric;
    };
    const Case cases[] = {
        {U'a', true, false},      {U'Z', true, false},      {U'\u00e9', true, false},  // é
        {U'\u4e2d', true, false},                                                       // 中
        {U'\u0345', true, false},  // combining ypogegrammeni: a mark, yet Alphabetic
        {U'\u0301', false, false}, {U'\u0307', false, false},                          // other combining marks
        {U'5', false, true},      {U'\u0663', false, true},  // Arabic-Indic three (Nd)
        {U'\u00bd', false, true},  // ½ (No)
        {U'\u00b2', false, true},  // ² (No)
        {U'\u216b', true, true},   // Roman numeral twelve: Nl and Alphabetic
        {U'_', false, false},     {U'\'', false, false},    {U'-', false, false},      {U' ', false, false},
        {U'\u200b', false, false}, {U'\u200d', false, false},
        {U'\U0001F600', false, false},  // emoji
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qm::is_alphabetic(c.cp), c.alpha) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(qm::is_numeric(c.cp), c.numeric) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_EQ(qm::is_alphanumeric(c.cp), c.alpha || c.numeric);
    }
}

TEST(CodePoints, DecodeEncodeAndIterate) {
    const std::string s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
    const std::vector<char32_t> cps = {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'};
    EXPECT_EQ(qm::utf8_decode(s), cps);
    EXPECT_EQ(qm::utf8_encode(cps), s);
    EXPECT_EQ(qm::utf8_count(s), 4u);
    std::vector<char32_t> seen;
    std::vector<std::size_t> offsets;
    const qm::CodePoints range(s);
    for (auto it = range.begin(); it != range.end(); ++it) {
        seen.push_back(*it);
        offsets.push_back(it.offset());
    }
    EXPECT_EQ(seen, cps);
    EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 3, 6}));
    // Out-of-range values are written as U+FFFD.
    std::string out;
    qm::utf8_append(0xD800, out);
    qm::utf8_append(0x110000, out);
    EXPECT_EQ(out, "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(CodePoints, IllFormedInputGivesOneReplacementPerMaximalSubpart) {
    // E2 82 is a cut-off "€": one U+FFFD, and the following 'x' survives. C0 and F5 can never start a
    // character; ED A0 is the start of a surrogate, refused at its second byte.
    const std::string s = "\xe2\x82x\xc0\xaf\xf5\xed\xa0\x80y\xf0\x9f\x98";
    const std::vector<char32_t> want = {0xFFFD, U'x', 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, U'y', 0xFFFD};
    EXPECT_EQ(qm::utf8_decode(s), want);
}

TEST(WhiteSpace, TrimSplitCollapse) {
    // Two spaces, Hello, comma, U+00A0, U+2003, World, space, line feed.
    const std::string s = "  Hello,\xc2\xa0\xe2\x80\x83World \n";
    EXPECT_EQ(qm::trim_white_space(s), "Hello,\xc2\xa0\xe2\x80\x83World");
    EXPECT_EQ(qm::trim_white_space_start(s), "Hello,\xc2\xa0\xe2\x80\x83World \n");
    EXPECT_EQ(qm::trim_white_space_end(s), "  Hello,\xc2\xa0\xe2\x80\x83World");
    EXPECT_EQ(qm::collapse_white_space(s), " Hello, World ");
    EXPECT_EQ(qm::collapse_and_trim_white_space(s), "Hello, World");
    EXPECT_EQ(qm::split_white_space(s), (std::vector<std::string_view>{"Hello,", "World"}));

    // Characters that look like spaces but are not White_Space stay.
    const std::string zw = "\xe2\x80\x8b" "a\xe2\x80\x8b" "b\x1c";
    EXPECT_EQ(qm::trim_white_space(zw), zw);
    EXPECT_EQ(qm::split_white_space(zw).size(), 1u);

    for (std::string_view blank : {std::string_view(""), std::string_view(" \t\r\n\xe3\x80\x80\xc2\x85")}) {
        EXPECT_EQ(qm::trim_white_space(blank), "");
        EXPECT_TRUE(qm::split_white_space(blank).empty());
        EXPECT_EQ(qm::collapse_and_trim_white_space(blank), "");
    }
    // A trailing multi-byte non-space character is not mistaken for space by the backward scan.
    EXPECT_EQ(qm::trim_white_space_end("x\xe3\x80\x81 "), "x\xe3\x80\x81");
}

// ---- texts longer than one ICU call takes ----
// The transforms cut such texts into pieces. The cuts are checked against ICU itself: with the piece limit set low,
// every cut result must equal one call over the whole text.

struct Transform {
    const char* name;
    std::string (*apply)(std::string_view, std::size_t);
};

std::string is_nfc_both(std::string_view text, std::size_t max_piece) {
    // The text itself and its NFC form, so that both answers are exercised.
    return std::string{qm::detail::is_nfc(text, max_piece) ? '1' : '0'} +
           (qm::detail::is_nfc(qm::nfc(text), max_piece) ? '1' : '0');
}

const Transform kNormalizations[] = {
    {"nfc", qm::detail::nfc},
    {"nfkd", qm::detail::nfkd},
    {"is_nfc", is_nfc_both},
};
const Transform kCaseMaps[] = {
    {"lower", qm::detail::to_lower_full},
    {"upper", qm::detail::to_upper_full},
};
const std::vector<Transform> kTransforms = [] {
    std::vector<Transform> all(std::begin(kNormalizations), std::end(kNormalizations));
    all.insert(all.end(), std::begin(kCaseMaps), std::end(kCaseMaps));
    return all;
}();

// The result with the given piece limit, or nothing where the text has no safe cut within reach.
std::optional<std::string> cut_result(const Transform& t, std::string_view text, std::size_t max_piece) {
    try {
        return t.apply(text, max_piece);
    } catch (const qm::TextTooLong& e) {
        EXPECT_EQ(std::string_view(e.what()).substr(0, 14), "text too long:") << e.what();
        return std::nullopt;
    }
}

TEST(LongText, EveryPieceLimitGivesTheOneCallResult) {
    // No text here has a stretch of 24 bytes without a safe cut for every transform, so from that limit on each
    // must succeed; below it a transform may refuse, but never return anything else.
    constexpr std::size_t kAlwaysCuttable = 24;
    const std::string texts[] = {
        // Combining-mark runs that NFC reorders and composes: a + dot below + acute (either order), o + diaeresis
        // + macron, long s with dot above + dot below, the Angstrom sign with an acute, Tibetan vowel signs.
        "a\xcc\xa3\xcc\x81 a\xcc\x81\xcc\xa3 e\xcc\x81\xcc\xa3 o\xcc\x88\xcc\x84 \xe1\xba\x9b\xcc\xa3 "
        "q\xcc\x87\xcc\xa3 \xe2\x84\xab\xcc\x81 \xe0\xbd\xb3\xe0\xbd\xb1 \xcd\x84 x",
        // Hangul: L V T jamo that compose into one syllable, an LV syllable followed by a T jamo (composes), an
        // LVT syllable followed by a T jamo (does not), L L V, and precomposed syllables that NFKD takes apart.
        "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8 \xea\xb0\x80\xe1\x86\xa8"
        "\xe1\x84\x80\xe1\x85\xa1\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8\xea\xb0\x81\xe1\x86\xa8 "
        "\xe1\x84\x80\xe1\x84\x80\xe1\x85\xa1 \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4",
        // Final_Sigma on both sides of many would-be cuts: ΟΔΟΣ, ΑΣ'Β, ΑΣ., ΣΑ, Α'Σ, ΆΣ + acute + ', ΑΣ + acute
        // + Β, ΣΣ, ᾼΣ, ʰΣʰ (modifier letters: cased and case-ignorable), Σ alone, then small sigmas.
        "\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\x91\xce\xa3'\xce\x92 \xce\x91\xce\xa3. \xce\xa3\xce\x91 "
        "\xce\x91'\xce\xa3 \xce\x86\xce\xa3\xcc\x81' \xce\x91\xce\xa3\xcc\x81\xce\x92 "
        "\xce\xa3\xce\xa3 \xe1\xbe\xbc\xce\xa3 \xca\xb0\xce\xa3\xca\xb0 \xce\xa3 \xcf\x82\xcf\x83",
        // A long run of cased letters: cut between letters, never refused.
        "\xc3\x89" + std::string(200, 'A'),
        // One-to-many case mappings and compatibility forms: İstanbul ǅemal ŉ ß ΐ ﬁ ① ², four-byte letters 𐐀𐐨
        // and 𝐀, and ill-formed bytes, which become U+FFFD before any cut.
        "\xc4\xb0stanbul \xc7\x85" "emal \xc5\x89 \xc3\x9f \xce\x90 \xef\xac\x81 \xe2\x91\xa0 "
        "\xc2\xb2 \xf0\x90\x90\x80\xf0\x90\x90\xa8\xf0\x9d\x90\x80 A\xff" "B\xe2\x82 z",
    };
    for (const Transform& t : kTransforms) {
        for (const std::string& text : texts) {
            const std::string whole = t.apply(text, qm::detail::kMaxIcuPiece);
            for (std::size_t limit = 1; limit <= text.size() + 1; ++limit) {
                const std::optional<std::string> cut = cut_result(t, text, limit);
                if (cut) {
                    EXPECT_EQ(*cut, whole) << t.name << " limit " << limit << ": " << text;
                } else {
                    EXPECT_LT(limit, kAlwaysCuttable) << t.name << " refused: " << text;
                }
            }
        }
    }
}

// Every text of up to `max_len` symbols from `alphabet`, each cut with every piece limit, against one call.
void check_all_small_texts(const Transform& t, const std::vector<std::string>& alphabet, std::size_t max_len) {
    const std::size_t symbols = alphabet.size();
    std::size_t count = 1;
    for (std::size_t len = 1; len <= max_len; ++len) {
        count *= symbols;
        for (std::size_t n = 0; n < count; ++n) {
            std::string text;
            for (std::size_t i = 0, k = n; i < len; ++i, k /= symbols) text += alphabet[k % symbols];
            const std::string whole = t.apply(text, qm::detail::kMaxIcuPiece);
            for (std::size_t limit = 1; limit < text.size(); ++limit) {
                const std::optional<std::string> cut = cut_result(t, text, limit);
                if (cut && *cut != whole) FAIL() << t.name << " limit " << limit << ": " << text;
            }
        }
    }
}

TEST(LongText, AllSmallTextsCutAtEveryPosition) {
    // Case mapping: cased letters, capital and small sigma, case-ignorables (apostrophe, combining acute), a space,
    // and characters that are both cased and case-ignorable (ʰ, ypogegrammeni). Five symbols hold a sigma with a
    // cased letter and a case-ignorable on either side.
    const std::vector<std::string> cased = {"A",        "\xce\xa3", "\xcf\x83", "'", "\xcc\x81", " ", "b",
                                            "\xca\xb0", "\xcd\x85"};
    for (const Transform& t : kCaseMaps) check_all_small_texts(t, cased, 5);
    // Normalisation: a starter, marks of two classes, Hangul L V T jamo and an LV syllable, the Angstrom sign
    // (a singleton), U+0344 (decomposes into two marks), a Tibetan vowel sign and a letter with a mark built in.
    const std::vector<std::string> marks = {"a",
                                            "\xcc\x81",
                                            "\xcc\xa3",
                                            "\xe1\x84\x80",
                                            "\xe1\x85\xa1",
                                            "\xe1\x86\xa8",
                                            "\xea\xb0\x80",
                                            "\xe2\x84\xab",
                                            "\xcd\x84",
                                            "\xe0\xbd\xb1",
                                            "\xc3\xa9"};
    for (const Transform& t : kNormalizations) check_all_small_texts(t, marks, 4);
}

TEST(LongText, NoSafeCutWithinReachIsTooLong) {
    std::string acutes;
    for (int i = 0; i < 40; ++i) acutes += "\xcc\x81";
    // 80 bytes of combining marks after one letter: no normalisation boundary, and all of them case-ignorable.
    const std::string marks = "words before a " + acutes + " and after";
    // A sigma with 100 apostrophes on its right and then a letter, whose presence decides whether the sigma is
    // final; and one with the apostrophes between it and the cased letter on its left.
    const std::string sigma_after = "x \xce\x91\xce\xa3" + std::string(100, '\'') + "b y";
    const std::string sigma_before = "x \xce\x91" + std::string(100, '\'') + "\xce\xa3 y";
    auto refuses = [](const Transform& t, const std::string& text) {
        EXPECT_FALSE(cut_result(t, text, 64).has_value()) << t.name << ": " << text;
        // The same text within the limit goes whole.
        EXPECT_EQ(t.apply(text, text.size()), t.apply(text, qm::detail::kMaxIcuPiece));
    };
    for (const Transform& t : kTransforms) refuses(t, marks);
    for (const Transform& t : kCaseMaps) {
        refuses(t, sigma_after);
        refuses(t, sigma_before);
    }
    // Callers see a standard length error.
    EXPECT_THROW(qm::detail::nfc(acutes, 64), std::length_error);
}

}  // namespace
