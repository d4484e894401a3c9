// The LSH hasher: hyperplane values, the blocked dot products, parameter checks and the size guard.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "vault/lsh.hpp"

namespace {

using qm::vault::LshHasher;

std::vector<std::uint8_t> seed32() {
    std::vector<std::uint8_t> s(32);
    for (int i = 0; i < 32; ++i) s[i] = static_cast<std::uint8_t>(i);
    return s;
}

LshHasher make(std::uint64_t dims, std::uint64_t n_tables, std::uint64_t n_bits) {
    auto seed = seed32();
    auto r = LshHasher::with_params(std::span<const std::uint8_t>(seed), dims, n_tables, n_bits);
    EXPECT_TRUE(r.ok()) << r.error().display();
    return std::move(r).value();
}

// Expected values from an independent script (Python's hmac, hashlib, struct and math.log/cos/sqrt) that
// expands the seed 00 01 .. 1f with HKDF-SHA256 under "lsh_table_{t}_block_{k}" and applies Box-Muller.
TEST(LshHyperplanes, MatchAnIndependentReference) {
    const LshHasher h = make(3, 2, 2);
    const double table0[] = {0x1.8fb8162ea442dp-2, 0x1.badf766536b87p+0, 0x1.0e4948895cf73p+0,
                             -0x1.107f8ccf87078p-2, -0x1.5d43dba3c3edbp+0, 0x1.7e82b0e2e0702p+0};
    const double table1[] = {0x1.377d7deea2199p-6, -0x1.11c78c1ea2f74p-1, -0x1.a7bcf00637526p-2,
                             0x1.99e4662455b22p-1, -0x1.ab0bb5c1f5606p-3, -0x1.35c46fb4887dbp-5};
    EXPECT_EQ(h.table_hyperplanes(0), std::vector<double>(std::begin(table0), std::end(table0)));
    EXPECT_EQ(h.table_hyperplanes(1), std::vector<double>(std::begin(table1), std::end(table1)));
}

TEST(LshHyperplanes, CrossTheExpansionBlockBoundary) {
    // 205 rows of 5 values need 8200 random bytes: value 1020 is the first drawn from block 1, and the last
    // row sits alone in a partial lane group.
    const LshHasher h = make(5, 2, 205);
    EXPECT_EQ(h.hyperplane(0, 0, 0), 0x1.8fb8162ea442dp-2);
    EXPECT_EQ(h.hyperplane(0, 203, 4), -0x1.b18dad35d4382p-2);  // value 1019: last of block 0
    EXPECT_EQ(h.hyperplane(0, 204, 0), -0x1.13acfdea51a4bp+0);  // value 1020: first of block 1
    EXPECT_EQ(h.hyperplane(0, 204, 4), 0x1.10183d47e1855p+0);
    EXPECT_EQ(h.hyperplane(1, 204, 4), -0x1.1600d1f362311p-3);
}

TEST(LshHyperplanes, DependOnlyOnTheTableNumber) {
    const LshHasher few = make(7, 3, 5), many = make(7, 6, 5);
    for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(few.table_hyperplanes(t), many.table_hyperplanes(t));
}

std::string bucket(std::size_t table, const std::string& bits) {
    return qm::hex_encode(qm::sha256("lsh_t" + std::to_string(table) + "_" + bits));
}

// The bits by the plain definition: each dot product summed in column order from 0.0.
std::vector<std::string> scalar_hashes(const LshHasher& h, const std::vector<double>& e) {
    std::vector<std::string> out;
    for (std::size_t t = 0; t < h.n_tables(); ++t) {
        std::string bits;
        for (std::size_t j = 0; j < h.n_bits(); ++j) {
            double sum = 0.0;
            for (std::size_t k = 0; k < h.dims(); ++k) {
                const double p = h.hyperplane(t, j, k) * e[k];
                sum = sum + p;
            }
            bits += sum >= 0.0 ? '1' : '0';
        }
        out.push_back(bucket(t, bits));
    }
    return out;
}

TEST(LshHash, BlockedSumsEqualThePlainDefinition) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> normal;
    // Row counts around the lane-group width and the four-group stride.
    for (std::uint64_t n_bits : {1, 3, 4, 5, 15, 16, 17, 32, 33}) {
        const LshHasher h = make(19, 3, n_bits);
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<double> e(19);
            for (double& x : e) x = normal(rng);
            auto got = h.hash(std::span<const double>(e));
            ASSERT_TRUE(got.ok());
            EXPECT_EQ(*got, scalar_hashes(h, e)) << "n_bits " << n_bits;
        }
    }
}

TEST(LshHash, SumsAreRoundedInColumnOrder) {
    // Row 0 of table 0 is p0 p1 p2. With e = (1e16, -1e16, c) and c chosen to cancel the first two terms,
    // the sum lands within rounding distance of zero, where its sign depends on every rounding step: a
    // reordered sum or a fused multiply-add would give the other bit about half of the time.
    const LshHasher h = make(3, 1, 1);
    const double p0 = h.hyperplane(0, 0, 0), p1 = h.hyperplane(0, 0, 1), p2 = h.hyperplane(0, 0, 2);
    const double head = (0.0 + p0 * 1e16) + p1 * -1e16;
    std::vector<double> e = {1e16, -1e16, -head / p2};
    double sum = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double p = h.hyperplane(0, 0, k) * e[k];
        sum = sum + p;
    }
    auto got = h.hash(std::span<const double>(e));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ((*got)[0], bucket(0, sum >= 0.0 ? "1" : "0"));
}

TEST(LshHash, ZeroNanAndNarrowedInputs) {
    const LshHasher h = make(6, 3, 9);
    std::vector<double> zero(6, 0.0);
    auto z = h.hash(std::span<const double>(zero));
    ASSERT_TRUE(z.ok());
    for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ((*z)[t], bucket(t, "111111111"));

    std::vector<double> nan(6, 1.0);
    nan[2] = std::numeric_limits<double>::quiet_NaN();
    auto n = h.hash(std::span<const double>(nan));
    ASSERT_TRUE(n.ok());
    for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ((*n)[t], bucket(t, "000000000"));

    std::vector<float> narrow = {0.1f, -0.2f, 0.3f, 1e-3f, 7.0f, -2.5f};
    std::vector<double> wide(narrow.begin(), narrow.end());
    EXPECT_EQ(*h.hash(std::span<const float>(narrow)), *h.hash(std::span<const double>(wide)));
}

TEST(LshHash, LengthMismatch) {
    const LshHasher h = make(4, 1, 1);
    std::vector<double> e(5, 1.0);
    auto r = h.hash(std::span<const double>(e));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "LSH error: embedding dimension mismatch: expected 4, got 5");
}

TEST(LshParams, ChecksInOrder) {
    std::vector<std::uint8_t> short_seed(15), seed(16);
    struct Case {
        const std::vector<std::uint8_t>* seed;
        std::uint64_t dims, tables, bits;
        const char* message;
    };
    const Case cases[] = {
        {&short_seed, 0, 0, 0, "LSH error: seed too short: expected >= 16 bytes, got 15"},
        {&seed, 0, 0, 0, "LSH error: dims must be positive, got 0"},
        {&seed, 1, 0, 0, "LSH error: n_tables must be positive, got 0"},
        {&seed, 1, 1, 0, "LSH error: n_bits must be positive, got 0"},
    };
    for (const auto& c : cases) {
        auto r = LshHasher::with_params(std::span<const std::uint8_t>(*c.seed), c.dims, c.tables, c.bits);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().display(), c.message);
    }
    EXPECT_TRUE(LshHasher::with_params(std::span<const std::uint8_t>(seed), 1, 1, 1).ok());
}

TEST(LshParams, SizesThatOverflowAreRefusedBeforeAnyAllocation) {
    auto seed = seed32();
    struct Case {
        std::uint64_t dims, tables, bits;
    };
    const Case cases[] = {
        {std::uint64_t{1} << 62, 1, 4},                 // n_bits * dims * 8 wraps to 0
        {std::uint64_t{1} << 61, 1, 1},                 // the random material alone: 2^64 bytes
        {std::uint64_t{1} << 20, std::uint64_t{1} << 30, std::uint64_t{1} << 20},  // the table total
        {1, 1, std::numeric_limits<std::uint64_t>::max()},
        {3, 6148914691236517206ull, 1},                 // 3 * 4 * n_tables * 8 wraps
    };
    for (const auto& c : cases) {
        auto r = LshHasher::with_params(std::span<const std::uint8_t>(seed), c.dims, c.tables, c.bits);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), qm::Error::Kind::Lsh);
        EXPECT_NE(r.error().message().find("overflows 64-bit arithmetic"), std::string::npos);
    }
}

}  // namespace
