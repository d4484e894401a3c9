// Helpers shared by the claim readers that try one claim form after another.
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "base/json.hpp"

namespace qm::claims {

inline constexpr std::array<std::string_view, 5> kClaimRequiredKeys = {"t", "c", "cf", "i", "sa"};
inline constexpr std::array<std::string_view, 5> kMemoryClaimV1RequiredKeys = {"id", "text", "type", "source",
                                                                               "created_at"};

// False when a strict read of the record is bound to fail on this already parsed value: it is neither an array
// (the positional form) nor an object holding every required key. Lets callers skip a read that can only fail.
bool could_be_strict(const json::Value& v, std::span<const std::string_view> required_keys) noexcept;

}  // namespace qm::claims
