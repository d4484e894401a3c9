// Claim scoring and pairwise resolution: the fixed formula that decides between two contradicting claims.
//
// Each claim gets four component scores (confidence, corroboration, recency, extractor reliability); four weights
// (ResolutionWeights, kept in the weights file) combine them into a total, and the higher total wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "claims/claims.hpp"
#include "claims/score_components.hpp"
#include "kg/weights.hpp"

namespace qm::kg {

// A claim whose `ea` is missing or unreadable counts as this many days old.
inline constexpr double UNKNOWN_AGE_DAYS = 10000.0;

// The result of resolve_pair. Written only: compact, all members always present in member order.
struct ResolutionOutcome {
    std::string winner_id;
    std::string loser_id;
    double winner_score = 0.0;
    double loser_score = 0.0;
    double score_delta = 0.0;  // winner_score - loser_score: never negative unless a total is NaN
    claims::ScoreComponents winner_components;
    claims::ScoreComponents loser_components;

    friend bool operator==(const ResolutionOutcome&, const ResolutionOutcome&) = default;
};
const json::Record<ResolutionOutcome>& json_schema(json::For<ResolutionOutcome>);

// ---- the formula's pieces (exposed for tests and for callers that score one member) ----

// `cf` clamped by two comparisons: below 0 gives 0, then above 1 gives 1 (NaN passes through).
double confidence_score(double cf) noexcept;
// sqrt(max(cc, 1)) capped at 3.0.
double corroboration_score(std::uint32_t cc) noexcept;
// Age in days of an `ea` text at `now`: whole seconds of the instant subtracted from now (saturating), / 86400,
// future instants 0; UNKNOWN_AGE_DAYS when absent or not RFC 3339.
double age_days(const std::optional<std::string>& extracted_at, std::int64_t now_unix_seconds) noexcept;
// 1 / (age / 30 + 1), in that order.
double recency_score(double age_days) noexcept;
// Reliability of the extractor tag: "quillmarrow_remember" exactly 1.0, "brisvane-wiki-compile..." 0.95, else 0.7.
double validation_score(std::string_view source_agent) noexcept;

// The four components unweighted and their weighted total
// ((confidence*w + corroboration*w) + recency*w) + validation*w, each product rounded on its own. Never fails.
claims::ScoreComponents compute_score_components(const claims::Claim& claim, std::int64_t now_unix_seconds,
                                                 const ResolutionWeights& weights) noexcept;

// Scores a, then b; a wins when its total >= b's (exact ties go to a; a NaN total makes b win). Never fails.
ResolutionOutcome resolve_pair(const claims::Claim& claim_a, std::string_view claim_a_id,
                               const claims::Claim& claim_b, std::string_view claim_b_id,
                               std::int64_t now_unix_seconds, const ResolutionWeights& weights);

std::string write_resolution_outcome(const ResolutionOutcome& outcome);

// ---- JSON entry points: Parse errors carrying the whole message text ----

// The default weights as compact JSON.
std::string default_resolution_weights_json();
// "invalid claim JSON: ..." then "invalid weights JSON: ..."; the ScoreComponents JSON.
Result<std::string> compute_score_components_json(std::string_view claim_json, std::int64_t now_unix_seconds,
                                                  std::string_view weights_json);
// "invalid claim_a JSON: ...", "invalid claim_b JSON: ...", "invalid weights JSON: ..." in that order; the
// ResolutionOutcome JSON.
Result<std::string> resolve_pair_json(std::string_view claim_a_json, std::string_view claim_a_id,
                                      std::string_view claim_b_json, std::string_view claim_b_id,
                                      std::int64_t now_unix_seconds, std::string_view weights_json);

}  // namespace qm::kg
