// Helpers internal to the claims module: for the claim readers that try one claim form after another, and the
// general entity-name normalisation.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace qm::claims {

inline constexpr std::array<std::string_view, 5> kClaimRequiredKeys = {"t", "c", "cf", "i", "sa"};
inline constexpr std::array<std::string_view, 5> kMemoryClaimV1RequiredKeys = {"id", "text", "type", "source",
                                                                               "created_at"};

// False when a strict read of the record is bound to fail on this already parsed value: it is neither an array
// (the positional form) nor an object holding every required key. Lets callers skip a read that can only fail.
bool could_be_strict(const json::Value& v, std::span<const std::string_view> required_keys) noexcept;

// Whether the first byte after JSON white space can start a JSON value. When it cannot, every reading fails, and
// the caller can say so without running a reader into its (costly) error path.
bool may_be_json(std::string_view text) noexcept;
// Whether the first byte after JSON white space opens an object or an array, the only shapes a record has.
bool may_be_record(std::string_view text) noexcept;

// normalize_entity_name without its ASCII shortcut: white space collapsed and trimmed, each character lower-cased
// on its own, then NFC, for any text. Kept so that the shortcut can be checked against it.
std::string normalize_entity_name_general(std::string_view name);

}  // namespace qm::claims
