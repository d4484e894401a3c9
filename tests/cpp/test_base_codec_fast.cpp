// The base64 decoder's fast paths (every one this processor can run) against its one-group loop: the same bytes
// for every valid text, the same message for every fault, and no byte written outside the caller's buffer.
// The encoder's fast paths against its one-group loop: the same text for every length and every byte value.
// Decoding in pieces against decoding whole: the same bytes, or the same first error.
// The exact hex decoder's vector path against a plain digit-by-digit decoding.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/codec.hpp"

namespace {

struct Decoded {
    bool ok;
    std::string text;  // the bytes, or the message
};

Decoded decode_with(std::string_view text, qm::Base64Kernel kernel) {
    std::vector<std::uint8_t> buf(qm::base64_decoded_len_max(text.size()));
    auto r = qm::base64_decode_into(text, buf.data(), kernel);
    if (!r) return {false, r.error().message()};
    return {true, std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r))};
}

// The fast paths this processor has, the automatic choice included.
std::vector<qm::Base64Kernel> fast_kernels() {
    std::vector<qm::Base64Kernel> out{qm::Base64Kernel::Auto};
    for (auto k : {qm::Base64Kernel::Avx512Vbmi, qm::Base64Kernel::Avx2, qm::Base64Kernel::Words})
        if (qm::base64_kernel_supported(k)) out.push_back(k);
    return out;
}

std::string random_text(std::size_t bytes, std::mt19937& rng) {
    std::vector<std::uint8_t> data(bytes);
    for (auto& x : data) x = static_cast<std::uint8_t>(rng());
    return qm::base64_encode(data);
}

TEST(Base64Fast, ValidTextsOfEveryLengthMatchTheEncoder) {
    std::mt19937 rng(11);
    for (std::size_t n = 0; n < 400; ++n) {
        std::vector<std::uint8_t> data(n);
        for (auto& x : data) x = static_cast<std::uint8_t>(rng());
        const std::string text = qm::base64_encode(data);
        for (auto kernel : fast_kernels()) {
            const Decoded d = decode_with(text, kernel);
            ASSERT_TRUE(d.ok) << n << ": " << d.text;
            EXPECT_EQ(d.text, std::string(data.begin(), data.end())) << n;
        }
    }
}

// Every byte value at every position of texts long enough for several vector blocks, with each of the three
// kinds of last group: the fast decoder and the one-group loop agree on the outcome and its wording.
TEST(Base64Fast, EveryByteAtEveryPositionAgreesWithTheExactLoop) {
    std::mt19937 rng(5);
    const auto kernels = fast_kernels();
    for (std::size_t bytes : {150u, 151u, 152u}) {
        const std::string valid = random_text(bytes, rng);
        const std::size_t body = valid.size() - 4;
        for (std::size_t pos = 0; pos < valid.size(); ++pos) {
            for (int b = 0; b < 256; ++b) {
                std::string text = valid;
                text[pos] = static_cast<char>(b);
                const Decoded exact = decode_with(text, qm::Base64Kernel::None);
                if (pos < body && !exact.ok) {
                    ASSERT_EQ(exact.text, "Invalid symbol " + std::to_string(b) + ", offset " + std::to_string(pos) +
                                              ".");
                }
                for (auto kernel : kernels) {
                    const Decoded fast = decode_with(text, kernel);
                    ASSERT_EQ(fast.ok, exact.ok) << bytes << " " << pos << " " << b;
                    ASSERT_EQ(fast.text, exact.text) << bytes << " " << pos << " " << b;
                }
            }
        }
    }
}

TEST(Base64Fast, FirstOfSeveralBadBytesIsNamed) {
    std::mt19937 rng(3);
    const std::string valid = random_text(300, rng);
    for (std::size_t first = 0; first + 40 < valid.size(); first += 7) {
        std::string text = valid;
        text[first] = '-';
        text[first + 1 + first % 33] = '\n';
        for (auto kernel : fast_kernels())
            EXPECT_EQ(decode_with(text, kernel).text, "Invalid symbol 45, offset " + std::to_string(first) + ".");
    }
}

// The fast paths store whole words and vectors; what lies after the caller's buffer must stay untouched.
TEST(Base64Fast, WritesOnlyInsideTheCallersBuffer) {
    std::mt19937 rng(9);
    for (std::size_t n = 0; n < 300; ++n) {
        const std::string text = random_text(n, rng);
        const std::size_t max = qm::base64_decoded_len_max(text.size());
        for (auto kernel : fast_kernels()) {
            std::vector<std::uint8_t> buf(max + 64, 0xA5);
            auto r = qm::base64_decode_into(text, buf.data(), kernel);
            ASSERT_TRUE(r.ok());
            for (std::size_t k = max; k < buf.size(); ++k) ASSERT_EQ(buf[k], 0xA5) << n << " " << k;
        }
    }
}

// The pieces of a text joined, or the first error; every piece within max_bytes (nothing written past it), a
// multiple of 3 bytes unless it is the last, and nothing more after the last or after an error.
Decoded decode_in_pieces(std::string_view text, std::size_t max_bytes) {
    qm::Base64PieceDecoder pieces(text);
    std::vector<std::uint8_t> buf(max_bytes + 16);
    std::string joined;
    while (!pieces.done()) {
        std::fill(buf.begin(), buf.end(), 0xA5);
        auto r = pieces.next(buf.data(), max_bytes);
        for (std::size_t k = max_bytes; k < buf.size(); ++k) EXPECT_EQ(buf[k], 0xA5) << text << " " << max_bytes;
        if (!r) {
            EXPECT_TRUE(pieces.done());
            EXPECT_EQ(*pieces.next(buf.data(), max_bytes), 0u);
            return {false, r.error().message()};
        }
        EXPECT_LE(*r, max_bytes);
        if (!pieces.done()) {
            EXPECT_EQ(*r % 3, 0u) << text << " " << max_bytes;
        }
        joined.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*r));
    }
    EXPECT_EQ(*pieces.next(buf.data(), max_bytes), 0u);
    return {true, joined};
}

// Valid texts of every short length and a few long enough for the vector paths, each also cut short (a last group
// of 1 to 3 characters) and with one byte replaced at every position by each kind of fault: outside the alphabet,
// padding, and an alphabet character that may leave stray bits in the last group, also with a stray line feed
// after it. Pieces from a single group up, ending on and off the last group's boundaries.
TEST(Base64Pieces, JoinedPiecesAreTheWholeDecoding) {
    std::mt19937 rng(19);
    std::vector<std::string> texts;
    for (std::size_t bytes = 0; bytes <= 40; ++bytes) texts.push_back(random_text(bytes, rng));
    for (std::size_t bytes : {150u, 151u, 152u, 400u}) texts.push_back(random_text(bytes, rng));
    const std::size_t sizes[] = {3, 4, 5, 6, 9, 48, 96, 147, 1000};
    for (const std::string& valid : texts) {
        std::vector<std::string> variants{valid};
        for (std::size_t cut = 1; cut <= 3 && cut <= valid.size(); ++cut) variants.push_back(valid.substr(0, valid.size() - cut));
        for (std::size_t pos = 0; pos < valid.size(); ++pos) {
            for (char c : {'-', '=', '\n', 'B'}) {
                std::string t = valid;
                t[pos] = c;
                variants.push_back(t);
            }
            // A stray last byte is named before an earlier fault.
            variants.push_back(variants.back() + "\n");
        }
        for (const std::string& text : variants) {
            const Decoded whole = decode_with(text, qm::Base64Kernel::Auto);
            for (std::size_t max_bytes : sizes) {
                const Decoded pieces = decode_in_pieces(text, max_bytes);
                ASSERT_EQ(pieces.ok, whole.ok) << text << " " << max_bytes;
                ASSERT_EQ(pieces.text, whole.text) << text << " " << max_bytes;
            }
        }
    }
}

std::string encode_with(std::span<const std::uint8_t> data, qm::Base64Kernel kernel) {
    const std::size_t len = qm::base64_encoded_len(data.size());
    std::string out(len + 64, '#');
    EXPECT_EQ(qm::base64_encode_into(data, out.data(), kernel), len);
    // The fast paths store whole vectors; nothing after the text may change.
    EXPECT_EQ(out.substr(len), std::string(64, '#')) << data.size();
    out.resize(len);
    return out;
}

// Every length up to several vector blocks and a few long ones, from every alignment of the input, each input
// in a buffer of its exact size (so that a sanitizer build sees any read past it).
TEST(Base64EncodeFast, EveryPathWritesWhatTheOneGroupLoopWrites) {
    std::mt19937 rng(17);
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 400; ++n) lengths.push_back(n);
    for (std::size_t n : {1023u, 4096u, 12289u, 65537u, 1048578u}) lengths.push_back(n);
    for (std::size_t n : lengths) {
        std::vector<std::uint8_t> data(n);
        for (auto& x : data) x = static_cast<std::uint8_t>(rng());
        const std::string exact = encode_with(data, qm::Base64Kernel::None);
        ASSERT_EQ(exact, qm::base64_encode(data)) << n;
        for (std::size_t skip = 0; skip < std::min<std::size_t>(n, 3); ++skip) {
            const std::vector<std::uint8_t> tail(data.begin() + static_cast<std::ptrdiff_t>(skip), data.end());
            const std::string want = skip == 0 ? exact : encode_with(tail, qm::Base64Kernel::None);
            for (auto kernel : fast_kernels()) ASSERT_EQ(encode_with(tail, kernel), want) << n << " " << skip;
        }
    }
}

// Every byte value in every place of a 48-byte block (a whole number of each path's steps): block v holds
// (v + 101 * p) mod 256 at place p, so each place sees all 256 values across the blocks.
TEST(Base64EncodeFast, EveryByteValueAtEveryPlace) {
    std::vector<std::uint8_t> data(256 * 48 + 2);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i / 48 + 101 * (i % 48));
    const std::string exact = encode_with(data, qm::Base64Kernel::None);
    for (auto kernel : fast_kernels()) EXPECT_EQ(encode_with(data, kernel), exact);
}

int nibble(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

TEST(HexFast, EveryByteAtEveryPosition) {
    std::mt19937 rng(13);
    for (std::size_t bytes : {0u, 1u, 15u, 16u, 17u, 33u, 70u}) {
        std::string text;
        for (std::size_t k = 0; k < 2 * bytes; ++k) text += "0123456789abcdefABCDEF"[rng() % 22];
        for (std::size_t pos = 0; pos < text.size(); ++pos) {
            for (int b = 0; b < 256; ++b) {
                std::string t = text;
                t[pos] = static_cast<char>(b);
                std::vector<std::uint8_t> want(bytes);
                bool ok = true;
                for (std::size_t k = 0; k < bytes; ++k) {
                    const int hi = nibble(t[2 * k]), lo = nibble(t[2 * k + 1]);
                    ok = ok && hi >= 0 && lo >= 0;
                    if (ok) want[k] = static_cast<std::uint8_t>(hi << 4 | lo);
                }
                std::vector<std::uint8_t> got(bytes);
                ASSERT_EQ(qm::hex_decode_exact(t, got), ok) << bytes << " " << pos << " " << b;
                if (ok) {
                    ASSERT_EQ(got, want);
                }
            }
        }
    }
}

}  // namespace
