// Unicode text operations on UTF-8: normalisation forms, lower-casing, character properties, whitespace handling.
//
// Character data comes from ICU (Unicode 15.0 with ICU 72). Stored fingerprints and blind indices depend on these
// results, so each function states precisely which Unicode operation it is; do not swap one for a "close enough"
// variant (simple vs full case mapping, White_Space vs isspace, NFC vs NFKC).
//
// Input texts are expected to be valid UTF-8 (Python str always is). Should an ill-formed sequence slip through,
// the functions do not fail: the code-point iterators yield U+FFFD for each maximal ill-formed subsequence, the
// transforms (normalisation, lower-casing) write U+FFFD in its place, and the white-space helpers, which only
// cut or join, leave such bytes as they are.
//
// ICU takes lengths as int32_t, so the transforms hand it a text of 2^31 bytes or more in pieces, cut only where
// the operation carries no context across the cut: the result is the one a single call would give. A text with no
// such cut within a piece's size (2^31 - 1 bytes of nothing but combining marks, say) throws TextTooLong; a text
// is never cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/secret.hpp"

namespace qm {

// ---- normalisation ----
std::string nfc(std::string_view text);
std::string nfkd(std::string_view text);
// nfkd of a secret text (a recovery phrase), into storage that wipes what it frees: as it grows, when it dies, and
// when the normalisation fails halfway.
SecretBuffer nfkd_secret(std::string_view text);
bool is_nfc(std::string_view text);

// ---- lower-casing ----

// Default full lower-case conversion of a whole text (root locale, no Turkish/Lithuanian rules): one-to-many
// mappings apply (U+0130 -> "i\u0307") and capital sigma becomes final sigma U+03C2 where the Final_Sigma context
// holds (a cased letter before it, skipping case-ignorables, and none after it), else U+03C3.
std::string to_lower_full(std::string_view text);

// Default full upper-case conversion of a whole text (root locale, no Greek accent removal): one-to-many mappings
// apply (U+00DF -> "SS").
std::string to_upper_full(std::string_view text);

// Each code point lower-cased on its own with its full mapping and no context: capital sigma always becomes
// U+03C3; U+0130 still becomes "i\u0307".
std::string lower_char_by_char(std::string_view text);
// Appends the full, context-free lower-case mapping of one code point to `out` as UTF-8.
void append_lower_char(char32_t cp, std::string& out);

namespace detail {
// The transforms above with the largest piece handed to ICU in one call as a parameter, so that tests can cut
// small texts. The public functions use kMaxIcuPiece, the most an int32_t length can say.
inline constexpr std::size_t kMaxIcuPiece = 0x7FFFFFFF;
std::string nfc(std::string_view text, std::size_t max_piece);
std::string nfkd(std::string_view text, std::size_t max_piece);
bool is_nfc(std::string_view text, std::size_t max_piece);
std::string to_lower_full(std::string_view text, std::size_t max_piece);
std::string to_upper_full(std::string_view text, std::size_t max_piece);
}  // namespace detail

// ---- properties ----

// The White_Space property: exactly U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000 (25 code points). U+001C..U+001F, U+180E, U+200B and U+FEFF are NOT white space.
constexpr bool is_white_space(char32_t cp) noexcept {
    if (cp <= 0x20) return cp == 0x20 || (cp >= 0x09 && cp <= 0x0D);
    if (cp < 0x85) return false;
    return cp == 0x85 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 ||
           cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}
// The derived property Alphabetic.
bool is_alphabetic(char32_t cp) noexcept;
// General category Nd, Nl or No.
bool is_numeric(char32_t cp) noexcept;
// Alphabetic or numeric.
bool is_alphanumeric(char32_t cp) noexcept;

// ---- code points and UTF-8 ----

// Decodes the code point starting at text[pos] and advances pos past it. At an ill-formed sequence it returns
// U+FFFD and advances past the maximal ill-formed subsequence (at least one byte). pos must be < text.size().
char32_t utf8_next(std::string_view text, std::size_t& pos) noexcept;
// Appends cp as UTF-8. Surrogates and values above U+10FFFF are written as U+FFFD.
void utf8_append(char32_t cp, std::string& out);
// All code points of a text.
std::vector<char32_t> utf8_decode(std::string_view text);
std::string utf8_encode(const std::vector<char32_t>& cps);
// Number of code points.
std::size_t utf8_count(std::string_view text) noexcept;

// Iterate code points: for (char32_t cp : CodePoints(text)) ...
class CodePoints {
public:
    explicit CodePoints(std::string_view text) noexcept : text_(text) {}
    class iterator {
    public:
        using value_type = char32_t;
        using difference_type = std::ptrdiff_t;
        iterator() noexcept = default;
        iterator(std::string_view text, std::size_t pos) noexcept : text_(text), pos_(pos) { load(); }
        char32_t operator*() const noexcept { return cp_; }
        iterator& operator++() noexcept {
            pos_ = next_;
            load();
            return *this;
        }
        iterator operator++(int) noexcept {
            iterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const iterator& o) const noexcept { return pos_ == o.pos_; }
        // Byte offset of the current code point and of the one after it.
        std::size_t offset() const noexcept { return pos_; }
        std::size_t next_offset() const noexcept { return next_; }

    private:
        void load() noexcept {
            if (pos_ < text_.size()) {
                next_ = pos_;
                cp_ = utf8_next(text_, next_);
            } else {
                next_ = pos_;
            }
        }
        std::string_view text_;
        std::size_t pos_ = 0;
        std::size_t next_ = 0;
        char32_t cp_ = 0;
    };
    iterator begin() const noexcept { return iterator(text_, 0); }
    iterator end() const noexcept { return iterator(text_, text_.size()); }

private:
    std::string_view text_;
};

// ---- white space ----

// Removes White_Space code points from both ends. Returns a view into `text`.
std::string_view trim_white_space(std::string_view text) noexcept;
std::string_view trim_white_space_start(std::string_view text) noexcept;
std::string_view trim_white_space_end(std::string_view text) noexcept;
// The non-empty pieces between runs of White_Space, in order (views into `text`).
std::vector<std::string_view> split_white_space(std::string_view text);
// Every maximal run of White_Space becomes one U+0020, in place, ends included: "  a \t b " -> " a b ".
std::string collapse_white_space(std::string_view text);
// Runs between words become one U+0020 and runs at either end are dropped: "  a \t b " -> "a b".
std::string collapse_and_trim_white_space(std::string_view text);

}  // namespace qm
