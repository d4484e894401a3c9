// The JSON strings of the claim model's enumerations, in declared order (index = enumerator value). Shared by the
// to_string functions, the exact look-ups and the JSON descriptors so that every name is written once.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qm::claims::names {

// Position i of each table holds the string of enumerator i, which name_of and find rely on.
// Reordering either a table or its enumeration changes what every value is written and read as.
inline constexpr std::array<std::string_view, 10> kClaimCategory = {"fact", "pref", "dec", "epi", "goal",
                                                                    "ctx",  "sum",  "rule", "ent", "dig"};
inline constexpr std::array<std::string_view, 5> kClaimStatus = {"a", "s", "r", "c", "p"};
inline constexpr std::array<std::string_view, 6> kEntityType = {"person",  "project", "tool",
                                                                "company", "concept", "place"};
inline constexpr std::array<std::string_view, 6> kMemoryTypeV1 = {"claim",      "preference", "directive",
                                                                  "commitment", "episode",    "summary"};
inline constexpr std::array<std::string_view, 5> kMemorySource = {"user", "user-inferred", "assistant", "external",
                                                                  "derived"};
inline constexpr std::array<std::string_view, 8> kMemoryScope = {"work",     "personal", "health", "family",
                                                                 "creative", "finance",  "misc",   "unspecified"};
inline constexpr std::array<std::string_view, 3> kMemoryVolatility = {"stable", "updatable", "ephemeral"};
inline constexpr std::array<std::string_view, 2> kPinStatus = {"pinned", "unpinned"};
inline constexpr std::array<std::string_view, 3> kSkipReason = {"existing_pinned", "existing_wins",
                                                                "below_threshold"};
// These are the same three skip reasons, in the same order as kSkipReason, spelled as the
// enumerator names.
inline constexpr std::array<std::string_view, 3> kSkipReasonDebug = {"ExistingPinned", "ExistingWins",
                                                                     "BelowThreshold"};
inline constexpr std::array<std::string_view, 4> kResolutionType = {"no_contradiction", "supersede_existing",
                                                                    "skip_new", "tie_leave_both"};
inline constexpr std::array<std::string_view, 3> kPinTier = {"none", "soft", "hard"};

// The enumerator is turned straight into an index, with no search. For example,
// name_of(kClaimStatus, ClaimStatus::Pinned) uses index 4 and gives "p".
template <class E, std::size_t N>
constexpr std::string_view name_of(const std::array<std::string_view, N>& table, E v) noexcept {
    return table[static_cast<std::size_t>(v)];
}

// This is a linear, exact and case-sensitive scan, and the first match wins. For example,
// find<ClaimStatus>(kClaimStatus, "c") stops at index 3 and gives Contradicted, while "C" or " c"
// gives nullopt.
template <class E, std::size_t N>
constexpr std::optional<E> find(const std::array<std::string_view, N>& table, std::string_view s) noexcept {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i] == s) return static_cast<E>(i);
    }
    return std::nullopt;
}

}  // namespace qm::claims::names
