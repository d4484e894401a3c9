// Text encodings of bytes: lower-case hexadecimal, standard base64, and UTF-8 validation.
//
// Their failure messages reach users verbatim (inside "crypto error: ..." and similar), and other clients of the
// same stored data produce the very same texts, so every message below is fixed byte for byte, and so is the
// choice of which failure is reported when an input has several.
//
// Decoders return Result<...>; their errors carry Kind::Parse with the bare message. Callers that report the
// failure under another kind re-wrap the message: Error::crypto("base64 decode failed: " + e.message()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm {

// ---- hexadecimal ----

// Two lower-case digits per byte, high nibble first, no prefix.
std::string hex_encode(std::span<const std::uint8_t> bytes);
std::string hex_encode(const void* data, std::size_t len);
// Appends to `out` instead of building a new string.
void hex_encode_append(std::span<const std::uint8_t> bytes, std::string& out);

// Digits of either case, two per byte; no prefix is recognised (strip "0x" first if the format has one).
// Errors, checked in this order:
//   "Odd number of digits"                 the length is odd (checked before any character is looked at)
//   "Invalid character {} at position {}"  the first byte that is not a hex digit; the byte is shown as the
//                                          character with that code (0xC3 shows as U+00C3 'Ã'), quoted and
//                                          escaped like a Rust char literal ('g', '\n', '\'', '\u{7f}'); the
//                                          position counts bytes from 0.
Result<std::vector<std::uint8_t>> hex_decode(std::string_view text);
// Decodes into exactly out.size() bytes: text must hold 2 * out.size() digits. Returns false (and leaves `out`
// unspecified) on any mismatch; for callers that only need a yes/no answer.
bool hex_decode_exact(std::string_view text, std::span<std::uint8_t> out) noexcept;

// ---- base64, standard alphabet (A-Z a-z 0-9 + /), '=' padding ----

// Always padded to a multiple of four characters; no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(const void* data, std::size_t len);
inline constexpr std::size_t base64_encoded_len(std::size_t n) { return (n + 2) / 3 * 4; }
// Encodes into `out`, which must hold base64_encoded_len(bytes.size()) characters; returns that length. Padding
// is written only for a length that is not a multiple of 3, so consecutive pieces of such lengths can be encoded
// one after another into one text.
std::size_t base64_encode_into(std::span<const std::uint8_t> bytes, char* out) noexcept;

// Strict decoding: only alphabet characters, canonical padding required, zero trailing bits. Errors:
//   "Invalid symbol {}, offset {}."       byte value in decimal and its offset (see the .cpp for which one)
//   "Invalid input length: {}"            the last group is a single character (the text length is given)
//   "Invalid padding"                     the last group with its '=' is shorter than four characters
//   "Invalid last symbol {}, offset {}."  the last character carries non-zero bits beyond the decoded bytes
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);
// Upper bound of the decoded size of an n-character text (exact for a valid padded text without its padding).
inline constexpr std::size_t base64_decoded_len_max(std::size_t n) { return (n + 3) / 4 * 3; }
// Decodes into `out`, which must hold base64_decoded_len_max(text.size()) bytes; returns the decoded length.
// Lets a caller decode straight into a preallocated (for example self-wiping) buffer.
Result<std::size_t> base64_decode_into(std::string_view text, std::uint8_t* out);
// The fast paths that decode the plain groups before the last one, picked by processor (Auto); each stops in
// front of anything unusual and leaves it to the exact one-group loop (None), which alone words the errors.
// Tests run every path the processor has against None; an unsupported one falls back to Words.
enum class Base64Kernel : std::uint8_t { Auto, Avx512Vbmi, Avx2, Words, None };
bool base64_kernel_supported(Base64Kernel kernel) noexcept;
Result<std::size_t> base64_decode_into(std::string_view text, std::uint8_t* out, Base64Kernel kernel);

// Decodes one text a few groups at a time, for a caller that uses each piece's bytes while they are still in the
// cache: the pieces, in order, are base64_decode_into's bytes, and the first error is its error, after which no
// more bytes come. Each piece holds at most max_bytes bytes (at least 3): as many groups as fit, so every piece
// but the last is a multiple of 3 bytes long when max_bytes is; the last group (up to 3 bytes) joins the groups
// before it when it fits, and otherwise comes alone.
class Base64PieceDecoder {
public:
    explicit Base64PieceDecoder(std::string_view text) noexcept;
    // The next piece, written to out[0..max_bytes); its length, 0 once done().
    Result<std::size_t> next(std::uint8_t* out, std::size_t max_bytes);
    // True after the last piece or an error.
    bool done() const noexcept { return done_; }

private:
    std::string_view text_;
    std::size_t body_;    // the characters before the last group
    std::size_t at_ = 0;  // the next character to decode
    bool started_ = false;
    bool done_ = false;
};

// The encoder's fast paths, of the same kinds and picked the same way, encode whole groups; each writes exactly
// what the one-group loop (None) writes, which alone writes the padding.
std::size_t base64_encode_into(std::span<const std::uint8_t> bytes, char* out, Base64Kernel kernel) noexcept;

// ---- UTF-8 ----

// Where and how a byte string stops being UTF-8.
struct Utf8Error {
    std::size_t valid_up_to;  // length of the longest valid prefix = index of the first bad byte's sequence
    // 1 to 3: the invalid sequence's length (its first byte plus the continuation bytes still valid before the
    // failure). 0: the input ends inside a sequence that was valid so far ("incomplete").
    std::uint8_t error_len;
    // "invalid utf-8 sequence of {error_len} bytes from index {valid_up_to}" or
    // "incomplete utf-8 byte sequence from index {valid_up_to}".
    std::string message() const;
};

namespace detail {
// is_ascii for texts of 64 bytes and more: 64 bytes a step, stopping at the first step with a high bit.
bool is_ascii_long(const char* p, std::size_t n) noexcept;
}  // namespace detail

// Whether every byte is below 0x80. Short texts (names, labels) are the common case and stay inline: 4 to 8 bytes
// take two overlapping loads, 8 to 63 bytes their whole words and their last word.
inline bool is_ascii(std::string_view text) noexcept {
    const char* p = text.data();
    const std::size_t n = text.size();
    if (n >= 64) return detail::is_ascii_long(p, n);
    if (n >= 8) {
        std::uint64_t high, w;
        std::memcpy(&high, p + n - 8, 8);
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&w, p + i, 8);
            high |= w;
        }
        return (high & 0x8080808080808080ULL) == 0;
    }
    if (n >= 4) {
        std::uint32_t a, b;
        std::memcpy(&a, p, 4);
        std::memcpy(&b, p + n - 4, 4);
        return ((a | b) & 0x80808080U) == 0;
    }
    unsigned high = 0;
    for (std::size_t i = 0; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    return high < 0x80;
}

// Validity as the Unicode standard defines it: shortest form only, no surrogates (U+D800..U+DFFF), nothing above
// U+10FFFF. nullopt when valid.
std::optional<Utf8Error> utf8_check(std::string_view bytes) noexcept;
inline bool utf8_is_valid(std::string_view bytes) noexcept { return !utf8_check(bytes).has_value(); }
// Result form; the error carries Utf8Error::message().
Result<void> utf8_validate(std::string_view bytes);
inline Result<void> utf8_validate(std::span<const std::uint8_t> bytes) {
    return utf8_validate(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The longest prefix of `text` of at most max_bytes bytes that ends on a character boundary (text must be valid
// UTF-8). For byte limits on content that must stay valid text.
std::string_view utf8_truncate(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace qm
