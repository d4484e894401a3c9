// Resolution weights, the weights file that keeps them, and learning new weights from user corrections.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::kg {

// How much each score component counts in a claim's weighted total. Any numbers are accepted and used
// unchanged; learning keeps them within [0.05, 0.6] and their sum near 1.
struct ResolutionWeights {
    double confidence = 0.25;
    double corroboration = 0.15;
    double recency = 0.40;
    double validation = 0.20;
};

inline constexpr ResolutionWeights kDefaultResolutionWeights{};

// Compact JSON object, keys in member order.
std::string write_resolution_weights(const ResolutionWeights& w);
// One object (or array of four numbers) with white space around it; the error carries the JSON reader's
// message with its position, without any prefix.
Result<ResolutionWeights> read_resolution_weights(std::string_view json);

}  // namespace qm::kg
