"""Inputs found by fuzzing, and the fuzz seeds replayed through the Python functions.

The fuzz targets (fuzz/targets.cpp) call the C++ entry points; here the same inputs go through the module, so the
binding layer (argument conversion, result and message building) sees them too. Every text-reading function
must either return or raise ValueError with a readable message: never an internal fault, never a
UnicodeDecodeError from a result or message that is not UTF-8.
"""
import json
import pathlib

import pytest

import quillmarrow_core as qc

SEEDS = pathlib.Path(__file__).parent / "data" / "fuzz"
SEP = b"\xff"
KEY = bytes(range(32))  # the key the decryption seeds are sealed under
WEIGHTS = qc.default_resolution_weights()
NOW = 1714564800


def parts(data: bytes, n: int, defaults=()) -> list[str]:
    """The first n arguments of a seed ("arg0 \\xff arg1 ..."), missing ones from defaults, else ""."""
    got = [p.decode() for p in data.split(SEP)][:n]
    return got + [defaults[i] if i < len(defaults) else "" for i in range(len(got), n)]


def num(text: str, default, kind=int):
    try:
        return kind(text)
    except ValueError:
        return default


# One driver per fuzz target: the Python calls its target makes, with the same argument layout and defaults.
def drive_json(d):
    for fn in (qc.canonicalize_claim, qc.validate_memory_claim_v1):
        yield fn, parts(d, 1)


def drive_embedding(d):
    yield qc.decode_embedding_universal, parts(d, 1)


def drive_claim_compact(d):
    (s,) = parts(d, 1)
    for fn in (qc.canonicalize_claim, qc.parse_claim_or_legacy, qc.is_pinned_claim, qc.is_pinned_claim_json):
        yield fn, [s]


def drive_claim_v1(d):
    (s,) = parts(d, 1)
    for fn in (qc.validate_memory_claim_v1, qc.is_pinned_claim_json):
        yield fn, [s]


def drive_text(d):
    (s,) = parts(d, 1)
    for fn in (qc.parse_memory_type_v1, qc.parse_memory_source, qc.parse_pin_status, qc.normalize_entity_name,
               qc.deterministic_entity_id, qc.normalize_text, qc.generate_blind_indices, qc.classify_pin_intent,
               qc.source_weight, qc.py_map_type_to_category, qc.py_is_valid_memory_type):
        yield fn, [s]


def drive_pins(d):
    tier, config, now = parts(d, 3, ("", qc.default_pin_config()))
    yield qc.pin_boost, [tier, num(now, NOW), config]


def drive_resolution_actions(d):
    actions, mode, existing, winner, gap, sim, tol = parts(d, 7, ("", "active", "", "new"))
    yield qc.filter_shadow_mode, [actions, mode]
    yield qc.respect_pin_in_resolution, [existing, "new", "old", winner, num(gap, 0.5, float), num(sim, 0.7, float),
                                         num(tol, 0.01, float)]


def drive_prepared_fact(d):
    (s,) = parts(d, 1)
    yield qc.build_single_calldata_from_prepared, [s]
    yield qc.build_batch_calldata_from_prepared, [s]


def drive_protobuf_json(d):
    yield qc.encode_fact_protobuf, parts(d, 1)


def drive_userop(d):
    op, entrypoint, chain = parts(d, 3, ("", "0x0000000071727De22E5E9d8BAf0edAc6f37da032"))
    yield qc.hash_userop, [op, entrypoint, num(chain, 8453)]


def drive_bundle(d):
    (s,) = parts(d, 1)
    yield qc.parse_bundle_v1, [s]
    yield qc.validate_bundle_v1, [s]


def drive_address(d):
    (s,) = parts(d, 1)
    yield qc.encode_single_call, [b"", s]
    yield qc.encode_batch_call, [[b"a", b"b"], s]


def drive_indexer_reply(d):
    s, k = parts(d, 2)
    for fn in (qc.parse_search_response, qc.parse_broadened_response, qc.confirm_indexed_parse, qc.hex_blob_to_base64):
        yield fn, [s]
    yield qc.merge_expansion_results, [s, num(k, 60.0, float)]


def drive_rerank(d):
    cands, query, emb, top_k, weighted = parts(d, 5, ("", "coffee", "[0.6,0.8,0.0]"))
    try:
        emb = [float(x) for x in json.loads(emb)]
    except (ValueError, TypeError):
        emb = []
    yield qc.rerank_with_config, [query, emb, cands, num(top_k, 10), weighted == "1"]
    yield qc.rerank, [query, emb, cands, num(top_k, 10)]


def drive_decrypt_rerank(d):
    facts, query, top_k = parts(d, 3, ("", "coffee"))
    yield qc.decrypt_and_rerank, [facts, query, [0.6, 0.8, 0.0], KEY, num(top_k, 5)]
    yield qc.decrypt, [facts, KEY]


def drive_decision_log(d):
    log, fact_id, role, action, now, actions, existing, mode = parts(d, 8, ("", "old", "winner", "pin_loser"))
    now = num(now, NOW)
    yield qc.find_loser_claim_in_decision_log, [fact_id, log]
    yield qc.find_decision_for_pin, [fact_id, role, log]
    yield qc.build_feedback_from_decision, [log, action, now]
    yield qc.append_decision_entry, [log, fact_id]
    yield qc.build_decision_log_entries, [actions or log, "{}", existing or "{}", mode or "active", now]


def drive_feedback_log(d):
    log, entry, max_lines = parts(d, 3)
    entry = entry if d.count(SEP) >= 1 else log
    yield qc.read_feedback_jsonl, [log]
    yield qc.append_feedback_to_jsonl, [log, entry]
    yield qc.rotate_feedback_log, [log, num(max_lines, 3)]
    yield qc.feedback_to_counterexample, [entry]


def drive_weights(d):
    s, counterexample = parts(d, 2)
    has_two = d.count(SEP) >= 1
    yield qc.parse_weights_file, [s]
    yield qc.serialize_weights_file, [s]
    yield qc.apply_feedback, [s if has_two else WEIGHTS, counterexample if has_two else s]


def drive_scoring(d):
    a, weights, b, now = parts(d, 4, ("", WEIGHTS))
    now = num(now, NOW)
    yield qc.compute_score_components, [a, now, weights]
    yield qc.resolve_pair, [a, "a", b if d.count(SEP) >= 2 else a, "b", now, weights]


def drive_contradictions(d):
    claim = ('{"t":"Alice uses Vim","c":"fact","cf":0.9,"i":7,"sa":"agent","e":[{"n":"Alice","tp":"person"}]}')
    cands, new, emb, weights, lower, upper, now, tol = parts(d, 8, ("", claim, "[0.6,0.8,0.0]", WEIGHTS))
    lower, upper = num(lower, 0.3, float), num(upper, 0.85, float)
    yield qc.detect_contradictions, [new, "new", emb, cands, lower, upper]
    yield qc.resolve_with_candidates, [new, "new", emb, cands, weights, lower, upper, num(now, NOW),
                                       num(tol, 0.01, float)]


def drive_consolidation(d):
    facts, emb, threshold = parts(d, 3, ("", "[0.6,0.8,0.0]"))
    threshold = num(threshold, 0.9, float)
    yield qc.cluster_facts, [facts, threshold]
    yield qc.find_best_near_duplicate, [emb, facts, threshold]
    try:
        vec = [float(x) for x in json.loads(emb)]
    except (ValueError, TypeError):
        vec = []
    yield qc.find_near_duplicate, [vec, facts, threshold]


def drive_digest_claims(d):
    claims, now = parts(d, 2)
    yield qc.build_template_digest, [claims, num(now, NOW)]
    yield qc.build_digest_prompt, [claims]


def drive_digest_reply(d):
    default_claims = ('[{"t":"a","c":"fact","cf":0.9,"i":5,"sa":"x"},{"t":"b","c":"dec","cf":0.8,"i":6,"sa":"x"}]')
    reply, claims, now = parts(d, 3, ("", default_claims))
    yield qc.parse_digest_response, [reply]
    yield qc.assemble_digest_from_llm, [reply, claims, num(now, NOW)]


def drive_debrief_reply(d):
    yield qc.parse_debrief_response, parts(d, 1)


def drive_profile_replies(d):
    (s,) = parts(d, 1)
    for fn in (qc.parse_profile_batch_response, qc.parse_profile_response, qc.parse_triage_response):
        yield fn, [s]


def drive_smart_import_inputs(d):
    profile = ('{"identity":"a developer","themes":["rust"],"projects":[],"stack":[],"decisions":[],'
               '"interests":[],"skip_patterns":[]}')
    s, prof, base = parts(d, 3, ("", profile, "Extract facts."))
    for fn in (qc.chunks_to_summaries, qc.build_profile_batch_prompt, qc.build_profile_merge_prompt):
        yield fn, [s]
    yield qc.build_triage_prompt, [prof, s]
    yield qc.build_triage_prompt, [s, "[]"]
    yield qc.enrich_extraction_prompt, [s, base]


def drive_gemini(d):
    yield qc.parse_gemini, parts(d, 1)


def drive_recall(d):
    items, now = parts(d, 2)
    yield qc.format_recall_context, [items, num(now, NOW)]


def drive_mnemonic(d):
    (s,) = parts(d, 1)
    for fn in (qc.derive_keys_from_mnemonic_lenient, qc.derive_keys_from_mnemonic, qc.derive_eoa_address):
        yield fn, [s]


def drive_codec(d):
    try:
        s = d.decode()
    except UnicodeDecodeError:
        return  # raw bytes: no Python str carries them
    yield qc.decrypt, [s, KEY]
    yield qc.hex_blob_to_base64, [s]
    yield qc.decode_embedding_universal, [s]


DRIVERS = {name[len("drive_"):]: fn for name, fn in globals().items() if name.startswith("drive_")}


def call_settles(fn, args):
    """Calls fn; passes when it returns or raises a plain ValueError whose message is readable text."""
    try:
        fn(*args)
    except UnicodeError as e:  # a ValueError subclass: a result or message that was not UTF-8
        pytest.fail(f"{fn.__name__}: {type(e).__name__}: {e}")
    except ValueError as e:
        assert str(e), f"{fn.__name__}: empty error message"


def seed_cases():
    for folder in sorted(SEEDS.iterdir()):
        for seed in sorted(folder.iterdir()):
            yield pytest.param(folder.name, seed, id=f"{folder.name}/{seed.name}")


def test_every_target_has_seeds_and_a_driver():
    targets = {p.name for p in SEEDS.iterdir()}
    assert targets == set(DRIVERS), "fuzz seed folders and drivers differ"
    assert all(any(p.iterdir()) for p in SEEDS.iterdir())


@pytest.mark.parametrize("target, seed", list(seed_cases()))
def test_seed_settles_through_python(target, seed):
    for fn, args in DRIVERS[target](seed.read_bytes()):
        call_settles(fn, args)


# ---- regressions ----


# JSON string scanning read up to 7 bytes past the end of the text when a plain run left the 32-byte loop with fewer
# than 8 bytes to go ('"' + 44 letters + '"' was the shortest case). The over-read shows under `make check`
# (AddressSanitizer); texts above 512 bytes sit in their own malloc block, so the read lands in its red zone.
@pytest.mark.parametrize("closed", [True, False], ids=["closed", "unterminated"])
def test_string_scan_stays_inside_the_text(closed):
    for length in range(600, 632):  # every remainder modulo the 32-byte stride
        text = '"' + "a" * length + ('"' if closed else "")
        with pytest.raises(ValueError):
            qc.canonicalize_claim(text)
        assert qc.parse_claim_or_legacy(text)


# A 320-value embedding is written as binary32: 1280 bytes, exactly the size that marks a 640-value binary16
# payload. The payload format settles it that way (stored payloads depend on it), so the reader must keep
# reading 1280 bytes as 640 binary16 values; fact preparation never writes this form.
def test_embedding_payload_of_1280_bytes_is_binary16():
    values = [i / 7 for i in range(320)]
    decoded = qc.decode_embedding_universal(qc.encode_embedding_canonical(values))
    assert len(decoded) == 640
