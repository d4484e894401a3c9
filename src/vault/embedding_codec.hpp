// The embedding payload: the text an embedding becomes before it is sealed in an envelope, and the reader of
// every payload form the service has stored.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::vault {

// Exactly 640 values: binary16 (round to nearest even), refusing non-finite values and magnitudes above 65504.
// Any other count: binary32, refusing non-finite values. Little-endian, then standard padded base64; the empty
// embedding gives the empty text. Errors are InvalidInput and name the first offending index.
Result<std::string> encode_embedding_canonical(std::span<const float> embedding);

// Trims White_Space, then reads a text starting with '[' as a JSON number array (each number narrowed to
// binary32), anything else as strict base64 of 1280 bytes (640 binary16 values) or of a multiple of 4 bytes
// (binary32). Errors: Parse for bad JSON or base64, InvalidInput for an impossible byte count.
Result<std::vector<float>> decode_embedding_universal(std::string_view payload);

// Shortest decimal text that reads back as the same binary32 value, never with an exponent
// (100000, 65504, 0.5, -0, 0.000001); NaN, inf and -inf for the non-finite values.
std::string format_f32_plain(float value);

}  // namespace qm::vault
