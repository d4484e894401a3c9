// IEEE 754 binary16 <-> binary32 conversion, written out in integer arithmetic so that the result never
// depends on the CPU's conversion instructions or the current rounding mode.
#pragma once

#include <cstdint>

namespace qm::vault {

// Round to nearest, ties to even. Magnitudes of 65520 and above become infinities; magnitudes too small for
// a subnormal become signed zeros. A NaN stays a NaN with the sign and the top ten payload bits kept (a
// payload that would vanish becomes 1), so a signalling NaN stays signalling.
std::uint16_t float_to_half(float value) noexcept;

// Exact widening: every binary16 value, NaN payloads included, has a binary32 counterpart.
float half_to_float(std::uint16_t half) noexcept;

// The largest finite binary16 value.
inline constexpr float kHalfMax = 65504.0f;

}  // namespace qm::vault
