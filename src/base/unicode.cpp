#include "base/unicode.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <stdexcept>
#include <string>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "base/secret.hpp"

namespace qm {

namespace {

[[noreturn]] void icu_fault(const char* what, UErrorCode status) {
    throw std::runtime_error(std::string("ICU ") + what + ": " + u_errorName(status));
}

// ICU's treatment of ill-formed UTF-8 differs between its APIs, so such input is first made well-formed in one
// documented way (each maximal ill-formed subsequence becomes U+FFFD). Valid input, the only kind callers pass,
// is used as is without a copy.
std::string_view well_formed(std::string_view text, std::string& storage) {
    if (utf8_is_valid(text)) return text;
    storage.clear();
    storage.reserve(text.size() + 8);
    for (std::size_t pos = 0; pos < text.size();) utf8_append(utf8_next(text, pos), storage);
    return storage;
}

// Hands `text` (well-formed) to `run` in consecutive pieces of at most max_piece bytes. A text within the limit
// goes whole, in one call. Longer texts are cut before the code point `at` (preceded by `before`) only where
// `may_cut(before, at)` says the operation carries no context across. Taking the last such point within reach each
// time, the text is refused only where a stretch of it longer than max_piece has no such point at all.
template <class MayCut, class Run>
void for_each_piece(std::string_view text, std::size_t max_piece, MayCut may_cut, Run run) {
    auto is_continuation = [&](std::size_t i) { return (static_cast<std::uint8_t>(text[i]) & 0xC0) == 0x80; };
    std::size_t pos = 0;
    while (text.size() - pos > max_piece) {
        std::size_t cut = pos + max_piece;
        while (cut > pos && is_continuation(cut)) --cut;
        std::size_t next = cut;
        char32_t at = cut > pos ? utf8_next(text, next) : 0;
        while (cut > pos) {
            std::size_t before_start = cut - 1;
            while (before_start > pos && is_continuation(before_start)) --before_start;
            next = before_start;
            const char32_t before = utf8_next(text, next);
            if (may_cut(before, at)) break;
            at = before;
            cut = before_start;
        }
        if (cut == pos) {
            throw TextTooLong("text too long: no place to split it for Unicode processing within " +
                              std::to_string(max_piece) + " bytes");
        }
        if (!run(text.substr(pos, cut - pos))) return;
        pos = cut;
    }
    run(text.substr(pos));
}

const icu::Normalizer2* normalizer(const icu::Normalizer2* (*instance)(UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm = instance(status);
    if (U_FAILURE(status)) icu_fault("normalizer", status);
    return norm;
}

// A character at which the normaliser has a boundary never interacts with what precedes it: the text before it
// and the text from it on normalise independently.
auto normalization_cut(const icu::Normalizer2* norm) {
    return [norm](char32_t, char32_t at) { return norm->hasBoundaryBefore(static_cast<UChar32>(at)) != 0; };
}

// Normalises `text` into `sink`, a piece at a time where it is longer than one ICU call takes.
void normalize_into(const icu::Normalizer2* (*instance)(UErrorCode&), std::string_view text, std::size_t max_piece,
                    icu::ByteSink& sink) {
    std::string storage;
    const std::string_view src = well_formed(text, storage);
    const icu::Normalizer2* norm = normalizer(instance);
    for_each_piece(src, max_piece, normalization_cut(norm), [&](std::string_view piece) {
        UErrorCode status = U_ZERO_ERROR;
        norm->normalizeUTF8(0, icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())), sink, nullptr,
                            status);
        if (U_FAILURE(status)) icu_fault("normalizeUTF8", status);
        return true;
    });
}

std::string normalize_with(const icu::Normalizer2* (*instance)(UErrorCode&), std::string_view text,
                           std::size_t max_piece) {
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    normalize_into(instance, text, max_piece, sink);
    return out;
}

// Appends to storage that wipes what it frees, for a secret text's normal form: as it grows, when it dies, and on
// an exception halfway.
class SecretSink : public icu::ByteSink {
public:
    explicit SecretSink(SecretBuffer& out) : out_(out) {}
    void Append(const char* bytes, int32_t n) override { out_.append(bytes, static_cast<std::size_t>(n)); }

private:
    SecretBuffer& out_;
};

const icu::Normalizer2* nfc_instance(UErrorCode& s) { return icu::Normalizer2::getNFCInstance(s); }
const icu::Normalizer2* nfkd_instance(UErrorCode& s) { return icu::Normalizer2::getNFKDInstance(s); }

inline bool is_ascii_upper(char32_t c) { return c >= 'A' && c <= 'Z'; }

bool is_cased(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED) != 0; }
bool is_case_ignorable(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASE_IGNORABLE) != 0; }

// In the root locale the only context a case mapping reads is Final_Sigma's: from a capital sigma it looks back and
// ahead past case-ignorable characters to the first other one and asks whether it is cased. A cut is safe before a
// character that is neither (it ends both scans by itself, as the piece's edge does), and between two cased
// characters that are not case-ignorable and neither of which is a sigma: every scan that would cross the cut stops
// at one of them first, inside its own piece.
bool case_context_free_cut(char32_t before, char32_t at) {
    if (!is_cased(at)) return !is_case_ignorable(at);
    return !is_case_ignorable(at) && at != 0x3A3 && before != 0x3A3 && is_cased(before) && !is_case_ignorable(before);
}

using CaseMapUtf8 = void (*)(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*, UErrorCode&);

std::string case_map(std::string_view src, std::size_t max_piece, CaseMapUtf8 map, const char* what) {
    std::string out;
    out.reserve(src.size());
    icu::StringByteSink<std::string> sink(&out);
    for_each_piece(src, max_piece, case_context_free_cut, [&](std::string_view piece) {
        // The empty locale name selects the root locale: language-independent mappings plus Final_Sigma, never the
        // Turkish dotless-i, Lithuanian dot or Greek accent rules (a null name would pick up the process's default
        // locale).
        UErrorCode status = U_ZERO_ERROR;
        map("", 0, icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())), sink, nullptr, status);
        if (U_FAILURE(status)) icu_fault(what, status);
        return true;
    });
    return out;
}

}  // namespace

// ---- normalisation ----

std::string nfc(std::string_view text) { return detail::nfc(text, detail::kMaxIcuPiece); }
std::string nfkd(std::string_view text) { return detail::nfkd(text, detail::kMaxIcuPiece); }
bool is_nfc(std::string_view text) { return detail::is_nfc(text, detail::kMaxIcuPiece); }

std::string detail::nfc(std::string_view text, std::size_t max_piece) {
    return normalize_with(nfc_instance, text, max_piece);
}
std::string detail::nfkd(std::string_view text, std::size_t max_piece) {
    return normalize_with(nfkd_instance, text, max_piece);
}

SecretBuffer nfkd_secret(std::string_view text) {
    SecretBuffer out;
    out.reserve(text.size());
    SecretSink sink(out);
    normalize_into(nfkd_instance, text, detail::kMaxIcuPiece, sink);
    return out;
}

bool detail::is_nfc(std::string_view text, std::size_t max_piece) {
    std::string storage;
    const std::string_view src = well_formed(text, storage);
    const icu::Normalizer2* norm = normalizer(nfc_instance);
    // The whole normalises to its pieces' results put together, so it is normalised exactly when every piece is.
    bool yes = true;
    for_each_piece(src, max_piece, normalization_cut(norm), [&](std::string_view piece) {
        UErrorCode status = U_ZERO_ERROR;
        yes = norm->isNormalizedUTF8(icu::StringPiece(piece.data(), static_cast<int32_t>(piece.size())), status);
        if (U_FAILURE(status)) icu_fault("isNormalizedUTF8", status);
        return yes;
    });
    return yes;
}

// ---- case mapping ----

std::string to_lower_full(std::string_view text) { return detail::to_lower_full(text, detail::kMaxIcuPiece); }
std::string to_upper_full(std::string_view text) { return detail::to_upper_full(text, detail::kMaxIcuPiece); }

std::string detail::to_lower_full(std::string_view text, std::size_t max_piece) {
    std::string storage;
    const std::string_view src = well_formed(text, storage);
    // Pure ASCII needs no tables and no context: sigma cannot occur.
    bool ascii = true;
    for (char c : src) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) {
        std::string out(src);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    return case_map(src, max_piece, &icu::CaseMap::utf8ToLower, "utf8ToLower");
}

std::string detail::to_upper_full(std::string_view text, std::size_t max_piece) {
    std::string storage;
    return case_map(well_formed(text, storage), max_piece, &icu::CaseMap::utf8ToUpper, "utf8ToUpper");
}

void append_lower_char(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(is_ascii_upper(cp) ? cp - 'A' + 'a' : cp);
        return;
    }
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
        !u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CHANGES_WHEN_LOWERCASED)) {
        utf8_append(cp, out);
        return;
    }
    // Map the character as a text of its own: the full mapping applies (one-to-many included), and with nothing
    // around it no context rule can fire, so capital sigma always takes its plain small form.
    UChar src[2];
    int32_t src_len = 0;
    U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(cp));
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
    if (U_FAILURE(status)) icu_fault("u_strToLower", status);
    for (int32_t i = 0; i < n;) {
        UChar32 c;
        U16_NEXT(dst, i, n, c);
        utf8_append(static_cast<char32_t>(c), out);
    }
}

std::string lower_char_by_char(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) append_lower_char(utf8_next(text, pos), out);
    return out;
}

// ---- properties ----

bool is_alphabetic(char32_t cp) noexcept {
    if (cp < 0x80) return is_ascii_upper(cp) || (cp >= 'a' && cp <= 'z');
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t cp) noexcept {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    const int8_t t = u_charType(static_cast<UChar32>(cp));
    return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_alphanumeric(char32_t cp) noexcept { return is_alphabetic(cp) || is_numeric(cp); }

// ---- code points and UTF-8 ----

char32_t utf8_next(std::string_view text, std::size_t& pos) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t len = text.size();
    const std::uint8_t b0 = s[pos];
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    auto cont = [&](std::size_t i) { return i < len && (s[i] & 0xC0) == 0x80; };
    // Same acceptance rules as utf8_check. On failure we skip the maximal prefix of a valid sequence, so one
    // broken character costs exactly one U+FFFD and the next good character is never swallowed.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (!cont(pos + 1)) {
            pos += 1;
            return 0xFFFD;
        }
        char32_t cp = (char32_t{b0} & 0x1F) << 6 | (s[pos + 1] & 0x3F);
        pos += 2;
        return cp;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        const bool ok1 = pos + 1 < len && (b0 == 0xE0   ? (s[pos + 1] >= 0xA0 && s[pos + 1] <= 0xBF)
                                           : b0 == 0xED ? (s[pos + 1] >= 0x80 && s[pos + 1] <= 0x9F)
                                                        : cont(pos + 1));
        if (!ok1) {
            pos += 1;
            return 0xFFFD;
        }
        if (!cont(pos + 2)) {
            pos += 2;
            return 0xFFFD;
        }
        char32_t cp = (char32_t{b0} & 0x0F) << 12 | char32_t(s[pos + 1] & 0x3F) << 6 | (s[pos + 2] & 0x3F);
        pos += 3;
        return cp;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        const bool ok1 = pos + 1 < len && (b0 == 0xF0   ? (s[pos + 1] >= 0x90 && s[pos + 1] <= 0xBF)
                                           : b0 == 0xF4 ? (s[pos + 1] >= 0x80 && s[pos + 1] <= 0x8F)
                                                        : cont(pos + 1));
        if (!ok1) {
            pos += 1;
            return 0xFFFD;
        }
        if (!cont(pos + 2)) {
            pos += 2;
            return 0xFFFD;
        }
        if (!cont(pos + 3)) {
            pos += 3;
            return 0xFFFD;
        }
        char32_t cp = (char32_t{b0} & 0x07) << 18 | char32_t(s[pos + 1] & 0x3F) << 12 |
                      char32_t(s[pos + 2] & 0x3F) << 6 | (s[pos + 3] & 0x3F);
        pos += 4;
        return cp;
    }
    pos += 1;
    return 0xFFFD;
}

void utf8_append(char32_t cp, std::string& out) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::vector<char32_t> utf8_decode(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) out.push_back(utf8_next(text, pos));
    return out;
}

std::string utf8_encode(const std::vector<char32_t>& cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) utf8_append(cp, out);
    return out;
}

std::size_t utf8_count(std::string_view text) noexcept {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < text.size(); ++n) utf8_next(text, pos);
    return n;
}

// ---- white space ----

std::string_view trim_white_space_start(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white_space(utf8_next(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the start of the last character (at most 3 continuation bytes in valid UTF-8).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t next = start;
        const char32_t cp = utf8_next(text, next);
        if (next != end || !is_white_space(cp)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) noexcept {
    return trim_white_space_end(trim_white_space_start(text));
}

std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t word_start = 0;
    bool in_word = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const bool ws = is_white_space(utf8_next(text, pos));
        if (ws && in_word) {
            out.push_back(text.substr(word_start, at - word_start));
            in_word = false;
        } else if (!ws && !in_word) {
            word_start = at;
            in_word = true;
        }
    }
    if (in_word) out.push_back(text.substr(word_start));
    return out;
}

std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool prev_ws = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t at = pos;
        const bool ws = is_white_space(utf8_next(text, pos));
        if (ws) {
            if (!prev_ws) out += ' ';
        } else {
            out.append(text.data() + at, pos - at);
        }
        prev_ws = ws;
    }
    return out;
}

std::string collapse_and_trim_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::string_view word : split_white_space(text)) {
        if (!out.empty()) out += ' ';
        out.append(word);
    }
    return out;
}

}  // namespace qm
