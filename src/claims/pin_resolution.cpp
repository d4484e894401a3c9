// The pin and tie check that turns the outcome of a pairwise comparison into a resolution action.
#include <cmath>

#include "claims/memory_claim_v1.hpp"
#include "claims/resolution.hpp"

namespace qm::claims {

ResolutionAction respect_pin_in_resolution(std::string_view existing_claim_json, std::string_view new_claim_id,
                                           std::string_view existing_claim_id, std::string_view resolution_winner,
                                           double score_gap, double similarity, double tie_tolerance) {
    // A pinned stored claim is never replaced, whatever the scores said.
    if (is_pinned_json(existing_claim_json)) {
        return ResolutionAction::skip_new(SkipReason::ExistingPinned, std::string(existing_claim_id),
                                          std::string(new_claim_id));
    }
    if (resolution_winner == existing_claim_id) {
        return ResolutionAction::skip_new(SkipReason::ExistingWins, std::string(existing_claim_id),
                                          std::string(new_claim_id));
    }
    // Any other winner counts as the new claim. A NaN gap or tolerance makes the comparison false: supersede.
    if (std::fabs(score_gap) < tie_tolerance) {
        return ResolutionAction::tie_leave_both(std::string(existing_claim_id), std::string(new_claim_id),
                                                similarity, score_gap);
    }
    return ResolutionAction::supersede_existing(std::string(existing_claim_id), std::string(new_claim_id), similarity,
                                                score_gap);
}

}  // namespace qm::claims
