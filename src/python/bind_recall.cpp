// Recall-side functions: the recall-context block, query-expansion merge, pin-intent classification, session
// segmentation and index confirmation.
#include "python/args.hpp"
#include "retrieval/confirm.hpp"
#include "retrieval/expansion_merge.hpp"
#include "retrieval/pin_intent.hpp"
#include "retrieval/recall_context.hpp"
#include "retrieval/session_segmentation.hpp"

namespace py = qm::py;
namespace retrieval = qm::retrieval;

// ---- recall context ----

QM_FUNCTION(format_memory_date, "format_memory_date(created_at_unix)",
            "The UTC day of a Unix time as YYYY-MM-DD.\n\n"
            "Returns \"\" for a time <= 0 or after the year 9999.") {
    // Range handling, such as non-positive times or years past 9999, is left to the formatter;
    // this wrapper only converts the argument to a signed 64-bit integer.
    return py::str(retrieval::format_memory_date(args.i64(0)));
}

QM_FUNCTION(recall_context_header, "recall_context_header(now_unix)",
            "The two-line header of the recall context, with today's date taken from now_unix.\n\n"
            "Each line ends with a line feed; the date is left empty when now_unix cannot be shown.") {
    return py::str(retrieval::recall_context_header(args.i64(0)));
}

QM_FUNCTION(format_recall_context, "format_recall_context(items_json, now_unix)",
            "Render memories for the model's prompt: the header, then one line per item.\n\n"
            "items_json is a JSON array of {\"category\", \"text\", \"created_at\"} (every key optional). Each item\n"
            "becomes \"- [category] (YYYY-MM-DD) text\", or \"- [category] text\" when it has no date, in the given\n"
            "order, joined by line feeds. A document that cannot be read gives the header alone; nothing raises.") {
    // Arguments are converted in order, so a bad items_json type is reported before a bad
    // now_unix.
    std::string_view items_json = args.text(0);
    std::int64_t now_unix = args.i64(1);
    // The formatter returns text on every input, so nothing here is wrapped in value_or_raise.
    return py::str(retrieval::format_recall_context(items_json, now_unix));
}

// ---- query-expansion merge ----

QM_FUNCTION(merge_expansion_results, "merge_expansion_results(fact_sets_json, rrf_k)",
            "Fuse the fact lists of a query and its reformulations by reciprocal-rank fusion.\n\n"
            "fact_sets_json is a JSON array of arrays of indexer facts, each best first. A fact at position r\n"
            "(from 1) of a list adds 1 / (rrf_k + r) to its id's score; facts come back once each, highest score\n"
            "first, ties by id, as a JSON array. A single list is returned unchanged. rrf_k = 60.0 is the usual\n"
            "choice. Raises ValueError \"Invalid fact_sets JSON: ...\" on a malformed document.") {
    std::string_view fact_sets_json = args.text(0);
    // rrf_k is passed through without a range check.
    double rrf_k = args.f64(1);
    // A malformed fact_sets document comes back as a Result error, and value_or_raise raises it as
    // the documented ValueError.
    return py::str(py::value_or_raise(retrieval::merge_expansion_results_json(fact_sets_json, rrf_k)));
}

// ---- pin intent ----

QM_FUNCTION(classify_pin_intent, "classify_pin_intent(text)",
            "Whether an utterance asks to pin, unpin or re-tier a memory.\n\n"
            "Returns {\"kind\": ..., \"matched_phrase\": ...} as JSON, kind one of soft, hard, unpin,\n"
            "tier_swap_to_hard, tier_swap_to_soft; None when no known phrase occurs in the lower-cased text.") {
    // No intent maps to None; otherwise the PinIntent is serialised with qm::json::write.
    std::optional<retrieval::PinIntent> intent = retrieval::classify_pin_intent(args.text(0));
    if (!intent) return py::none();
    return py::str(qm::json::write(*intent));
}

// ---- session segmentation ----

QM_FUNCTION(segment_sessions, "segment_sessions(timestamps, embeddings, gap_seconds=1800.0, sim_threshold=0.55)",
            "Cut a conversation into sessions of consecutive turns.\n\n"
            "timestamps holds one Unix time (or None) per turn; embeddings one unit vector per turn. A turn opens a\n"
            "new session when it comes more than gap_seconds after the previous one or when its dot product with\n"
            "the current session's centroid is below sim_threshold. Returns the sessions as lists of turn indices.\n"
            "Raises ValueError when there are fewer embeddings than timestamps.") {
    // Each entry may be None, so a turn without a time is carried as an empty optional.
    std::vector<std::optional<double>> timestamps = args.opt_f64_list(0);
    // Every embedding is read as its own list of doubles; lengths are not compared here.
    std::vector<std::vector<double>> embeddings = args.f64_list_list(1);
    double gap_seconds = args.f64(2);
    double sim_threshold = args.f64(3);
    // The segmenter reports the fewer-embeddings-than-timestamps case as an error, which
    // value_or_raise raises as the documented ValueError.
    auto sessions = py::value_or_raise(retrieval::segment_sessions(timestamps, embeddings, gap_seconds, sim_threshold));
    py::List out;
    // Each session becomes a Python list of turn indices as integers, and its wrapper is released
    // into the outer list.
    for (const auto& session : sessions) {
        py::List turns;
        for (std::size_t i : session) turns.append(py::u64(i));
        out.append(turns.release());
    }
    return out.release();
}

// ---- index confirmation ----

QM_FUNCTION0(confirm_indexed_query, "confirm_indexed_query()",
             "The GraphQL text that asks the indexer for one fact's id, isActive and blockNumber ($id: ID!).") {
    // The query text is fixed and takes no arguments.
    return py::str(retrieval::confirm_indexed_query());
}

QM_FUNCTION(confirm_indexed_parse, "confirm_indexed_parse(response_json)",
            "Whether the indexer's reply shows the fact indexed and active.\n\n"
            "Accepts {\"data\": {\"fact\": ...}} and {\"fact\": ...}; a null data or fact is False (not indexed yet).\n"
            "Raises ValueError when the reply is not JSON or has neither shape.") {
    // A null data or fact comes back as a false value, not an error; only unreadable JSON or an
    // unknown shape raises.
    return py::boolean(py::value_or_raise(retrieval::parse_indexed_response(args.text(0))));
}

QM_FUNCTION0(confirm_indexed_default_poll_ms, "confirm_indexed_default_poll_ms()",
             "Default time between two confirmation polls, in milliseconds (1000).") {
    // Returns the library constant, so Python callers and the C++ side share one default.
    return py::u64(retrieval::kConfirmIndexedDefaultPollMs);
}

QM_FUNCTION0(confirm_indexed_default_timeout_ms, "confirm_indexed_default_timeout_ms()",
             "Default total time to wait for confirmation, in milliseconds (30000).") {
    // Returns the library constant for the total wait, kept alongside the poll interval above.
    return py::u64(retrieval::kConfirmIndexedDefaultTimeoutMs);
}
