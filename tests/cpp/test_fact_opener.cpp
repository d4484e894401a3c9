// The read path's bulk opener against the vault's own envelope functions: the same plaintext or the same refusal
// on both sides of the size from which OpenSSL opens, with buffers reused across facts.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "retrieval/fact_opener.hpp"
#include "vault/crypto.hpp"

namespace {

using qm::retrieval::FactOpener;

constexpr std::array<std::uint8_t, 32> kKey = [] {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return k;
}();

std::string random_text(std::size_t n, std::mt19937& rng) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
    return s;
}

std::vector<std::uint8_t> sealed(std::string_view plaintext) { return *qm::vault::seal_envelope(plaintext, kKey); }

// The plaintext of the vault's opener, or nullopt where it refuses.
std::optional<std::string> reference_open(std::span<const std::uint8_t> envelope) {
    auto r = qm::vault::open_envelope(envelope, kKey);
    if (!r) return std::nullopt;
    return *r;
}

std::optional<std::string> bulk_open(FactOpener& opener, std::span<const std::uint8_t> envelope) {
    auto r = opener.open(envelope);
    if (!r) return std::nullopt;
    return std::string(r->begin(), r->end());
}

const std::size_t kLengths[] = {0, 1, 63, 200, 1023, 1024, 1025, 3416, 9000, 70001};

TEST(FactOpener, OpensWhatTheVaultOpensAndRefusesWhatItRefuses) {
    std::mt19937 rng(1);
    FactOpener opener(kKey);
    for (std::size_t n : kLengths) {
        const std::vector<std::uint8_t> good = sealed(random_text(n, rng));
        std::vector<std::vector<std::uint8_t>> variants{good};
        for (std::size_t at : {std::size_t{0}, std::size_t{23}, std::size_t{24}, std::size_t{39}, good.size() - 1}) {
            auto bad = good;
            bad[at] ^= 0x01;  // nonce, tag, or last ciphertext byte
            variants.push_back(bad);
        }
        variants.emplace_back(good.begin(), good.end() - 1);  // cut short
        auto longer = good;
        longer.push_back(0);
        variants.push_back(longer);
        for (const auto& envelope : variants) {
            const auto want = reference_open(envelope);
            EXPECT_EQ(bulk_open(opener, envelope), want) << n;
        }
        // Interleaved with a small one, so that buffers are reused at both sizes.
        const auto small = sealed("x");
        EXPECT_EQ(bulk_open(opener, small), std::optional<std::string>("x"));
        EXPECT_EQ(bulk_open(opener, good), reference_open(good)) << n;
    }
    for (std::size_t n = 0; n < qm::vault::kEnvelopeOverhead; ++n)
        EXPECT_FALSE(opener.open(std::vector<std::uint8_t>(n, 0)).has_value());
}

TEST(FactOpener, AnotherKeyOpensNothing) {
    std::array<std::uint8_t, 32> other = kKey;
    other[31] ^= 0x80;
    FactOpener opener(other);
    std::mt19937 rng(2);
    for (std::size_t n : kLengths) EXPECT_FALSE(opener.open(sealed(random_text(n, rng))).has_value()) << n;
}

TEST(FactOpener, HexBlobs) {
    FactOpener opener(kKey);
    std::mt19937 rng(3);
    for (std::size_t n : {std::size_t{5}, std::size_t{2000}}) {
        const std::string text = random_text(n, rng);
        const std::string hex = qm::hex_encode(sealed(text));
        EXPECT_EQ(opener.open_hex(hex), std::optional<std::string_view>(text));
        std::string upper = hex;
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(opener.open_hex(upper), std::optional<std::string_view>(text));
        EXPECT_FALSE(opener.open_hex(hex.substr(1)).has_value());                   // odd digit count
        EXPECT_FALSE(opener.open_hex(hex.substr(0, hex.size() - 2) + "zz").has_value());
        // Opens, but is not UTF-8.
        std::string bad = text;
        bad[n / 2] = '\xff';
        EXPECT_FALSE(opener.open_hex(qm::hex_encode(sealed(bad))).has_value());
    }
}

// The embedding as it used to be read: decrypt() (base64, envelope, UTF-8), then strict base64, then floats.
std::vector<float> reference_embedding(std::string_view envelope) {
    auto payload = qm::vault::decrypt(envelope, kKey);
    if (!payload) return {};
    auto bytes = qm::base64_decode(*payload);
    if (!bytes) return {};
    std::vector<float> out(bytes->size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size() * 4);
    return out;
}

TEST(FactOpener, EmbeddingsReadAsDecryptThenBase64) {
    std::mt19937 rng(4);
    std::vector<std::string> envelopes;
    for (std::size_t bytes : {0u, 4u, 6u, 48u, 2560u, 2562u, 6144u}) {  // 6: a 2-byte remainder is dropped
        std::vector<std::uint8_t> raw(bytes);
        for (auto& b : raw) b = static_cast<std::uint8_t>(rng());
        envelopes.push_back(*qm::vault::encrypt(qm::base64_encode(raw), kKey));
    }
    const std::string long_b64 = qm::base64_encode(std::vector<std::uint8_t>(3000, 7));
    envelopes.push_back(*qm::vault::encrypt(long_b64 + "\n", kKey));       // payload not strict base64
    envelopes.push_back(*qm::vault::encrypt(long_b64.substr(0, 2001), kKey));  // bad length
    std::string not_utf8 = long_b64;
    not_utf8[0] = '\xff';
    envelopes.push_back(*qm::vault::encrypt(not_utf8, kKey));  // not UTF-8
    envelopes.push_back(*qm::vault::encrypt("not base64 at all", kKey));
    envelopes.push_back(envelopes[4] + "=");  // the envelope's own base64 is bad
    std::string flipped = envelopes[4];
    flipped[100] = flipped[100] == 'A' ? 'B' : 'A';  // a ciphertext byte changed
    envelopes.push_back(flipped);
    envelopes.push_back("");

    FactOpener opener(kKey);
    std::vector<float> out{1.0f};
    for (const std::string& e : envelopes) {
        const std::vector<float> want = reference_embedding(e);
        const bool ok = opener.open_embedding(e, out);
        EXPECT_EQ(out.size(), want.size()) << e.size();
        if (!want.empty() && out.size() == want.size()) {
            EXPECT_EQ(std::memcmp(out.data(), want.data(), want.size() * 4), 0) << e.size();
        }
        if (!ok) {
            EXPECT_TRUE(out.empty());
        }
    }
}

}  // namespace
