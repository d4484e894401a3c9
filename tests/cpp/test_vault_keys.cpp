// Core-level checks of the key derivation that Python cannot reach: the embedded word list, the byte expander
// behind the LSH hyperplanes (against an HKDF written here from RFC 5869 over OpenSSL's HMAC), and error kinds.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "base/codec.hpp"
#include "vault/bip39_english.hpp"
#include "vault/keys.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes two characters at a time and parses them with std::stoi in base 16. Because the loop needs
// i + 1 < size, an odd trailing character is dropped, so callers pass even-length hex.
Bytes from_hex(std::string_view h) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
}

// One-shot HMAC-SHA-256 through OpenSSL. The output is sized to 32 bytes in advance, so the length
// it writes back is not read.
Bytes hmac256(const Bytes& key, const Bytes& msg) {
    Bytes out(32);
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out.data(), &len);
    return out;
}

// HKDF-Extract, PRK = HMAC(salt, IKM). An empty salt becomes 32 zero bytes (one hash length),
// which RFC 5869 test case 3 and every unsalted call below depend on.
Bytes ref_extract(const Bytes& salt, const Bytes& ikm) { return hmac256(salt.empty() ? Bytes(32, 0) : salt, ikm); }

// HKDF-Expand: T(i) = HMAC(PRK, T(i-1) | info | i), where T(0) is empty and the counter is one
// byte starting at 1. Whole 32-byte blocks are appended, then the result is cut to n. For n = 42
// that is two blocks (64 bytes) cut to 42.
Bytes ref_expand(const Bytes& prk, std::string_view info, std::size_t n) {
    Bytes out, t;
    for (int counter = 1; out.size() < n; ++counter) {
        Bytes msg = t;
        msg.insert(msg.end(), info.begin(), info.end());
        msg.push_back(static_cast<std::uint8_t>(counter));
        t = hmac256(prk, msg);
        out.insert(out.end(), t.begin(), t.end());
    }
    out.resize(n);
    return out;
}

// The blockwise oracle for derive_random_bytes. It runs one unsalted extract of the seed, then one
// expansion per block with info label + "_block_" + k, each at most 8160 bytes (255 HMAC blocks,
// the RFC ceiling). For n = 20000 the blocks are 8160, 8160 and 3680 bytes. For n = 0 the loop
// never runs and the result is empty.
Bytes ref_random_bytes(const Bytes& seed, const std::string& label, std::size_t n) {
    const Bytes prk = ref_extract({}, seed);
    Bytes out;
    for (std::size_t k = 0; out.size() < n; ++k) {
        const Bytes block = ref_expand(prk, label + "_block_" + std::to_string(k), std::min<std::size_t>(8160, n - out.size()));
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

}  // namespace

// Each word is followed by a newline, the last one included, so the digest pins both the content
// and the order of all words. The index lookup is case-sensitive: "Zoo" and the empty word both
// give -1.
TEST(Bip39WordList, IsTheStandardEnglishList) {
    std::string joined;
    for (std::string_view w : qm::vault::kBip39English) {
        joined += w;
        joined += '\n';
    }
    unsigned char digest[32];
    SHA256(reinterpret_cast<const unsigned char*>(joined.data()), joined.size(), digest);
    EXPECT_EQ(qm::hex_encode(digest, 32), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
    EXPECT_EQ(qm::vault::bip39_word_index("abandon"), 0);
    EXPECT_EQ(qm::vault::bip39_word_index("zoo"), 2047);
    EXPECT_EQ(qm::vault::bip39_word_index("Zoo"), -1);
    EXPECT_EQ(qm::vault::bip39_word_index(""), -1);
}

// Checks the reference HKDF against the RFC before it serves as the oracle for the code under
// test.
TEST(ReferenceHkdf, MatchesRfc5869Vectors) {
    // Test cases 1 and 3 of RFC 5869 (SHA-256).
    const Bytes ikm(22, 0x0b);
    const Bytes prk1 = ref_extract(from_hex("000102030405060708090a0b0c"), ikm);
    EXPECT_EQ(qm::hex_encode(prk1), "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5");
    const std::string info1 = "\xf0\xf1\xf2\xf3\xf4\xf5\xf6\xf7\xf8\xf9";
    EXPECT_EQ(qm::hex_encode(ref_expand(prk1, info1, 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Test case 3 has no salt, so it exercises the zero-salt substitution in ref_extract.
    const Bytes prk3 = ref_extract({}, ikm);
    EXPECT_EQ(qm::hex_encode(prk3), "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04");
    EXPECT_EQ(qm::hex_encode(ref_expand(prk3, "", 42)),
              "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(DeriveRandomBytes, MatchesBlockwiseHkdf) {
    const Bytes seed = from_hex("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // The sizes straddle the 32-byte HMAC block and the 8160-byte expansion block. 8160 is exactly
    // one block, 8161 spills one byte into block 1, 16320 is two full blocks and 16321 opens a
    // third.
    for (std::size_t n : {1u, 31u, 32u, 33u, 1000u, 8160u, 8161u, 16320u, 16321u, 20000u}) {
        EXPECT_EQ(qm::vault::derive_random_bytes(seed, "lsh_table_0", n), ref_random_bytes(seed, "lsh_table_0", n))
            << n;
    }
}

TEST(DeriveRandomBytes, BlocksPrefixesAndEdges) {
    const Bytes seed(16, 7);
    EXPECT_TRUE(qm::vault::derive_random_bytes(seed, "x", 0).empty());

    const Bytes long_out = qm::vault::derive_random_bytes(seed, "lsh_table_3", 20000);
    const Bytes one_block = qm::vault::derive_random_bytes(seed, "lsh_table_3", 8160);
    const Bytes next = qm::vault::derive_random_bytes(seed, "lsh_table_3", 8161);
    // A shorter request under the same seed and label must be a prefix of a longer one, whether or
    // not it crosses a block boundary.
    EXPECT_TRUE(std::equal(one_block.begin(), one_block.end(), long_out.begin()));
    EXPECT_TRUE(std::equal(next.begin(), next.end(), long_out.begin()));
    // Byte 8160 opens the second block, its own expansion under "..._block_1".
    const Bytes block1 = ref_expand(ref_extract({}, seed), "lsh_table_3_block_1", 1);
    EXPECT_EQ(next[8160], block1[0]);

    // Another label, or the empty seed, gives unrelated bytes; the empty seed is accepted.
    EXPECT_NE(qm::vault::derive_random_bytes(seed, "lsh_table_4", 64), Bytes(long_out.begin(), long_out.begin() + 64));
    // The empty seed goes through the same zero-salt extract as any other seed.
    EXPECT_EQ(qm::vault::derive_random_bytes({}, "lsh_table_0", 100), ref_random_bytes({}, "lsh_table_0", 100));
}

TEST(KeyDerivation, ErrorsAreInvalidMnemonicAndNeverQuoteThePhrase) {
    // A non-list word fails in both the strict and the lenient parser. The lenient message gives
    // the zero-based position, 11 for the twelfth word.
    auto strict = qm::vault::derive_keys_from_mnemonic("hunter2 abandon");
    ASSERT_FALSE(strict.ok());
    EXPECT_EQ(strict.error().kind(), qm::Error::Kind::InvalidMnemonic);
    auto lenient = qm::vault::derive_keys_from_mnemonic_lenient(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon hunter2");
    ASSERT_FALSE(lenient.ok());
    EXPECT_EQ(lenient.error().kind(), qm::Error::Kind::InvalidMnemonic);
    EXPECT_EQ(lenient.error().message(), "word 11 not in BIP-39 English wordlist");
    auto lsh = qm::vault::derive_lsh_seed("hunter2", qm::Key32().span());
    ASSERT_FALSE(lsh.ok());
    EXPECT_EQ(lsh.error().kind(), qm::Error::Kind::InvalidMnemonic);
    // Every error's display text is checked for the rejected word, so no error echoes the phrase.
    for (const auto* e : {&strict.error(), &lenient.error(), &lsh.error()})
        EXPECT_EQ(e->display().find("hunter2"), std::string::npos);
}

TEST(KeyDerivation, SeedSaltAndKeysFitTogether) {
    const std::string phrase =
        "legal winner thank year wave sausage worth useful legal winner thank yellow";
    // Surrounding spaces and the trailing newline are trimmed, so the seed equals PBKDF2 of the
    // bare phrase. The salt is the seed's first bytes.
    auto seed = qm::vault::seed_from_mnemonic("  " + phrase + "\n");
    ASSERT_TRUE(seed.ok());
    EXPECT_EQ(*seed, qm::vault::pbkdf2_seed(phrase));
    const auto keys = qm::vault::derive_keys_from_seed(*seed);
    EXPECT_TRUE(std::equal(keys.salt.begin(), keys.salt.end(), seed->begin()));
    auto lsh = qm::vault::derive_lsh_seed(phrase, keys.salt.span());
    ASSERT_TRUE(lsh.ok());
    const Bytes full(seed->begin(), seed->end()), salt(keys.salt.begin(), keys.salt.end());
    // The LSH seed is HKDF with keys.salt as salt, the full seed as input key material, the fixed
    // label as info, and 32 bytes of output.
    const Bytes expected = ref_expand(ref_extract(salt, full), "brightwell-lsh-seed-v1", 32);
    EXPECT_TRUE(std::equal(lsh->begin(), lsh->end(), expected.begin()));
}
