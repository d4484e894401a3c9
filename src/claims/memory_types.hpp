// The runtime list of the six v1 memory types and their mapping onto compact-claim category keys.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

namespace qm::memory_types {

inline constexpr std::array<std::string_view, 6> kValidMemoryTypes = {"claim",      "preference", "directive",
                                                                      "commitment", "episode",    "summary"};
// "claim" maps to "claim", which is not a ClaimCategory; kept as it is because hosts already rely on it.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypeToCategory = {{
    {"claim", "claim"},
    {"preference", "pref"},
    {"directive", "rule"},
    {"commitment", "goal"},
    {"episode", "epi"},
    {"summary", "sum"},
}};

// Byte-exact comparisons: no trimming, no case folding.
bool is_valid_memory_type(std::string_view value) noexcept;
std::optional<std::string_view> map_type_to_category(std::string_view value) noexcept;

}  // namespace qm::memory_types
