#include "base/codec.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qm {

// ======================================================================================================
// hexadecimal
// ======================================================================================================

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// 0..15 for a hex digit of either case, 0xFF otherwise.
constexpr std::array<std::uint8_t, 256> make_hex_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = 0xFF;
    for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) t[c] = static_cast<std::uint8_t>(c - 'A' + 10);
    return t;
}
constexpr auto kHexValue = make_hex_table();

// Writes the code point `cp` (0..255) the way a Rust char literal is debug-printed: quoted in single quotes;
// \0 \t \r \n \\ \' as short escapes; other control and non-printable characters as \u{hex}; everything else as
// itself in UTF-8. Other clients of the same data report bad hex digits in exactly this form, and users compare
// messages across clients, so ours must match character for character.
void append_char_literal(unsigned cp, std::string& out) {
    out += '\'';
    switch (cp) {
        case 0x00: out += "\\0"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0D: out += "\\r"; break;
        case 0x27: out += "\\'"; break;
        case 0x5C: out += "\\\\"; break;
        default:
            // Below U+0100 the non-printable characters are the C0 and C1 controls, DEL, the no-break space
            // (a separator other than U+0020) and the soft hyphen (a format character).
            if (cp < 0x20 || (cp >= 0x7F && cp <= 0xA0) || cp == 0xAD) {
                out += "\\u{";
                if (cp >= 0x10) out += kHexDigits[cp >> 4];
                out += kHexDigits[cp & 15];
                out += '}';
            } else if (cp < 0x80) {
                out += static_cast<char>(cp);
            } else {
                out += static_cast<char>(0xC0 | (cp >> 6));
                out += static_cast<char>(0x80 | (cp & 0x3F));
            }
    }
    out += '\'';
}

}  // namespace

void hex_encode_append(std::span<const std::uint8_t> bytes, std::string& out) {
    std::size_t at = out.size();
    out.resize(at + 2 * bytes.size());
    char* p = out.data() + at;
    for (std::uint8_t b : bytes) {
        *p++ = kHexDigits[b >> 4];
        *p++ = kHexDigits[b & 15];
    }
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    hex_encode_append(bytes, out);
    return out;
}

std::string hex_encode(const void* data, std::size_t len) {
    return hex_encode(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), len));
}

Result<std::vector<std::uint8_t>> hex_decode(std::string_view text) {
    // The length is judged before any character, so an odd-length text with a bad character reports the
    // length: that is the order every client has always reported them in.
    if (text.size() % 2 != 0) return Error::parse("Odd number of digits");
    std::vector<std::uint8_t> out(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto c0 = static_cast<std::uint8_t>(text[i]);
        const auto c1 = static_cast<std::uint8_t>(text[i + 1]);
        const std::uint8_t hi = kHexValue[c0], lo = kHexValue[c1];
        if ((hi | lo) == 0xFF) {
            // Report the first offending byte. A non-ASCII character shows as the Latin-1 character of its
            // first byte, since the decoder looks at bytes, not characters.
            const std::size_t at = hi == 0xFF ? i : i + 1;
            std::string msg = "Invalid character ";
            append_char_literal(static_cast<std::uint8_t>(text[at]), msg);
            msg += " at position ";
            msg += std::to_string(at);
            return Error::parse(std::move(msg));
        }
        out[i / 2] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

#if defined(__x86_64__) || defined(__i386__)
namespace {

// 32 digits -> 16 bytes per step; returns how many bytes it decoded (a multiple of 16), stopping in front of
// the first block that holds a non-digit, which the byte loop then finds.
__attribute__((target("avx2"))) std::size_t hex_decode_avx2(const char* in, std::uint8_t* out,
                                                            std::size_t n) noexcept {
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i a = _mm256_set1_epi8('a');
    const __m256i nine = _mm256_set1_epi8(9);
    const __m256i five = _mm256_set1_epi8(5);
    const __m256i ten = _mm256_set1_epi8(10);
    const __m256i case_bit = _mm256_set1_epi8(0x20);
    const __m256i weights = _mm256_set1_epi16(0x0110);  // high digit x 16 + low digit x 1
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
        const __m256i d = _mm256_sub_epi8(v, zero);
        const __m256i l = _mm256_sub_epi8(_mm256_or_si256(v, case_bit), a);
        // Unsigned "at most" by min: x <= m exactly when min(x, m) == x.
        const __m256i is_digit = _mm256_cmpeq_epi8(_mm256_min_epu8(d, nine), d);
        const __m256i is_letter = _mm256_cmpeq_epi8(_mm256_min_epu8(l, five), l);
        if (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(is_digit, is_letter))) != 0xFFFFFFFFu)
            break;
        const __m256i nibbles = _mm256_blendv_epi8(_mm256_add_epi8(l, ten), d, is_digit);
        const __m256i words = _mm256_maddubs_epi16(nibbles, weights);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_castsi256_si128(packed));
    }
    return i;
}

const bool kHexAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

}  // namespace
#endif

bool hex_decode_exact(std::string_view text, std::span<std::uint8_t> out) noexcept {
    if (text.size() != 2 * out.size()) return false;
    std::size_t start = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (kHexAvx2) start = hex_decode_avx2(text.data(), out.data(), out.size());
#endif
    for (std::size_t i = start; i < out.size(); ++i) {
        const std::uint8_t hi = kHexValue[static_cast<std::uint8_t>(text[2 * i])];
        const std::uint8_t lo = kHexValue[static_cast<std::uint8_t>(text[2 * i + 1])];
        if ((hi | lo) == 0xFF) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

// ======================================================================================================
// base64
// ======================================================================================================

namespace {

constexpr char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr std::uint8_t kPad = '=';

constexpr std::array<std::uint8_t, 256> make_b64_table() {
    std::array<std::uint8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (int i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(kB64Alphabet[i])] = static_cast<std::uint8_t>(i);
    return t;  // '=' stays invalid: it is only ever accepted by the final-group logic
}
constexpr auto kB64Value = make_b64_table();

Error invalid_symbol(std::uint8_t byte, std::size_t offset) {
    return Error::parse("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".");
}

// ---- fast paths for the groups before the last ----
//
// Each one decodes whole groups from the start of the body for as long as every character is in the alphabet,
// and returns how many characters it consumed (a multiple of 4, its output being 3 bytes per group). It stops
// in front of the first block holding anything else, and the exact loop of base64_decode_into carries on from
// there: errors are always found and worded by that one loop, so the fast paths cannot change a message.
// Both write a few bytes beyond the groups they decode, always inside the body's own output, which the groups
// after them overwrite.

// Each character's contribution to the three output bytes, stored as a little-endian word: OR-ing the four
// entries of a group gives its bytes in memory order. A character outside the alphabet sets bit 24, which no
// valid entry has.
struct GroupTables {
    std::uint32_t t[4][256];
};
constexpr std::uint32_t kBadGroup = 0x01000000;
constexpr GroupTables make_group_tables() {
    GroupTables g{};
    for (int c = 0; c < 256; ++c) {
        const std::uint32_t v = kB64Value[c];
        if (v == kInvalid) {
            for (auto& t : g.t) t[c] = kBadGroup;
            continue;
        }
        g.t[0][c] = v << 2;                              // byte 0, high six bits
        g.t[1][c] = (v >> 4) | ((v & 15) << 12);         // byte 0 low two bits, byte 1 high four
        g.t[2][c] = ((v >> 2) << 8) | ((v & 3) << 22);   // byte 1 low four bits, byte 2 high two
        g.t[3][c] = v << 16;                             // byte 2, low six bits
    }
    return g;
}
constexpr GroupTables kGroup = make_group_tables();

inline std::uint32_t group_word(const std::uint8_t* in) noexcept {
    return kGroup.t[0][in[0]] | kGroup.t[1][in[1]] | kGroup.t[2][in[2]] | kGroup.t[3][in[3]];
}

// Two groups (8 characters) per step, each stored as a 4-byte word of which the 4th byte is overwritten next.
std::size_t decode_body_words(const std::uint8_t* in, std::size_t body, std::uint8_t* out) noexcept {
    if constexpr (std::endian::native != std::endian::little) return 0;
    std::size_t i = 0;
    // A step writes 7 bytes from out + i / 4 * 3; the body's output is body / 4 * 3 bytes.
    for (; i + 12 <= body; i += 8) {
        const std::uint32_t x = group_word(in + i);
        const std::uint32_t y = group_word(in + i + 4);
        if ((x | y) & kBadGroup) break;
        std::memcpy(out + i / 4 * 3, &x, 4);
        std::memcpy(out + i / 4 * 3 + 3, &y, 4);
    }
    return i;
}

#if defined(__x86_64__) || defined(__i386__)
// 32 characters per step: each is checked against the alphabet and translated to its 6-bit value through
// nibble lookups, then the values are packed 4 -> 3 bytes with two multiply-adds and two shuffles.
__attribute__((target("avx2"))) std::size_t decode_body_avx2(const std::uint8_t* in, std::size_t body,
                                                             std::uint8_t* out) noexcept {
    // A character is outside the alphabet exactly when the entries of its low and high nibble share a bit.
    const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                            0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                            0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                            0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    // What to add to a valid character, chosen by its high nibble ('/' gets its own entry).
    const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                              -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i mask_2f = _mm256_set1_epi8(0x2F);
    const __m256i merge_pairs = _mm256_set1_epi32(0x01400140);
    const __m256i merge_quads = _mm256_set1_epi32(0x00011000);
    const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                           10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    std::size_t i = 0;
    // A step writes 32 bytes from out + i / 4 * 3, of which 24 are its own: 44 characters must remain.
    for (; i + 44 <= body; i += 32) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i hi_nibbles = _mm256_and_si256(_mm256_srli_epi32(s, 4), mask_2f);
        const __m256i lo_nibbles = _mm256_and_si256(s, mask_2f);
        const __m256i lo = _mm256_shuffle_epi8(lut_lo, lo_nibbles);
        const __m256i hi = _mm256_shuffle_epi8(lut_hi, hi_nibbles);
        if (!_mm256_testz_si256(lo, hi)) break;
        const __m256i eq_2f = _mm256_cmpeq_epi8(s, mask_2f);
        const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(eq_2f, hi_nibbles));
        const __m256i values = _mm256_add_epi8(s, roll);
        const __m256i pairs = _mm256_maddubs_epi16(values, merge_pairs);
        const __m256i quads = _mm256_madd_epi16(pairs, merge_quads);
        const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(quads, order), lanes);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i / 4 * 3), packed);
    }
    // The rest (fewer than 44 characters, or from a block that holds a non-alphabet byte) word by word.
    return i + decode_body_words(in + i, body - i, out + i / 4 * 3);
}

struct VbmiTables {
    alignas(64) std::uint8_t table[128];  // the 6-bit value of each ASCII character, 0x80 outside the alphabet
    alignas(64) std::uint8_t order[64];   // output byte k <- byte 2 - k % 3 of packed group k / 3
};
constexpr VbmiTables make_vbmi_tables() {
    VbmiTables t{};
    for (int c = 0; c < 128; ++c) t.table[c] = kB64Value[c] == kInvalid ? 0x80 : kB64Value[c];
    for (int k = 0; k < 64; ++k) t.order[k] = static_cast<std::uint8_t>(k < 48 ? 4 * (k / 3) + 2 - k % 3 : 0);
    return t;
}
constexpr VbmiTables kVbmi = make_vbmi_tables();

// 64 characters per step: translated through one 128-entry table (two registers, indexed by the low seven
// bits), with the table's "invalid" bit or the character's own high bit marking anything outside the alphabet;
// packed like the AVX2 path, then the 48 bytes gathered with one byte permutation.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t decode_body_avx512vbmi(
    const std::uint8_t* in, std::size_t body, std::uint8_t* out) noexcept {
    const __m512i lookup_lo = _mm512_load_si512(kVbmi.table);
    const __m512i lookup_hi = _mm512_load_si512(kVbmi.table + 64);
    const __m512i gather = _mm512_load_si512(kVbmi.order);
    const __m512i merge_pairs = _mm512_set1_epi32(0x01400140);
    const __m512i merge_quads = _mm512_set1_epi32(0x00011000);
    std::size_t i = 0;
    // A step writes 64 bytes from out + i / 4 * 3, of which 48 are its own: 88 characters must remain.
    for (; i + 88 <= body; i += 64) {
        const __m512i s = _mm512_loadu_si512(in + i);
        const __m512i values = _mm512_permutex2var_epi8(lookup_lo, s, lookup_hi);
        if (_mm512_movepi8_mask(_mm512_or_si512(values, s)) != 0) break;
        const __m512i pairs = _mm512_maddubs_epi16(values, merge_pairs);
        const __m512i quads = _mm512_madd_epi16(pairs, merge_quads);
        // The zero-masking form: the plain one leaves GCC 12 warning about its undefined pass-through operand.
        _mm512_storeu_si512(out + i / 4 * 3, _mm512_maskz_permutexvar_epi8(~__mmask64{0}, gather, quads));
    }
    return i + decode_body_avx2(in + i, body - i, out + i / 4 * 3);
}

bool cpu_has(Base64Kernel k) noexcept {
    __builtin_cpu_init();
    switch (k) {
        case Base64Kernel::Avx512Vbmi:
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi");
        case Base64Kernel::Avx2: return __builtin_cpu_supports("avx2");
        default: return true;
    }
}
#endif

Base64Kernel best_kernel() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_has(Base64Kernel::Avx512Vbmi)) return Base64Kernel::Avx512Vbmi;
    if (cpu_has(Base64Kernel::Avx2)) return Base64Kernel::Avx2;
#endif
    return Base64Kernel::Words;
}

std::size_t decode_body_fast(const std::uint8_t* in, std::size_t body, std::uint8_t* out,
                             Base64Kernel kernel) noexcept {
    switch (kernel) {
#if defined(__x86_64__) || defined(__i386__)
        case Base64Kernel::Avx512Vbmi: return decode_body_avx512vbmi(in, body, out);
        case Base64Kernel::Avx2: return decode_body_avx2(in, body, out);
#endif
        case Base64Kernel::Words: return decode_body_words(in, body, out);
        default: return 0;
    }
}

// ---- encoding ----
//
// The fast paths encode whole 3-byte groups from the start of the input for as long as their blocks fit, and
// return how many bytes they consumed (a multiple of 3). The one-group loop encodes what is left and alone
// writes the padding. Every path writes exactly four characters per group it consumed and reads no byte past
// the input, so any of them can fill a caller's buffer of the exact size.

// One group of three bytes (or the padded last one) the plain way: the reference the fast paths are tested
// against.
std::size_t encode_exact(const std::uint8_t* s, std::size_t n, char* out) noexcept {
    char* p = out;
    for (; n >= 3; n -= 3, s += 3) {
        const std::uint32_t v = std::uint32_t{s[0]} << 16 | std::uint32_t{s[1]} << 8 | s[2];
        *p++ = kB64Alphabet[v >> 18];
        *p++ = kB64Alphabet[(v >> 12) & 63];
        *p++ = kB64Alphabet[(v >> 6) & 63];
        *p++ = kB64Alphabet[v & 63];
    }
    if (n == 1) {
        *p++ = kB64Alphabet[s[0] >> 2];
        *p++ = kB64Alphabet[(s[0] & 3) << 4];
        *p++ = '=';
        *p++ = '=';
    } else if (n == 2) {
        const std::uint32_t v = std::uint32_t{s[0]} << 8 | s[1];
        *p++ = kB64Alphabet[v >> 10];
        *p++ = kB64Alphabet[(v >> 4) & 63];
        *p++ = kB64Alphabet[(v << 2) & 63];
        *p++ = '=';
    }
    return static_cast<std::size_t>(p - out);
}

// The two characters of every 12-bit value: a group is two lookups instead of four.
struct PairTable {
    char pair[4096][2];
};
constexpr PairTable make_pair_table() {
    PairTable t{};
    for (int v = 0; v < 4096; ++v) {
        t.pair[v][0] = kB64Alphabet[v >> 6];
        t.pair[v][1] = kB64Alphabet[v & 63];
    }
    return t;
}
constexpr PairTable kPairs = make_pair_table();

std::size_t encode_body_words(const std::uint8_t* in, std::size_t n, char* out) noexcept {
    std::size_t i = 0;
    for (; i + 6 <= n; i += 6, out += 8) {
        const std::uint32_t x = std::uint32_t{in[i]} << 16 | std::uint32_t{in[i + 1]} << 8 | in[i + 2];
        const std::uint32_t y = std::uint32_t{in[i + 3]} << 16 | std::uint32_t{in[i + 4]} << 8 | in[i + 5];
        std::memcpy(out, kPairs.pair[x >> 12], 2);
        std::memcpy(out + 2, kPairs.pair[x & 0xFFF], 2);
        std::memcpy(out + 4, kPairs.pair[y >> 12], 2);
        std::memcpy(out + 6, kPairs.pair[y & 0xFFF], 2);
    }
    return i;
}

#if defined(__x86_64__) || defined(__i386__)
// 24 bytes -> 32 characters per step, 12 bytes in each 128-bit lane. Each group's bytes s0 s1 s2 are spread to
// s1 s0 s2 s1, so that the four 6-bit values lie in two 16-bit words: a mask and a multiply per pair of values
// moves each into its own byte. The values become characters by adding an offset chosen by their range.
__attribute__((target("avx2"))) std::size_t encode_body_avx2(const std::uint8_t* in, std::size_t n,
                                                             char* out) noexcept {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4, 3, 5, 4,
                                            7, 6, 8, 7, 10, 9, 11, 10);
    const __m256i mask_ac = _mm256_set1_epi32(0x0FC0FC00);
    const __m256i shift_ac = _mm256_set1_epi32(0x04000040);  // high halves: a >> 10, c >> 6
    const __m256i mask_bd = _mm256_set1_epi32(0x003F03F0);
    const __m256i shift_bd = _mm256_set1_epi32(0x01000010);  // low halves: b << 4, d << 8
    // Offsets by range: 0-25 'A', 26-51 'a', 52-61 '0', 62 '+', 63 '/'; indexed as computed below.
    const __m256i offsets = _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71,
                                             -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    const __m256i fifty_one = _mm256_set1_epi8(51);
    const __m256i twenty_five = _mm256_set1_epi8(25);
    std::size_t i = 0;
    // The upper lane's load reads 16 bytes from i + 12, of which it uses 12: 28 bytes must remain.
    for (; i + 28 <= n; i += 24, out += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
        const __m256i s = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), spread);
        const __m256i ac = _mm256_mulhi_epu16(_mm256_and_si256(s, mask_ac), shift_ac);
        const __m256i bd = _mm256_mullo_epi16(_mm256_and_si256(s, mask_bd), shift_bd);
        const __m256i values = _mm256_or_si256(ac, bd);
        // 0 for 0-25, 1 for 26-51, 2-13 for 52-63.
        const __m256i index = _mm256_sub_epi8(_mm256_subs_epu8(values, fifty_one),
                                              _mm256_cmpgt_epi8(values, twenty_five));
        const __m256i chars = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), chars);
    }
    return i + encode_body_words(in + i, n - i, out);
}

struct VbmiEncodeTables {
    alignas(64) char alphabet[64];
    alignas(64) std::uint8_t spread[64];  // group k's bytes s0 s1 s2 to s1 s0 s2 s1 in 32-bit word k
};
constexpr VbmiEncodeTables make_vbmi_encode_tables() {
    VbmiEncodeTables t{};
    for (int k = 0; k < 64; ++k) t.alphabet[k] = kB64Alphabet[k];
    for (int k = 0; k < 16; ++k) {
        const int at = 3 * k;
        t.spread[4 * k] = static_cast<std::uint8_t>(at + 1);
        t.spread[4 * k + 1] = static_cast<std::uint8_t>(at);
        t.spread[4 * k + 2] = static_cast<std::uint8_t>(at + 2);
        t.spread[4 * k + 3] = static_cast<std::uint8_t>(at + 1);
    }
    return t;
}
constexpr VbmiEncodeTables kVbmiEncode = make_vbmi_encode_tables();

// 48 bytes -> 64 characters per step: the bytes spread as in the AVX2 path, each 6-bit value picked out of its
// 64-bit word by one multishift (bit offsets 10, 4, 22, 16 in each 32-bit half), and the values turned into
// characters by one 64-entry table lookup, which ignores the two stray bits above each value.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) std::size_t encode_body_avx512vbmi(
    const std::uint8_t* in, std::size_t n, char* out) noexcept {
    const __m512i alphabet = _mm512_load_si512(kVbmiEncode.alphabet);
    const __m512i spread = _mm512_load_si512(kVbmiEncode.spread);
    const __m512i offsets = _mm512_set1_epi64(0x3036242a1016040a);
    constexpr __mmask64 kLow48 = (__mmask64{1} << 48) - 1;
    constexpr __mmask64 kAll = ~__mmask64{0};
    std::size_t i = 0;
    // The zero-masking forms throughout: the plain ones leave GCC 12 warning about their undefined operands.
    for (; i + 48 <= n; i += 48, out += 64) {
        // The masked load reads exactly the 48 bytes of the step.
        const __m512i s = _mm512_maskz_permutexvar_epi8(kAll, spread, _mm512_maskz_loadu_epi8(kLow48, in + i));
        const __m512i values = _mm512_maskz_multishift_epi64_epi8(kAll, offsets, s);
        _mm512_storeu_si512(out, _mm512_maskz_permutexvar_epi8(kAll, values, alphabet));
    }
    return i + encode_body_avx2(in + i, n - i, out);
}
#endif

std::size_t encode_body_fast(const std::uint8_t* in, std::size_t n, char* out, Base64Kernel kernel) noexcept {
    switch (kernel) {
#if defined(__x86_64__) || defined(__i386__)
        case Base64Kernel::Avx512Vbmi: return encode_body_avx512vbmi(in, n, out);
        case Base64Kernel::Avx2: return encode_body_avx2(in, n, out);
#endif
        case Base64Kernel::Words: return encode_body_words(in, n, out);
        default: return 0;
    }
}

std::size_t encode_into(std::span<const std::uint8_t> bytes, char* out, Base64Kernel kernel) noexcept {
    const std::size_t fast = encode_body_fast(bytes.data(), bytes.size(), out, kernel);
    return fast / 3 * 4 + encode_exact(bytes.data() + fast, bytes.size() - fast, out + fast / 3 * 4);
}

}  // namespace

std::size_t base64_encode_into(std::span<const std::uint8_t> bytes, char* out) noexcept {
    static const Base64Kernel kernel = best_kernel();
    return encode_into(bytes, out, kernel);
}

std::size_t base64_encode_into(std::span<const std::uint8_t> bytes, char* out, Base64Kernel kernel) noexcept {
    if (kernel == Base64Kernel::Auto) return base64_encode_into(bytes, out);
    if (!base64_kernel_supported(kernel)) kernel = Base64Kernel::Words;
    return encode_into(bytes, out, kernel);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    std::string out(base64_encoded_len(bytes.size()), '\0');
    base64_encode_into(bytes, out.data());
    return out;
}

std::string base64_encode(const void* data, std::size_t len) {
    return base64_encode(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(data), len));
}

namespace {

// The text is read as groups of four characters. All groups but the last must be four alphabet characters;
// only the last may carry '=' padding. The checks run in this order, and the first failure is the one reported:
//
// 1. A text whose length leaves 1 after division by 4 can never be valid. If its last byte is a stray character
//    (typically a line feed from a file), naming that byte helps far more than a length complaint, so it is
//    reported first, before anything else is looked at. A final '=' is not "stray": it may be the tail of
//    over-long padding, which step 3 names more precisely.
// 2. The groups before the last, in order: the first byte outside the alphabet is reported, '=' included,
//    because padding inside the text means two encodings were glued together or the text was cut.
// 3. The last group (1 to 4 characters), left to right: a '=' in its first or second place cannot be padding
//    (one character carries only 6 bits, less than a byte), so it is reported as a symbol; a character after a
//    '=' means the padding is not at the end, and the group's first '=' is reported; any other non-alphabet
//    byte is reported at its own offset.
// 4. A last group of a single character and no '=' leaves 6 bits, not a byte: "Invalid input length".
// 5. Padding must make the last group exactly four characters: missing or short padding is refused rather than
//    guessed, so that each byte string has exactly one accepted text.
// 6. The last character's unused low bits must be zero. Otherwise several texts would decode to the same
//    bytes, and texts must compare equal exactly when their bytes do.
// Step 1, the groups before the last (step 2) and the last group (steps 3 to 6) are written apart, so that a text
// can also be decoded a few groups at a time (Base64PieceDecoder) with the very same checks in the very same order.

// Step 1; nullopt when it passes.
std::optional<Error> stray_last_byte(const std::uint8_t* in, std::size_t len) {
    if (len % 4 == 1) {
        const std::uint8_t last = in[len - 1];
        if (last != kPad && kB64Value[last] == kInvalid) return invalid_symbol(last, len - 1);
    }
    return std::nullopt;
}

// The last group is kept apart even when complete, because it is the only one that may hold padding.
std::size_t body_len(std::size_t len) { return len == 0 ? 0 : (len % 4 == 0 ? len - 4 : len - len % 4); }

// Step 2 over the groups of in[from..to) (whole groups before the last): the fast paths take the longest run of
// plain groups; this loop finishes them exactly. Offsets in errors count from `in`.
Result<std::size_t> decode_groups(const std::uint8_t* in, std::size_t from, std::size_t to, std::uint8_t* out,
                                  Base64Kernel kernel) {
    const std::size_t fast = from + decode_body_fast(in + from, to - from, out, kernel);
    std::uint8_t* o = out + (fast - from) / 4 * 3;
    for (std::size_t i = fast; i < to; i += 4) {
        const std::uint8_t a = kB64Value[in[i]], b = kB64Value[in[i + 1]], c = kB64Value[in[i + 2]],
                           d = kB64Value[in[i + 3]];
        if (((a | b | c | d) & 0xC0) != 0) {  // only kInvalid has bits above the low six
            for (std::size_t k = 0; k < 4; ++k)
                if (kB64Value[in[i + k]] == kInvalid) return invalid_symbol(in[i + k], i + k);
        }
        const std::uint32_t v = std::uint32_t{a} << 18 | std::uint32_t{b} << 12 | std::uint32_t{c} << 6 | d;
        *o++ = static_cast<std::uint8_t>(v >> 16);
        *o++ = static_cast<std::uint8_t>(v >> 8);
        *o++ = static_cast<std::uint8_t>(v);
    }
    return static_cast<std::size_t>(o - out);
}

// Steps 3 to 6 over the last group, in[body..len) with len > 0: at most 3 bytes.
Result<std::size_t> decode_last_group(const std::uint8_t* in, std::size_t body, std::size_t len, std::uint8_t* out) {
    // step 3
    std::uint8_t morsels[4] = {0, 0, 0, 0};
    std::size_t n_morsels = 0, n_pad = 0, first_pad = 0;
    std::uint8_t last_symbol = 0;
    for (std::size_t k = 0; body + k < len; ++k) {
        const std::uint8_t ch = in[body + k];
        if (ch == kPad) {
            if (k < 2) return invalid_symbol(ch, body + k);
            if (n_pad == 0) first_pad = k;
            ++n_pad;
            continue;
        }
        if (n_pad > 0) return invalid_symbol(kPad, body + first_pad);
        const std::uint8_t v = kB64Value[ch];
        if (v == kInvalid) return invalid_symbol(ch, body + k);
        last_symbol = ch;
        morsels[n_morsels++] = v;
    }
    if (n_morsels < 2)  // step 4
        return Error::parse("Invalid input length: " + std::to_string(body + n_morsels));
    if ((n_morsels + n_pad) % 4 != 0) return Error::parse("Invalid padding");  // step 5

    // step 6: 2 characters carry 1 byte (+4 spare bits), 3 carry 2 bytes (+2 spare bits), 4 carry 3 bytes.
    const std::uint32_t v = std::uint32_t{morsels[0]} << 18 | std::uint32_t{morsels[1]} << 12 |
                            std::uint32_t{morsels[2]} << 6 | morsels[3];
    const std::size_t n_bytes = n_morsels * 6 / 8;
    const std::uint32_t spare_mask = (1u << (24 - 8 * n_bytes)) - 1;
    if ((v & spare_mask) != 0) {
        return Error::parse("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                            std::to_string(body + n_morsels - 1) + ".");
    }
    for (std::size_t k = 0; k < n_bytes; ++k) out[k] = static_cast<std::uint8_t>(v >> (16 - 8 * k));
    return n_bytes;
}

Result<std::size_t> decode_into(std::string_view text, std::uint8_t* out, Base64Kernel kernel) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t len = text.size();
    if (auto stray = stray_last_byte(in, len)) return std::move(*stray);
    const std::size_t body = body_len(len);
    Result<std::size_t> groups = decode_groups(in, 0, body, out, kernel);
    if (!groups || len == 0) return groups;
    Result<std::size_t> last = decode_last_group(in, body, len, out + *groups);
    if (!last) return last;
    return *groups + *last;
}

}  // namespace

Result<std::size_t> base64_decode_into(std::string_view text, std::uint8_t* out) {
    static const Base64Kernel kernel = best_kernel();
    return decode_into(text, out, kernel);
}

bool base64_kernel_supported(Base64Kernel kernel) noexcept {
    switch (kernel) {
#if defined(__x86_64__) || defined(__i386__)
        case Base64Kernel::Avx512Vbmi:
        case Base64Kernel::Avx2: return cpu_has(kernel);
#else
        case Base64Kernel::Avx512Vbmi:
        case Base64Kernel::Avx2: return false;
#endif
        default: return true;
    }
}

Result<std::size_t> base64_decode_into(std::string_view text, std::uint8_t* out, Base64Kernel kernel) {
    if (kernel == Base64Kernel::Auto) return base64_decode_into(text, out);
    if (!base64_kernel_supported(kernel)) kernel = Base64Kernel::Words;
    return decode_into(text, out, kernel);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    std::vector<std::uint8_t> out(base64_decoded_len_max(text.size()));
    auto r = base64_decode_into(text, out.data());
    if (!r) return std::move(r).error();
    out.resize(*r);
    return out;
}

Base64PieceDecoder::Base64PieceDecoder(std::string_view text) noexcept
    : text_(text), body_(body_len(text.size())) {}

Result<std::size_t> Base64PieceDecoder::next(std::uint8_t* out, std::size_t max_bytes) {
    static const Base64Kernel kernel = best_kernel();
    if (max_bytes < 3) throw std::logic_error("Base64PieceDecoder::next: room for less than one group");
    if (done_) return std::size_t{0};
    const auto* in = reinterpret_cast<const std::uint8_t*>(text_.data());
    if (!started_) {
        started_ = true;
        if (auto stray = stray_last_byte(in, text_.size())) {
            done_ = true;
            return std::move(*stray);
        }
    }
    std::size_t bytes = 0;
    if (at_ < body_) {
        const std::size_t to = at_ + std::min(body_ - at_, max_bytes / 3 * 4);
        Result<std::size_t> groups = decode_groups(in, at_, to, out, kernel);
        if (!groups) {
            done_ = true;
            return groups;
        }
        at_ = to;
        bytes = *groups;
        if (at_ < body_ || max_bytes - bytes < 3) return bytes;
    }
    // The last group rides with the last groups before it when there is room for its 3 bytes.
    done_ = true;
    if (text_.empty()) return std::size_t{0};
    Result<std::size_t> last = decode_last_group(in, body_, text_.size(), out + bytes);
    if (!last) return last;
    return bytes + *last;
}

// ======================================================================================================
// UTF-8
// ======================================================================================================

std::string Utf8Error::message() const {
    if (error_len == 0) return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
    return "invalid utf-8 sequence of " + std::to_string(error_len) + " bytes from index " +
           std::to_string(valid_up_to);
}

bool detail::is_ascii_long(const char* p, std::size_t n) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    for (; i + 64 <= n; i += 64) {
        const auto* v = reinterpret_cast<const __m128i*>(p + i);
        const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                         _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
        if (_mm_movemask_epi8(any) != 0) return false;
    }
#endif
    return is_ascii(std::string_view(p + i, n - i));
}

std::optional<Utf8Error> utf8_check(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t len = bytes.size();
    std::size_t i = 0;
    while (i < len) {
        // ASCII runs are the common case: skip them eight bytes at a time.
        while (i + 8 <= len) {
            std::uint64_t w;
            std::memcpy(&w, s + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= len) break;
        const std::uint8_t b0 = s[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        // The length reported for an invalid sequence is its first byte plus the continuation bytes that were
        // acceptable so far; running out of input inside a so-far-valid sequence is "incomplete" instead.
        auto cont = [](std::uint8_t b) { return (b & 0xC0) == 0x80; };
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            if (i + 1 >= len) return Utf8Error{start, 0};
            if (!cont(s[i + 1])) return Utf8Error{start, 1};
            i += 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            if (i + 1 >= len) return Utf8Error{start, 0};
            const std::uint8_t b1 = s[i + 1];
            // E0 needs A0..BF (no overlongs), ED needs 80..9F (no surrogates).
            const bool ok1 = b0 == 0xE0 ? (b1 >= 0xA0 && b1 <= 0xBF)
                             : b0 == 0xED ? (b1 >= 0x80 && b1 <= 0x9F)
                                          : cont(b1);
            if (!ok1) return Utf8Error{start, 1};
            if (i + 2 >= len) return Utf8Error{start, 0};
            if (!cont(s[i + 2])) return Utf8Error{start, 2};
            i += 3;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            if (i + 1 >= len) return Utf8Error{start, 0};
            const std::uint8_t b1 = s[i + 1];
            // F0 needs 90..BF (no overlongs), F4 needs 80..8F (nothing above U+10FFFF).
            const bool ok1 = b0 == 0xF0 ? (b1 >= 0x90 && b1 <= 0xBF)
                             : b0 == 0xF4 ? (b1 >= 0x80 && b1 <= 0x8F)
                                          : cont(b1);
            if (!ok1) return Utf8Error{start, 1};
            if (i + 2 >= len) return Utf8Error{start, 0};
            if (!cont(s[i + 2])) return Utf8Error{start, 2};
            if (i + 3 >= len) return Utf8Error{start, 0};
            if (!cont(s[i + 3])) return Utf8Error{start, 3};
            i += 4;
        } else {
            // A stray continuation byte, an overlong lead (C0, C1) or a lead beyond U+10FFFF (F5..FF).
            return Utf8Error{start, 1};
        }
    }
    return std::nullopt;
}

Result<void> utf8_validate(std::string_view bytes) {
    if (auto e = utf8_check(bytes)) return Error::parse(e->message());
    return {};
}

std::string_view utf8_truncate(std::string_view text, std::size_t max_bytes) noexcept {
    if (text.size() <= max_bytes) return text;
    std::size_t cut = max_bytes;
    // Step back over continuation bytes to the start of the character that straddles the limit.
    while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

}  // namespace qm
