/*
 * Decides, for a new claim, what to do about each stored candidate it contradicts, then filters
 * those decisions by mode. resolve_with_candidates runs contradiction detection first and maps
 * each contradiction back to its candidate by id. For each one it skips the new claim (the stored
 * claim is pinned or scores higher), records a tie, or supersedes the stored claim, based on
 * resolve_pair's scores. filter_shadow_mode drops everything unless the mode is "active". The
 * _json wrappers parse their inputs in a fixed order, return a Parse error prefixed with the
 * input's name at the first failure, and write the actions back as JSON.
 */
#include "kg/resolution.hpp"

#include <cmath>
#include <unordered_map>
#include <utility>

#include "kg/scoring.hpp"

namespace qm::kg {

using claims::ResolutionAction;
using claims::SkipReason;

namespace {

// Copies both totals and both component sets onto the action. It is called only on the scored
// branch, so a pinned skip carries no scores.
void attach_scores(ResolutionAction& a, const ResolutionOutcome& o) {
    a.winner_score = o.winner_score;
    a.loser_score = o.loser_score;
    a.winner_components = o.winner_components;
    a.loser_components = o.loser_components;
}

}  // namespace

std::vector<ResolutionAction> resolve_with_candidates(const claims::Claim& new_claim, std::string_view new_claim_id,
                                                      std::span<const float> new_embedding,
                                                      std::span<const DetectContradictionsItem> candidates,
                                                      const ResolutionWeights& weights, double threshold_lower,
                                                      double threshold_upper, std::int64_t now_unix,
                                                      double tie_tolerance) {
    std::vector<ResolutionAction> actions;
    // Both early returns happen before detection is run at all.
    if (new_embedding.empty() || candidates.empty()) return actions;

    const std::vector<Contradiction> found =
        detect_contradictions(new_claim, new_claim_id, new_embedding, candidates, threshold_lower, threshold_upper);
    if (found.empty()) return actions;

    // The last candidate with an id is the one every contradiction with that id is decided against.
    std::unordered_map<std::string_view, const DetectContradictionsItem*> by_id;
    by_id.reserve(candidates.size());
    // insert_or_assign lets a later duplicate replace an earlier one. The keys and pointers refer
    // into `candidates`, which outlives this map.
    for (const DetectContradictionsItem& c : candidates) by_id.insert_or_assign(c.id, &c);

    actions.reserve(found.size());
    for (const Contradiction& k : found) {
        auto it = by_id.find(k.claim_b_id);
        // A contradiction whose claim_b_id names no candidate is dropped without any action.
        if (it == by_id.end()) continue;
        const DetectContradictionsItem& stored = *it->second;

        ResolutionAction a;
        if (stored.claim.is_pinned()) {
            // Pinned claims are never scored: the user's choice stands whatever the formula says.
            a = ResolutionAction::skip_new(SkipReason::ExistingPinned, stored.id, std::string(new_claim_id));
        } else {
            // The new claim goes first, so it wins exact ties.
            const ResolutionOutcome o =
                resolve_pair(new_claim, new_claim_id, stored.claim, stored.id, now_unix, weights);
            // Example with the default tolerance of 0.01: a new total of 0.800 against 0.795 gives
            // a delta of 0.005, which is a tie. Against 0.750 the delta is 0.05, so the new claim
            // supersedes.
            if (o.winner_id != new_claim_id) {
                // Also every case with a NaN total.
                a = ResolutionAction::skip_new(SkipReason::ExistingWins, stored.id, std::string(new_claim_id));
            } else if (std::fabs(o.score_delta) < tie_tolerance) {
                a = ResolutionAction::tie_leave_both(stored.id, std::string(new_claim_id), k.similarity,
                                                     o.score_delta);
            } else {
                a = ResolutionAction::supersede_existing(stored.id, std::string(new_claim_id), k.similarity,
                                                         o.score_delta);
            }
            attach_scores(a, o);
        }
        // These are set after the factory call, so each contradiction keeps its own entity id and
        // similarity, even when several share one stored candidate.
        a.entity_id = k.entity_id;
        a.similarity = k.similarity;
        actions.push_back(std::move(a));
    }
    return actions;
}

std::vector<ResolutionAction> filter_shadow_mode(std::vector<ResolutionAction> actions, std::string_view mode) {
    // The comparison is exact, so "Active" or "shadow" both clear the list.
    if (mode != "active") {
        actions.clear();
        return actions;
    }
    // erase_if keeps the remaining actions in their original relative order.
    std::erase_if(actions, [](const ResolutionAction& a) { return a.type == ResolutionAction::Type::TieLeaveBoth; });
    return actions;
}

Result<std::string> resolve_with_candidates_json(std::string_view new_claim_json, std::string_view new_claim_id,
                                                 std::string_view new_embedding_json,
                                                 std::string_view candidates_json, std::string_view weights_json,
                                                 double threshold_lower, double threshold_upper,
                                                 std::int64_t now_unix, double tie_tolerance) {
    // When several inputs are malformed, only the first one in this order is reported.
    Result<claims::Claim> claim = claims::read_claim(new_claim_json);
    if (!claim) return Error::parse("invalid new_claim JSON: " + claim.error().message());
    Result<std::vector<float>> embedding = read_embedding(new_embedding_json);
    if (!embedding) return Error::parse("invalid new_embedding JSON: " + embedding.error().message());
    Result<std::vector<DetectContradictionsItem>> candidates = read_items(candidates_json);
    if (!candidates) return Error::parse("invalid candidates JSON: " + candidates.error().message());
    Result<ResolutionWeights> weights = read_resolution_weights(weights_json);
    if (!weights) return Error::parse("invalid weights JSON: " + weights.error().message());
    return claims::write_resolution_actions(resolve_with_candidates(*claim, new_claim_id, *embedding, *candidates,
                                                                    *weights, threshold_lower, threshold_upper,
                                                                    now_unix, tie_tolerance));
}

Result<std::string> filter_shadow_mode_json(std::string_view actions_json, std::string_view mode) {
    // The actions are parsed before the mode is checked, so a malformed array fails in every mode.
    Result<std::vector<ResolutionAction>> actions = claims::read_resolution_actions(actions_json);
    if (!actions) return Error::parse("invalid actions JSON: " + actions.error().message());
    return claims::write_resolution_actions(filter_shadow_mode(std::move(actions).value(), mode));
}

}  // namespace qm::kg
