// Sealing through OpenSSL against libsodium's own XChaCha20-Poly1305: under one nonce, the same ciphertext and tag
// however the plaintext is cut into pieces, and opening in any pieces; and the vault's envelopes, on both sides of
// the size from which OpenSSL seals them and of the pieces in which encrypt streams its text, opened by libsodium.
#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "vault/crypto.hpp"
#include "vault/openssl_xchacha.hpp"

namespace {

using qm::vault::OpenSslXChaCha;

constexpr std::array<std::uint8_t, 32> kKey = [] {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 5 + 3);
    return k;
}();

std::vector<std::uint8_t> random_bytes(std::size_t n, std::mt19937& rng) {
    std::vector<std::uint8_t> v(n);
    for (auto& x : v) x = static_cast<std::uint8_t>(rng());
    return v;
}

// libsodium's seal: ciphertext followed by the tag.
std::vector<std::uint8_t> sodium_seal(const std::vector<std::uint8_t>& plain, const std::uint8_t* nonce) {
    std::vector<std::uint8_t> out(plain.size() + 16);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &len, plain.data(), plain.size(), nullptr, 0, nullptr,
                                               nonce, kKey.data());
    return out;
}

// The plaintext of an envelope (nonce | tag | ciphertext) opened by libsodium, or nullopt.
std::optional<std::string> sodium_open(std::span<const std::uint8_t> envelope) {
    if (envelope.size() < 40) return std::nullopt;
    std::string plain(envelope.size() - 40, '\0');
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(reinterpret_cast<unsigned char*>(plain.data()), nullptr,
                                                            envelope.data() + 40, plain.size(), envelope.data() + 24,
                                                            nullptr, 0, envelope.data(), kKey.data()) != 0)
        return std::nullopt;
    return plain;
}

TEST(OpenSslXChaCha, SealsWhatLibsodiumSealsInAnyPieces) {
    ASSERT_GE(sodium_init(), 0);
    std::mt19937 rng(21);
    for (std::size_t n : {0u, 1u, 63u, 64u, 65u, 1000u, 4097u, 70000u}) {
        const auto plain = random_bytes(n, rng);
        const auto nonce = random_bytes(24, rng);
        const auto want = sodium_seal(plain, nonce.data());
        for (std::size_t piece : {1u, 3u, 64u, 100u, 12288u, 1u << 20}) {
            OpenSslXChaCha cipher;
            ASSERT_TRUE(cipher.usable());
            std::vector<std::uint8_t> got(n + 16);
            ASSERT_TRUE(cipher.seal_begin(nonce.data(), kKey));
            for (std::size_t at = 0; at < n; at += piece)
                ASSERT_TRUE(cipher.seal_update(plain.data() + at, std::min(piece, n - at), got.data() + at));
            ASSERT_TRUE(cipher.seal_finish(got.data() + n));
            ASSERT_EQ(got, want) << n << " " << piece;
        }
    }
}

TEST(OpenSslXChaCha, OpensLibsodiumsEnvelopesAndRefusesAlteredOnes) {
    std::mt19937 rng(22);
    OpenSslXChaCha cipher;  // one context for several messages, as the read path uses it
    for (std::size_t n : {1u, 1024u, 5000u}) {
        const auto plain = random_bytes(n, rng);
        const auto nonce = random_bytes(24, rng);
        auto sealed = sodium_seal(plain, nonce.data());
        std::vector<std::uint8_t> out(n);
        ASSERT_EQ(cipher.open(nonce.data(), sealed.data() + n, sealed.data(), n, kKey, out.data()),
                  OpenSslXChaCha::Opened::Yes);
        EXPECT_EQ(out, plain);
        sealed[n / 2] ^= 0x80;
        EXPECT_EQ(cipher.open(nonce.data(), sealed.data() + n, sealed.data(), n, kKey, out.data()),
                  OpenSslXChaCha::Opened::Rejected);
        EXPECT_EQ(out, std::vector<std::uint8_t>(n, 0)) << "a refused plaintext is wiped";
    }
}

TEST(OpenSslXChaCha, OpensInAnyPieces) {
    std::mt19937 rng(24);
    for (std::size_t n : {1u, 1000u, 5000u, 70000u}) {
        const auto plain = random_bytes(n, rng);
        const auto nonce = random_bytes(24, rng);
        const auto sealed = sodium_seal(plain, nonce.data());
        for (std::size_t piece : {1u, 3u, 64u, 100u, 12288u}) {
            for (bool altered : {false, true}) {
                auto ciphertext = sealed;
                if (altered) ciphertext[n - 1] ^= 0x01;
                OpenSslXChaCha cipher;
                std::vector<std::uint8_t> out(n);
                ASSERT_TRUE(cipher.open_begin(nonce.data(), ciphertext.data() + n, kKey));
                for (std::size_t at = 0; at < n; at += piece)
                    ASSERT_TRUE(cipher.open_update(ciphertext.data() + at, std::min(piece, n - at), out.data() + at));
                const auto verdict = cipher.open_finish();
                if (altered) {
                    EXPECT_EQ(verdict, OpenSslXChaCha::Opened::Rejected) << n << " " << piece;
                } else {
                    EXPECT_EQ(verdict, OpenSslXChaCha::Opened::Yes) << n << " " << piece;
                    EXPECT_EQ(out, plain) << n << " " << piece;
                }
            }
        }
    }
}

// The switch to OpenSSL at 1536 bytes and encrypt's pieces of 12288 (the first one two bytes longer).
const std::size_t kSizes[] = {0,     1,     2,     1534,  1535,  1536,  1537,  1538,  1539,
                              12289, 12290, 12291, 24577, 24578, 24579, 65536, 1000003};

TEST(VaultSeal, EnvelopesOfEverySizeOpenWithLibsodium) {
    std::mt19937 rng(23);
    for (std::size_t n : kSizes) {
        const auto bytes = random_bytes(n, rng);
        const std::string plain(bytes.begin(), bytes.end());

        const auto envelope = qm::vault::seal_envelope(plain, kKey);
        ASSERT_TRUE(envelope.ok());
        ASSERT_EQ(envelope->size(), n + 40);
        EXPECT_EQ(sodium_open(*envelope), plain) << n;

        const auto text = qm::vault::encrypt(plain, kKey);
        ASSERT_TRUE(text.ok());
        ASSERT_EQ(text->size(), *qm::vault::encrypted_len(n));
        const auto decoded = qm::base64_decode(*text);
        ASSERT_TRUE(decoded.ok()) << n;
        EXPECT_EQ(sodium_open(*decoded), plain) << n;
        // A fresh nonce on every call, on either side of the switch.
        EXPECT_NE(std::vector<std::uint8_t>(decoded->begin(), decoded->begin() + 24),
                  std::vector<std::uint8_t>(envelope->begin(), envelope->begin() + 24));
    }
}

}  // namespace
