// Claim functions: v1 validation and lenient parsers, entity names and ids, compact-claim parsing and canonical
// form, the pin checks, and the pin-aware resolution check.
#include "claims/claims.hpp"
#include "claims/memory_claim_v1.hpp"
#include "claims/resolution.hpp"
#include "python/args.hpp"

namespace py = qm::py;
namespace claims = qm::claims;

// The JSON text goes straight to the validator, and the canonical JSON it returns becomes a Python
// str. Any schema error is turned into a Python exception by value_or_raise.
QM_FUNCTION(validate_memory_claim_v1, "validate_memory_claim_v1(claim_json)",
            "Validate a Memory Taxonomy v1 claim: JSON in, canonical JSON out.\n\n"
            "Raises ValueError on any schema violation: a wrong type token, a missing required field, an\n"
            "unsupported schema version.") {
    std::string_view json = args.text(0);
    return py::str(py::value_or_raise(claims::validate_memory_claim_v1(json)));
}

QM_FUNCTION(parse_memory_type_v1, "parse_memory_type_v1(s)",
            "Case-insensitive parse of a v1 memory type. Unknown input returns the fallback \"claim\".") {
    // The lossy parsers have no error case, so no value_or_raise is needed. The parsed enum is
    // written back through to_string, so the caller gets the canonical spelling rather than its
    // own. For example, an unknown token comes back as "claim".
    return py::str(claims::to_string(claims::memory_type_v1_from_str_lossy(args.text(0))));
}

QM_FUNCTION(parse_memory_source, "parse_memory_source(s)",
            "Case-insensitive parse of a v1 memory source (spaces and underscores read as hyphens). Unknown input\n"
            "returns the fallback \"user-inferred\".") {
    // Spaces and underscores are read as hyphens before matching, per the docstring. Anything
    // still unmatched becomes "user-inferred".
    return py::str(claims::to_string(claims::memory_source_from_str_lossy(args.text(0))));
}

QM_FUNCTION(parse_pin_status, "parse_pin_status(s)",
            "Case-insensitive parse of the v1.1 pin_status field. Unknown input returns the fallback \"unpinned\".") {
    // Same shape as parse_memory_type_v1. An unknown value collapses to "unpinned", so a typo in
    // the field reads as not pinned.
    return py::str(claims::to_string(claims::pin_status_from_str_lossy(args.text(0))));
}

QM_FUNCTION(is_pinned_claim_json, "is_pinned_claim_json(claim_json)",
            "Whether a claim is pinned. Recognises both the compact claim's status p and the v1.1 pin_status\n"
            "\"pinned\"; returns False on any parse failure.") {
    // This and is_pinned_claim below call the same claims::is_pinned_json with the same argument,
    // so the two names give the same answer. A parse failure gives False, never an exception.
    return py::boolean(claims::is_pinned_json(args.text(0)));
}

QM_FUNCTION(normalize_entity_name, "normalize_entity_name(name)",
            "Normalise an entity name: white space collapsed and trimmed, each character lower-cased, then NFC.") {
    return py::str(claims::normalize_entity_name(args.text(0)));
}

QM_FUNCTION(deterministic_entity_id, "deterministic_entity_id(name)",
            "Deterministic entity id from a name: the first 8 bytes of the SHA-256 of the normalised name, as\n"
            "16 lower-case hex digits.") {
    // The hash is taken over the normalised name, so names that differ only in case or white space
    // get the same 16-digit id.
    return py::str(claims::deterministic_entity_id(args.text(0)));
}

QM_FUNCTION(parse_claim_or_legacy, "parse_claim_or_legacy(decrypted)",
            "Parse a decrypted blob as a claim, falling back to the legacy formats; returns the claim as compact\n"
            "JSON text.") {
    // There is no value_or_raise step here: the parser's string result is returned as it is, with
    // legacy formats accepted.
    return py::str(claims::parse_claim_or_legacy_json(args.text(0)));
}

QM_FUNCTION(canonicalize_claim, "canonicalize_claim(claim_json)",
            "Strictly parse a claim and write it back in canonical form, rejecting legacy and malformed input.\n\n"
            "Use it before encryption so that clients in every language produce byte-identical blobs.") {
    std::string_view json = args.text(0);
    // The strict counterpart of parse_claim_or_legacy. Legacy or malformed input comes back as an
    // error, which value_or_raise raises in Python.
    return py::str(py::value_or_raise(claims::canonicalize_claim(json)));
}

QM_FUNCTION(is_pinned_claim, "is_pinned_claim(claim_json)", "Whether a JSON claim has pinned status.") {
    return py::boolean(claims::is_pinned_json(args.text(0)));
}

QM_FUNCTION(respect_pin_in_resolution,
            "respect_pin_in_resolution(existing_claim_json, new_claim_id, existing_claim_id, resolution_winner, "
            "score_gap, similarity, tie_tolerance)",
            "Turn the outcome of a pairwise resolution into an action, protecting a pinned existing claim and\n"
            "keeping near-ties.\n\n"
            "Returns one ResolutionAction as compact JSON, from the first of these checks that applies:\n"
            "1. a pinned existing claim gives skip_new \"existing_pinned\", with no similarity;\n"
            "2. a resolution_winner equal to existing_claim_id gives skip_new \"existing_wins\", also with no\n"
            "   similarity;\n"
            "3. otherwise (any other winner counts as the new claim) tie_leave_both when\n"
            "   |score_gap| < tie_tolerance, and supersede_existing when it is not.\n"
            "The action carries no scores and no components.") {
    // Arguments are read in signature order. The three ids and the winner are text and are
    // compared as text, so the winner must match existing_claim_id exactly to count as the
    // existing claim.
    std::string_view existing_claim_json = args.text(0);
    std::string_view new_claim_id = args.text(1);
    std::string_view existing_claim_id = args.text(2);
    std::string_view resolution_winner = args.text(3);
    double score_gap = args.f64(4);
    double similarity = args.f64(5);
    double tie_tolerance = args.f64(6);
    // Worked case: a new claim wins with score_gap -0.005 and tie_tolerance 0.01. Then |-0.005| <
    // 0.01 gives tie_leave_both, while a gap of 0.02 gives supersede_existing. similarity is
    // passed in every case, but the docstring says checks 1 and 2 drop it.
    claims::ResolutionAction action =
        claims::respect_pin_in_resolution(existing_claim_json, new_claim_id, existing_claim_id, resolution_winner,
                                          score_gap, similarity, tie_tolerance);
    // The action is serialised as compact JSON for the Python caller.
    return py::str(claims::write_resolution_action(action));
}
