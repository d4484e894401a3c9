// The module initialiser and the one registration table.
//
// The table fixes the order of registration and of __all__. Each row refers weakly to the binding that a
// bind_<family>.cpp defines with QM_FUNCTION, so a row whose binding is not linked in is skipped and the
// order of the others never changes.
#include "python/args.hpp"
#include "python/module.hpp"

#include <atomic>

namespace qm::py {
// Every declaration is weak: when no binding file defines the symbol, its address is null and the
// table entry for it is skipped during registration.
extern const Function fn_derive_bundle_from_mnemonic __attribute__((weak));
extern const Function fn_parse_bundle_v1 __attribute__((weak));
extern const Function fn_validate_bundle_v1 __attribute__((weak));
extern const Function fn_derive_keys_from_mnemonic __attribute__((weak));
extern const Function fn_derive_keys_from_mnemonic_lenient __attribute__((weak));
extern const Function fn_derive_lsh_seed __attribute__((weak));
extern const Function fn_compute_auth_key_hash __attribute__((weak));
extern const Function fn_encrypt __attribute__((weak));
extern const Function fn_decrypt __attribute__((weak));
extern const Function fn_generate_blind_indices __attribute__((weak));
extern const Function fn_generate_content_fingerprint __attribute__((weak));
extern const Function fn_normalize_text __attribute__((weak));
extern const Function fn_encode_embedding_canonical __attribute__((weak));
extern const Function fn_decode_embedding_universal __attribute__((weak));
extern const Function fn_encode_fact_protobuf __attribute__((weak));
extern const Function fn_encode_tombstone_protobuf __attribute__((weak));
extern const Function fn_parse_debrief_response __attribute__((weak));
extern const Function fn_get_debrief_system_prompt __attribute__((weak));
extern const Function fn_get_extraction_system_prompt __attribute__((weak));
extern const Function fn_get_compaction_system_prompt __attribute__((weak));
extern const Function fn_rerank __attribute__((weak));
extern const Function fn_rerank_with_config __attribute__((weak));
extern const Function fn_source_weight __attribute__((weak));
extern const Function fn_legacy_claim_fallback_weight __attribute__((weak));
extern const Function fn_validate_memory_claim_v1 __attribute__((weak));
extern const Function fn_parse_memory_type_v1 __attribute__((weak));
extern const Function fn_parse_memory_source __attribute__((weak));
extern const Function fn_parse_pin_status __attribute__((weak));
extern const Function fn_is_pinned_claim_json __attribute__((weak));
extern const Function fn_cosine_similarity __attribute__((weak));
extern const Function fn_pin_boost __attribute__((weak));
extern const Function fn_default_pin_config __attribute__((weak));
extern const Function fn_classify_pin_intent __attribute__((weak));
extern const Function fn_derive_eoa __attribute__((weak));
extern const Function fn_derive_eoa_address __attribute__((weak));
extern const Function fn_prepare_fact __attribute__((weak));
extern const Function fn_prepare_fact_with_decay_score __attribute__((weak));
extern const Function fn_prepare_tombstone __attribute__((weak));
extern const Function fn_encode_single_call __attribute__((weak));
extern const Function fn_encode_batch_call __attribute__((weak));
extern const Function fn_hash_userop __attribute__((weak));
extern const Function fn_sign_userop __attribute__((weak));
extern const Function fn_build_single_calldata_from_prepared __attribute__((weak));
extern const Function fn_build_batch_calldata_from_prepared __attribute__((weak));
extern const Function fn_generate_search_trapdoors __attribute__((weak));
extern const Function fn_parse_search_response __attribute__((weak));
extern const Function fn_parse_broadened_response __attribute__((weak));
extern const Function fn_decrypt_and_rerank __attribute__((weak));
extern const Function fn_get_search_query __attribute__((weak));
extern const Function fn_get_broadened_search_query __attribute__((weak));
extern const Function fn_get_export_query __attribute__((weak));
extern const Function fn_hex_blob_to_base64 __attribute__((weak));
extern const Function fn_generate_expansion_trapdoors __attribute__((weak));
extern const Function fn_merge_expansion_results __attribute__((weak));
extern const Function fn_normalize_entity_name __attribute__((weak));
extern const Function fn_deterministic_entity_id __attribute__((weak));
extern const Function fn_parse_claim_or_legacy __attribute__((weak));
extern const Function fn_canonicalize_claim __attribute__((weak));
extern const Function fn_build_template_digest __attribute__((weak));
extern const Function fn_build_digest_prompt __attribute__((weak));
extern const Function fn_parse_digest_response __attribute__((weak));
extern const Function fn_assemble_digest_from_llm __attribute__((weak));
extern const Function fn_default_resolution_weights __attribute__((weak));
extern const Function fn_compute_score_components __attribute__((weak));
extern const Function fn_resolve_pair __attribute__((weak));
extern const Function fn_detect_contradictions __attribute__((weak));
extern const Function fn_apply_feedback __attribute__((weak));
extern const Function fn_default_weights_file __attribute__((weak));
extern const Function fn_serialize_weights_file __attribute__((weak));
extern const Function fn_parse_weights_file __attribute__((weak));
extern const Function fn_append_feedback_to_jsonl __attribute__((weak));
extern const Function fn_read_feedback_jsonl __attribute__((weak));
extern const Function fn_rotate_feedback_log __attribute__((weak));
extern const Function fn_feedback_to_counterexample __attribute__((weak));
extern const Function fn_is_pinned_claim __attribute__((weak));
extern const Function fn_respect_pin_in_resolution __attribute__((weak));
extern const Function fn_find_loser_claim_in_decision_log __attribute__((weak));
extern const Function fn_find_decision_for_pin __attribute__((weak));
extern const Function fn_build_feedback_from_decision __attribute__((weak));
extern const Function fn_append_decision_entry __attribute__((weak));
extern const Function fn_decision_log_max_lines __attribute__((weak));
extern const Function fn_contradiction_candidate_cap __attribute__((weak));
extern const Function fn_tie_zone_score_tolerance __attribute__((weak));
extern const Function fn_resolve_with_candidates __attribute__((weak));
extern const Function fn_build_decision_log_entries __attribute__((weak));
extern const Function fn_filter_shadow_mode __attribute__((weak));
extern const Function fn_find_near_duplicate __attribute__((weak));
extern const Function fn_find_best_near_duplicate __attribute__((weak));
extern const Function fn_cluster_facts __attribute__((weak));
extern const Function fn_should_supersede __attribute__((weak));
extern const Function fn_chunks_to_summaries __attribute__((weak));
extern const Function fn_build_profile_batch_prompt __attribute__((weak));
extern const Function fn_parse_profile_batch_response __attribute__((weak));
extern const Function fn_build_profile_merge_prompt __attribute__((weak));
extern const Function fn_parse_profile_response __attribute__((weak));
extern const Function fn_build_triage_prompt __attribute__((weak));
extern const Function fn_parse_triage_response __attribute__((weak));
extern const Function fn_enrich_extraction_prompt __attribute__((weak));
extern const Function fn_parse_gemini __attribute__((weak));
extern const Function fn_get_valid_memory_types __attribute__((weak));
extern const Function fn_get_type_to_category __attribute__((weak));
extern const Function fn_py_map_type_to_category __attribute__((weak));
extern const Function fn_py_is_valid_memory_type __attribute__((weak));
extern const Function fn_confirm_indexed_query __attribute__((weak));
extern const Function fn_confirm_indexed_parse __attribute__((weak));
extern const Function fn_confirm_indexed_default_poll_ms __attribute__((weak));
extern const Function fn_confirm_indexed_default_timeout_ms __attribute__((weak));
extern const Function fn_format_memory_date __attribute__((weak));
extern const Function fn_recall_context_header __attribute__((weak));
extern const Function fn_format_recall_context __attribute__((weak));
extern const Function fn_segment_sessions __attribute__((weak));
}  // namespace qm::py

namespace qm::consolidation {
// Each source module may supply one registration function. If it is not linked, its address is
// null and module_body skips it.
int register_python_functions(PyObject* module) __attribute__((weak));
}
namespace qm::smart_import {
int register_python_functions(PyObject* module) __attribute__((weak));
}
namespace qm::import_parsers {
int register_python_functions(PyObject* module) __attribute__((weak));
}
namespace qm::memory_types {
int register_python_functions(PyObject* module) __attribute__((weak));
}

namespace qm::py {
// A weak hook: when the LSH binding is absent, &lsh_hasher_type is null and the LshHasher class is
// not registered.
PyTypeObject* lsh_hasher_type() __attribute__((weak));

namespace {

// Positions 1-14.
const Function* const kHead[] = {
    &fn_derive_bundle_from_mnemonic,
    &fn_parse_bundle_v1,
    &fn_validate_bundle_v1,
    &fn_derive_keys_from_mnemonic,
    &fn_derive_keys_from_mnemonic_lenient,
    &fn_derive_lsh_seed,
    &fn_compute_auth_key_hash,
    &fn_encrypt,
    &fn_decrypt,
    &fn_generate_blind_indices,
    &fn_generate_content_fingerprint,
    &fn_normalize_text,
    &fn_encode_embedding_canonical,
    &fn_decode_embedding_universal,
};
// Positions 16-87, after the class.
const Function* const kBody[] = {
    &fn_encode_fact_protobuf,
    &fn_encode_tombstone_protobuf,
    &fn_parse_debrief_response,
    &fn_get_debrief_system_prompt,
    &fn_get_extraction_system_prompt,
    &fn_get_compaction_system_prompt,
    &fn_rerank,
    &fn_rerank_with_config,
    &fn_source_weight,
    &fn_legacy_claim_fallback_weight,
    &fn_validate_memory_claim_v1,
    &fn_parse_memory_type_v1,
    &fn_parse_memory_source,
    &fn_parse_pin_status,
    &fn_is_pinned_claim_json,
    &fn_cosine_similarity,
    &fn_pin_boost,
    &fn_default_pin_config,
    &fn_classify_pin_intent,
    &fn_derive_eoa,
    &fn_derive_eoa_address,
    &fn_prepare_fact,
    &fn_prepare_fact_with_decay_score,
    &fn_prepare_tombstone,
    &fn_encode_single_call,
    &fn_encode_batch_call,
    &fn_hash_userop,
    &fn_sign_userop,
    &fn_build_single_calldata_from_prepared,
    &fn_build_batch_calldata_from_prepared,
    &fn_generate_search_trapdoors,
    &fn_parse_search_response,
    &fn_parse_broadened_response,
    &fn_decrypt_and_rerank,
    &fn_get_search_query,
    &fn_get_broadened_search_query,
    &fn_get_export_query,
    &fn_hex_blob_to_base64,
    &fn_generate_expansion_trapdoors,
    &fn_merge_expansion_results,
    &fn_normalize_entity_name,
    &fn_deterministic_entity_id,
    &fn_parse_claim_or_legacy,
    &fn_canonicalize_claim,
    &fn_build_template_digest,
    &fn_build_digest_prompt,
    &fn_parse_digest_response,
    &fn_assemble_digest_from_llm,
    &fn_default_resolution_weights,
    &fn_compute_score_components,
    &fn_resolve_pair,
    &fn_detect_contradictions,
    &fn_apply_feedback,
    &fn_default_weights_file,
    &fn_serialize_weights_file,
    &fn_parse_weights_file,
    &fn_append_feedback_to_jsonl,
    &fn_read_feedback_jsonl,
    &fn_rotate_feedback_log,
    &fn_feedback_to_counterexample,
    &fn_is_pinned_claim,
    &fn_respect_pin_in_resolution,
    &fn_find_loser_claim_in_decision_log,
    &fn_find_decision_for_pin,
    &fn_build_feedback_from_decision,
    &fn_append_decision_entry,
    &fn_decision_log_max_lines,
    &fn_contradiction_candidate_cap,
    &fn_tie_zone_score_tolerance,
    &fn_resolve_with_candidates,
    &fn_build_decision_log_entries,
    &fn_filter_shadow_mode,
};
// Positions 105-112, after the four source modules' registration functions.
const Function* const kTail[] = {
    &fn_confirm_indexed_query,
    &fn_confirm_indexed_parse,
    &fn_confirm_indexed_default_poll_ms,
    &fn_confirm_indexed_default_timeout_ms,
    &fn_format_memory_date,
    &fn_recall_context_header,
    &fn_format_recall_context,
    &fn_segment_sessions,
};

// Registers the table's linked entries in table order and returns -1 at the first failure. Entries
// registered before the failure stay on the module, which init then releases.
template <std::size_t N>
int register_all(PyObject* module, const Function* const (&table)[N]) {
    for (const Function* fn : table) {
        // A null fn means the weak symbol had no definition, so the entry is skipped rather than
        // registered.
        if (fn && register_function(module, *fn) < 0) return -1;
    }
    return 0;
}

// Fixes the whole registration order: head functions, the LshHasher class, body functions, the
// four module registrars, then the tail. Moving any step changes the order of __all__.
int module_body(PyObject* module) {
    if (register_all(module, kHead) < 0) return -1;
    // Taking the function's address tests whether the weak symbol was linked at all; calling it
    // unlinked would jump to null.
    if (&lsh_hasher_type) {
        PyTypeObject* type = lsh_hasher_type();
        // A linked hook that returns a null type fails the whole import rather than leaving the
        // class out.
        if (!type || register_type(module, type, "LshHasher") < 0) return -1;
    }
    if (register_all(module, kBody) < 0) return -1;
    using Registrar = int (*)(PyObject*);
    // The registrars run in this fixed order, between kBody and kTail.
    const Registrar registrars[] = {&qm::consolidation::register_python_functions,
                                     &qm::smart_import::register_python_functions,
                                     &qm::import_parsers::register_python_functions,
                                     &qm::memory_types::register_python_functions};
    for (Registrar r : registrars) {
        // A registrar that is not linked is skipped, and any registrar returning a negative value
        // aborts the import.
        if (r && r(module) < 0) return -1;
    }
    return register_all(module, kTail);
}

// m_methods is null because every function is added by register_function rather than through a
// method table.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quillmarrow_core",
    "Core cryptographic primitives of the quillmarrow memory vault.\n\n"
    "Byte-for-byte compatible implementations of every cryptographic operation of the system: key derivation,\n"
    "XChaCha20-Poly1305 encryption, blind indices, content fingerprinting, LSH hashing, protobuf encoding and\n"
    "debrief parsing, together with retrieval, knowledge-graph, digest and import helpers.",
    0,
    nullptr, nullptr, nullptr, nullptr, nullptr,
};

// The first interpreter to import the module owns it for the life of the process.
std::atomic<std::int64_t> g_owner{-1};
// Set once, after the first successful build; a strong reference kept for the life of the process.
PyObject* g_module = nullptr;

PyObject* init() {
    ready_to_throw();  // the importing thread, before any call can find memory exhausted
    // The interpreter id decides ownership below.
    PyInterpreterState* interp = PyInterpreterState_Get();
    std::int64_t id = PyInterpreterState_GetID(interp);
    if (id == -1) {
        // An initialiser that returns null must leave a Python exception set, so one is raised
        // here if the id lookup did not set one.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return nullptr;
    }
    std::int64_t expected = -1;
    // The first importer's id replaces -1. On failure, expected holds the owner's id, so a
    // re-import by the owner passes. For example, if interpreter 0 owns the module and interpreter
    // 3 imports it, expected becomes 0, which is not 3, so the import fails.
    if (!g_owner.compare_exchange_strong(expected, id, std::memory_order_seq_cst) && expected != id) {
        PyErr_SetString(PyExc_ImportError,
                        "quillmarrow_core does not yet support sub-interpreters: it is already owned by "
                        "another interpreter in this process");
        return nullptr;
    }
    // A repeat import in the owning interpreter, for example after the module is removed from
    // sys.modules, returns a new reference to the module already built instead of rebuilding it.
    if (g_module) return Py_NewRef(g_module);
    PyObject* module = PyModule_Create(&module_def);
    if (!module) return nullptr;
    // internal_fault_type() must return non-null before any registration. On either failure the
    // partly filled module is released, and g_module stays null so a later import retries; the
    // owner id stays claimed.
    if (internal_fault_type() == nullptr || module_body(module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    // g_module keeps its own reference, and the returned pointer is the caller's reference.
    g_module = Py_NewRef(module);
    return module;
}

}  // namespace
}  // namespace qm::py

// The C-linkage, default-visibility PyInit_ symbol is the name the interpreter looks up when
// importing quillmarrow_core.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_quillmarrow_core() {
    // No C++ exception may cross into the interpreter, so any exception thrown during init is
    // caught below.
    try {
        return qm::py::init();
    } catch (...) {
        // Any exception is reported as an internal fault, and init returns null with that error
        // set.
        qm::py::raise_internal_fault("fault while initialising quillmarrow_core");
        return nullptr;
    }
}
