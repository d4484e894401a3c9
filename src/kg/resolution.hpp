// Resolution of a new claim against its candidates, and the shadow-mode filter that decides which of the
// resulting actions the host may carry out.
//
// For each contradiction (detection over the candidates): a pinned stored claim always stays; otherwise the two
// claims are scored; a stored claim that wins keeps the new one out; a new claim that wins by less than the tie
// tolerance leaves both; otherwise the new claim supersedes the stored one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "claims/claims.hpp"
#include "claims/resolution.hpp"
#include "kg/contradiction.hpp"
#include "kg/weights.hpp"

namespace qm::kg {

// The tie tolerance the host passes to resolve_with_candidates and respect_pin_in_resolution.
inline constexpr double TIE_ZONE_SCORE_TOLERANCE = 0.01;
// How many candidates the host should send at most. Nothing here counts or cuts candidates.
inline constexpr std::uint64_t CONTRADICTION_CANDIDATE_CAP = 20;

// At most one action per contradiction, in contradiction (candidate) order; none without a new embedding or
// candidates. Candidates with the same id are all decided against the last of them (its claim and pin status),
// each keeping the entity id and similarity found for its own occurrence. Never fails.
std::vector<claims::ResolutionAction> resolve_with_candidates(
    const claims::Claim& new_claim, std::string_view new_claim_id, std::span<const float> new_embedding,
    std::span<const DetectContradictionsItem> candidates, const ResolutionWeights& weights, double threshold_lower,
    double threshold_upper, std::int64_t now_unix, double tie_tolerance);

// Mode exactly "active": the actions in order without tie_leave_both. Any other mode: none.
std::vector<claims::ResolutionAction> filter_shadow_mode(std::vector<claims::ResolutionAction> actions,
                                                         std::string_view mode);

// ---- JSON entry points: Parse errors carrying the whole message text ----

// Reads new claim, embedding, candidates and weights in this order ("invalid new_claim JSON: ",
// "invalid new_embedding JSON: ", "invalid candidates JSON: ", "invalid weights JSON: "), all four before any
// early return; the compact JSON array of actions.
Result<std::string> resolve_with_candidates_json(std::string_view new_claim_json, std::string_view new_claim_id,
                                                 std::string_view new_embedding_json,
                                                 std::string_view candidates_json, std::string_view weights_json,
                                                 double threshold_lower, double threshold_upper,
                                                 std::int64_t now_unix, double tie_tolerance);
// Reads the actions whatever the mode ("invalid actions JSON: "); the kept actions in canonical compact form.
Result<std::string> filter_shadow_mode_json(std::string_view actions_json, std::string_view mode);

}  // namespace qm::kg
