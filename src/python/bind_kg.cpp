// Python bindings of claim scoring, contradiction detection, resolution against candidates and shadow mode.
#include "kg/contradiction.hpp"
#include "kg/resolution.hpp"
#include "kg/scoring.hpp"
#include "python/args.hpp"

namespace py = qm::py;

// ---- scoring ----

QM_FUNCTION0(default_resolution_weights, "default_resolution_weights()",
             "The default resolution weights as compact JSON: confidence 0.25, corroboration 0.15, recency 0.4,\n"
             "validation 0.2.") {
    // The four default weights sum to 0.25 + 0.15 + 0.4 + 0.2 = 1.0.
    return py::str(qm::kg::default_resolution_weights_json());
}

QM_FUNCTION(compute_score_components, "compute_score_components(claim_json, now_unix_seconds, weights_json)",
            "Score one claim at now_unix_seconds: its confidence, corroboration, recency and validation\n"
            "components and their weighted total, as ScoreComponents JSON.") {
    std::string_view claim = args.text(0);
    std::int64_t now = args.i64(1);
    std::string_view weights = args.text(2);
    // The weights are passed as JSON text, so output from default_resolution_weights or
    // apply_feedback can be fed back in directly.
    return py::str(py::value_or_raise(qm::kg::compute_score_components_json(claim, now, weights)));
}

QM_FUNCTION(resolve_pair,
            "resolve_pair(claim_a_json, claim_a_id, claim_b_json, claim_b_id, now_unix_seconds, weights_json)",
            "Score two contradicting claims and return the ResolutionOutcome JSON; claim a wins ties.") {
    std::string_view claim_a = args.text(0);
    std::string_view claim_a_id = args.text(1);
    std::string_view claim_b = args.text(2);
    std::string_view claim_b_id = args.text(3);
    std::int64_t now = args.i64(4);
    std::string_view weights = args.text(5);
    // Arguments follow signature order, with each claim's JSON before its id. On an exact score
    // tie, the claim passed as a wins.
    return py::str(
        py::value_or_raise(qm::kg::resolve_pair_json(claim_a, claim_a_id, claim_b, claim_b_id, now, weights)));
}

// ---- contradictions ----

QM_FUNCTION(detect_contradictions,
            "detect_contradictions(new_claim_json, new_claim_id, new_embedding_json, existing_json, "
            "lower_threshold, upper_threshold)",
            "Stored claims that share an entity with the new claim and whose embedding similarity lies in\n"
            "[lower_threshold, upper_threshold), as a JSON array of {claim_a_id, claim_b_id, entity_id,\n"
            "similarity}.") {
    std::string_view claim = args.text(0);
    std::string_view claim_id = args.text(1);
    std::string_view embedding = args.text(2);
    std::string_view existing = args.text(3);
    double lower = args.f64(4);
    double upper = args.f64(5);
    // The interval is half-open. With lower 0.7 and upper 0.95, a similarity of 0.7 is reported
    // but 0.95 is not, which leaves the top band to near-duplicate handling.
    return py::str(py::value_or_raise(
        qm::kg::detect_contradictions_json(claim, claim_id, embedding, existing, lower, upper)));
}

// ---- resolution and shadow mode ----

QM_FUNCTION0(contradiction_candidate_cap, "contradiction_candidate_cap()",
             "How many candidates to send to resolve_with_candidates at most: 20 (not enforced).") {
    // The limit is only reported here, not applied. resolve_with_candidates accepts a longer list.
    return py::u64(qm::kg::CONTRADICTION_CANDIDATE_CAP);
}

QM_FUNCTION0(tie_zone_score_tolerance, "tie_zone_score_tolerance()",
             "The tie tolerance for resolve_with_candidates and respect_pin_in_resolution: 0.01.") {
    // Returned as a float, for passing into the tie_tolerance arguments.
    return py::f64(qm::kg::TIE_ZONE_SCORE_TOLERANCE);
}

QM_FUNCTION(resolve_with_candidates,
            "resolve_with_candidates(new_claim_json, new_claim_id, new_embedding_json, candidates_json, "
            "weights_json, threshold_lower, threshold_upper, now_unix, tie_tolerance)",
            "Detect contradictions between a new claim and its candidates and decide each one, as a JSON array\n"
            "of ResolutionAction: skip_new when the stored claim is pinned or scores higher, tie_leave_both when\n"
            "the new claim leads by less than tie_tolerance, else supersede_existing.") {
    std::string_view claim = args.text(0);
    std::string_view claim_id = args.text(1);
    std::string_view embedding = args.text(2);
    std::string_view candidates = args.text(3);
    std::string_view weights = args.text(4);
    double lower = args.f64(5);
    double upper = args.f64(6);
    // now sits at index 7, between the thresholds and the tolerance. This order differs from
    // detect_contradictions, so positional callers must follow this signature.
    std::int64_t now = args.i64(7);
    double tolerance = args.f64(8);
    // Worked case with tolerance 0.01: a new claim leading by 0.005 gives tie_leave_both, and one
    // leading by 0.03 gives supersede_existing. A pinned candidate gives skip_new whatever the
    // scores.
    return py::str(py::value_or_raise(qm::kg::resolve_with_candidates_json(
        claim, claim_id, embedding, candidates, weights, lower, upper, now, tolerance)));
}

QM_FUNCTION(filter_shadow_mode, "filter_shadow_mode(actions_json, mode)",
            "The actions the host may carry out: in mode 'active' all but tie_leave_both, in any other mode\n"
            "none. Returns a JSON array of ResolutionAction.") {
    std::string_view actions = args.text(0);
    std::string_view mode = args.text(1);
    // For example, the actions [supersede_existing, tie_leave_both, skip_new] give all but the tie
    // in mode "active", and [] in mode "shadow" or any other text.
    return py::str(py::value_or_raise(qm::kg::filter_shadow_mode_json(actions, mode)));
}
