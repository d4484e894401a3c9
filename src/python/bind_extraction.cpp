// Python bindings of the digests (src/digest/digest), the debrief reply (src/digest/debrief) and the system
// prompts (src/digest/prompts). The module body registers them at their fixed table positions.
#include "digest/debrief.hpp"
#include "digest/digest.hpp"
#include "digest/prompts.hpp"
#include "python/args.hpp"

namespace py = qm::py;
namespace digest = qm::digest;

// ---- debrief and system prompts ----

QM_FUNCTION(parse_debrief_response, "parse_debrief_response(response)",
            "Read the model's reply to the debrief prompt; never fails on content.\n\n"
            "Returns a list of at most five dicts {\"text\", \"type\", \"importance\"}, in reply order: type is\n"
            "\"summary\" or \"context\", importance 6 to 10, text trimmed and at most 512 bytes. Elements without a\n"
            "usable text or with importance 5 or less are skipped; a reply that is not a JSON array gives [].") {
    const std::string_view response = args.text(0);
    // The parser has no error case, so no value_or_raise is needed. An unusable reply simply gives
    // an empty vector and then an empty list.
    const auto items = digest::parse_debrief_response(response);
    py::List out;
    for (const auto& item : items) {
        py::Dict d;
        d.set("text", py::str(item.text));
        d.set("type", py::str(digest::to_string(item.type)));
        // Importance is returned as a Python int. After filtering, the docstring bounds it to 6 to
        // 10.
        d.set("importance", py::u64(item.importance));
        // release hands each finished dict to the list, so its reference is not dropped at the end
        // of the loop body.
        out.append(d.release());
    }
    return out.release();
}

QM_FUNCTION0(get_debrief_system_prompt, "get_debrief_system_prompt()",
             "The system prompt asking for what turn-by-turn extraction missed, once a conversation has ended.\n\n"
             "Replace \"{already_stored_facts}\" with the facts stored during the conversation before sending it.") {
    // The placeholder "{already_stored_facts}" is left in the returned text. The caller must
    // substitute it before sending.
    return py::str(digest::get_debrief_system_prompt());
}

QM_FUNCTION0(get_extraction_system_prompt, "get_extraction_system_prompt()",
             "The system prompt asking the model to extract Memory Taxonomy v1 facts from a conversation.") {
    return py::str(digest::get_extraction_system_prompt());
}

QM_FUNCTION0(get_compaction_system_prompt, "get_compaction_system_prompt()",
             "The extraction prompt made more eager, for use just before a conversation's context is compacted.") {
    return py::str(digest::get_compaction_system_prompt());
}

// ---- digests ----

QM_FUNCTION(build_template_digest, "build_template_digest(claims_json, now_unix_seconds)",
            "Build a memory digest from a JSON array of claims without the model.\n\n"
            "Returns the Digest as compact JSON: top claims by importance and recency, the three newest decisions,\n"
            "the most mentioned projects, counts, and a prompt text of at most 2000 bytes. Ages and compiled_at\n"
            "are taken at now_unix_seconds. Raises ValueError for a malformed claims_json.") {
    const std::string_view claims = args.text(0);
    // The time is taken as a caller-given signed count of seconds, so the digest is reproducible
    // for a fixed now.
    const std::int64_t now = args.i64(1);
    return py::str(py::value_or_raise(digest::build_template_digest_json(claims, now)));
}

QM_FUNCTION(build_digest_prompt, "build_digest_prompt(claims_json)",
            "The prompt asking the model to compile a digest from a non-empty JSON array of claims.\n\n"
            "Each claim is listed as \"[n] (category, conf 0.90, age) text\"; ages are taken from the clock. Pass the\n"
            "same claims, in the same order, to assemble_digest_from_llm.") {
    const std::string_view claims = args.text(0);
    // Unlike build_template_digest, this reads ages from the clock, so the same claims can give
    // different prompt text at different times.
    return py::str(py::value_or_raise(digest::build_digest_prompt_json(claims)));
}

QM_FUNCTION(parse_digest_response, "parse_digest_response(raw)",
            "Validate the model's reply to the digest prompt.\n\n"
            "Returns {identity, top_claim_indices, recent_decision_indices, active_project_names} as compact JSON.\n"
            "Raises ValueError when the reply (a code fence around it allowed) is not such a JSON object.") {
    const std::string_view raw = args.text(0);
    // The reply may be wrapped in a code fence. Anything that is not the four-field object becomes
    // a ValueError.
    return py::str(py::value_or_raise(digest::parse_digest_response_json(raw)));
}

QM_FUNCTION(assemble_digest_from_llm, "assemble_digest_from_llm(parsed_json, claims_json, now_unix_seconds)",
            "Build the Digest from parse_digest_response's record and the claims the prompt listed.\n\n"
            "Returns the Digest as compact JSON. Raises ValueError for malformed JSON or an index outside the\n"
            "claims list.") {
    const std::string_view parsed = args.text(0);
    // The indices in parsed are positions in this array. It must be the same array, in the same
    // order, that build_digest_prompt listed, or an index can point at the wrong claim or fall
    // outside the list.
    const std::string_view claims = args.text(1);
    const std::int64_t now = args.i64(2);
    // For example, a top_claim_indices entry of 5 against a 3-claim array is out of range and
    // raises ValueError.
    return py::str(py::value_or_raise(digest::assemble_digest_from_llm_json(parsed, claims, now)));
}
