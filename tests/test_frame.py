"""The module frame: registration, argument rules and the internal-fault exception."""
import array
import importlib
import inspect
import os
import pickle
import re
import sys

import numpy as np
import pytest

import quillmarrow_core as qc

REGISTRATION_ORDER = [
    "derive_bundle_from_mnemonic",
    "parse_bundle_v1",
    "validate_bundle_v1",
    "derive_keys_from_mnemonic",
    "derive_keys_from_mnemonic_lenient",
    "derive_lsh_seed",
    "compute_auth_key_hash",
    "encrypt",
    "decrypt",
    "generate_blind_indices",
    "generate_content_fingerprint",
    "normalize_text",
    "encode_embedding_canonical",
    "decode_embedding_universal",
    "LshHasher",
    "encode_fact_protobuf",
    "encode_tombstone_protobuf",
    "parse_debrief_response",
    "get_debrief_system_prompt",
    "get_extraction_system_prompt",
    "get_compaction_system_prompt",
    "rerank",
    "rerank_with_config",
    "source_weight",
    "legacy_claim_fallback_weight",
    "validate_memory_claim_v1",
    "parse_memory_type_v1",
    "parse_memory_source",
    "parse_pin_status",
    "is_pinned_claim_json",
    "cosine_similarity",
    "pin_boost",
    "default_pin_config",
    "classify_pin_intent",
    "derive_eoa",
    "derive_eoa_address",
    "prepare_fact",
    "prepare_fact_with_decay_score",
    "prepare_tombstone",
    "encode_single_call",
    "encode_batch_call",
    "hash_userop",
    "sign_userop",
    "build_single_calldata_from_prepared",
    "build_batch_calldata_from_prepared",
    "generate_search_trapdoors",
    "parse_search_response",
    "parse_broadened_response",
    "decrypt_and_rerank",
    "get_search_query",
    "get_broadened_search_query",
    "get_export_query",
    "hex_blob_to_base64",
    "generate_expansion_trapdoors",
    "merge_expansion_results",
    "normalize_entity_name",
    "deterministic_entity_id",
    "parse_claim_or_legacy",
    "canonicalize_claim",
    "build_template_digest",
    "build_digest_prompt",
    "parse_digest_response",
    "assemble_digest_from_llm",
    "default_resolution_weights",
    "compute_score_components",
    "resolve_pair",
    "detect_contradictions",
    "apply_feedback",
    "default_weights_file",
    "serialize_weights_file",
    "parse_weights_file",
    "append_feedback_to_jsonl",
    "read_feedback_jsonl",
    "rotate_feedback_log",
    "feedback_to_counterexample",
    "is_pinned_claim",
    "respect_pin_in_resolution",
    "find_loser_claim_in_decision_log",
    "find_decision_for_pin",
    "build_feedback_from_decision",
    "append_decision_entry",
    "decision_log_max_lines",
    "contradiction_candidate_cap",
    "tie_zone_score_tolerance",
    "resolve_with_candidates",
    "build_decision_log_entries",
    "filter_shadow_mode",
    "find_near_duplicate",
    "find_best_near_duplicate",
    "cluster_facts",
    "should_supersede",
    "chunks_to_summaries",
    "build_profile_batch_prompt",
    "parse_profile_batch_response",
    "build_profile_merge_prompt",
    "parse_profile_response",
    "build_triage_prompt",
    "parse_triage_response",
    "enrich_extraction_prompt",
    "parse_gemini",
    "get_valid_memory_types",
    "get_type_to_category",
    "py_map_type_to_category",
    "py_is_valid_memory_type",
    "confirm_indexed_query",
    "confirm_indexed_parse",
    "confirm_indexed_default_poll_ms",
    "confirm_indexed_default_timeout_ms",
    "format_memory_date",
    "recall_context_header",
    "format_recall_context",
    "segment_sessions",
]


def test_all_lists_every_name_in_table_order():
    assert qc.__all__ == REGISTRATION_ORDER
    assert qc.__all__[14] == "LshHasher"
    assert len(set(qc.__all__)) == 112
    for name in qc.__all__:
        assert getattr(qc, name).__module__ == "quillmarrow_core" or name == "LshHasher"


def test_second_import_returns_the_same_module():
    first = sys.modules.pop("quillmarrow_core")
    try:
        again = importlib.import_module("quillmarrow_core")
        assert again is first
        assert again.__all__ == REGISTRATION_ORDER
    finally:
        sys.modules["quillmarrow_core"] = first


def test_import_from_a_sub_interpreter_is_refused(tmp_path):
    _testcapi = pytest.importorskip("_testcapi")
    out = tmp_path / "result.txt"
    code = f"""
import sys
sys.path[:0] = {sys.path!r}
try:
    import quillmarrow_core
    result = "imported"
except ImportError as exc:
    result = "ImportError: " + str(exc)
open({str(out)!r}, "w").write(result)
"""
    assert _testcapi.run_in_subinterp(code) == 0
    text = out.read_text()
    assert text.startswith("ImportError: ")
    assert "sub-interpreters" in text


def test_every_function_has_its_text_signature():
    for name in qc.__all__:
        obj = getattr(qc, name)
        sig = inspect.signature(obj)
        if name != "LshHasher":
            assert obj.__text_signature__.startswith("(")
        assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in sig.parameters.values()), name


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qc.normalize_entity_name(),
         "normalize_entity_name() missing 1 required positional argument: 'name'"),
        (lambda: qc.normalize_entity_name("a", "b"),
         "normalize_entity_name() takes 1 positional arguments but 2 were given"),
        (lambda: qc.encode_tombstone_protobuf("id", "owner", 1, 2),
         "encode_tombstone_protobuf() takes from 2 to 3 positional arguments but 4 were given"),
        (lambda: qc.normalize_entity_name(5),
         "argument 'name': 'int' object cannot be converted to 'str'"),
        (lambda: qc.normalize_entity_name(name="a", x=1),
         "normalize_entity_name() got an unexpected keyword argument 'x'"),
        (lambda: qc.normalize_entity_name("a", name="b"),
         "normalize_entity_name() got multiple values for argument 'name'"),
        (lambda: qc.resolve_pair("a"),
         "resolve_pair() missing 5 required positional arguments: 'claim_a_id', 'claim_b_json', "
         "'claim_b_id', 'now_unix_seconds', and 'weights_json'"),
        (lambda: qc.derive_lsh_seed(),
         "derive_lsh_seed() missing 2 required positional arguments: 'mnemonic' and 'salt'"),
        (lambda: qc.encrypt("x", bytearray(32)),
         "argument 'encryption_key': 'bytearray' object cannot be converted to 'bytes'"),
        (lambda: qc.cosine_similarity("abc", [1.0]),
         "argument 'a': a str cannot be converted to a list"),
        (lambda: qc.cosine_similarity({1: 2}, [1.0]),
         "argument 'a': 'dict' object cannot be converted to 'Sequence'"),
        (lambda: qc.rerank_with_config("q", [1.0], "[]", 1, 1),
         "argument 'apply_source_weights': 'int' object cannot be converted to 'bool'"),
    ],
)
def test_argument_errors_name_the_argument(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "call, owner",
    [
        (lambda **kw: qc.normalize_entity_name("a", **kw), "normalize_entity_name()"),
        (lambda **kw: qc.encode_tombstone_protobuf("id", "owner", **kw), "encode_tombstone_protobuf()"),
        (lambda **kw: qc.LshHasher(bytes(32), 4, **kw), "LshHasher.__new__()"),
        (lambda **kw: qc.LshHasher(bytes(32), 4).hash([1.0] * 4, **kw), "LshHasher.hash()"),
    ],
)
@pytest.mark.parametrize("name", ["\udc80", "x\ud800y", "\u00e9t\u00e9"])
def test_unexpected_keyword_is_named_as_given(call, owner, name):
    # A keyword name with no UTF-8 form is still just an unknown keyword, not an encoding failure.
    with pytest.raises(TypeError) as info:
        call(**{name: 1})
    assert str(info.value) == f"{owner} got an unexpected keyword argument '{name}'"


def test_keyword_and_positional_calls_agree():
    assert qc.normalize_entity_name(name="  Alice  Smith ") == qc.normalize_entity_name("  Alice  Smith ")


def test_none_for_a_none_default_is_the_same_as_omitting_it():
    assert qc.encode_single_call(b"payload", None) == qc.encode_single_call(b"payload")


def test_none_for_a_numeric_default_is_converted_and_refused():
    with pytest.raises(TypeError) as info:
        qc.segment_sessions([1.0], [[1.0]], None)
    assert str(info.value).startswith("argument 'gap_seconds': ")


def test_sequences_other_than_lists_are_accepted():
    assert qc.cosine_similarity((1.0, 0.0), [1.0, 0.0]) == 1.0
    assert qc.cosine_similarity(range(1, 3), np.array([1.0, 2.0])) == pytest.approx(1.0)


@pytest.mark.parametrize(
    "call, values",
    [
        (lambda v: qc.cosine_similarity(v, [3.0, 4.0]), [3.0, 4.0]),
        (lambda v: qc.encode_embedding_canonical(v), [3.0, 4.0]),
        (lambda v: qc.LshHasher(bytes(32), 2).hash(v), [3.0, 4.0]),
        (lambda v: qc.segment_sessions([0.0, 1.0], v), [[3.0, 4.0], [4.0, 3.0]]),
    ],
)
def test_only_sequences_are_lists_even_with_a_float_buffer(call, values):
    data = np.array(values)
    expected = call(values)
    sequences = [data, memoryview(data)] + ([array.array("d", values)] if data.ndim == 1 else [])
    for seq in sequences:
        assert call(seq) == expected
    # The same buffer behind an object that is not a sequence is refused like a dict or a set.
    with pytest.raises(TypeError) as info:
        call(pickle.PickleBuffer(data))
    assert re.fullmatch(r"argument '\w+': 'PickleBuffer' object cannot be converted to 'Sequence'", str(info.value))


@pytest.mark.parametrize(
    "call, exc",
    [
        (lambda: qc.rerank("q", [1.0], "[]", -1), OverflowError),
        (lambda: qc.rerank("q", [1.0], "[]", 2**64), OverflowError),
        (lambda: qc.format_memory_date(2**63), OverflowError),
        (lambda: qc.format_memory_date(1.5), TypeError),
        (lambda: qc.encode_batch_call([[256]]), OverflowError),
        (lambda: qc.encode_batch_call([[-1]]), OverflowError),
    ],
)
def test_integer_range_errors(call, exc):
    with pytest.raises(exc):
        call()


def test_unsigned_32_bit_range_message():
    with pytest.raises(OverflowError) as info:
        qc.encode_tombstone_protobuf("id", "owner", 2**32)
    assert str(info.value) == "out of range integral type conversion attempted"


def test_booleans_accept_numpy_bool():
    a = qc.rerank_with_config("q", [1.0], "[]", 3, np.bool_(True))
    b = qc.rerank_with_config("q", [1.0], "[]", 3, True)
    assert a == b


def test_lone_surrogate_text_raises_the_encoding_error():
    with pytest.raises(UnicodeEncodeError):
        qc.normalize_entity_name("\ud800")


def test_texts_may_hold_nul():
    assert qc.normalize_entity_name("a\x00b") == "a\x00b"


def test_no_argument_functions_refuse_arguments():
    with pytest.raises(TypeError):
        qc.get_search_query(1)


@pytest.mark.skipif(bool(os.environ.get("QM_UNDER_SANITIZER")),
                    reason="the sanitizer runtime aborts on impossible aligned allocations instead of failing them")
def test_internal_fault_is_not_an_exception():
    # A size whose products fit in 64 bits but that no machine can allocate reaches the fault trap.
    with pytest.raises(BaseException) as info:
        try:
            qc.LshHasher(bytes(32), 2**40, 20, 32)
        except Exception:  # noqa: BLE001 - the point is that this handler does not run
            pytest.fail("internal fault caught by `except Exception`")
    assert not isinstance(info.value, Exception)
    assert type(info.value).__module__ == "quillmarrow_core"


@pytest.mark.parametrize("dtype", [np.float64, np.float32])
def test_float_arrays_convert_like_lists(dtype):
    rng = np.random.default_rng(7)
    a = rng.normal(size=9).astype(dtype)
    b = rng.normal(size=9).astype(dtype)
    assert qc.cosine_similarity(a, b) == qc.cosine_similarity(a.tolist(), b.tolist())
    # Values beyond binary32's range saturate the same way on both paths.
    for big in (np.array([0.5, 3.4028235677973362e38]), np.array([0.5, 1e39]), np.array([3.4028235677973366e38])):
        outcomes = []
        for value in (big, big.tolist()):
            try:
                outcomes.append(qc.encode_embedding_canonical(value))
            except ValueError as exc:
                outcomes.append(str(exc))
        assert outcomes[0] == outcomes[1]
    emb = rng.normal(size=(5, 4)).astype(dtype)
    ts = [0.0, 10.0, 20.0, 5000.0, 5010.0]
    assert qc.segment_sessions(ts, emb) == qc.segment_sessions(ts, emb.tolist())
    # Strided views and other element types take the generic path.
    assert qc.cosine_similarity(a[::2], b[::2]) == qc.cosine_similarity(a[::2].tolist(), b[::2].tolist())
    assert qc.cosine_similarity(np.arange(3), np.arange(3)) == qc.cosine_similarity([0, 1, 2], [0, 1, 2])


@pytest.mark.parametrize(
    "call",
    [
        lambda: qc.parse_pin_status("pinned"),        # str
        lambda: qc.encode_single_call(b"payload"),    # bytes
        lambda: qc.get_valid_memory_types(),          # list
        lambda: qc.get_type_to_category(),            # dict
    ],
)
def test_memory_exhausted_while_building_a_result_is_an_internal_fault(call):
    testcapi = pytest.importorskip("_testcapi")
    expected = call()
    # Fail only the next interpreter allocation: the call's first one is the result's.
    testcapi.set_nomemory(0, 1)
    try:
        call()
    except BaseException as exc:  # noqa: BLE001 - the kind of exception is what is checked
        fault = exc
    else:
        fault = None
    finally:
        testcapi.remove_mem_hooks()
    assert fault is not None
    assert not isinstance(fault, Exception), repr(fault)
    assert type(fault).__module__ == "quillmarrow_core"
    assert str(fault) == "memory exhausted"
    assert fault.__context__ is None and fault.__cause__ is None
    # Nothing is left pending: the next call builds its result normally.
    assert call() == expected
