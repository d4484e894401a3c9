// Reading a model's reply as a generic JSON value for the digest and debrief reply readers.
//
// The readers tell integers from floats (an index or an importance must be a non-negative integer), and for them
// the token -0 is a float, as in the model-facing contract. json::parse keeps -0 as the integer 0, so this reader
// builds the value itself on the same pull reader: syntax errors, positions and the rest of the value are exactly
// json::parse's.
#pragma once

#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace qm::digest {

// json::parse, except that the number token -0 becomes the float -0.0.
Result<json::Value> parse_reply_value(std::string_view text);

}  // namespace qm::digest
