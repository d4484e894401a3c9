// binary16 conversion against the CPU's own conversion instructions, over every bit pattern of the binades where rounding happens.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "vault/float16.hpp"

namespace {

using qm::vault::float_to_half;
using qm::vault::half_to_float;

__attribute__((target("f16c"))) std::uint16_t hardware_half(float f) {
    return static_cast<std::uint16_t>(_cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
}

__attribute__((target("f16c"))) float hardware_float(std::uint16_t h) { return _cvtsh_ss(h); }

TEST(Float16, FloatsRoundLikeTheHardware) {
    if (!__builtin_cpu_supports("f16c")) GTEST_SKIP() << "no F16C on this CPU";
    std::uint64_t mismatches = 0;
    std::uint32_t first_bad = 0;
    auto check = [&](std::uint32_t bits) {
        const float f = std::bit_cast<float>(bits);
        if (std::isnan(f)) return;  // the hardware quiets signalling NaNs; we keep the payload as it is
        if (float_to_half(f) != hardware_half(f) && mismatches++ == 0) first_bad = bits;
    };
    // Every positive pattern from well below the smallest subnormal's half to past the overflow threshold:
    // all the binades where rounding can go either way.
    for (std::uint32_t b = 0x32000000u; b < 0x48800000u; ++b) check(b);
    // Everything else, and the negative side, on a stride that is prime to the mantissa width.
    for (std::uint64_t b = 0; b <= 0xffffffffu; b += 4099) check(static_cast<std::uint32_t>(b));
    for (std::uint32_t b = 0x32000000u; b < 0x48800000u; b += 7) check(b | 0x80000000u);
    EXPECT_EQ(mismatches, 0u) << "first mismatch at float bits 0x" << std::hex << first_bad;
}

TEST(Float16, EveryHalfWidensExactlyAndRoundTrips) {
    const bool hw = __builtin_cpu_supports("f16c");
    for (std::uint32_t h = 0; h <= 0xffff; ++h) {
        const float f = half_to_float(static_cast<std::uint16_t>(h));
        const std::uint32_t exp = (h >> 10) & 0x1f, mant = h & 0x3ff;
        if (exp == 0x1f && mant != 0) {
            // NaN: sign and payload move up unchanged, the quiet bit included.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(f), ((h & 0x8000u) << 16) | 0x7f800000u | (mant << 13));
        } else if (hw) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(f), std::bit_cast<std::uint32_t>(hardware_float(
                                                           static_cast<std::uint16_t>(h))))
                << h;
        }
        EXPECT_EQ(float_to_half(f), h) << h;
    }
}

TEST(Float16, BoundaryValues) {
    struct Case {
        float in;
        std::uint16_t out;
    };
    const Case cases[] = {
        {65504.0f, 0x7bff},
        {65519.996f, 0x7bff},              // just below the midpoint to the next binade
        {65520.0f, 0x7c00},                // the midpoint: ties to even, which is the infinity
        {-65520.0f, 0xfc00},
        {std::ldexp(1.0f, -24), 0x0001},   // smallest subnormal
        {std::ldexp(1.0f, -25), 0x0000},   // half of it: ties to the even zero
        {std::bit_cast<float>(0x33000001u), 0x0001},
        {std::ldexp(3.0f, -25), 0x0002},   // 1.5 ulp: ties to even (2)
        {-0.0f, 0x8000},
        {1e-8f, 0x0000},
        {std::ldexp(1.0f, -14), 0x0400},   // smallest normal
        {1.0f + std::ldexp(1.0f, -11), 0x3c00},  // tie between 1 and 1 + 2^-10: even is 1
        {1.0f + std::ldexp(3.0f, -11), 0x3c02},  // tie between 1 + 2^-10 and 1 + 2^-9: even is the upper
    };
    for (const auto& c : cases) EXPECT_EQ(float_to_half(c.in), c.out) << c.in;
    EXPECT_EQ(float_to_half(std::bit_cast<float>(0x7f800001u)), 0x7c01);  // a payload that would vanish stays a NaN
    EXPECT_EQ(float_to_half(std::bit_cast<float>(0xffc00000u)), 0xfe00);
}

}  // namespace
