// Published vectors for SHA-2, HMAC (RFC 4231), HKDF (RFC 5869), PBKDF2-HMAC-SHA512 (BIP-39 seed vector) and
// Keccak-256 (the Keccak team's short-message answers, and values cross-checked against pycryptodome's keccak,
// which is independent of libcrypto).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codec.hpp"
#include "base/hashes.hpp"

namespace {

using qm::Bytes;

std::vector<std::uint8_t> unhex(std::string_view s) {
    auto r = qm::hex_decode(s);
    EXPECT_TRUE(r.ok()) << s;
    return r.ok() ? *r : std::vector<std::uint8_t>{};
}
std::vector<std::uint8_t> repeat(std::uint8_t b, std::size_t n) { return std::vector<std::uint8_t>(n, b); }
std::vector<std::uint8_t> range(int from, int to) {  // [from, to)
    std::vector<std::uint8_t> v;
    for (int i = from; i < to; ++i) v.push_back(static_cast<std::uint8_t>(i));
    return v;
}
template <class C>
std::string hex(const C& c) {
    return qm::hex_encode(std::span<const std::uint8_t>(c.data(), c.size()));
}
Bytes b(const std::vector<std::uint8_t>& v) { return {v.data(), v.size()}; }

TEST(Sha2, KnownDigests) {
    EXPECT_EQ(hex(qm::sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex(qm::sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(qm::sha512("abc")),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
              "454d4423643ce80e2a9ac94fa54ca49f");
    // The two-block FIPS 180 message.
    EXPECT_EQ(hex(qm::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha2, IncrementalMatchesOneShotAtEverySplit) {
    std::string msg;
    for (int i = 0; i < 300; ++i) msg += static_cast<char>(i * 31 + 7);
    const auto want256 = qm::sha256(msg);
    const auto want512 = qm::sha512(msg);
    qm::Sha256 h256;
    qm::Sha512 h512;
    for (std::size_t cut : {0u, 1u, 63u, 64u, 65u, 127u, 128u, 129u, 299u, 300u}) {
        h256.reset();
        h256.update(std::string_view(msg).substr(0, cut)).update(std::string_view(msg).substr(cut));
        EXPECT_EQ(h256.finish(), want256) << cut;
        h512.reset();
        h512.update(std::string_view(msg).substr(0, cut)).update(std::string_view(msg).substr(cut));
        EXPECT_EQ(h512.finish(), want512) << cut;
    }
}

struct HmacCase {
    std::vector<std::uint8_t> key, msg;
    const char* sha256;
    const char* sha512;
};

TEST(Hmac, Rfc4231) {
    const std::string big_key_msg = "Test Using Larger Than Block-Size Key - Hash Key First";
    const std::string big_both_msg =
        "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
        "hashed before being used by the HMAC algorithm.";
    const std::vector<HmacCase> cases = {
        {repeat(0x0b, 20), unhex("4869205468657265"),  // "Hi There"
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb"
         "61f1702e696c203a126854"},
        {{'J', 'e', 'f', 'e'}, unhex("7768617420646f2079612077616e7420666f72206e6f7468696e673f"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d"
         "4a6b4b636e070a38bce737"},
        {repeat(0xaa, 20), repeat(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337be"
         "e8942674278859e13292fb"},
        {range(1, 26), repeat(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f1974112"
         "0c4f2de2adebeb10a298dd"},
        {repeat(0xaa, 131), {big_key_msg.begin(), big_key_msg.end()},
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f6"
         "3f0aec8b915a985d786598"},
        {repeat(0xaa, 131), {big_both_msg.begin(), big_both_msg.end()},
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6d"
         "e0446065c97440fa8c6a58"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(hex(qm::hmac_sha256(b(c.key), b(c.msg))), c.sha256) << "case " << i;
        EXPECT_EQ(hex(qm::hmac_sha512(b(c.key), b(c.msg))), c.sha512) << "case " << i;
        // The keyed-state object gives the same MAC, also when reused and when the message comes in pieces.
        qm::HmacSha256 keyed(b(c.key));
        EXPECT_EQ(hex(keyed.mac(b(c.msg))), c.sha256);
        const std::size_t half = c.msg.size() / 2;
        EXPECT_EQ(hex(keyed.mac({Bytes(c.msg.data(), half), Bytes(c.msg.data() + half, c.msg.size() - half)})),
                  c.sha256);
    }
}

TEST(Hmac, KeyLengthsAroundTheBlockSize) {
    // A key of exactly one block is used as is; one byte more and it is hashed first. Values from Python's hmac.
    const auto k64 = repeat('k', 64), k65 = repeat('k', 65), k128 = repeat('k', 128), k129 = repeat('k', 129);
    EXPECT_EQ(hex(qm::hmac_sha256(b(k64), qm::as_bytes("m"))),
              "3b7a8d453e76edb519238a515105a57508d0f169f480ebeee120a9e7803289fa");
    EXPECT_EQ(hex(qm::hmac_sha256(b(k65), qm::as_bytes("m"))),
              "c2d7d4c2256ddb097409ec0c67e1d58fa1a007fc6932cac0d892a525d08af7cc");
    EXPECT_EQ(hex(qm::hmac_sha512(b(k128), qm::as_bytes("m"))),
              "9592ecd80ce4ede3e27656eda4ba50730bb9f3220571039ccd3970f290c3aed45ae9ec0522d64471f8628a1a57e686d758a188"
              "1724e54a67a9f8868d425caa02");
    EXPECT_EQ(hex(qm::hmac_sha512(b(k129), qm::as_bytes("m"))),
              "1a960aeb80731a01e1b88da7d4379138aed9e5778f86ca8d9b1fce9d1f5dea33ac12e8ff60126388cbbd55eae65f426e0aa2a3"
              "bbda1a5fc589f61c00a21fbc98");
}

TEST(Hmac, EmptyKeyEqualsZeroKey) {
    // HMAC pads a short key with zeros, so an empty key and 32 zero bytes are the same key; HKDF relies on this
    // for its "empty salt".
    const auto zeros = repeat(0, 32);
    EXPECT_EQ(qm::hmac_sha256({}, qm::as_bytes("m")), qm::hmac_sha256(b(zeros), qm::as_bytes("m")));
}

struct HkdfCase {
    std::vector<std::uint8_t> ikm, salt, info;
    std::size_t len;
    const char* prk;
    const char* okm;
};

TEST(Hkdf, Rfc5869Sha256) {
    const std::vector<HkdfCase> cases = {
        {repeat(0x0b, 22), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
         "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2"
         "f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {repeat(0x0b, 22), {}, {}, 42, "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const auto prk = qm::hkdf_sha256_extract(b(c.salt), b(c.ikm));
        EXPECT_EQ(hex(prk), c.prk) << "case " << i;
        auto okm = qm::hkdf_sha256_expand(prk.span(), b(c.info), c.len);
        ASSERT_TRUE(okm.ok());
        EXPECT_EQ(hex(*okm), c.okm) << "case " << i;
        auto both = qm::hkdf_sha256(b(c.salt), b(c.ikm), b(c.info), c.len);
        ASSERT_TRUE(both.ok());
        EXPECT_EQ(hex(*both), c.okm);
        const qm::HkdfSha256 hk(b(c.salt), b(c.ikm));
        auto again = hk.expand(b(c.info), c.len);
        ASSERT_TRUE(again.ok());
        EXPECT_EQ(hex(*again), c.okm);
        EXPECT_EQ(hex(hk.expand32(b(c.info))), std::string(c.okm).substr(0, 64));
        EXPECT_EQ(hex(qm::hkdf_sha256_32(b(c.salt), b(c.ikm), b(c.info))), std::string(c.okm).substr(0, 64));
    }
}

TEST(Hkdf, OutputLimitAndPrefixProperty) {
    const auto prk = qm::hkdf_sha256_extract({}, qm::as_bytes("seed"));
    auto full = qm::hkdf_sha256_expand(prk.span(), qm::as_bytes("label"), 8160);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->size(), 8160u);
    // A shorter expansion is a prefix of a longer one, at block boundaries and inside blocks.
    for (std::size_t n : {0u, 1u, 31u, 32u, 33u, 8159u}) {
        auto part = qm::hkdf_sha256_expand(prk.span(), qm::as_bytes("label"), n);
        ASSERT_TRUE(part.ok());
        EXPECT_EQ(part->view(), full->view().substr(0, n)) << n;
    }
    // 255 blocks is the ceiling: one byte more cannot be derived.
    auto over = qm::hkdf_sha256_expand(prk.span(), qm::as_bytes("label"), 8161);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().kind(), qm::Error::Kind::Crypto);
    EXPECT_EQ(over.error().display(), "crypto error: invalid number of blocks, too large output");
    std::vector<std::uint8_t> buf(8161, 0xAB);
    ASSERT_FALSE(qm::hkdf_sha256_expand_into(prk.span(), {}, buf).ok());
    EXPECT_EQ(buf, std::vector<std::uint8_t>(8161, 0));  // nothing half-derived is left behind
}

TEST(Pbkdf2, HmacSha512Vectors) {
    // BIP-39 reference vector: the seed of "abandon ... about" with passphrase "TREZOR".
    const std::string phrase =
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
    const auto seed = qm::pbkdf2_hmac_sha512_64(qm::as_bytes(phrase), qm::as_bytes("mnemonicTREZOR"), 2048);
    EXPECT_EQ(hex(seed),
              "c55257c360c07c72029aebc1b53c05ed0362ada38ead3e3e9efa3708e53495531f09a6987599d18264c1e1c92f2cf141630c7a"
              "3c4ab7c81b2f001698e7463b04");
    // A 24-word phrase is longer than the 128-byte HMAC block, so the password is hashed into the key first.
    const std::string long_phrase =
        "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic "
        "avoid letter advice cage absurd amount doctor acoustic bless";
    EXPECT_EQ(hex(qm::pbkdf2_hmac_sha512_64(qm::as_bytes(long_phrase), qm::as_bytes("mnemonicTREZOR"), 2048)),
              "c0c519bd0e91a2ed54357d9d1ebef6f5af218a153624cf4f2da911a0ed8f7a09e2ef61af0aca007096df430022f7a2b6fb9166"
              "1a9589097069720d015e4e982f");
    // Output longer than one block and not a multiple of 64; empty password and salt (values from hashlib).
    EXPECT_EQ(hex(qm::pbkdf2_hmac_sha512(qm::as_bytes("password"), qm::as_bytes("salt"), 3, 100)),
              "b6b07cb2cebf4ad84468391a543824fccffe0e0769dbe6bddf10a65673c4b648e612d44918f9ce9a19a1294cf5140628084ba9"
              "94c3b21a4ef4741220b811c633cfc0641fccbcc4164f1bbfcb1f33f595ae9aa4a33ddcce570157775980362c0ee28aa340");
    EXPECT_EQ(hex(qm::pbkdf2_hmac_sha512({}, {}, 1, 64)),
              "6d2ecbbbfb2e6dcd7056faf9af6aa06eae594391db983279a6bf27e0eb2286143ab0c996f33ca4b667e945829ea693340f2831"
              "797324e5f31df18ed171d18c97");
    EXPECT_EQ(qm::pbkdf2_hmac_sha512({}, {}, 1, 0).size(), 0u);
}

TEST(Keccak256, PublishedVectors) {
    // From the Keccak submission's ShortMsgKAT_256 (original padding), then the pangram examples Ethereum tools
    // quote; the one-byte change at the end must change every byte.
    EXPECT_EQ(hex(qm::keccak256(b(unhex("cc")))), "eead6dbfc7340a56caedc044696a168870549a6a7f6f56961e84a54bd9970b8a");
    EXPECT_EQ(hex(qm::keccak256(b(unhex("41fb")))), "a8eaceda4d47b3281a795ad9e1ea2122b407baf9aabcb9e18b5717b7873537d2");
    EXPECT_EQ(hex(qm::keccak256("The quick brown fox jumps over the lazy dog")),
              "4d741b6f1eb29cb2a9b9911c82f56fa8d73b04959d3d9d222895df6c0b28aa15");
    EXPECT_EQ(hex(qm::keccak256("The quick brown fox jumps over the lazy dog.")),
              "578951e24efd62a3d63a86f7cd19aaa53c898fe287d2552133220370240b572d");
    // Not SHA3-256, whose digest of no bytes is a7ffc6f8bf1ed766...
    EXPECT_EQ(hex(qm::Keccak256().finish()), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}

TEST(Keccak256, UpdateSplitAnywhereMatchesOneShot) {
    // Two blocks and a part, fed as three pieces for every pair of cut points: pieces that end inside a block,
    // exactly on a boundary or one byte either side of it, that complete a held partial block and go on with
    // whole blocks from the input, and empty pieces.
    constexpr std::size_t n = 2 * 136 + 29;
    std::vector<std::uint8_t> data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 131 + 17);
    const auto want = qm::keccak256(b(data));
    qm::Keccak256 k;
    for (std::size_t cut1 = 0; cut1 <= n; ++cut1) {
        for (std::size_t cut2 = cut1; cut2 <= n; ++cut2) {
            k.update(Bytes(data.data(), cut1));
            k.update(Bytes(data.data() + cut1, cut2 - cut1));
            k.update(Bytes(data.data() + cut2, n - cut2));
            const auto got = k.finish();
            if (got != want) {
                ADD_FAILURE() << "cuts at " << cut1 << " and " << cut2;
                return;
            }
        }
    }
    for (std::uint8_t byte : data) k.update(Bytes(&byte, 1));
    EXPECT_EQ(k.finish(), want);
    // An empty span with no storage behind it (an empty vector's data()), held part pending or not.
    k.update(Bytes{}).update(Bytes(data.data(), 5)).update(Bytes{}).update(Bytes(data.data() + 5, n - 5));
    EXPECT_EQ(k.finish(), want);
}

TEST(Keccak256, KnownDigests) {
    EXPECT_EQ(hex(qm::keccak256("")), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
    EXPECT_EQ(hex(qm::keccak256("abc")), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    // Lengths around the 136-byte rate: the padding shares the last byte (135), fills a block of its own (136),
    // and spans several blocks. Data byte i is (7i + 3) mod 256; digests from pycryptodome.
    const std::pair<std::size_t, const char*> cases[] = {
        {135, "00ef96af9cf4b24c7f269d922294444a197d0a33638c2e56634c57e892103a8f"},
        {136, "742061bcad767ed4c4f5883b1dcb1aad11afdcc140dc469d953759b127b9f9ed"},
        {137, "e3371f61e770abf254c34239c3b0099ad90594507415bc81dd0a10b9692bbf2a"},
        {272, "ac141fd7b0a0ffcd2e967254d508da3ec616596493c36fa304425647d90e6de5"},
        {1000, "80cdc8dd52cbb3dbaea8f383209893fa2bb52efbd5aedbb4b26dcfe307fcdc9b"},
    };
    for (const auto& [n, want] : cases) {
        std::vector<std::uint8_t> data(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
        EXPECT_EQ(hex(qm::keccak256(b(data))), want) << n;
        // Fed in uneven pieces the result is the same.
        qm::Keccak256 k;
        std::size_t at = 0, step = 1;
        while (at < n) {
            const std::size_t take = std::min(step, n - at);
            k.update(Bytes(data.data() + at, take));
            at += take;
            step = step * 3 + 1;
        }
        EXPECT_EQ(hex(k.finish()), want) << n;
        // finish() resets, so the object can be reused.
        EXPECT_EQ(hex(k.update("abc").finish()), "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45");
    }
}

}  // namespace
