#include "vault/float16.hpp"

#include <bit>

namespace qm::vault {

std::uint16_t float_to_half(float value) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000u);
    const std::uint32_t mag = bits & 0x7fffffffu;

    if (mag >= 0x7f800000u) {  // infinity or NaN
        if (mag == 0x7f800000u) return sign | 0x7c00u;
        auto payload = static_cast<std::uint16_t>((mag >> 13) & 0x3ffu);
        if (payload == 0) payload = 1;  // a zero payload would turn the NaN into an infinity
        return sign | 0x7c00u | payload;
    }
    // 65520 is the midpoint between 65504 and the first value past the range; the tie goes to the even
    // neighbour, which is the infinity.
    if (mag >= 0x477ff000u) return sign | 0x7c00u;

    if (mag >= 0x38800000u) {  // 2^-14 and above: a normal binary16
        // Rebias the exponent (127 - 15 = 112) and round the 13 dropped bits to nearest even. A carry out of
        // the mantissa moves into the exponent, which is exactly the rounding up to the next binade.
        const std::uint32_t rounded = mag + 0xfffu + ((mag >> 13) & 1u);
        return sign | static_cast<std::uint16_t>((rounded - (112u << 23)) >> 13);
    }
    // At or below 2^-25 (half the smallest subnormal; the tie goes to the even zero).
    if (mag <= 0x33000000u) return sign;

    // Subnormal binary16: value = m * 2^-24. With the implicit bit restored the float is
    // mant * 2^(exp - 150), so m = mant >> (126 - exp); exp lies in 102..112, the shift in 14..24.
    const std::uint32_t exp = mag >> 23;
    const std::uint32_t mant = (mag & 0x7fffffu) | 0x800000u;
    const std::uint32_t shift = 126u - exp;
    std::uint32_t m = mant >> shift;
    const std::uint32_t rest = mant & ((1u << shift) - 1u);
    const std::uint32_t half = 1u << (shift - 1u);
    if (rest > half || (rest == half && (m & 1u))) ++m;  // may carry into the smallest normal: still exact
    return sign | static_cast<std::uint16_t>(m);
}

float half_to_float(std::uint16_t half) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exp = (half >> 10) & 0x1fu;
    const std::uint32_t mant = half & 0x3ffu;
    if (exp == 0x1f) return std::bit_cast<float>(sign | 0x7f800000u | (mant << 13));
    if (exp != 0) return std::bit_cast<float>(sign | ((exp + 112u) << 23) | (mant << 13));
    if (mant == 0) return std::bit_cast<float>(sign);
    // Subnormal: normalise so that the leading one becomes the implicit bit.
    std::uint32_t e = 113;  // the binary32 exponent of 2^-14
    std::uint32_t m = mant;
    while ((m & 0x400u) == 0) {
        m <<= 1;
        --e;
    }
    return std::bit_cast<float>(sign | (e << 23) | ((m & 0x3ffu) << 13));
}

}  // namespace qm::vault
