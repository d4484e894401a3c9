// The pull reader: syntax, positions, scalars, generic values and skipping.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "base/json.hpp"

namespace qm::json {

namespace {

// Error texts shared by several paths, so that the same situation reads the same whether it comes
// from typed reading, generic values or skipping.
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kControl = "control character (\\u0000-\\u001F) found while parsing a string";
// enter() refuses once depth_ already equals this, so at most 127 containers can be open at once,
// which bounds the recursion of value_impl and skip_impl.
constexpr int kMaxDepth = 127;

// Only the four JSON whitespace bytes; form feed or vertical tab stop peek_byte and then fail as
// unexpected values.
inline bool is_ws(unsigned char c) noexcept { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

#if defined(__x86_64__) || defined(__i386__)
// The stop bytes of scan_plain, 32 at a time: '"' and '\\' by equality, and the bytes below 0x20 together with
// those from 0x80 by one signed comparison (as signed bytes the latter are negative). Returns the index of the
// first stop byte, or the first index from which fewer than 32 bytes remain.
__attribute__((target("avx2"))) std::size_t scan_plain_avx2(const char* p, std::size_t i, std::size_t n) noexcept {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i space = _mm256_set1_epi8(0x20);
    // Unaligned 32-byte loads stay inside [i, n) because the loop runs only while a full block
    // remains; the tail is left to the caller's word and byte loops.
    for (; i + 32 <= n; i += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i special = _mm256_or_si256(_mm256_cmpeq_epi8(x, quote), _mm256_cmpeq_epi8(x, backslash));
        // _mm256_cmpgt_epi8 compares signed bytes, so 0x20 > x holds both for 0x00..0x1F and for
        // 0x80..0xFF (negative as signed).
        const __m256i stop = _mm256_or_si256(special, _mm256_cmpgt_epi8(space, x));
        const auto m = static_cast<std::uint32_t>(_mm256_movemask_epi8(stop));
        // Each movemask bit stands for one byte, so the count of trailing zeros is the offset of
        // the first stop byte in the block.
        if (m != 0) return i + static_cast<unsigned>(__builtin_ctz(m));
    }
    return i;
}

// Evaluated once during static initialisation; __builtin_cpu_init must run before
// __builtin_cpu_supports can be queried at that stage.
const bool kHaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// First index >= i holding '"', '\\', a byte below 0x20 or a byte from 0x80: eight bytes at a time, and 32 at a
// time where the processor can once a first word held no stop byte (long texts such as envelopes).
inline std::size_t scan_plain(const char* p, std::size_t i, std::size_t n) noexcept {
    // Multiplying ones by a byte value repeats it in all eight lanes, for example ones * '"' gives
    // 0x2222222222222222.
    constexpr std::uint64_t ones = 0x0101010101010101ULL, high = 0x8080808080808080ULL;
    // The first eight bytes always take the word path, so short strings never pay for entering the
    // AVX2 loop.
    bool first_word = true;
    while (i + 8 <= n) {
#if defined(__x86_64__) || defined(__i386__)
        if (!first_word && kHaveAvx2 && i + 32 <= n) {
            i = scan_plain_avx2(p, i, n);
            if (i + 32 <= n) return i;  // stopped at a stop byte, not for lack of text
            continue;                   // fewer than 32 bytes left: the word loop needs its own bound check
        }
        first_word = false;
#endif
        std::uint64_t x;
        std::memcpy(&x, p + i, 8);
        // XOR turns every '"' byte into zero, and likewise the next line for '\\', so the
        // zero-byte test below finds them.
        const std::uint64_t q = x ^ (ones * '"');
        const std::uint64_t b = x ^ (ones * '\\');
        // The lowest flagged byte is exact for each test (borrows only run upwards), which is all ctz needs.
        const std::uint64_t m = (((q - ones) & ~q) | ((b - ones) & ~b) | ((x - ones * 0x20) & ~x) | x) & high;
        // The mask has only bit 7 of flagged bytes, so the trailing-zero count divided by 8 is the
        // byte index: a flag in the third byte gives ctz 23, and 23 >> 3 is 2.
        if (m) return i + (static_cast<unsigned>(__builtin_ctzll(m)) >> 3);
        i += 8;
    }
    // Byte-wise tail for the last 0..7 bytes, with the same stop set as the word tests.
    while (i < n) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i;
    }
    return i;
}

// The first position from p on that is not an ASCII digit: eight bytes at a time while eight remain (a float's
// 17 significant digits take two or three steps and no unpredictable branch per digit).
inline const char* skip_digits(const char* p, const char* end) noexcept {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    // Each step tests eight bytes at once and stops at the first non-digit; fewer than eight
    // remaining bytes go to the byte loop.
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        // A digit becomes a value 0..9 with a zero high nibble; any other byte keeps bits above
        // the low four, or lands at 10..15, which the +6 pushes to 16..21.
        const std::uint64_t t = w ^ (ones * '0');  // a digit becomes 0..9
        // A byte is flagged when it has bits above the low four, or reaches 16 when 6 is added (10..15).
        // Carries only run upwards, so the lowest flagged byte is exact.
        const std::uint64_t m = (t | (t + ones * 6)) & (ones * 0xF0);
        // Example: for "12.5e+10" the '.' gives t = 0x1E in byte 2, so the mask's lowest bit is 23
        // and the result is p + 2.
        if (m) return p + (static_cast<unsigned>(__builtin_ctzll(m)) >> 3);
        p += 8;
    }
    while (p < end && static_cast<unsigned char>(*p - '0') <= 9) ++p;
    return p;
}

// Narrowing beyond the f32 range is undefined in C++: round to infinity where IEEE would.
inline float narrow_to_f32(double d) noexcept {
    // Doubles at or above this value would round to infinity under IEEE round-to-nearest; the
    // check replaces the undefined out-of-range conversion.
    constexpr double limit = 3.4028235677973366e38;  // FLT_MAX + half an ulp: from here on, infinity
    if (d >= limit) return std::numeric_limits<float>::infinity();
    if (d <= -limit) return -std::numeric_limits<float>::infinity();
    // Inside the range the conversion is defined and rounds to a representable float.
    return static_cast<float>(d);
}

// Length of the well-formed UTF-8 sequence at p (lead byte >= 0x80), or 0.
inline std::size_t utf8_sequence(const unsigned char* p, std::size_t avail) noexcept {
    const unsigned char c = p[0];
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    // Leads C0, C1 and F5..FF return 0: they could only start overlong forms or code points above
    // U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return 0;
    // A sequence cut off by the end of the text is rejected instead of read past avail.
    if (avail < len) return 0;
    // The second byte's narrowed range excludes overlong forms after E0 and F0, surrogates
    // U+D800..U+DFFF after ED, and values past U+10FFFF after F4; later bytes need only be
    // continuation bytes 0x80..0xBF.
    if (p[1] < lo || p[1] > hi) return 0;
    for (std::size_t k = 2; k < len; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF) return 0;
    return len;
}

// Returns -1 for any non-hex character so that hex4 can report one error after reading all four
// digits.
inline int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point as one to four UTF-8 bytes; callers pass only values up to U+10FFFF, and
// surrogates never reach this point.
inline void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Example: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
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

// Quoted like a debug print of the text: \" \\ \n \r \t \0 escaped, other control characters as \u{..}.
std::string debug_quoted(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0: out += "\\0"; continue;
            default: break;
        }
        std::uint32_t cp = c;
        std::size_t len = 1;
        // Multi-byte characters are copied whole; only two-byte ones are decoded, since the C1
        // controls U+0080..U+009F all have two-byte encodings.
        if (c >= 0x80) {
            len = utf8_sequence(reinterpret_cast<const unsigned char*>(s.data() + i), s.size() - i);
            if (len == 0) len = 1;  // not reachable for decoded strings
            else if (len == 2) cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            else cp = 0x100;        // beyond the C1 range: shown as is
        }
        if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
            out += "\\u{";
            bool started = false;
            // Two hex digits suffice because every escaped value is below 0xA0; leading zeros are
            // dropped, but shift == 0 keeps the last digit, so 0 would still print one digit.
            for (int shift = 4; shift >= 0; shift -= 4) {
                const unsigned d = (cp >> shift) & 15;
                if (d || started || shift == 0) {
                    out += hex[d];
                    started = true;
                }
            }
            out += '}';
        } else {
            out.append(s.substr(i, len));
        }
        // Skips the rest of a multi-byte character; the loop's own ++i supplies the last step.
        i += len - 1;
    }
    out += '"';
    return out;
}

}  // namespace

// ---- errors ---------------------------------------------------------------------------------------

namespace detail {

// Converts a byte offset into a one-based line and a column counted in bytes from the start of
// that line; an npos offset leaves the message bare.
std::string format_failure(std::string_view text, const Failure& f) {
    if (f.offset == npos) return f.message;
    const std::size_t i = std::min(f.offset, text.size());
    const std::size_t nl = text.substr(0, i).rfind('\n');
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + start, '\n'));
    return f.message + " at line " + std::to_string(line) + " column " + std::to_string(i - start);
}

// Example: {"a","b","c"} gives "one of `a`, `b`, `c`"; one or two names are written without the
// "one of" prefix.
std::string one_of(const std::vector<std::string>& names) {
    if (names.size() == 1) return "`" + names[0] + "`";
    if (names.size() == 2) return "`" + names[0] + "` or `" + names[1] + "`";
    std::string s = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += "`" + names[i] + "`";
    }
    return s;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    std::string s = "invalid length " + std::to_string(n) + ", expected ";
    s += expected;
    return s;
}

// Chooses the singular for exactly one element.
std::string in_sequence(std::size_t n) {
    return n == 1 ? std::string("1 element in sequence") : std::to_string(n) + " elements in sequence";
}

// Separators '_', '-' and ' ' are dropped and capitalise the next letter: "foo_bar-baz" becomes
// "FooBarBaz"; only lowercase ASCII letters change case.
std::string camel_case(std::string_view tag) {
    std::string out;
    bool up = true;
    for (char c : tag) {
        if (c == '_' || c == '-' || c == ' ') {
            up = true;
            continue;
        }
        out += up && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        up = false;
    }
    return out;
}

}  // namespace detail

Reader::~Reader() {
    // Growing to the full capacity brings bytes left by earlier, longer decoded strings into
    // range, so that explicit_bzero, which the compiler may not remove, overwrites all of them
    // before the storage is freed.
    scratch_.resize(scratch_.capacity());
    explicit_bzero(scratch_.data(), scratch_.size());
}

// Every reader error leaves by throwing detail::Failure; parse and validate catch it and add the
// line and column.
void Reader::fail_at(std::size_t offset, std::string message) {
    throw detail::Failure{std::move(message), offset};
}

void Reader::fail_syntax(const char* message, bool at_peek) {
    // With at_peek, the offset is one past the byte just peeked (capped at the text's end), so the
    // column points at that byte.
    fail_at(at_peek ? std::min(text_.size(), pos_ + 1) : pos_, message);
}

void Reader::fail(std::string message) { fail_at(detail::npos, std::move(message)); }

void Reader::throw_unpositioned(std::string message) { fail_at(detail::npos, std::move(message)); }

// Errors of meaning take the current position, but during replay_ that position would not refer to
// the text being reported, so it is left out.
void Reader::fail_here(std::string message) { fail_at(replay_ ? detail::npos : pos_, std::move(message)); }

void Reader::invalid_value(std::string_view found, std::string_view expected) {
    std::string m = "invalid value: ";
    m += found;
    m += ", expected ";
    m += expected;
    fail_here(std::move(m));
}

std::string Reader::describe_string(std::string_view s) const {
    // With secret_ set, the contents of a string never enter an error message.
    if (secret_) return "a string";
    return "string " + debug_quoted(s);
}

void Reader::invalid_type(std::string_view expected) {
    std::string found;
    // Scalars are consumed so the message can name them, and this also checks their syntax: a
    // malformed token fails with its syntax error first; containers are only named, not entered.
    switch (peek_byte()) {
        case 'n': bump(); parse_ident("ull"); found = "null"; break;
        case 't': bump(); parse_ident("rue"); found = "boolean `true`"; break;
        case 'f': bump(); parse_ident("alse"); found = "boolean `false`"; break;
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            found = scan_number(true).describe();
            break;
        case '"': {
            bump();
            found = describe_string(scan_string());
            break;
        }
        case '[': found = "sequence"; break;
        case '{': found = "map"; break;
        default: fail_syntax(kExpectedValue, true);
    }
    std::string m = "invalid type: " + found + ", expected ";
    m += expected;
    fail_here(std::move(m));
}

// ---- structure --------------------------------------------------------------------------------------

int Reader::peek_byte() {
    // Moves pos_ past whitespace for good, so after any peek pos_ sits on the next token or at the
    // end.
    const std::size_t n = text_.size();
    while (pos_ < n && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return pos_ < n ? static_cast<unsigned char>(text_[pos_]) : -1;
}

Reader::Next Reader::peek() {
    // Classifies the next token by its first byte only; nothing is consumed beyond whitespace.
    switch (peek_byte()) {
        case -1: return Next::End;
        case 'n': return Next::Null;
        case 't': case 'f': return Next::Bool;
        case '"': return Next::String;
        case '[': return Next::Array;
        case '{': return Next::Object;
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return Next::Number;
        default: return Next::Invalid;
    }
}

void Reader::enter() {
    // The limit is checked before counting the new level; on success the opening bracket is
    // consumed.
    if (depth_ >= kMaxDepth) fail_syntax("recursion limit exceeded", true);
    ++depth_;
    ++pos_;
}

bool Reader::seq_next(bool& first) {
    // first is true until the first element; every later element must be preceded by a comma.
    // Example: in "[1 2]" the '2' is neither ',' nor ']', which gives "expected `,` or `]`".
    int c = peek_byte();
    if (c == ']') return false;
    if (c == ',' && !first) {
        ++pos_;
        c = peek_byte();
    } else if (c < 0) {
        fail_syntax(kEofList, true);
    } else if (first) {
        first = false;
    } else {
        fail_syntax("expected `,` or `]`", true);
    }
    // After a comma, ']' means "[1,]", which is refused as a trailing comma.
    if (c == ']') fail_syntax("trailing comma", true);
    if (c < 0) fail_syntax(kEofValue, true);
    return true;
}

bool Reader::map_next_key(bool& first, std::string_view& key) {
    // Same comma rules as seq_next; the key comes back as a view that may point into the text or
    // into scratch_.
    int c = peek_byte();
    if (c == '}') return false;
    if (c == ',' && !first) {
        ++pos_;
        c = peek_byte();
    } else if (c < 0) {
        fail_syntax(kEofObject, true);
    } else if (first) {
        first = false;
    } else {
        fail_syntax("expected `,` or `}`", true);
    }
    // Keys are decoded like any string, so escaped keys compare equal to their plain spelling.
    if (c == '"') {
        ++pos_;
        key = scan_string();
        return true;
    }
    if (c == '}') fail_syntax("trailing comma", true);
    if (c < 0) fail_syntax(kEofValue, true);
    // Any other byte after '{' or ',' cannot start a key.
    fail_syntax("key must be a string", true);
}

// Whitespace before the colon is skipped by peek_byte.
void Reader::map_colon() {
    const int c = peek_byte();
    if (c == ':') {
        ++pos_;
        return;
    }
    fail_syntax(c < 0 ? kEofObject : "expected `:`", true);
}

// After the elements, a comma followed by ']' is a trailing comma; anything else after the comma
// counts as trailing characters.
void Reader::seq_end() {
    const int c = peek_byte();
    if (c == ']') {
        ++pos_;
        return;
    }
    if (c == ',') {
        ++pos_;
        fail_syntax(peek_byte() == ']' ? "trailing comma" : "trailing characters", true);
    }
    fail_syntax(c < 0 ? kEofList : "trailing characters", true);
}

// A comma here means no key followed it, so it is reported as a trailing comma.
void Reader::map_end() {
    const int c = peek_byte();
    if (c == '}') {
        ++pos_;
        return;
    }
    if (c == ',') fail_syntax("trailing comma", true);
    fail_syntax(c < 0 ? kEofObject : "trailing characters", true);
}

// Positions an error that was raised without one: the closing ']' is consumed, or a following
// comma and its whitespace, so the column points past the finished element.
void Reader::settle_after_seq(detail::Failure& f) {
    if (f.offset != detail::npos || replay_) return;
    const int c = peek_byte();
    if (c == ']') {
        ++pos_;
    } else if (c == ',') {
        ++pos_;
        peek_byte();
    }
    f.offset = pos_;
}

// Same as settle_after_seq for objects, stepping only over a closing '}'.
void Reader::settle_after_map(detail::Failure& f) {
    if (f.offset != detail::npos || replay_) return;
    if (peek_byte() == '}') ++pos_;
    f.offset = pos_;
}

// Opens a sequence for typed reading; each open container pushes its own first flag on first_,
// which end_array pops.
void Reader::begin_array(std::string_view expected) {
    const int c = peek_byte();
    if (c == '[') {
        enter();
        first_.push_back(true);
        return;
    }
    if (c < 0) fail_syntax(kEofValue, true);
    invalid_type(expected);
}

bool Reader::next_element() {
    // The flag lives on first_ so that nested begin_array or begin_object calls between elements
    // keep each level's state apart.
    bool first = first_.back();
    const bool more = seq_next(first);
    first_.back() = first;
    return more;
}

// Checks the closing ']', then lowers the depth and drops this level's flag; every begin_array
// needs exactly one end_array.
void Reader::end_array() {
    seq_end();
    leave();
    first_.pop_back();
}

// Object counterpart of begin_array, sharing the first_ stack, so arrays and objects may nest in
// any order.
void Reader::begin_object(std::string_view expected) {
    const int c = peek_byte();
    if (c == '{') {
        enter();
        first_.push_back(true);
        return;
    }
    if (c < 0) fail_syntax(kEofValue, true);
    invalid_type(expected);
}

bool Reader::next_key(std::string_view& key) {
    bool first = first_.back();
    const bool more = map_next_key(first, key);
    first_.back() = first;
    if (more) {
        // The key may live in the scratch buffer, which the colon does not touch.
        map_colon();
    }
    return more;
}

// Must pair with begin_object, like end_array with begin_array.
void Reader::end_object() {
    map_end();
    leave();
    first_.pop_back();
}

// Only whitespace may follow the top-level value.
void Reader::finish() {
    if (peek_byte() >= 0) fail_syntax("trailing characters", true);
}

// ---- scalars ----------------------------------------------------------------------------------------

void Reader::parse_ident(const char* rest) {
    // Consumes the rest of a literal after its first byte; a mismatch is reported one past the
    // wrong byte, so "nulx" fails at offset 4 and "nul" with EOF.
    for (; *rest; ++rest) {
        if (pos_ >= text_.size()) fail_at(pos_, kEofValue);
        if (text_[pos_++] != *rest) fail_at(pos_, "expected ident");
    }
}

// Consumes null only; any other token is left in place for the caller.
bool Reader::take_null() {
    if (peek_byte() != 'n') return false;
    ++pos_;
    parse_ident("ull");
    return true;
}

// The expected text only feeds the error message when the token is not a boolean.
bool Reader::boolean(std::string_view expected) {
    switch (peek_byte()) {
        case 't': ++pos_; parse_ident("rue"); return true;
        case 'f': ++pos_; parse_ident("alse"); return false;
        case -1: fail_syntax(kEofValue, true);
        default: invalid_type(expected);
    }
}

// Copies the string, because the view from string_ref may point into scratch_, which the next
// escaped string overwrites.
std::string Reader::string(std::string_view expected) { return std::string(string_ref(expected)); }

// The view points into the text when the string has no escapes, otherwise into scratch_, where it
// stays valid until another escaped string is decoded.
std::string_view Reader::string_ref(std::string_view expected) {
    const int c = peek_byte();
    if (c == '"') {
        ++pos_;
        return scan_string();
    }
    if (c < 0) fail_syntax(kEofValue, true);
    invalid_type(expected);
}

// Decodes one escape after its backslash into out (when decode), validating it either way.
bool Reader::parse_escape(std::string& out, bool decode) {
    const std::size_t n = text_.size();
    // A backslash at the very end of the text.
    if (pos_ >= n) fail_at(n, kEofString);
    const char ch = text_[pos_++];
    char simple = 0;
    switch (ch) {
        case '"': simple = '"'; break;
        case '\\': simple = '\\'; break;
        case '/': simple = '/'; break;
        case 'b': simple = '\b'; break;
        case 'f': simple = '\f'; break;
        case 'n': simple = '\n'; break;
        case 'r': simple = '\r'; break;
        case 't': simple = '\t'; break;
        case 'u': break;
        default: fail_at(pos_, "invalid escape");
    }
    if (simple) {
        if (decode) out += simple;
        return true;
    }
    // Reads all four characters before checking them, so a bad digit is reported after the whole
    // group; the length check keeps the reads inside the text.
    auto hex4 = [&]() -> std::uint32_t {
        if (n - pos_ < 4) fail_at(n, kEofString);
        std::uint32_t v = 0;
        bool ok = true;
        for (int k = 0; k < 4; ++k) {
            const int h = hex_value(text_[pos_ + k]);
            ok = ok && h >= 0;
            v = (v << 4) | static_cast<std::uint32_t>(h < 0 ? 0 : h);
        }
        pos_ += 4;
        // Digits that are not hex were counted as zero above, but that value is never used,
        // because this call throws.
        if (!ok) fail_at(pos_, "invalid escape");
        return v;
    };
    const std::uint32_t u = hex4();
    if (!decode) return true;  // skipped strings are not decoded, so their surrogates go unchecked
    // A trailing surrogate without a leading one before it is refused.
    if (u >= 0xDC00 && u <= 0xDFFF) fail_at(pos_, "lone leading surrogate in hex escape");
    if (u < 0xD800 || u > 0xDBFF) {
        append_utf8(out, u);
        return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    if (pos_ >= n) fail_at(n, kEofString);
    // The leading surrogate must be followed directly by a backslash and 'u'; the offset is one
    // past the byte that broke the pair.
    if (text_[pos_] != '\\') fail_at(++pos_, "unexpected end of hex escape");
    ++pos_;
    if (pos_ >= n) fail_at(n, kEofString);
    if (text_[pos_] != 'u') fail_at(++pos_, "unexpected end of hex escape");
    ++pos_;
    const std::uint32_t lo = hex4();
    if (lo < 0xDC00 || lo > 0xDFFF) fail_at(pos_, "lone leading surrogate in hex escape");
    append_utf8(out, 0x10000 + (((u - 0xD800) << 10) | (lo - 0xDC00)));
    return true;
}

// Called with pos_ just after the opening quote; on return pos_ is just after the closing quote.
std::string_view Reader::scan_string() {
    const char* p = text_.data();
    const std::size_t n = text_.size();
    // start marks the first byte not yet copied to scratch_; only plain runs between escapes are
    // appended.
    std::size_t start = pos_;
    bool copied = false;
    for (;;) {
        pos_ = scan_plain(p, pos_, n);
        if (pos_ >= n) fail_at(n, kEofString);
        const auto c = static_cast<unsigned char>(p[pos_]);
        if (c == '"') {
            const std::string_view piece(p + start, pos_ - start);
            ++pos_;
            // Without escapes no copy is made and the view points straight into the text.
            if (!copied) return piece;
            scratch_.append(piece);
            return scratch_;
        }
        if (c == '\\') {
            // scratch_ is cleared only for the first escape of this string, so that the decoded
            // text builds up over several escapes.
            if (!copied) {
                scratch_.clear();
                copied = true;
            }
            scratch_.append(p + start, pos_ - start);
            ++pos_;
            parse_escape(scratch_, true);
            start = pos_;
        } else if (c < 0x20) {
            fail_at(++pos_, kControl);
        } else {
            // Bytes from 0x80 must form one well-formed UTF-8 sequence, which is then passed over
            // whole.
            const std::size_t len = utf8_sequence(reinterpret_cast<const unsigned char*>(p + pos_), n - pos_);
            if (len == 0) fail_at(pos_ + 1, "invalid unicode code point");
            pos_ += len;
        }
    }
}

// Checks string syntax without building anything; escapes are validated but not decoded.
void Reader::skip_string() {
    const char* p = text_.data();
    const std::size_t n = text_.size();
    for (;;) {
        pos_ = scan_plain(p, pos_, n);
        if (pos_ >= n) fail_at(n, kEofString);
        const auto c = static_cast<unsigned char>(p[pos_]);
        if (c == '"') {
            ++pos_;
            return;
        }
        if (c == '\\') {
            ++pos_;
            // decode is false, so scratch_ is not written to and views into it stay valid.
            parse_escape(scratch_, false);
        } else if (c < 0x20) {
            fail_at(pos_, kControl);
        } else {
            ++pos_;  // skipped text is not decoded, so its UTF-8 is not checked either
        }
    }
}

// With check_range false only syntax is checked and floats come back as 0.0, which serves
// skipping; integers always keep their exact value.
Number Reader::scan_number(bool check_range) {
    const char* p = text_.data();
    const std::size_t n = text_.size();
    const std::size_t start = pos_;

    // Floats in the plain form "-?[1-9][0-9]*|0" then ".[0-9]+" and/or "[eE][+-]?[0-9]+" (embeddings are long
    // lists of them) are delimited in one tight pass and converted once. Everything else (integers, bad syntax,
    // values out of range) takes the general path below, which then finds and words any error exactly.
    if (check_range) {
        // The quick pass only delimits the token; it never fails, and anything it does not accept
        // is scanned again from start below.
        const char* q = p + start;
        const char* const end = p + n;
        auto digit = [&](const char* at) { return at < end && static_cast<unsigned char>(*at - '0') <= 9; };
        if (q < end && *q == '-') ++q;
        bool plain = false;
        if (digit(q)) {
            // "0.5" is plain, but "01.5" is not, since a zero may not lead another digit.
            plain = *q != '0' || !digit(q + 1);  // no leading zero before another digit
            q = skip_digits(q + 1, end);
        }
        bool fraction = false, exponent = false;
        if (plain && q < end && *q == '.') {
            ++q;
            fraction = plain = digit(q);
            q = skip_digits(q, end);
        }
        if (plain && q < end && (*q == 'e' || *q == 'E')) {
            ++q;
            if (q < end && (*q == '+' || *q == '-')) ++q;
            exponent = plain = digit(q);
            q = skip_digits(q, end);
        }
        // Tokens without a fraction or exponent are integers and go to the general path, which
        // keeps them exact as u64 or i64.
        if (plain && (fraction || exponent)) {
            double v = 0;
            const auto r = std::from_chars(p + start, q, v, std::chars_format::general);
            // A value that from_chars finds out of range, such as "1e400", falls through to the
            // general path, which reports it.
            if (r.ec == std::errc() && r.ptr == q) {
                pos_ = static_cast<std::size_t>(q - p);
                return Number::from_f64(v);
            }
        }
    }
    // The general path assumes the token starts with '-' or a digit, which each caller checks by
    // peeking first.
    const bool negative = p[pos_] == '-';
    if (negative) ++pos_;
    auto peek = [&]() -> int { return pos_ < n ? static_cast<unsigned char>(p[pos_]) : -1; };
    if (pos_ >= n) fail_at(pos_, kEofValue);
    const int first = static_cast<unsigned char>(p[pos_++]);
    if (!is_digit(first)) fail_at(pos_, kInvalidNumber);
    std::uint64_t mag = static_cast<std::uint64_t>(first - '0');
    bool overflow = false;
    // A leading zero must stand alone in the integer part; the error lies one past the offending
    // digit.
    if (first == '0') {
        if (is_digit(peek())) fail_syntax(kInvalidNumber, true);
    } else {
        while (is_digit(peek())) {
            const auto d = static_cast<std::uint64_t>(p[pos_] - '0');
            // mag * 10 + d exceeds the u64 maximum exactly when mag > (max - d) / 10; after that,
            // digits are still consumed but no longer added.
            if (!overflow && (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10)) overflow = true;
            if (!overflow) mag = mag * 10 + d;
            ++pos_;
        }
    }
    // An integer that overflows u64, such as 18446744073709551616, is read as a float.
    bool is_float = overflow;
    if (peek() == '.') {
        is_float = true;
        ++pos_;
        // A point needs at least one digit after it: "1." fails with EOF at the end of the text,
        // otherwise with invalid number.
        if (!is_digit(peek())) fail_syntax(peek() < 0 ? kEofValue : kInvalidNumber, true);
        while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
        is_float = true;
        ++pos_;
        if (peek() == '+' || peek() == '-') ++pos_;
        if (pos_ >= n) fail_at(pos_, kEofValue);
        // The exponent needs a digit after its optional sign, and the offset given lies past the
        // byte that was checked.
        if (!is_digit(static_cast<unsigned char>(p[pos_++]))) fail_at(pos_, kInvalidNumber);
        while (is_digit(peek())) ++pos_;
    }
    if (!is_float) {
        // Non-negative integers are always u64, even when they would fit i64.
        if (!negative) return Number::from_u64(mag);
        // "-0" keeps its sign: no integer can carry it, so it reads as the float -0.0.
        if (mag == 0) return Number::from_f64(-0.0);
        if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return Number::from_i64(-static_cast<std::int64_t>(mag));
        // -9223372036854775808 has no positive i64 counterpart, so it is matched by its magnitude,
        // 2^63.
        if (mag == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
            return Number::from_i64(std::numeric_limits<std::int64_t>::min());
        // Below the i64 range: a float, as for any integer that leaves its class.
    }
    // Skipping needs no float value, and the conversion is left out.
    if (!check_range) return Number::from_f64(0.0);
    double v = 0;
    const auto r = std::from_chars(p + start, p + pos_, v, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Tell overflow from underflow by the decimal magnitude: digits before the point + exponent.
        long long mag10 = 0;
        // Counts the integer digits from the first nonzero one, so that the magnitude is that of
        // the leading significant digit.
        std::size_t i = start + (negative ? 1 : 0);
        bool seen_nonzero = false;
        long long leading_frac_zeros = 0;
        // Example: for "123e400" the count is 3; for "0.001e-400" the integer part gives 0 and the
        // two zeros after the point make it -2 below.
        for (; i < pos_ && is_digit(p[i]); ++i) {
            if (p[i] != '0') seen_nonzero = true;
            if (seen_nonzero) ++mag10;
        }
        if (i < pos_ && p[i] == '.') {
            for (++i; i < pos_ && is_digit(p[i]); ++i) {
                if (!seen_nonzero && p[i] == '0') ++leading_frac_zeros;
                else seen_nonzero = true;
            }
        }
        // Only numbers with no nonzero integer digit use the fraction's leading zeros.
        if (mag10 == 0) mag10 = -leading_frac_zeros;
        long long e = 0;
        if (i < pos_ && (p[i] == 'e' || p[i] == 'E')) {
            ++i;
            bool eneg = false;
            if (p[i] == '+' || p[i] == '-') eneg = p[i++] == '-';
            // The exponent is capped at 2^40 so that the accumulation cannot overflow long long;
            // any capped value is far beyond the double range in either direction.
            for (; i < pos_; ++i) e = std::min<long long>(e * 10 + (p[i] - '0'), 1LL << 40);
            if (eneg) e = -e;
        }
        // A positive decimal magnitude means overflow: "1e400" gives 1 + 400 > 0; otherwise the
        // number underflows and reads as a zero of its sign.
        if (mag10 + e > 0) fail_at(pos_, "number out of range");
        // Example: "-1e-400" gives 1 - 400 < 0 and reads as -0.0.
        v = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p + pos_) {
        fail_at(pos_, kInvalidNumber);  // not reachable: the grammar was checked above
    }
    return Number::from_f64(v);
}

// The expected text only names what the caller wanted, for the type error when the token is not a
// number.
Number Reader::number(std::string_view expected) {
    const int c = peek_byte();
    if (c == '-' || is_digit(c)) return scan_number(true);
    if (c < 0) fail_syntax(kEofValue, true);
    invalid_type(expected);
}

double Reader::f64(std::string_view expected) { return number(expected).to_f64(); }

// Integers are converted straight from their exact value, which rounds only once; floats pass
// through narrow_to_f32 for the infinity rule.
float Reader::f32(std::string_view expected) {
    const Number num = number(expected);
    switch (num.cls) {
        case NumberClass::U64: return static_cast<float>(num.u);
        case NumberClass::I64: return static_cast<float>(num.i);
        case NumberClass::F64: break;
    }
    return narrow_to_f32(num.f);
}

// Every value is rounded to double first and then to float, so large integers may be rounded
// twice.
float Reader::f32_via_f64(std::string_view expected) { return narrow_to_f32(number(expected).to_f64()); }

// Reads a whole sequence of numbers, each element going through f32_via_f64.
std::vector<float> read_f32_list_via_f64(Reader& r) {
    std::vector<float> out;
    detail::read_sequence(r, out, [](Reader& rr, float& x) { x = rr.f32_via_f64(); });
    return out;
}

// The number token just scanned from `start` read as a float. When it is an integer token (no fraction, no
// exponent) it only left the 64-bit classes: that is an integer out of range, refused with its digits like any
// other, whatever member it was meant for. "-0" is the one integer token that reads as a float in range; it
// stays a type error.
void Reader::refuse_wide_integer(std::size_t start, std::string_view expected) {
    // Uses pos_ as the end of the token, so it must run right after scan_number and before
    // anything else moves the reader.
    const std::string_view token = text_.substr(start, pos_ - start);
    // For "-0" or a token with a fraction or exponent it does nothing, and the caller then reports
    // a type error.
    if (token == "-0" || token.find_first_of(".eE") != std::string_view::npos) return;
    std::string found = "integer `";
    found += token;
    found += '`';
    invalid_value(found, expected);
}

// Accepts only u64 values up to max. Example: "300" with max 255 is U64 but too large and gives
// "invalid value"; "-1" is I64 and gives the same error.
std::uint64_t Reader::integer_u64(std::string_view expected, std::uint64_t max) {
    const int c = peek_byte();
    if (c == '-' || is_digit(c)) {
        const std::size_t start = pos_;
        const Number num = scan_number(true);
        // start was saved before scanning so that a wide integer can be quoted with its exact
        // digits.
        if (num.cls == NumberClass::U64 && num.u <= max) return num.u;
        if (num.cls == NumberClass::F64) {
            refuse_wide_integer(start, expected);
            std::string m = "invalid type: " + num.describe() + ", expected ";
            m += expected;
            fail_here(std::move(m));
        }
        // Reached for in-class numbers outside the allowed range.
        invalid_value(num.describe(), expected);
    }
    if (c < 0) fail_syntax(kEofValue, true);
    invalid_type(expected);
}

// Like integer_u64, but non-negative tokens arrive as U64 and are compared against max before
// conversion, so that they cannot wrap.
std::int64_t Reader::integer_i64(std::string_view expected, std::int64_t min, std::int64_t max) {
    const int c = peek_byte();
    if (c == '-' || is_digit(c)) {
        const std::size_t start = pos_;
        const Number num = scan_number(true);
        // max is converted to unsigned; in range, this compares positive values exactly.
        if (num.cls == NumberClass::U64 && num.u <= static_cast<std::uint64_t>(max))
            return static_cast<std::int64_t>(num.u);
        if (num.cls == NumberClass::I64 && num.i >= min && num.i <= max) return num.i;
        if (num.cls == NumberClass::F64) {
            refuse_wide_integer(start, expected);
            std::string m = "invalid type: " + num.describe() + ", expected ";
            m += expected;
            fail_here(std::move(m));
        }
        invalid_value(num.describe(), expected);
    }
    if (c < 0) fail_syntax(kEofValue, true);
    invalid_type(expected);
}

// ---- generic values and skipping --------------------------------------------------------------------

// GCC 12 reports moves of the std::variant inside Value as maybe-uninitialized; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Entry point for one complete generic value; the recursion runs in value_impl.
Value Reader::value() { return value_impl(); }

// Builds a Value tree by recursion, one level per container, bounded by enter's depth limit.
Value Reader::value_impl() {
    switch (peek_byte()) {
        case -1: fail_syntax(kEofValue, true);
        case 'n': ++pos_; parse_ident("ull"); return Value();
        case 't': ++pos_; parse_ident("rue"); return Value(true);
        case 'f': ++pos_; parse_ident("alse"); return Value(false);
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            return Value(scan_number(true));
        case '"': ++pos_; return Value(std::string(scan_string()));
        case '[': {
            enter();
            Array a;
            bool first = true;
            while (seq_next(first)) a.push_back(value_impl());
            seq_end();
            leave();
            return Value(std::move(a));
        }
        case '{': {
            enter();
            Object o;
            bool first = true;
            std::string_view key;
            while (map_next_key(first, key)) {
                // The key is copied before the value is read, since a nested escaped string would
                // overwrite scratch_, where the key may live.
                std::string k(key);
                map_colon();
                Value v = value_impl();
                // A repeated key replaces the earlier value, so the last one wins.
                o.insert_or_assign(std::move(k), std::move(v));
            }
            map_end();
            leave();
            return Value(std::move(o));
        }
        default: fail_syntax(kExpectedValue, true);
    }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Entry point for skipping; it validates syntax without building values.
void Reader::skip() { skip_impl(); }

// Skipping treats a comma as the promise of another element: ",]" is a missing value and ",}" a
// missing key, rather than a trailing comma.
void Reader::skip_impl() {
    // Numbers are not range checked, and strings are neither UTF-8 checked nor surrogate checked.
    switch (peek_byte()) {
        case -1: fail_syntax(kEofValue, true);
        case 'n': ++pos_; parse_ident("ull"); return;
        case 't': ++pos_; parse_ident("rue"); return;
        case 'f': ++pos_; parse_ident("alse"); return;
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            scan_number(false);
            return;
        case '"': ++pos_; skip_string(); return;
        case '[': {
            enter();
            // An empty container is handled before the loop, since the loop reads an element after
            // every comma.
            int c = peek_byte();
            if (c == ']') {
                ++pos_;
                leave();
                return;
            }
            if (c < 0) fail_syntax(kEofList, true);
            for (;;) {
                skip_impl();
                c = peek_byte();
                // After a comma the loop reads another element, so "[1,]" fails with "expected
                // value" at the ']'.
                if (c == ',') {
                    ++pos_;
                    continue;
                }
                if (c == ']') break;
                // Any other byte after an element, or the end of the text.
                fail_syntax(c < 0 ? kEofList : "expected `,` or `]`", true);
            }
            ++pos_;
            leave();
            return;
        }
        case '{': {
            enter();
            int c = peek_byte();
            if (c == '}') {
                ++pos_;
                leave();
                return;
            }
            if (c < 0) fail_syntax(kEofObject, true);
            for (;;) {
                c = peek_byte();
                if (c != '"') fail_syntax(c < 0 ? kEofObject : "key must be a string", true);
                ++pos_;
                skip_string();
                c = peek_byte();
                if (c != ':') fail_syntax(c < 0 ? kEofObject : "expected `:`", true);
                ++pos_;
                skip_impl();
                c = peek_byte();
                if (c == ',') {
                    ++pos_;
                    continue;
                }
                if (c == '}') break;
                fail_syntax(c < 0 ? kEofObject : "expected `,` or `}`", true);
            }
            ++pos_;
            leave();
            return;
        }
        default: fail_syntax(kExpectedValue, true);
    }
}

// Returns the byte range [begin, end) of the next value, after its leading whitespace, so it can
// be replayed later.
std::pair<std::size_t, std::size_t> Reader::capture() {
    const int c = peek_byte();
    // peek_byte above moved past whitespace, so begin is the value's first byte.
    const std::size_t begin = pos_;
    (void)c;
    // Held members are checked as completely as a generic value (strings decoded, numbers in range),
    // so that replaying them can only meet errors of meaning, not of syntax.
    value_impl();
    return {begin, pos_};
}

// ---- whole-text entry points --------------------------------------------------------------------------

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Parses one complete value followed by nothing but whitespace, and turns any failure into an
// Error whose message includes the line and column.
Result<Value> parse(std::string_view text) {
    Reader r(text);
    std::optional<Error> error;
    try {
        Value v = r.value();
        r.finish();
        return v;
    } catch (detail::Failure& f) {
        // The message is formatted against the same text the reader worked on, so the offsets
        // agree.
        error.emplace(Error::parse(detail::format_failure(text, f)));
    }
    return std::move(*error);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Goes through skipping rather than value building, so it applies skip_impl's lighter checks: for
// example "1e400" passes here, while parse refuses it as out of range.
Result<void> validate(std::string_view text) {
    Reader r(text);
    try {
        r.skip();
        r.finish();
        return Result<void>();
    } catch (detail::Failure& f) {
        return Result<void>(Error::parse(detail::format_failure(text, f)));
    }
}

}  // namespace qm::json
