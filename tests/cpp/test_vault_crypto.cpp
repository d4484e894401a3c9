// Sealing through OpenSSL against libsodium's own XChaCha20-Poly1305: under one nonce, the same ciphertext and tag
// however the plaintext is cut into pieces, and opening in any pieces; the vault's envelopes, on both sides of the
// size from which OpenSSL seals them and of the pieces in which encrypt streams its text, opened by libsodium; and
// decrypt_into's use of the caller's storage.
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

constexpr std::array<std::uint8_t, 32> kOtherKey = [] {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 7 + 1);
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

// An envelope of the plaintext, as base64 text, sealed by libsodium.
std::string sodium_envelope(std::string_view plain, std::mt19937& rng, const std::uint8_t* key = kKey.data()) {
    const auto nonce = random_bytes(24, rng);
    std::vector<std::uint8_t> envelope(40 + plain.size());
    std::copy(nonce.begin(), nonce.end(), envelope.begin());
    unsigned long long tag_len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(envelope.data() + 40, envelope.data() + 24, &tag_len,
                                                        reinterpret_cast<const unsigned char*>(plain.data()),
                                                        plain.size(), nullptr, 0, nullptr, nonce.data(), key);
    return qm::base64_encode(envelope);
}

struct Into {
    qm::Result<qm::vault::Decrypted> result;
    std::string storage;  // what the storage holds afterwards
    int asked = 0;
};

Into decrypt_into(std::string_view text) {
    std::string storage;
    int asked = 0;
    auto r = qm::vault::decrypt_into(text, kKey, [&](std::size_t n) {
        ++asked;
        storage.assign(n, '\0');
        return reinterpret_cast<std::uint8_t*>(storage.data());
    });
    return {std::move(r), std::move(storage), asked};
}

// Opened whole by libsodium, whole by OpenSSL, and in three pieces: the storage is asked for once, with the
// plaintext's length, and the ASCII flag sees a non-ASCII character wherever it is; after every failure, the
// late ones included (a bad base64 character or a bad UTF-8 byte in the last piece), the storage holds none of
// the plaintext.
TEST(VaultDecryptInto, StorageFlagAndWipes) {
    std::mt19937 rng(25);
    for (std::size_t n : {100u, 1600u, 30000u}) {
        const std::string ascii(n, 'x');
        for (std::size_t at : {std::size_t{0}, n / 2, n - 2}) {
            std::string text = ascii;
            text.replace(at, 2, "\xc3\xa9");
            for (const std::string& plain : {ascii, text}) {
                const Into got = decrypt_into(sodium_envelope(plain, rng));
                ASSERT_TRUE(got.result.ok()) << n << " " << got.result.error().message();
                EXPECT_EQ(got.asked, 1);
                EXPECT_EQ(got.result->size, n);
                EXPECT_EQ(got.result->ascii, plain == ascii) << n << " " << at;
                EXPECT_EQ(got.storage, plain);
            }
        }

        std::string bad_utf8 = ascii;
        bad_utf8[n - 1] = '\xff';
        const std::string good = sodium_envelope(ascii, rng);
        std::string bad_base64 = good;
        bad_base64[bad_base64.size() - 8] = '-';
        std::string bad_tag = good;
        bad_tag[35] = bad_tag[35] == 'A' ? 'B' : 'A';
        const std::pair<std::string, std::string> failures[] = {
            {bad_base64, "base64 decode failed: Invalid symbol 45, offset " + std::to_string(good.size() - 8) + "."},
            {bad_tag, "XChaCha20-Poly1305 decrypt failed: aead error"},
            {sodium_envelope(ascii, rng, kOtherKey.data()), "XChaCha20-Poly1305 decrypt failed: aead error"},
            {sodium_envelope(bad_utf8, rng), "UTF-8 decode failed: invalid utf-8 sequence of 1 bytes from index " +
                                                 std::to_string(n - 1)},
        };
        for (const auto& [text, message] : failures) {
            const Into got = decrypt_into(text);
            ASSERT_FALSE(got.result.ok()) << n << " " << message;
            EXPECT_EQ(got.result.error().message(), message);
            EXPECT_LE(got.asked, 1);
            EXPECT_EQ(got.storage.find('x'), std::string::npos) << n << " " << message;
        }
    }
}

}  // namespace
