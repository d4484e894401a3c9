// Python bindings of smart import (src/digest/smart_import). The eight functions register themselves through
// qm::smart_import::register_python_functions, which the module initialiser calls after the consolidation
// functions and before the import parsers.
#include "digest/smart_import.hpp"
#include "python/args.hpp"

namespace py = qm::py;
namespace digest = qm::digest;

// The chunks JSON is parsed and summarised in one library call, and a malformed document raises
// through value_or_raise.
QM_FUNCTION(chunks_to_summaries, "chunks_to_summaries(chunks_json)",
            "Summarise imported conversation chunks for the smart-import prompts.\n\n"
            "chunks_json is a JSON array of {index, title?, messages: [{role, content}], timestamp?}. Returns the\n"
            "JSON array of summaries {index, title, first_message, last_message, message_count, timestamp}, one\n"
            "per chunk in input order; message previews are cut to 300 bytes and marked with \"...\".") {
    const std::string_view chunks = args.text(0);
    // The library returns the summaries already serialised, so the result only needs converting to
    // a Python string.
    return py::str(py::value_or_raise(digest::chunks_to_summaries_json(chunks)));
}

QM_FUNCTION(build_profile_batch_prompt, "build_profile_batch_prompt(summaries_json)",
            "The prompt asking the model for a user profile drawn from one batch of chunk summaries.") {
    const std::string_view summaries = args.text(0);
    // The summaries are parsed from JSON before the prompt is built, so invalid input raises
    // instead of producing a prompt.
    return py::str(py::value_or_raise(digest::build_profile_batch_prompt_json(summaries)));
}

// There is no value_or_raise here, because parse_profile_batch_response yields a partial profile
// for any reply.
QM_FUNCTION(parse_profile_batch_response, "parse_profile_batch_response(llm_output)",
            "Read the model's reply to a profiling prompt as a partial profile; never fails on content.\n\n"
            "Returns a JSON object with identity, themes, projects, stack, decisions, interests and skip_patterns,\n"
            "each null when the reply gave nothing usable for it.") {
    const std::string_view reply = args.text(0);
    // Fields the reply did not supply are written as null by write_partial_profile.
    return py::str(digest::write_partial_profile(digest::parse_profile_batch_response(reply)));
}

QM_FUNCTION(build_profile_merge_prompt, "build_profile_merge_prompt(partials_json)",
            "The prompt asking the model to merge a JSON array of partial profiles into one profile.") {
    const std::string_view partials = args.text(0);
    // The partials array is validated as JSON before the merge prompt is assembled.
    return py::str(py::value_or_raise(digest::build_profile_merge_prompt_json(partials)));
}

QM_FUNCTION(parse_profile_response, "parse_profile_response(llm_output)",
            "Read the model's reply to the merge prompt as a user profile; never fails on content.\n\n"
            "Returns a JSON object with identity (null when unknown) and six lists of strings, always present.") {
    const std::string_view reply = args.text(0);
    // The parser cannot fail, so any reply becomes a profile whose six lists are always written.
    return py::str(digest::write_user_profile(digest::parse_profile_response(reply)));
}

QM_FUNCTION(build_triage_prompt, "build_triage_prompt(profile_json, summaries_json)",
            "The prompt asking the model which chunks to extract (EXTRACT) and which to skip (SKIP), given the\n"
            "user's profile and the chunk summaries.") {
    // The profile comes first and the summaries second, matching the parameter order of
    // build_triage_prompt_json.
    const std::string_view profile = args.text(0);
    const std::string_view summaries = args.text(1);
    // Either JSON argument being malformed raises through value_or_raise.
    return py::str(py::value_or_raise(digest::build_triage_prompt_json(profile, summaries)));
}

QM_FUNCTION(parse_triage_response, "parse_triage_response(llm_output)",
            "Read the model's triage reply as a JSON array of {chunk_index, decision, reason}, in reply order;\n"
            "elements without a usable index are skipped, and never fails on content.") {
    const std::string_view reply = args.text(0);
    // Decisions are written in reply order; elements the parser skipped leave no gap markers.
    return py::str(digest::write_chunk_decisions(digest::parse_triage_response(reply)));
}

QM_FUNCTION(enrich_extraction_prompt, "enrich_extraction_prompt(profile_json, base_prompt)",
            "Put the user's profile and extraction guidance in front of base_prompt.") {
    // The profile JSON must parse; base_prompt is taken as plain text and placed after the profile
    // and guidance.
    const std::string_view profile = args.text(0);
    const std::string_view base_prompt = args.text(1);
    return py::str(py::value_or_raise(digest::enrich_extraction_prompt_json(profile, base_prompt)));
}

namespace qm::smart_import {

// Adds the eight functions in their fixed order; the first failure stops the sequence and fails the import.
int register_python_functions(PyObject* module) {
    // The braced list is an initializer_list of the fn_ objects that the QM_FUNCTION macros above
    // define, walked in the order written.
    for (const py::Function* fn :
         {&py::fn_chunks_to_summaries, &py::fn_build_profile_batch_prompt, &py::fn_parse_profile_batch_response,
          &py::fn_build_profile_merge_prompt, &py::fn_parse_profile_response, &py::fn_build_triage_prompt,
          &py::fn_parse_triage_response, &py::fn_enrich_extraction_prompt}) {
        // A negative result stops the loop at once; functions added before it stay registered.
        if (py::register_function(module, *fn) < 0) return -1;
    }
    // Zero means all eight were added.
    return 0;
}

}  // namespace qm::smart_import
