// Self-wiping secret containers and OS randomness.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/rng.hpp"
#include "base/secret.hpp"

namespace {

bool all_zero(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

TEST(SecretArray, MoveLeavesTheSourceZeroed) {
    std::array<std::uint8_t, 32> plain;
    plain.fill(0x5A);
    qm::Key32 a = qm::Key32::adopt(plain);
    EXPECT_TRUE(all_zero(plain.data(), plain.size()));  // adopting wipes the plain copy
    EXPECT_EQ(a[0], 0x5A);

    qm::Key32 b = std::move(a);
    EXPECT_EQ(b[31], 0x5A);
    EXPECT_TRUE(all_zero(a.data(), a.size()));  // NOLINT(bugprone-use-after-move): checking the wipe

    qm::Key32 c;
    c = std::move(b);
    EXPECT_TRUE(all_zero(b.data(), b.size()));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(c.array(), (std::array<std::uint8_t, 32>{0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                                       0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                                       0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A,
                                                       0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A}));
    c.clear();
    EXPECT_TRUE(all_zero(c.data(), c.size()));
}

TEST(SecretArray, DestructorWipesInPlace) {
    // Construct into raw storage, destroy explicitly, and look at the storage that is left.
    alignas(qm::Key32) unsigned char storage[sizeof(qm::Key32)];
    auto* k = new (storage) qm::Key32();
    k->span()[0] = 0xFF;
    k->span()[31] = 0xEE;
    std::destroy_at(k);
    EXPECT_TRUE(all_zero(storage, sizeof storage));
}

TEST(SecretBuffer, GrowShrinkMoveAndClear) {
    qm::SecretBuffer buf("seed phrase words");
    EXPECT_EQ(buf.view(), "seed phrase words");
    buf.append(std::string(1000, 'x'));  // forces reallocation; the old block goes through the wiping allocator
    EXPECT_EQ(buf.size(), 1017u);
    buf.resize(4);
    EXPECT_EQ(buf.view(), "seed");
    // The bytes cut off by the shrink are zero although the capacity still holds them.
    EXPECT_TRUE(all_zero(buf.data() + 4, 13));

    qm::SecretBuffer moved = std::move(buf);
    EXPECT_EQ(moved.view(), "seed");
    EXPECT_TRUE(buf.empty());  // NOLINT(bugprone-use-after-move)

    qm::SecretBuffer copy = moved;
    EXPECT_EQ(copy, moved);
    const std::uint8_t* p = copy.data();
    copy.clear();
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(all_zero(p, 4));  // cleared in place: capacity is kept and zeroed
}

TEST(SecretHelpers, WipeAndConstantTimeEqual) {
    std::uint8_t bytes[5] = {1, 2, 3, 4, 5};
    qm::wipe(bytes, sizeof bytes);
    EXPECT_TRUE(all_zero(bytes, sizeof bytes));
    qm::wipe(nullptr, 0);  // allowed

    const std::vector<std::uint8_t> a = {1, 2, 3}, b = {1, 2, 3}, c = {1, 2, 4}, d = {1, 2};
    EXPECT_TRUE(qm::constant_time_equal(a, b));
    EXPECT_FALSE(qm::constant_time_equal(a, c));
    EXPECT_FALSE(qm::constant_time_equal(a, d));
    EXPECT_TRUE(qm::constant_time_equal({}, {}));
}

TEST(OsRandom, FillsBuffersOfAnySize) {
    EXPECT_NO_THROW(qm::os_random_bytes(nullptr, 0));
    // Large requests are served by several kernel reads; every byte must be written. A 1 MiB buffer left with
    // a run of 64 zero bytes is practically impossible if it was filled.
    std::vector<std::uint8_t> big(1 << 20, 0);
    qm::os_random_bytes(big);
    std::size_t run = 0, longest = 0;
    for (std::uint8_t x : big) {
        run = x == 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_LT(longest, 64u);
    // Independent calls give different values.
    std::set<std::string> seen;
    for (int i = 0; i < 16; ++i) {
        std::array<std::uint8_t, 16> r{};
        qm::os_random_bytes(r);
        seen.insert(std::string(r.begin(), r.end()));
    }
    EXPECT_EQ(seen.size(), 16u);
}

}  // namespace
