// Hex, base64 and UTF-8: round trips, published vectors, and the exact failure messages (which failure wins when
// an input has several faults matters as much as the wording).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/codec.hpp"

namespace {

// The span points into the argument's storage without copying, so the argument must outlive every
// use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
// Decoded bytes become a string so they compare directly with the input literals.
std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// ---------------------------------------------------------------------------------------------------- hex

TEST(Hex, EncodeLowerCaseAndRoundTrip) {
    // Encoding is lowercase, and empty input gives empty text.
    EXPECT_EQ(qm::hex_encode(bytes_of("")), "");
    EXPECT_EQ(qm::hex_encode(bytes_of(std::string_view("\x00\x01\xab\xff", 4))), "0001abff");
    std::string appended = "0x";
    // The append form writes after what the string already holds and keeps the "0x" prefix.
    qm::hex_encode_append(bytes_of("\xde\xad"), appended);
    EXPECT_EQ(appended, "0xdead");

    // All 256 byte values must survive encoding and decoding.
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    auto back = qm::hex_decode(qm::hex_encode(bytes_of(all)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(as_string(*back), all);
}

// Decoding accepts both cases, even mixed within one byte. Empty text is a success with no bytes,
// not an error.
TEST(Hex, DecodeAcceptsEitherCase) {
    auto r = qm::hex_decode("00FfaB9c");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, (std::vector<std::uint8_t>{0x00, 0xff, 0xab, 0x9c}));
    auto empty = qm::hex_decode("");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(Hex, DecodeErrors) {
    const std::pair<std::string, std::string> cases[] = {
        {"abc", "Odd number of digits"},
        {"zzz", "Odd number of digits"},  // length is judged before characters
        {"5ff", "Odd number of digits"},
        {"0g", "Invalid character 'g' at position 1"},
        {"g0", "Invalid character 'g' at position 0"},
        {"0X5FF1", "Invalid character 'X' at position 1"},
        {"00zz", "Invalid character 'z' at position 2"},  // the first offending character only
        {"0 ", "Invalid character ' ' at position 1"},
        {"0\"", "Invalid character '\"' at position 1"},
        // Escapes as a char literal prints them.
        {"0\n", "Invalid character '\\n' at position 1"},
        {"\t0", "Invalid character '\\t' at position 0"},
        {"\r0", "Invalid character '\\r' at position 0"},
        {std::string("\0" "0", 2), "Invalid character '\\0' at position 0"},
        {"'0", "Invalid character '\\'' at position 0"},
        {"\\0", "Invalid character '\\\\' at position 0"},
        {"\x1b" "0", "Invalid character '\\u{1b}' at position 0"},
        {"\x7f" "0", "Invalid character '\\u{7f}' at position 0"},
        // A non-ASCII character shows as the Latin-1 character of its first byte (C3 -> U+00C3).
        {"\xc3\xa9", "Invalid character '\xc3\x83' at position 0"},        // "é"
        {"0\xc3\xa9" "0", "Invalid character '\xc3\x83' at position 1"},
        {"\xe2\x82\xac" "0", "Invalid character '\xc3\xa2' at position 0"},  // "€"
        // Raw bytes that cannot start a character in valid UTF-8: C1 controls, no-break space and soft hyphen
        // are not printable and are escaped; other Latin-1 characters print as themselves.
        {"00\x85" "0", "Invalid character '\\u{85}' at position 2"},
        {"00\xa0" "0", "Invalid character '\\u{a0}' at position 2"},
        {"00\xad" "0", "Invalid character '\\u{ad}' at position 2"},
        {"00\xa9" "0", "Invalid character '\xc2\xa9' at position 2"},
        {"00\xff" "0", "Invalid character '\xc3\xbf' at position 2"},
    };
    // Every failure must also be of kind Parse, not only carry the right wording.
    for (const auto& [input, message] : cases) {
        auto r = qm::hex_decode(input);
        ASSERT_FALSE(r.ok()) << input;
        EXPECT_EQ(r.error().message(), message);
        EXPECT_EQ(r.error().kind(), qm::Error::Kind::Parse);
    }
}

// hex_decode_exact fills a fixed buffer and returns a bool. The text must hold exactly two digits
// per buffer byte: six digits or two digits for a two-byte buffer both fail, as does a bad digit.
TEST(Hex, DecodeExact) {
    std::array<std::uint8_t, 2> out{};
    EXPECT_TRUE(qm::hex_decode_exact("BEef", out));
    EXPECT_EQ(out, (std::array<std::uint8_t, 2>{0xbe, 0xef}));
    EXPECT_FALSE(qm::hex_decode_exact("beef00", out));
    EXPECT_FALSE(qm::hex_decode_exact("be", out));
    EXPECT_FALSE(qm::hex_decode_exact("bexf", out));
}

// ---------------------------------------------------------------------------------------------------- base64

TEST(Base64, Rfc4648Vectors) {
    // Padding follows the leftover bytes: "==" after one extra byte ("f"), "=" after two ("fo"),
    // none when the length is a multiple of 3. The last pair uses the alphabet's '+' and '/'.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(qm::base64_encode(bytes_of(plain)), encoded);
        auto r = qm::base64_decode(encoded);
        ASSERT_TRUE(r.ok()) << encoded << ": " << r.error().message();
        EXPECT_EQ(as_string(*r), plain);
    }
}

// A fixed seed makes any failure repeat. Every length from 0 to 199 checks that base64_encoded_len
// predicts the padded length: 4 bytes become 8 characters.
TEST(Base64, RoundTripEveryLength) {
    std::mt19937 rng(7);
    for (std::size_t n = 0; n < 200; ++n) {
        std::vector<std::uint8_t> data(n);
        for (auto& x : data) x = static_cast<std::uint8_t>(rng());
        const std::string text = qm::base64_encode(data);
        EXPECT_EQ(text.size(), qm::base64_encoded_len(n));
        auto back = qm::base64_decode(text);
        ASSERT_TRUE(back.ok()) << text;
        EXPECT_EQ(*back, data);
    }
}

// Offsets count bytes from 0, and symbols are byte values in decimal, so '-' at the second place
// is "Invalid symbol 45, offset 1.". In "Zm9\xc3\xa9" the text is 5 bytes long, so its last byte
// (169 at offset 4) is named even though byte 195 at offset 3 comes earlier.
TEST(Base64, DecodeErrors) {
    const std::pair<std::string, std::string> cases[] = {
        // A stray last byte of a text of length 4k+1 is named before anything else, even an earlier fault.
        {"Zm9v\n", "Invalid symbol 10, offset 4."},
        {"Zg==\n", "Invalid symbol 10, offset 4."},
        {"Z-9v\n", "Invalid symbol 10, offset 4."},
        {"Zm9\xc3\xa9", "Invalid symbol 169, offset 4."},
        // Characters outside the alphabet, the first one in text order.
        {"Z-9v", "Invalid symbol 45, offset 1."},
        {"_w==", "Invalid symbol 95, offset 0."},
        {"Zm9v Zm9v", "Invalid symbol 32, offset 4."},
        {"Zm9vYmFy Zm9v", "Invalid symbol 32, offset 8."},
        {"Zm9v\r\nZm9v", "Invalid symbol 13, offset 4."},
        {"\xc3\xa9Zm9", "Invalid symbol 195, offset 0."},
        // '=' anywhere but the end of the last group.
        {"Zg==Zg==", "Invalid symbol 61, offset 2."},
        {"=Zm9", "Invalid symbol 61, offset 0."},
        {"Z=m9", "Invalid symbol 61, offset 1."},
        {"Zm=9", "Invalid symbol 61, offset 2."},   // a character after padding names the first '='
        {"Zm9vZ=", "Invalid symbol 61, offset 5."},
        {"Zm9v====", "Invalid symbol 61, offset 4."},
        {"=", "Invalid symbol 61, offset 0."},
        {"Zg===", "Invalid symbol 61, offset 2."},  // surplus padding
        {"Zm9vZm8==", "Invalid symbol 61, offset 7."},
        // A last group of one character.
        {"Y", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        // Missing or short padding.
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm9vYg", "Invalid padding"},
        {"Zm9vYmE", "Invalid padding"},
        {"abcdef", "Invalid padding"},  // hex text is not base64
        {"Zh=", "Invalid padding"},     // padding is judged before trailing bits
        // Non-zero bits beyond the encoded bytes.
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
        {"Zm9vZm9=", "Invalid last symbol 57, offset 6."},
        {"//==", "Invalid last symbol 47, offset 1."},
    };
    // The wording is compared exactly, because callers and the fast-path tests rely on it.
    for (const auto& [input, message] : cases) {
        auto r = qm::base64_decode(input);
        ASSERT_FALSE(r.ok()) << input;
        EXPECT_EQ(r.error().message(), message) << input;
    }
}

// The buffer is sized for the longest result of an 8-character text. base64_decode_into returns
// the bytes actually written: here 4, because "==" leaves one byte in the last group after the
// first three.
TEST(Base64, DecodeIntoPreallocatedBuffer) {
    std::vector<std::uint8_t> buf(qm::base64_decoded_len_max(8));
    auto n = qm::base64_decode_into("Zm9vYg==", buf.data());
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 4u);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + 4), "foob");
}

// ---------------------------------------------------------------------------------------------------- UTF-8

TEST(Utf8, ValidTexts) {
    // utf8_check returns an error only for bad text, and gtest evaluates the streamed message only
    // when the expectation fails, so the empty result is not dereferenced for valid text. A lone
    // NUL byte counts as valid.
    for (std::string_view s : {std::string_view(""), std::string_view("plain ascii text that is long enough"),
                               std::string_view("h\xc3\xa9llo"), std::string_view("\xe2\x82\xac"),
                               std::string_view("\xf0\x9f\x98\x80"), std::string_view("\xf4\x8f\xbf\xbf"),
                               std::string_view("\xed\x9f\xbf"), std::string_view("\xee\x80\x80"),
                               std::string_view("\0", 1)}) {
        EXPECT_TRUE(qm::utf8_is_valid(s)) << qm::utf8_check(s)->message();
        EXPECT_TRUE(qm::utf8_validate(s).ok());
    }
}

// The count is the number of bytes that formed a valid start before the break: a lead byte and one
// continuation followed by '(' give 2. "incomplete" is used only when the text ends inside an
// otherwise well-formed sequence. A lead byte whose next byte is already disallowed reports 1
// byte, even when the text is also short. utf8_check and utf8_validate must use the same wording.
TEST(Utf8, ErrorMessages) {
    const std::pair<std::string, std::string> cases[] = {
        {"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\xbf", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"\xc0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // overlong lead
        {"\xc1\xbf", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xe0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // overlong 3-byte
        {"\xe0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},      // bad before it is short
        {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
        {"\xf0\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xf4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // above U+10FFFF
        {"\xf5\x80\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"\xff", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"a\xc3(", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"\xe2\x82(", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xf0\x9f(", "invalid utf-8 sequence of 2 bytes from index 0"},
        {"\xf0\x9f\x98(", "invalid utf-8 sequence of 3 bytes from index 0"},
        {"a\xc3", "incomplete utf-8 byte sequence from index 1"},
        {"ab\xe0", "incomplete utf-8 byte sequence from index 2"},
        {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
        {"\xf0\x9f\x98", "incomplete utf-8 byte sequence from index 0"},
        // Past the eight-byte ASCII fast path.
        {"0123456789abcdefg\xc3\xa9\x80", "invalid utf-8 sequence of 1 bytes from index 19"},
    };
    for (const auto& [input, message] : cases) {
        auto e = qm::utf8_check(input);
        ASSERT_TRUE(e.has_value()) << message;
        EXPECT_EQ(e->message(), message);
        auto r = qm::utf8_validate(input);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), message);
    }
}

// s is 7 bytes (1 + 2 + 3 + 1). The result is the longest prefix of at most n bytes that ends on a
// character boundary: n = 2 would split é and gives "h", n = 5 falls inside € and keeps 3 bytes,
// and n = 6 keeps € whole.
TEST(Utf8, TruncateOnCharacterBoundary) {
    const std::string s = "h\xc3\xa9\xe2\x82\xac!";  // h é € !
    EXPECT_EQ(qm::utf8_truncate(s, 100), s);
    EXPECT_EQ(qm::utf8_truncate(s, 1), "h");
    EXPECT_EQ(qm::utf8_truncate(s, 2), "h");
    EXPECT_EQ(qm::utf8_truncate(s, 3), "h\xc3\xa9");
    EXPECT_EQ(qm::utf8_truncate(s, 5), "h\xc3\xa9");
    EXPECT_EQ(qm::utf8_truncate(s, 6), "h\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(qm::utf8_truncate(s, 0), "");
}

// ---------------------------------------------------------------------------------------------------- ASCII

// Each text in a buffer of its own exact size, so that a sanitizer build sees any read past its end.
TEST(Ascii, AHighByteAtAnyPlaceOfAnyLength) {
    // Lengths 0 to 200 cover any block size a word-at-a-time check might use, and each position
    // gets 0x80 and 0xff.
    for (std::size_t n = 0; n <= 200; ++n) {
        std::vector<char> buf(n, 'a');
        EXPECT_TRUE(qm::is_ascii(std::string_view(buf.data(), n))) << n;
        for (std::size_t at = 0; at < n; ++at) {
            for (char high : {'\x80', '\xff'}) {
                buf[at] = high;
                EXPECT_FALSE(qm::is_ascii(std::string_view(buf.data(), n))) << n << " " << at;
            }
            // 0x7f is the highest ASCII byte and must still pass. Restoring 'a' afterwards leaves
            // exactly one changed byte per check.
            buf[at] = '\x7f';
            EXPECT_TRUE(qm::is_ascii(std::string_view(buf.data(), n))) << n << " " << at;
            buf[at] = 'a';
        }
    }
}

}  // namespace
