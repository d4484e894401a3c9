// BIP-32 private derivation against the published test vectors, key-range checks and EIP-55 against the EIP's own
// examples. The Python suite covers the phrase -> address path against an independent HD wallet.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "vault/wallet.hpp"

namespace {

using qm::vault::kHardened;

// Base58Check decoding of an extended key (78 payload bytes + 4 checksum bytes).
std::vector<std::uint8_t> base58check_decode(const std::string& text) {
    static const std::string kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    // 82 bytes holds the 78-byte payload plus the 4-byte checksum at the fixed width of an
    // extended key.
    std::vector<std::uint8_t> n(82, 0);  // big-endian accumulator
    // For each character the accumulator becomes n * 58 + digit. The work goes byte by byte from
    // the least significant end, with the carry moving upward.
    for (char c : text) {
        const auto digit = kAlphabet.find(c);
        EXPECT_NE(digit, std::string::npos);
        unsigned carry = static_cast<unsigned>(digit);
        for (std::size_t i = n.size(); i-- > 0;) {
            carry += n[i] * 58u;
            n[i] = static_cast<std::uint8_t>(carry);
            carry >>= 8;
        }
        // A carry left over means the number did not fit in 82 bytes, so the text is not a valid
        // extended key.
        EXPECT_EQ(carry, 0u);
    }
    // The checksum is the first 4 bytes of SHA-256 applied twice to the payload.
    const std::vector<std::uint8_t> payload(n.begin(), n.begin() + 78);
    const auto check = qm::sha256(qm::Bytes(qm::sha256(qm::Bytes(payload))));
    EXPECT_TRUE(std::equal(check.begin(), check.begin() + 4, n.begin() + 78)) << "bad vector text " << text;
    return payload;
}

// A seed in hex, a path of child indices (hardened ones carry kHardened) and the expected extended
// private key. An empty path means the master key.
struct Vector {
    const char* seed_hex;
    std::vector<std::uint32_t> path;
    const char* xprv;
};

// BIP-32 test vectors 1, 2 and 3 (the third keeps a leading zero byte in a private key).
const char* const kSeed1 = "000102030405060708090a0b0c0d0e0f";
const char* const kSeed2 =
    "fffcf9f6f3f0edeae7e4e1dedbd8d5d2cfccc9c6c3c0bdbab7b4b1aeaba8a5a29f9c999693908d8a8784817e7b7875726f6c696663605d5a"
    "5754514e4b484542";
const char* const kSeed3 =
    "4b381541583be4423346c643850da4b320e46a87ae3d2a4e6da11eba819cd4acba45d239319ac14f863b8d5ab5a0d0c64d2e8a1e7d1457df2e"
    "5a3c51c73235be";

const std::vector<Vector> kVectors = {
    {kSeed1, {0 | kHardened},
     "xprv9uHRZZhk6KAJC1avXpDAp4MDc3sQKNxDiPvvkX8Br5ngLNv1TxvUxt4cV1rGL5hj6KCesnDYUhd7oWgT11eZG7XnxHrnYeSvkzY7d2bhkJ7"},
    {kSeed1, {0 | kHardened, 1},
     "xprv9wTYmMFdV23N2TdNG573QoEsfRrWKQgWeibmLntzniatZvR9BmLnvSxqu53Kw1UmYPxLgboyZQaXwTCg8MSY3H2EU4pWcQDnRnrVA1xe8fs"},
    {kSeed1, {0 | kHardened, 1, 2 | kHardened},
     "xprv9z4pot5VBttmtdRTWfWQmoH1taj2axGVzFqSb8C9xaxKymcFzXBDptWmT7FwuEzG3ryjH4ktypQSAewRiNMjANTtpgP4mLTj34bhnZX7UiM"},
    {kSeed1, {0 | kHardened, 1, 2 | kHardened, 2},
     "xprvA2JDeKCSNNZky6uBCviVfJSKyQ1mDYahRjijr5idH2WwLsEd4Hsb2Tyh8RfQMuPh7f7RtyzTtdrbdqqsunu5Mm3wDvUAKRHSC34sJ7in334"},
    {kSeed1, {0 | kHardened, 1, 2 | kHardened, 2, 1000000000},
     "xprvA41z7zogVVwxVSgdKUHDy1SKmdb533PjDz7J6N6mV6uS3ze1ai8FHa8kmHScGpWmj4WggLyQjgPie1rFSruoUihUZREPSL39UNdE3BBDu76"},
    {kSeed2, {},
     "xprv9s21ZrQH143K31xYSDQpPDxsXRTUcvj2iNHm5NUtrGiGG5e2DtALGdso3pGz6ssrdK4PFmM8NSpSBHNqPqm55Qn3LqFtT2emdEXVYsCzC2U"},
    {kSeed2, {0},
     "xprv9vHkqa6EV4sPZHYqZznhT2NPtPCjKuDKGY38FBWLvgaDx45zo9WQRUT3dKYnjwih2yJD9mkrocEZXo1ex8G81dwSM1fwqWpWkeS3v86pgKt"},
    {kSeed2, {0, 2147483647 | kHardened},
     "xprv9wSp6B7kry3Vj9m1zSnLvN3xH8RdsPP1Mh7fAaR7aRLcQMKTR2vidYEeEg2mUCTAwCd6vnxVrcjfy2kRgVsFawNzmjuHc2YmYRmagcEPdU9"},
    {kSeed2, {0, 2147483647 | kHardened, 1},
     "xprv9zFnWC6h2cLgpmSA46vutJzBcfJ8yaJGg8cX1e5StJh45BBciYTRXSd25UEPVuesF9yog62tGAQtHjXajPPdbRCHuWS6T8XA2ECKADdw4Ef"},
    {kSeed2, {0, 2147483647 | kHardened, 1, 2147483646 | kHardened},
     "xprvA1RpRA33e1JQ7ifknakTFpgNXPmW2YvmhqLQYMmrj4xJXXWYpDPS3xz7iAxn8L39njGVyuoseXzU6rcxFLJ8HFsTjSyQbLYnMpCqE2VbFWc"},
    {kSeed2, {0, 2147483647 | kHardened, 1, 2147483646 | kHardened, 2},
     "xprvA2nrNbFZABcdryreWet9Ea4LvTJcGsqrMzxHx98MMrotbir7yrKCEXw7nadnHM8Dq38EGfSh6dqA9QWTyefMLEcBYJUuekgW4BYPJcr9E7j"},
    {kSeed3, {},
     "xprv9s21ZrQH143K25QhxbucbDDuQ4naNntJRi4KUfWT7xo4EKsHt2QJDu7KXp1A3u7Bi1j8ph3EGsZ9Xvz9dGuVrtHHs7pXeTzjuxBrCmmhgC6"},
    {kSeed3, {0 | kHardened},
     "xprv9uPDJpEQgRQfDcW7BkF7eTya6RPxXeJCqCJGHuCJ4GiRVLzkTXBAJMu2qaMWPrS7AANYqdq6vcBcBUdJCVVFceUvJFjaPdGZ2y9WACViL4L"},
};

// Only the chain code and the private key are compared. They sit at payload offsets 13 and 46,
// after version, depth, fingerprint and child number (13 bytes) and, for the key, a 0x00 marker at
// offset 45.
TEST(Bip32, PublishedVectors) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.xprv);
        const auto seed = qm::hex_decode(v.seed_hex);
        ASSERT_TRUE(seed.ok());
        const auto payload = base58check_decode(v.xprv);
        // version(4) depth(1) parent fingerprint(4) child number(4) chain code(32) 0x00 key(32)
        ASSERT_EQ(payload[45], 0);
        auto node = qm::vault::bip32_derive_path(*seed, v.path);
        ASSERT_TRUE(node.ok()) << node.error().display();
        EXPECT_EQ(qm::hex_encode(node->chain_code.span()), qm::hex_encode(payload.data() + 13, 32));
        EXPECT_EQ(qm::hex_encode(node->key.span()), qm::hex_encode(payload.data() + 46, 32));
    }
}

// The out-parameter reports the full index, hardened bit included: 7 | kHardened is 0x80000007.
TEST(Bip32, ChildReportsTheIndexItUsed) {
    const auto seed = qm::hex_decode(kSeed1);
    auto master = qm::vault::bip32_master_key(*seed);
    ASSERT_TRUE(master.ok());
    std::uint32_t used = 0;
    auto child = qm::vault::bip32_private_child(*master, 7 | kHardened, &used);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(used, 7 | kHardened);
}

std::array<std::uint8_t, 32> scalar(const char* hex) {
    std::array<std::uint8_t, 32> out{};
    EXPECT_TRUE(qm::hex_decode_exact(hex, out));
    return out;
}

TEST(PrivateKey, RangeIsOneToOrderMinusOne) {
    // This is the secp256k1 group order. A valid key lies in 1 through order minus 1, so the order
    // itself and the all-ff value are refused, while the order minus 1 and 1 are accepted.
    const char* n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
    EXPECT_FALSE(qm::vault::is_valid_private_key(scalar(n)));
    EXPECT_FALSE(qm::vault::is_valid_private_key(
        scalar("0000000000000000000000000000000000000000000000000000000000000000")));
    EXPECT_FALSE(qm::vault::is_valid_private_key(
        scalar("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff")));
    EXPECT_TRUE(qm::vault::is_valid_private_key(
        scalar("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140")));
    EXPECT_TRUE(qm::vault::is_valid_private_key(
        scalar("0000000000000000000000000000000000000000000000000000000000000001")));

    auto bad = qm::vault::address_bytes_of_private_key(scalar(n));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), qm::Error::Kind::Crypto);
    // rfind with start position 0 tests that the message begins with the prefix.
    EXPECT_EQ(bad.error().message().rfind("invalid private key: ", 0), 0u);
}

TEST(PrivateKey, AddressOfKeyOne) {
    // The generator point's address, a widely published constant.
    auto a = qm::vault::address_bytes_of_private_key(
        scalar("0000000000000000000000000000000000000000000000000000000000000001"));
    ASSERT_TRUE(a.ok());
    // Key 1's public key is the curve's generator, so its address is fixed. It is shown here in
    // both lowercase and EIP-55 mixed-case form.
    EXPECT_EQ(qm::vault::lower_hex_address(*a), "0x7e5f4552091a69125d5dfcb7b8c2659029395bdf");
    EXPECT_EQ(qm::vault::to_checksum_address(*a), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
}

TEST(Eip55, ExamplesFromTheProposal) {
    const char* examples[] = {
        "0x52908400098527886E0F7030069857D2E4169EE7", "0x8617E340B3D01FA5F11F306F4090FD50E238070D",
        "0xde709f2102306220921060314715629080e2fb77", "0x27b1fdb04752bbc536007a920d24acb045561c26",
        "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0xfB6916095ca1df60bB79Ce92cE3Ea74c37c5d359",
        "0xdbF03B407c01E7cD3CBea99509d93f8DDDC8C6FB", "0xD1220A0cf47c7B9Be7A2E6BA89F429762e7b9aDb",
    };
    // Each example must come back unchanged from four spellings: itself, lowercase with 0x,
    // lowercase without 0x, and uppercase without 0x. The raw 20-byte path must also give the same
    // result.
    for (const std::string expected : examples) {
        // The prefix is stripped before uppercasing because an uppercase "0X" is refused, as the
        // next test shows.
        std::string lower = expected, upper = expected.substr(2);
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& input : {expected, lower, lower.substr(2), upper}) {
            auto got = qm::vault::to_eip55_checksum(input);
            ASSERT_TRUE(got.ok()) << input;
            EXPECT_EQ(*got, expected) << input;
        }
        std::array<std::uint8_t, 20> raw{};
        ASSERT_TRUE(qm::hex_decode_exact(lower.substr(2), raw));
        EXPECT_EQ(qm::vault::to_checksum_address(raw), expected);
    }
}

TEST(Eip55, RefusesWhatIsNotTwentyHexBytes) {
    const std::string digits40 = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
    // The inputs are empty, a lone digit, a bare prefix, an uppercase prefix, 39 digits, 41
    // digits, a non-hex digit and a doubled prefix. Each one must fail as InvalidInput with the
    // input quoted verbatim.
    for (const std::string& bad : {std::string(), std::string("0"), std::string("0x"), "0X" + digits40,
                                  "0x" + digits40.substr(1), "0x" + digits40 + "0", "0x" + digits40.substr(1) + "g",
                                  "0x0x" + digits40.substr(2)}) {
        auto got = qm::vault::to_eip55_checksum(bad);
        ASSERT_FALSE(got.ok()) << bad;
        EXPECT_EQ(got.error().kind(), qm::Error::Kind::InvalidInput);
        EXPECT_EQ(got.error().message(), "not a valid 20-byte hex address: " + bad);
    }
}

}  // namespace
