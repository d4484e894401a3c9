// Python bindings of the knowledge-graph logs and weights: decision log, feedback log, weights file and
// weight learning.
#include "kg/decision_log.hpp"
#include "kg/feedback_log.hpp"
#include "kg/weights.hpp"
#include "python/args.hpp"

namespace py = qm::py;

namespace {

// Maps an empty optional to Python None and a present string to str. The decision-log lookups use
// it for their not-found case.
PyObject* str_or_none(const std::optional<std::string>& s) { return s ? py::str(*s) : py::none(); }

}  // namespace

// ---- weight learning ----

QM_FUNCTION(apply_feedback, "apply_feedback(weights_json, counterexample_json)",
            "Nudge the resolution weights towards the user's choice in one counterexample and return the new\n"
            "weights as JSON.") {
    std::string_view weights = args.text(0);
    std::string_view counterexample = args.text(1);
    // Both inputs are JSON text. The updated weights come back as JSON, ready for
    // compute_score_components or a weights file.
    return py::str(py::value_or_raise(qm::kg::apply_feedback_json(weights, counterexample)));
}

// ---- weights file ----

QM_FUNCTION(default_weights_file, "default_weights_file(now_unix_seconds)",
            "A fresh weights file (version 1, default weights and band) stamped with now_unix_seconds, as\n"
            "compact JSON.") {
    std::int64_t now = args.i64(0);
    // Building the default file cannot fail, so there is no value_or_raise. Only the timestamp
    // varies between calls.
    return py::str(qm::kg::write_weights_file(qm::kg::default_weights_file(now)));
}

QM_FUNCTION(serialize_weights_file, "serialize_weights_file(file_json)",
            "The weights file in the two-space indented form in which it is stored.") {
    std::string_view file = args.text(0);
    // Produces the indented stored form. parse_weights_file reads that form back into compact
    // JSON, so the two round-trip.
    return py::str(py::value_or_raise(qm::kg::serialize_weights_file_json(file)));
}

QM_FUNCTION(parse_weights_file, "parse_weights_file(content)",
            "Read and check a stored weights file (version 1); returns it as normalised compact JSON.") {
    std::string_view content = args.text(0);
    // A version other than 1, or content that does not read, becomes a Python exception through
    // value_or_raise.
    return py::str(py::value_or_raise(qm::kg::parse_weights_file_json(content)));
}

// ---- feedback log ----

QM_FUNCTION(append_feedback_to_jsonl, "append_feedback_to_jsonl(existing, entry_json)",
            "The feedback log with the entry appended as one normalised compact line.") {
    std::string_view existing = args.text(0);
    std::string_view entry = args.text(1);
    // The entry is validated and re-written as compact JSON before it is appended. A bad entry
    // raises instead of corrupting the log.
    return py::str(py::value_or_raise(qm::kg::append_feedback_json(existing, entry)));
}

QM_FUNCTION(read_feedback_jsonl, "read_feedback_jsonl(content)",
            "Read a feedback log: JSON {\"entries\": [...], \"warnings\": [...]}, one warning per line that is\n"
            "not a valid entry; blank lines are skipped.") {
    std::string_view content = args.text(0);
    // There is no value_or_raise here: bad lines become warnings and blank lines are skipped, so a
    // damaged log still yields its good entries.
    return py::str(qm::kg::write_feedback_read_result(qm::kg::read_jsonl(content)));
}

QM_FUNCTION(rotate_feedback_log, "rotate_feedback_log(content, max_lines)",
            "Keep the newest max_lines non-empty lines of a log (a negative count keeps none); a log within the\n"
            "limit comes back unchanged.") {
    std::string_view content = args.text(0);
    std::int64_t max_lines = args.i64(1);
    // Negative counts are clamped to 0 before the unsigned cast. Without the clamp, -1 would
    // become 2^64 - 1, and every line would be kept instead of none.
    return py::str(qm::kg::rotate_if_needed(content, max_lines < 0 ? 0 : static_cast<std::uint64_t>(max_lines)));
}

QM_FUNCTION(feedback_to_counterexample, "feedback_to_counterexample(entry_json)",
            "The training example of a feedback entry as JSON, or the text 'null' when the entry teaches\n"
            "nothing (the user agreed with the formula, or unpinned).") {
    std::string_view entry = args.text(0);
    // A non-teaching entry comes back as the four-character text "null", not Python None, so
    // callers must test for that string.
    return py::str(py::value_or_raise(qm::kg::feedback_to_counterexample_json(entry)));
}

// ---- decision log ----

QM_FUNCTION(find_loser_claim_in_decision_log, "find_loser_claim_in_decision_log(fact_id, log_content)",
            "The claim JSON stored when fact_id was superseded (newest decision first), or None.") {
    std::string_view fact_id = args.text(0);
    std::string_view log = args.text(1);
    // The newest matching decision wins. None means fact_id was never logged as superseded.
    return str_or_none(qm::kg::find_loser_claim_in_decision_log(fact_id, log));
}

QM_FUNCTION(find_decision_for_pin, "find_decision_for_pin(fact_id, role, log_content)",
            "The newest supersede decision, with both score components, in which fact_id is the 'winner' or\n"
            "the 'loser', re-written as compact JSON; None when there is none.") {
    std::string_view fact_id = args.text(0);
    std::string_view role = args.text(1);
    std::string_view log = args.text(2);
    // role selects which side of a supersede decision fact_id must be on. Decisions lacking either
    // score component are not returned.
    return str_or_none(qm::kg::find_decision_for_pin(fact_id, role, log));
}

QM_FUNCTION(build_feedback_from_decision, "build_feedback_from_decision(decision_json, action, now_unix)",
            "A feedback entry for a logged decision and what the user did later, as compact JSON.\n\n"
            "The stored claim becomes claim a and the new claim claim b; formula_winner is always \"b\". action\n"
            "'pin_loser' gives user_decision \"pin_a\": the user kept the claim the formula rejected. action\n"
            "'unpin_winner' gives \"pin_b\", which agrees with the formula's winner \"b\", so\n"
            "feedback_to_counterexample returns null for it and the weights learn nothing from it. Any other action\n"
            "gives None, as does a decision_json that does not read or lacks either score component.") {
    std::string_view decision = args.text(0);
    std::string_view action = args.text(1);
    std::int64_t now = args.i64(2);
    // Returns None both for an action other than the two named and for an unusable decision, so
    // the caller cannot tell those cases apart.
    return str_or_none(qm::kg::build_feedback_from_decision(decision, action, now));
}

QM_FUNCTION(append_decision_entry, "append_decision_entry(existing_content, entry_json)",
            "The decision log with entry_json appended as a line, byte for byte.") {
    std::string_view existing = args.text(0);
    std::string_view entry = args.text(1);
    // There is no value_or_raise: the entry is not parsed or checked here, only appended as a
    // line.
    return py::str(qm::kg::append_decision_entry(existing, entry));
}

QM_FUNCTION0(decision_log_max_lines, "decision_log_max_lines()",
             "The number of lines the host keeps in the decision log: 10000.") {
    // This only reports the line limit. Appending here does not trim the decision log, so the host
    // must rotate it.
    return py::u64(qm::kg::DECISION_LOG_MAX_LINES);
}

QM_FUNCTION(build_decision_log_entries,
            "build_decision_log_entries(actions_json, new_claim_json, existing_claims_json, mode, now_unix)",
            "Decision-log entries for resolution actions, as a JSON array. existing_claims_json maps claim ids\n"
            "to claim JSON, kept with each superseded claim; mode 'shadow' logs supersessions and skips as\n"
            "'shadow'.") {
    std::string_view actions = args.text(0);
    std::string_view new_claim = args.text(1);
    std::string_view existing = args.text(2);
    std::string_view mode = args.text(3);
    std::int64_t now = args.i64(4);
    // Each action's superseded claim is looked up by id in existing_claims_json and stored in its
    // entry. That stored claim is what find_loser_claim_in_decision_log later returns.
    return py::str(
        py::value_or_raise(qm::kg::build_decision_log_entries_json(actions, new_claim, existing, mode, now)));
}
