"""The JSON record reference (docs/json-records.md) stays true: every example in it is fed to a function that
reads that record and must be accepted, every example of a record that a function writes is that function's output
for the inputs the page names, and every Python snippet of the page runs alone.

Each `### ` heading of the page is one record; each ```json block under it is an example. A check (CHECKS) calls a
real reader with the example where the reader takes that record, and asserts that a member of the example shows in
the result. A writer (WRITTEN) makes, from the inputs that the page names above the examples, the record's first
examples again, in page order; they are compared by value, key order and JSON types included. The examples that
follow those are forms that only the readers take (array form, mostly). Where the output holds random ids or the
clock (UNSTABLE), the members that change are left out of the comparison.
"""
import base64
import datetime
import json
import pathlib
import re
import struct
import subprocess
import sys
import time

import pytest

import quillmarrow_core as qc

DOC = pathlib.Path(__file__).resolve().parent.parent / "docs" / "json-records.md"


def section_texts():
    """{heading: text of the section} in page order; a section ends at the next `### ` or `## ` heading."""
    sections = {}
    for chunk in re.split(r"^### ", DOC.read_text(), flags=re.M)[1:]:
        title, _, body = chunk.partition("\n")
        assert title not in sections, f"two sections named {title!r}"
        sections[title.strip()] = re.split(r"^## ", body, flags=re.M)[0]
    return sections


def record_sections():
    """{heading: [example text, ...]} in page order."""
    return {title: re.findall(r"^```json\n(.*?)^```", body, flags=re.M | re.S)
            for title, body in section_texts().items()}


# ---- shared ----

def as_members(value, keys):
    """The members of a record given as an object or in array form (missing tail members left out)."""
    if isinstance(value, list):
        return dict(zip(keys, value))
    return value


def kind(v):
    """The JSON type of a decoded value; integer and float tokens are kept apart."""
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "boolean"
    if isinstance(v, int):
        return "integer"
    if isinstance(v, float):
        return "float"
    if isinstance(v, str):
        return "string"
    if isinstance(v, list):
        return "array"
    return "object"


def assert_same_shape(example, real, path="$"):
    """Same keys and same JSON types, recursively; array elements are compared with the real array's first one."""
    assert kind(example) == kind(real), f"{path}: example is {kind(example)}, real output is {kind(real)}"
    if isinstance(example, dict):
        assert list(example) == list(real), f"{path}: keys {list(example)} != {list(real)}"
        for k in example:
            assert_same_shape(example[k], real[k], f"{path}.{k}")
    elif isinstance(example, list) and example and real:
        for i, item in enumerate(example):
            assert_same_shape(item, real[0], f"{path}[{i}]")


# ---- keys, envelopes, facts, user operations; search and retrieval ----

# The public test phrase the examples use; its keys open the sealed examples.
PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"
KEYS = qc.derive_keys_from_mnemonic(PHRASE)
SMART_ACCOUNT = "0x1234567890abcdef1234567890abcdef12345678"
ENTRYPOINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032"


def base_bundle():
    return json.loads(qc.derive_bundle_from_mnemonic(PHRASE, 8453, "spa", SMART_ACCOUNT))


def parse_with(member, value):
    """Parses a fresh bundle whose `member` is the example."""
    bundle = base_bundle()
    bundle[member] = value
    return qc.parse_bundle_v1(json.dumps(bundle))


def protobuf_fields(data):
    """(field number, value) pairs of a protobuf message: varints, 64-bit floats, length-delimited bytes."""
    out, i = [], 0

    def varint():
        nonlocal i
        value = shift = 0
        while True:
            b = data[i]
            i += 1
            value |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                return value

    while i < len(data):
        key = varint()
        number, wire = key >> 3, key & 7
        if wire == 0:
            out.append((number, varint()))
        elif wire == 1:
            out.append((number, struct.unpack("<d", data[i:i + 8])[0]))
            i += 8
        elif wire == 2:
            n = varint()
            out.append((number, data[i:i + n]))
            i += n
        else:
            raise ValueError(f"unexpected wire type {wire}")
    return out


def to_f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


# ---- keys, envelopes, facts and user operations ----

BUNDLE_KEYS = ["version", "schema", "vault", "signing", "account", "provisioned_at", "provisioned_by"]


def check_bundle(text):
    doc = as_members(json.loads(text), BUNDLE_KEYS)
    out = qc.parse_bundle_v1(text)
    assert qc.validate_bundle_v1(text) is None
    assert out["provisioned_at"] == doc["provisioned_at"]
    assert out["provisioned_by"] == doc["provisioned_by"]
    account = as_members(doc["account"], ["smart_account", "chain_id"])
    assert out["account"] == account
    assert "version" not in out and "schema" not in out


def check_vault_keys(text):
    vault = as_members(json.loads(text), ["encryption_key", "dedup_key", "auth_key", "lsh_seed"])
    out = parse_with("vault", json.loads(text))["vault"]
    assert out == {k: bytes.fromhex(v) for k, v in vault.items()}


def check_signing(text):
    value = json.loads(text)
    signing = value if isinstance(value, dict) else dict(zip(["kind", "private_key", "address", "grant"], value))
    out = parse_with("signing", value)["signing"]
    assert out["kind"] == signing["kind"]
    assert out["private_key"] == bytes.fromhex(signing["private_key"])
    assert out["address"] == signing["address"]
    if signing["kind"] == "session-key":
        assert json.loads(out["grant"]) == signing["grant"]
    else:
        assert out["grant"] is None


def check_account(text):
    account = as_members(json.loads(text), ["smart_account", "chain_id"])
    out = parse_with("account", json.loads(text))["account"]
    assert out == account


def check_fact_payload(text):
    doc = json.loads(text)
    fields = protobuf_fields(qc.encode_fact_protobuf(text))
    got = {}
    for number, value in fields:
        got.setdefault(number, []).append(value)
    assert got[1] == [doc["id"].encode()]
    assert got[2] == [doc["timestamp"].encode()]
    assert got[4] == [bytes.fromhex(doc["encrypted_blob_hex"])]
    assert got[5] == [b.encode() for b in doc["blind_indices"]]
    assert got[6] == [doc["decay_score"]]
    assert got[8] == [doc.get("version", 3) or 3]


def check_fact_document(text):
    doc = json.loads(text)
    blob = base64.b64decode(qc.encrypt(text, KEYS["encryption_key"])).hex()
    facts = json.dumps([{"id": "doc-1", "encryptedBlob": blob}])
    ranked = json.loads(qc.decrypt_and_rerank(facts, doc["t"], [], KEYS["encryption_key"], 5))
    assert [r["text"] for r in ranked] == [doc["t"]]


PREPARED_KEYS = ["fact_id", "timestamp", "owner", "encrypted_blob_hex", "blind_indices", "decay_score", "source",
                 "content_fp", "agent_id", "encrypted_embedding", "protobuf_bytes"]


def check_prepared_fact(text):
    calldata = qc.build_single_calldata_from_prepared(text)
    fact = as_members(json.loads(text), PREPARED_KEYS)
    payload = bytes(fact["protobuf_bytes"])
    # The calldata is the encoding of the record's protobuf_bytes and nothing else.
    assert calldata == qc.encode_single_call(payload)
    assert qc.build_batch_calldata_from_prepared(f"[{text},{text}]") == qc.encode_batch_call([payload, payload])


def check_userop(text):
    op = json.loads(text)
    digest = qc.hash_userop(text, ENTRYPOINT, 8453)
    assert len(digest) == 32
    # The members are read: another gas limit gives another hash, an unknown key does not.
    changed = dict(op, callGasLimit="0x1")
    assert qc.hash_userop(json.dumps(changed), ENTRYPOINT, 8453) != digest
    assert qc.hash_userop(json.dumps(dict(op, note="ignored")), ENTRYPOINT, 8453) == digest


# ---- search and retrieval ----

FACT_KEYS = ["id", "encryptedBlob", "encryptedEmbedding", "decayScore", "timestamp", "createdAt", "isActive",
             "contentFp"]


def check_search_data(text):
    out = json.loads(qc.parse_search_response(text))
    rows = json.loads(text)["blindIndexes"]
    expected = []
    for row in rows:
        fact = row.get("fact")
        if fact and fact.get("isActive") is not False and fact["id"] not in expected:
            expected.append(fact["id"])
    assert [f["id"] for f in out] == expected and expected
    # The whole reply is not what this reader takes: it reads as no rows.
    assert qc.parse_search_response(json.dumps({"data": json.loads(text)})) == "[]"


def check_blind_index_row(text):
    row = json.loads(text)
    fact = row["fact"] if isinstance(row, dict) else row[1]
    fact = as_members(fact, FACT_KEYS)
    out = json.loads(qc.parse_search_response('{"blindIndexes": [' + text + "]}"))
    assert [f["id"] for f in out] == [fact["id"]]
    assert out[0]["encryptedBlob"] == fact["encryptedBlob"]


def check_subgraph_fact(text):
    fact = as_members(json.loads(text), FACT_KEYS)
    out = json.loads(qc.parse_broadened_response('{"facts": [' + text + "]}"))
    assert len(out) == 1 and list(out[0]) == FACT_KEYS
    assert {k: out[0][k] for k in fact} == fact
    # The example is sealed under the test key: decrypt_and_rerank opens it.
    ranked = json.loads(qc.decrypt_and_rerank("[" + text + "]", "tea", [0.1, -0.2, 0.3, 0.4],
                                              KEYS["encryption_key"], 5))
    assert [r["id"] for r in ranked] == [fact["id"]]
    assert ranked[0]["timestamp"] == (fact.get("timestamp") or "")
    # Every example is the same fact: it opens and ranks as the first one does, its embedding included.
    first = SECTIONS["Indexer fact (`SubgraphFact`)"][0]
    assert ranked == json.loads(qc.decrypt_and_rerank("[" + first + "]", "tea", [0.1, -0.2, 0.3, 0.4],
                                                      KEYS["encryption_key"], 5))
    merged = json.loads(qc.merge_expansion_results("[[" + text + "], [" + text + "]]", 60.0))
    assert [f["id"] for f in merged] == [fact["id"]]


def check_export_data(text):
    facts = json.loads(text)["facts"]
    expected = [f["id"] for f in facts if f.get("isActive") is not False]
    out = json.loads(qc.parse_broadened_response(text))
    assert [f["id"] for f in out] == expected and expected


CANDIDATE_KEYS = ["id", "text", "embedding", "timestamp", "source"]


def check_candidate(text):
    candidate = as_members(json.loads(text), CANDIDATE_KEYS)
    query_embedding = candidate["embedding"] or [1.0]
    out = json.loads(qc.rerank("green tea", query_embedding, "[" + text + "]", 5))
    assert [r["id"] for r in out] == [candidate["id"]]
    assert out[0]["text"] == candidate["text"] and out[0]["timestamp"] == candidate["timestamp"]
    if candidate["embedding"]:
        assert abs(out[0]["cosine_score"] - 1.0) < 1e-9  # the embedding was read
    weighted = json.loads(qc.rerank_with_config("green tea", query_embedding, "[" + text + "]", 5, True))
    weights = {"user": None, "user-inferred": 0.95}
    assert weighted[0].get("source_weight") == weights.get(candidate.get("source"), 0.85)


def check_ranked_result(text):
    # Without source weights the writer leaves source_weight out.
    candidate = SECTIONS["Rerank candidate (`Candidate`)"][0]
    plain = json.loads(qc.rerank("green tea", [0.1, -0.2, 0.3, 0.4], "[" + candidate + "]", 5))[0]
    assert set(json.loads(text)) - set(plain) == {"source_weight"}


def check_recall_item(text):
    item = as_members(json.loads(text), ["category", "text", "created_at"])
    out = qc.format_recall_context("[" + text + "]", 1736933400)
    header = qc.recall_context_header(1736933400)
    line = out[len(header):]
    assert out.startswith(header)
    created = item.get("created_at", 0)
    if created > 0:
        day = datetime.datetime.fromtimestamp(created, datetime.timezone.utc).strftime("%Y-%m-%d")
        assert line == f"- [{item.get('category', '')}] ({day}) {item.get('text', '')}", line
    else:
        assert line == f"- [{item.get('category', '')}] {item.get('text', '')}", line


def check_confirmation(text):
    assert qc.confirm_indexed_parse(text) is True
    reply = json.loads(text)
    fact = (reply["data"] if "data" in reply else reply)["fact"]
    inactive = json.dumps({"fact": dict(fact, isActive=False)})
    assert qc.confirm_indexed_parse(inactive) is False


def check_embedding_array(text):
    values = json.loads(text)
    assert qc.decode_embedding_universal(text) == [to_f32(v) for v in values]
    assert qc.decode_embedding_universal("  " + text) == [to_f32(v) for v in values]


# ---- claims and the knowledge graph ----

# Each check feeds one example text to a function that reads that record, in the argument where it reads it, and
# asserts that a value from the example shows in the result. Nested records are spliced into their enclosing
# record as text, so the example's exact tokens (integer or float, {"v": null} forms, array form) are what is read.

NOW = 1716000000
WEIGHTS = qc.default_resolution_weights()
SCORE_KEYS = ["confidence", "corroboration", "recency", "validation", "weighted_total"]
SOME_SCORES = '{"confidence":0.8,"corroboration":1.0,"recency":0.2,"validation":0.7,"weighted_total":0.57}'
TINY_CLAIM = '{"t":"x","c":"fact","cf":0.5,"i":1,"sa":"a"}'
TINY_V1 = '{"id":"m","text":"x","type":"claim","source":"user","created_at":"2024-05-01T09:30:00Z"'


def scores_of(value):
    members = as_members(value, SCORE_KEYS)
    return [float(members[k]) for k in SCORE_KEYS]


# ---- Claims ----

CLAIM_KEYS = ["t", "c", "cf", "i", "cc", "sa", "sc", "ea", "e", "sup", "sby", "vf", "st"]


def check_claim(text):
    out = json.loads(qc.canonicalize_claim(text))
    given = as_members(json.loads(text), CLAIM_KEYS)
    assert out["t"] == given["t"] and out["sa"] == given["sa"]
    # The same text is a valid input of the scorer.
    json.loads(qc.compute_score_components(text, NOW, WEIGHTS))


def check_entity_ref(text):
    claim = '{"t":"x","c":"fact","cf":0.5,"i":1,"sa":"a","e":[' + text + "]}"
    out = json.loads(qc.canonicalize_claim(claim))
    given = as_members(json.loads(text), ["n", "tp", "r"])
    assert out["e"][0]["n"] == given["n"]


def check_legacy(text):
    out = json.loads(qc.parse_claim_or_legacy(text))
    value = json.loads(text)
    if isinstance(value, str):
        expected_text, expected_agent = value, "unknown"
    elif "t" in value:
        expected_text, expected_agent = value["t"], value.get("a", "unknown")
    else:
        expected_text, expected_agent = value["text"], value.get("metadata", {}).get("source", "unknown")
    assert out == {"t": expected_text, "c": "fact", "cf": 0.7, "i": 5, "sa": expected_agent}, out
    # Not a strict claim: the strict reader refuses it.
    try:
        qc.canonicalize_claim(text)
    except ValueError:
        pass
    else:
        raise AssertionError("canonicalize_claim accepted a legacy form")


V1_KEYS = ["id", "text", "type", "source", "created_at", "schema_version", "scope", "volatility", "entities",
           "reasoning", "expires_at", "importance", "confidence", "superseded_by", "pin_status", "metadata"]


def check_v1_claim(text):
    out = json.loads(qc.validate_memory_claim_v1(text))
    given = as_members(json.loads(text), V1_KEYS)
    assert out["id"] == given["id"] and out["text"] == given["text"]
    assert qc.is_pinned_claim_json(text) == (given.get("pin_status") == "pinned")


def check_v1_entity(text):
    out = json.loads(qc.validate_memory_claim_v1(TINY_V1 + ',"entities":[' + text + "]}"))
    given = as_members(json.loads(text), ["name", "type", "role"])
    assert out["entities"][0]["name"] == given["name"]


META_KEYS = ["subtype", "session_id", "context", "key_outcomes", "open_threads", "lessons", "topics_discussed",
             "files_affected", "import_source"]


def check_v1_metadata(text):
    out = json.loads(qc.validate_memory_claim_v1(TINY_V1 + ',"metadata":' + text + "}"))
    given = as_members(json.loads(text), META_KEYS)
    kept = {k: v for k, v in given.items() if v is not None and v != []}
    assert out.get("metadata", {}) == kept, out


def check_pin_tier(text):
    config = '{"soft_half_life_days":90,"soft_max_boost":2.0,"hard_boost":3.0}'
    value = json.loads(text)
    tier = value[0] if isinstance(value, list) else value["tier"]
    if tier == "soft":
        pinned_at = value[1] if isinstance(value, list) else value["pinned_at"]
        assert qc.pin_boost(text, pinned_at, config) == 2.0
        assert abs(qc.pin_boost(text, pinned_at + 90 * 86400, config) - 1.5) < 1e-12  # one half-life later
    else:
        assert qc.pin_boost(text, NOW, config) == {"none": 1.0, "hard": 3.0}[tier]


def check_pin_config(text):
    given = as_members(json.loads(text), ["soft_half_life_days", "soft_max_boost", "hard_boost"])
    assert qc.pin_boost('{"tier":"hard"}', NOW, text) == given["hard_boost"]
    assert qc.pin_boost('{"tier":"soft","pinned_at":0}', 0, text) == given["soft_max_boost"]


WON_KEYS = ["existing_id", "new_id", "similarity", "score_gap", "entity_id", "winner_score", "loser_score",
            "winner_components", "loser_components"]
SKIP_KEYS = ["reason", "existing_id", "new_id", "entity_id", "similarity", "winner_score", "loser_score",
             "winner_components", "loser_components"]


def check_resolution_action(text):
    value = json.loads(text)
    if isinstance(value, list):
        kind = value[0]
        members = dict(zip(SKIP_KEYS if kind == "skip_new" else WON_KEYS, value[1:]))
    else:
        kind, members = value["type"], value
    kept = json.loads(qc.filter_shadow_mode("[" + text + "]", "active"))
    logged = json.loads(qc.build_decision_log_entries("[" + text + "]", "", "{}", "active", NOW))
    if kind == "no_contradiction":
        assert kept == [{"type": "no_contradiction"}] and logged == []
        return
    assert logged[0]["existing_claim_id"] == members["existing_id"]
    assert logged[0]["new_claim_id"] == members["new_id"]
    if kind == "tie_leave_both":
        assert kept == [] and logged[0]["action"] == "tie_leave_both"
    else:
        assert kept[0]["type"] == kind


def check_score_components(text):
    entry = ('{"ts":0,"claim_a_id":"a","claim_b_id":"b","formula_winner":"b","user_decision":"pin_a",'
             '"winner_components":' + text + ',"loser_components":' + SOME_SCORES + "}")
    out = json.loads(qc.feedback_to_counterexample(entry))
    assert [out["formula_winner"][k] for k in SCORE_KEYS] == scores_of(json.loads(text))


# ---- Knowledge graph ----

WEIGHT_KEYS = ["confidence", "corroboration", "recency", "validation"]


def check_weights(text):
    # A counterexample in which the user pinned both claims changes nothing: the weights come back as read.
    both = '{"formula_winner":' + SOME_SCORES + ',"formula_loser":' + SOME_SCORES + ',"user_pinned":"both"}'
    out = json.loads(qc.apply_feedback(text, both))
    given = as_members(json.loads(text), WEIGHT_KEYS)
    assert [out[k] for k in WEIGHT_KEYS] == [float(given[k]) for k in WEIGHT_KEYS]
    json.loads(qc.compute_score_components(TINY_CLAIM, NOW, text))


def check_stored_item(text):
    value = json.loads(text)
    claim, item_id, embedding = (value if isinstance(value, list) else (value["claim"], value["id"],
                                                                        value["embedding"]))
    entities = claim["e"] if isinstance(claim, dict) else claim[8]
    name = entities[0]["n"] if isinstance(entities[0], dict) else entities[0][0]
    new_claim = json.dumps({"t": "n", "c": "fact", "cf": 0.9, "i": 1, "sa": "a",
                            "e": [{"n": name, "tp": "person"}]})
    found = json.loads(qc.detect_contradictions(new_claim, "new", json.dumps(embedding), "[" + text + "]",
                                                -2.0, 2.0))
    assert found[0]["claim_b_id"] == item_id
    assert found[0]["entity_id"] == qc.deterministic_entity_id(name)
    # The same items are the candidates of resolve_with_candidates.
    actions = json.loads(qc.resolve_with_candidates(new_claim, "new", json.dumps(embedding), "[" + text + "]",
                                                    WEIGHTS, -2.0, 2.0, NOW, 0.01))
    assert actions[0]["existing_id"] == item_id


def check_existing_claims(text):
    stored = json.loads(text)
    claim_id = next(iter(stored))
    action = ('[{"type":"supersede_existing","existing_id":' + json.dumps(claim_id)
              + ',"new_id":"f-new","similarity":0.9,"score_gap":0.2}]')
    entries = json.loads(qc.build_decision_log_entries(action, "", text, "active", NOW))
    assert entries[0]["loser_claim_json"] == stored[claim_id]


DECISION_KEYS = ["ts", "entity_id", "new_claim_id", "existing_claim_id", "similarity", "action", "reason",
                 "winner_score", "loser_score", "winner_components", "loser_components", "loser_claim_json", "mode"]


def check_decision_entry(text):
    given = as_members(json.loads(text), DECISION_KEYS)
    feedback = json.loads(qc.build_feedback_from_decision(text, "pin_loser", NOW))
    assert feedback["claim_a_id"] == given["existing_claim_id"]
    assert feedback["claim_b_id"] == given["new_claim_id"]
    log = qc.append_decision_entry("", text)
    if given["action"] == "supersede_existing":
        found = json.loads(qc.find_decision_for_pin(given["new_claim_id"], "winner", log))
        assert found["existing_claim_id"] == given["existing_claim_id"]
        if given.get("loser_claim_json"):
            assert qc.find_loser_claim_in_decision_log(given["existing_claim_id"], log) == given["loser_claim_json"]


FEEDBACK_KEYS = ["ts", "claim_a_id", "claim_b_id", "formula_winner", "user_decision", "winner_components",
                 "loser_components"]


def check_feedback_entry(text):
    given = as_members(json.loads(text), FEEDBACK_KEYS)
    line = qc.append_feedback_to_jsonl("", text)
    assert json.loads(line)["claim_a_id"] == given["claim_a_id"]
    read = json.loads(qc.read_feedback_jsonl(text))
    assert read["warnings"] == [] and read["entries"][0]["ts"] == given["ts"]


def check_counterexample(text):
    given = as_members(json.loads(text), ["formula_winner", "formula_loser", "user_pinned"])
    out = json.loads(qc.apply_feedback(WEIGHTS, text))
    unchanged = out == json.loads(WEIGHTS)
    same_scores = scores_of(given["formula_winner"])[:4] == scores_of(given["formula_loser"])[:4]
    if given["user_pinned"] == "both" or same_scores:
        assert unchanged
    else:
        assert not unchanged


WEIGHTS_FILE_KEYS = ["version", "updated_at", "weights", "threshold_lower", "threshold_upper", "feedback_count",
                     "last_tuning_ts"]


def check_weights_file(text):
    given = as_members(json.loads(text), WEIGHTS_FILE_KEYS)
    out = json.loads(qc.parse_weights_file(text))
    assert out["updated_at"] == given["updated_at"]
    assert out["last_tuning_ts"] == given.get("last_tuning_ts", 0)
    assert qc.serialize_weights_file(text) == qc.serialize_weights_file(json.dumps(out))


def check_consolidation_candidate(text):
    value = json.loads(text)
    cid = value[0] if isinstance(value, list) else value["id"]
    assert json.loads(qc.cluster_facts("[" + text + "]", 0.9)) == [{"representative": cid, "duplicates": []}]


def check_existing_fact(text):
    value = json.loads(text)
    fid, embedding = value if isinstance(value, list) else (value["id"], value["embedding"])
    match = json.loads(qc.find_best_near_duplicate(json.dumps(embedding), "[" + text + "]", 0.99))
    assert match["fact_id"] == fid
    assert qc.find_near_duplicate(embedding, "[" + text + "]", 0.99) == fid


# ---- digests, prompts and imports ----

# The claims of the page's digest snippet: [1] a fact naming a project, [2] a decision.
CLAIMS = json.dumps([
    {"t": "Maya works on harbor-map", "c": "fact", "cf": 0.9, "i": 8, "sa": "agent",
     "ea": "2024-05-01T09:00:00Z", "e": [{"n": "harbor-map", "tp": "project"}]},
    {"t": "Chose Postgres for the event store", "c": "dec", "cf": 0.85, "i": 7, "sa": "agent",
     "ea": "2024-05-03T15:30:00Z"},
])
DIGEST_NOW = 1714900000


def check_digest_reply(text):
    parsed = json.loads(qc.parse_digest_response(text))
    example = json.loads(text)
    assert parsed["identity"] == example["identity"]
    assert parsed["top_claim_indices"] == example.get("top_claim_indices", [])
    # The parsed reply goes on to the assembly as it stands.
    digest = json.loads(qc.assemble_digest_from_llm(json.dumps(parsed), CLAIMS, DIGEST_NOW))
    assert digest["identity"] == example["identity"]


def check_parsed_digest_reply(text):
    digest = json.loads(qc.assemble_digest_from_llm(text, CLAIMS, DIGEST_NOW))
    example = json.loads(text)
    if isinstance(example, list):
        identity, top, recent, projects = example
    else:
        identity, top, recent, projects = (example["identity"], example["top_claim_indices"],
                                           example["recent_decision_indices"], example["active_project_names"])
    claims = json.loads(CLAIMS)
    assert digest["identity"] == identity
    assert [c["text"] for c in digest["top_claims"]] == [claims[i - 1]["t"] for i in top]
    assert [c["text"] for c in digest["recent_decisions"]] == [claims[i - 1]["t"] for i in recent]
    assert digest["active_projects"] == projects


def check_debrief_item(text):
    example = json.loads(text)
    items = qc.parse_debrief_response("[" + text + "]")
    assert items == [{"text": example["text"].strip(), "type": example["type"], "importance": example["importance"]}]


def check_activity_record(text):
    example = json.loads(text)
    result = json.loads(qc.parse_gemini("[" + text + "]"))
    assert result["format"] == "gemini-my-activity-json" and result["errors"] == []
    turn = result["turns"][0]
    assert turn["user_text"] == example["title"].removeprefix("Prompted ").strip()
    assert turn["assistant_text"] == " ".join(s["name"].strip() for s in example["subtitles"])
    assert "ts_unix" in turn


def check_conversation_chunk(text):
    [summary] = json.loads(qc.chunks_to_summaries("[" + text + "]"))
    example = json.loads(text)
    index, messages = (example[0], example[2]) if isinstance(example, list) else (example["index"], example["messages"])
    assert summary["index"] == index
    assert summary["message_count"] == len(messages)


def check_chunk_message(text):
    chunk = '{"index": 7, "messages": [' + text + ']}'
    [summary] = json.loads(qc.chunks_to_summaries("[" + chunk + "]"))
    example = json.loads(text)
    role, content = example if isinstance(example, list) else (example["role"], example["content"])
    assert summary["last_message"] == content.strip()
    assert summary["first_message"] == (content.strip() if role == "user" else "")


def check_chunk_summary(text):
    batch = qc.build_profile_batch_prompt("[" + text + "]")
    example = json.loads(text)
    index, title = (example[0], example[1]) if isinstance(example, list) else (example["index"], example["title"])
    assert f'{index + 1}. "{title}"' in batch
    empty_profile = '{"themes":[],"projects":[],"stack":[],"decisions":[],"interests":[],"skip_patterns":[]}'
    triage = qc.build_triage_prompt(empty_profile, "[" + text + "]")
    assert f'{index + 1}. Title: "{title}"' in triage


def check_profile_reply(text):
    example = json.loads(text)
    merged = json.loads(qc.parse_profile_response(text))
    partial = json.loads(qc.parse_profile_batch_response(text))
    for key in ("identity", "themes", "projects", "stack", "decisions", "interests", "skip_patterns"):
        assert merged[key] == example[key], key
        assert partial[key] == example[key], key


def check_partial_profile(text):
    prompt = qc.build_profile_merge_prompt("[" + text + "]")
    example = json.loads(text)
    values = example if isinstance(example, list) else [example.get(k) for k in ("identity", "themes", "projects")]
    block = prompt.split("--- Batch 1 ---\n", 1)[1]
    shown = json.loads(block[: block.index("\n}") + 2])
    assert [shown["identity"], shown["themes"], shown["projects"]] == values[:3] + [None] * (3 - len(values[:3]))


def check_user_profile(text):
    enriched = qc.enrich_extraction_prompt(text, "BASE PROMPT")
    example = json.loads(text)
    identity, projects = (example[0], example[2]) if isinstance(example, list) else (example.get("identity"),
                                                                                     example["projects"])
    assert enriched.endswith("BASE PROMPT")
    if identity is not None:
        assert f"Identity: {identity}" in enriched
    if projects:
        assert "Active projects: " + ", ".join(projects) in enriched
    triage = qc.build_triage_prompt(text, "[]")
    assert ("Identity: " in triage) == (identity is not None)


def check_triage_reply_item(text):
    [decision] = json.loads(qc.parse_triage_response("[" + text + "]"))
    example = json.loads(text)
    assert decision["chunk_index"] == example.get("index", example.get("chunk_index"))
    assert decision["decision"] == ("SKIP" if example.get("decision", "").upper() == "SKIP" else "EXTRACT")
    assert decision["reason"] == example.get("reason", "")


def check_chunk_decision(text):
    example = json.loads(text)
    # parse_triage_response reads its own output back unchanged.
    assert json.loads(qc.parse_triage_response("[" + text + "]")) == [example]


CHECKS = {
    "Key bundle (`BundleWire`)": check_bundle,
    "Bundle vault keys (`VaultKeys`)": check_vault_keys,
    "Bundle signing key (`SigningMaterial`)": check_signing,
    "Bundle account (`AccountRef`)": check_account,
    "Fact payload (`FactPayload`)": check_fact_payload,
    "Sealed fact document (`FactDocument`)": check_fact_document,
    "Prepared fact (`PreparedFact`)": check_prepared_fact,
    "User operation (`UserOperationV7`)": check_userop,
    "Search reply data (`SearchData`)": check_search_data,
    "Blind-index row (`BlindIndexEntry`)": check_blind_index_row,
    "Indexer fact (`SubgraphFact`)": check_subgraph_fact,
    "Broadened or export reply data (`ExportData`)": check_export_data,
    "Rerank candidate (`Candidate`)": check_candidate,
    "Ranked result (`RankedResult`)": check_ranked_result,
    "Recall item (`RecallItem`)": check_recall_item,
    "Index confirmation reply": check_confirmation,
    "Embedding number array": check_embedding_array,
    "Compact claim (`Claim`)": check_claim,
    "Claim entity (`EntityRef`)": check_entity_ref,
    "Legacy claim forms": check_legacy,
    "v1 claim (`MemoryClaimV1`)": check_v1_claim,
    "v1 claim entity (`MemoryEntityV1`)": check_v1_entity,
    "v1 claim metadata (`MemoryMetadataV1`)": check_v1_metadata,
    "Pin tier (`PinTier`)": check_pin_tier,
    "Pin configuration (`PinConfig`)": check_pin_config,
    "Resolution action (`ResolutionAction`)": check_resolution_action,
    "Score components (`ScoreComponents`)": check_score_components,
    "Resolution weights (`ResolutionWeights`)": check_weights,
    "Stored claim for comparison (`DetectContradictionsItem`)": check_stored_item,
    "Existing-claims map": check_existing_claims,
    "Decision-log entry (`DecisionLogEntry`)": check_decision_entry,
    "Feedback entry (`FeedbackEntry`)": check_feedback_entry,
    "Counterexample (`Counterexample`)": check_counterexample,
    "Weights file (`WeightsFile`)": check_weights_file,
    "Consolidation candidate (`ConsolidationCandidate`)": check_consolidation_candidate,
    "Existing fact entry (`ExistingFactEntry`)": check_existing_fact,
    "Digest reply": check_digest_reply,
    "Parsed digest reply (`ParsedDigestResponse`)": check_parsed_digest_reply,
    "Debrief item (`DebriefItem`)": check_debrief_item,
    "Activity export record": check_activity_record,
    "Conversation chunk (`ConversationChunk`)": check_conversation_chunk,
    "Chunk message (`ChunkMessage`)": check_chunk_message,
    "Chunk summary (`ChunkSummary`)": check_chunk_summary,
    "Profile reply": check_profile_reply,
    "Partial profile (`PartialProfile`)": check_partial_profile,
    "User profile (`UserProfile`)": check_user_profile,
    "Triage reply item": check_triage_reply_item,
    "Chunk decision (`ChunkDecision`)": check_chunk_decision,
}


SECTIONS = record_sections()
SECTION_TEXTS = section_texts()


def example(title, i=0):
    return SECTIONS[title][i].strip()


def examples_array(title):
    """All the examples of a section, as the elements of one JSON array."""
    return "[" + ",".join(e.strip() for e in SECTIONS[title]) + "]"


# The worked case of the Knowledge graph family: the page's snippet at the head of that family.
NEW_CLAIM = ('{"t":"Maya now prefers black coffee","c":"pref","cf":0.9,"i":7,"sa":"agent-1",'
             '"ea":"2024-05-01T09:30:00Z","e":[{"n":"Maya","tp":"person"}]}')
NEW_EMBEDDING = "[0.9,0.4,0.1]"
FRESH_FILE = json.loads(qc.default_weights_file(NOW))


def stored_items():
    return "[" + example("Stored claim for comparison (`DetectContradictionsItem`)") + "]"


def stored_claim(**changes):
    return json.dumps(dict(json.loads(stored_items())[0]["claim"], **changes))


def worked_contradictions():
    return json.loads(qc.detect_contradictions(NEW_CLAIM, "f-new", NEW_EMBEDDING, stored_items(),
                                               FRESH_FILE["threshold_lower"], FRESH_FILE["threshold_upper"]))


def worked_actions():
    return qc.resolve_with_candidates(NEW_CLAIM, "f-new", NEW_EMBEDDING, stored_items(), WEIGHTS,
                                      FRESH_FILE["threshold_lower"], FRESH_FILE["threshold_upper"], NOW,
                                      qc.tie_zone_score_tolerance())


def worked_outcome():
    return json.loads(qc.resolve_pair(NEW_CLAIM, "f-new", stored_claim(), "f-old", NOW, WEIGHTS))


def action_from_outcome():
    outcome = worked_outcome()
    similarity = worked_contradictions()[0]["similarity"]
    return qc.respect_pin_in_resolution(stored_claim(), "f-new", "f-old", outcome["winner_id"], outcome["score_delta"],
                                        similarity, qc.tie_zone_score_tolerance())


def real_digest():
    return json.loads(qc.build_template_digest(CLAIMS, DIGEST_NOW))


def real_import():
    return json.loads(qc.parse_gemini(example("Activity export record")))


def prepared():
    hasher = qc.LshHasher(qc.derive_lsh_seed(PHRASE, KEYS["salt"]), 4, n_tables=2, n_bits=8)
    return json.loads(qc.prepare_fact("Maya prefers green tea", KEYS["encryption_key"], KEYS["dedup_key"], hasher,
                                      [0.1, -0.2, 0.3, 0.4], 7.0, "user", "0x1234567890AbcdEF1234567890aBcdef12345678",
                                      "agent-1"))


def opened(hex_blob):
    return qc.decrypt(base64.b64encode(bytes.fromhex(hex_blob)).decode(), KEYS["encryption_key"])


# What each writer gives for the inputs that the page names above the examples: the section's first examples, in
# page order.
WRITTEN = {
    "Bundle vault keys (`VaultKeys`)": lambda: [base_bundle()["vault"]],
    "Bundle signing key (`SigningMaterial`)": lambda: [base_bundle()["signing"]],
    "Bundle account (`AccountRef`)": lambda: [base_bundle()["account"]],
    "Externally owned account (`EthWallet`)": lambda: [json.loads(qc.derive_eoa(PHRASE))],
    "Sealed fact document (`FactDocument`)": lambda: [json.loads(opened(prepared()["encrypted_blob_hex"]))],
    "Indexer fact (`SubgraphFact`)": lambda: json.loads(qc.parse_broadened_response(
        '{"facts": [' + example("Indexer fact (`SubgraphFact`)") + "]}")),
    "Ranked result (`RankedResult`)": lambda: json.loads(qc.rerank_with_config(
        "green tea", [0.1, -0.2, 0.3, 0.4], "[" + example("Rerank candidate (`Candidate`)") + "]", 5, True)),
    "Pin intent (`PinIntent`)": lambda: [json.loads(qc.classify_pin_intent("Make that a hard pin, please"))],
    "Compact claim (`Claim`)": lambda: [json.loads(qc.canonicalize_claim(example("Compact claim (`Claim`)")))],
    "Claim entity (`EntityRef`)": lambda: [json.loads(qc.canonicalize_claim(
        TINY_CLAIM[:-1] + ',"e":[' + example("Claim entity (`EntityRef`)") + "]}"))["e"][0]],
    "v1 claim (`MemoryClaimV1`)": lambda: [json.loads(qc.validate_memory_claim_v1(
        example("v1 claim (`MemoryClaimV1`)")))],
    "v1 claim entity (`MemoryEntityV1`)": lambda: [json.loads(qc.validate_memory_claim_v1(
        TINY_V1 + ',"entities":[' + example("v1 claim entity (`MemoryEntityV1`)") + "]}"))["entities"][0]],
    "v1 claim metadata (`MemoryMetadataV1`)": lambda: [json.loads(qc.validate_memory_claim_v1(
        TINY_V1 + ',"metadata":' + example("v1 claim metadata (`MemoryMetadataV1`)") + "}"))["metadata"]],
    "Pin configuration (`PinConfig`)": lambda: [json.loads(qc.default_pin_config())],
    "Resolution action (`ResolutionAction`)": lambda: [json.loads(action_from_outcome()),
                                                       json.loads(worked_actions())[0]],
    "Score components (`ScoreComponents`)": lambda: [json.loads(qc.compute_score_components(NEW_CLAIM, NOW, WEIGHTS))],
    "Resolution weights (`ResolutionWeights`)": lambda: [json.loads(qc.default_resolution_weights())],
    "Resolution outcome (`ResolutionOutcome`)": lambda: [worked_outcome()],
    "Contradiction (`Contradiction`)": worked_contradictions,
    "Decision-log entry (`DecisionLogEntry`)": lambda: json.loads(qc.build_decision_log_entries(
        worked_actions(), NEW_CLAIM, example("Existing-claims map"), "active", NOW)),
    "Feedback entry (`FeedbackEntry`)": lambda: [json.loads(qc.build_feedback_from_decision(
        example("Decision-log entry (`DecisionLogEntry`)"), "pin_loser", NOW))],
    "Feedback log read result (`FeedbackReadResult`)": lambda: [json.loads(qc.read_feedback_jsonl(
        example("Feedback entry (`FeedbackEntry`)") + "\n\n" + '{"ts":1716000000}'))],
    "Counterexample (`Counterexample`)": lambda: [json.loads(qc.feedback_to_counterexample(
        example("Feedback entry (`FeedbackEntry`)")))],
    "Weights file (`WeightsFile`)": lambda: [FRESH_FILE, json.loads(qc.serialize_weights_file(json.dumps(FRESH_FILE)))],
    "Fact cluster (`ConsolidationCluster`)": lambda: json.loads(qc.cluster_facts(
        examples_array("Consolidation candidate (`ConsolidationCandidate`)"), 0.95)),
    "Near-duplicate match (`NearDuplicateMatch`)": lambda: [json.loads(qc.find_best_near_duplicate(
        "[0.1, 0.9, 0.2]", examples_array("Existing fact entry (`ExistingFactEntry`)"), 0.9))],
    "Digest (`Digest`)": lambda: [real_digest()],
    "Digest claim line (`DigestClaim`)": lambda: real_digest()["recent_decisions"],
    "Parsed digest reply (`ParsedDigestResponse`)": lambda: [json.loads(qc.parse_digest_response(
        example("Digest reply")))],
    "Debrief item (`DebriefItem`)": lambda: qc.parse_debrief_response(examples_array("Debrief item (`DebriefItem`)")),
    "Import result (`ParseResult`)": lambda: [real_import()],
    "Imported chunk (`ParsedChunk`)": lambda: real_import()["chunks"],
    "Imported message (`ParsedMessage`)": lambda: real_import()["chunks"][0]["messages"][:1],
    "Imported turn (`ParsedTurn`)": lambda: real_import()["turns"],
    "Chunk summary (`ChunkSummary`)": lambda: json.loads(qc.chunks_to_summaries(
        "[" + example("Conversation chunk (`ConversationChunk`)") + "]")),
    "Partial profile (`PartialProfile`)": lambda: [json.loads(qc.parse_profile_batch_response(
        '{"identity": "Maya, backend engineer", "projects": ["harbor-map"], "stack": ["Rust"]}'))],
    "User profile (`UserProfile`)": lambda: [json.loads(qc.parse_profile_response(example("Profile reply")))],
    "Chunk decision (`ChunkDecision`)": lambda: json.loads(qc.parse_triage_response(
        '[{"index": 1, "decision": "skip", "reason": "weather lookup"}]')),
}

# Writers whose output changes at every call, with the members that change: the rest is compared by value.
UNSTABLE = {
    "Key bundle (`BundleWire`)": (lambda: [base_bundle()], {"provisioned_at"}),  # the wall clock
    # A random id and nonce, and the clock; the example is shortened to two blind indices and twelve payload bytes.
    "Prepared fact (`PreparedFact`)": (lambda: [prepared()], {"fact_id", "timestamp", "encrypted_blob_hex",
                                                              "encrypted_embedding", "blind_indices",
                                                              "protobuf_bytes"}),
}


def has_writer(title):
    return not re.search(r"Written by:\s+none", SECTION_TEXTS[title])


def test_every_example_is_checked():
    assert SECTIONS
    assert sorted(title for title, examples in SECTIONS.items() if not examples) == []
    assert sorted(set(CHECKS) - set(SECTIONS)) == []
    assert sorted((set(WRITTEN) | set(UNSTABLE)) - set(SECTIONS)) == []
    # Every record that a function writes is compared with that function's output.
    assert sorted(t for t in SECTIONS if has_writer(t) and t not in WRITTEN and t not in UNSTABLE) == []
    # An example that no reader takes is one that its writer gives.
    for title, examples in SECTIONS.items():
        if title not in CHECKS:
            assert len(WRITTEN[title]()) == len(examples), title


@pytest.mark.parametrize(
    "title, example",
    [pytest.param(title, example, id=f"{title} [{i}]")
     for title, examples in SECTIONS.items() if title in CHECKS for i, example in enumerate(examples)])
def test_example_is_accepted(title, example):
    CHECKS[title](example)


@pytest.mark.parametrize("title", WRITTEN)
def test_written_example_is_the_writers_output(title):
    real = WRITTEN[title]()
    assert 0 < len(real) <= len(SECTIONS[title])
    for text, output in zip(SECTIONS[title], real):
        assert_same_shape(json.loads(text), output)  # key order and JSON types
        assert json.loads(text) == output


@pytest.mark.parametrize("title", UNSTABLE)
def test_unstable_example_matches_its_writer_but_for_what_changes(title):
    produce, changing = UNSTABLE[title]
    [output] = produce()
    [text] = SECTIONS[title]
    assert_same_shape(json.loads(text), output)
    assert ({k: v for k, v in json.loads(text).items() if k not in changing}
            == {k: v for k, v in output.items() if k not in changing})


# ---- statements of the page beyond the examples ----

LEGACY_REFUSALS = [
    *SECTIONS["Legacy claim forms"],
    *re.findall(r"^```text\n(.*?)^```", SECTION_TEXTS["Legacy claim forms"], flags=re.M | re.S),
    "12 apples",
    TINY_CLAIM + " more",
    TINY_CLAIM.replace('"fact"', '"Fact"'),
]


@pytest.mark.parametrize("text", LEGACY_REFUSALS)
def test_canonicalize_claim_refuses_each_legacy_form_with_the_message_the_page_gives(text):
    with pytest.raises(ValueError) as refused:
        qc.canonicalize_claim(text)
    message = re.sub(r" at line \d+ column \d+$", "", str(refused.value))
    assert f'"{message}"' in " ".join(SECTION_TEXTS["Legacy claim forms"].split())


def pin_phrases():
    """(kind, phrase) in the order of the page's table."""
    rows = re.findall(r"^\| \d \| `(\w+)` \| (.*) \|$", SECTION_TEXTS["Pin intent (`PinIntent`)"], flags=re.M)
    return [(kind, phrase) for kind, phrases in rows for phrase in re.findall(r'"([^"]+)"', phrases)]


def test_pin_phrase_table_is_the_search_order():
    table = pin_phrases()
    assert len(table) == 26
    for i, (kind, phrase) in enumerate(table):
        # A phrase is a substring of the lower-cased text: case and word boundaries do not matter.
        found = json.loads(qc.classify_pin_intent(f"So {phrase.upper()}xyz."))
        assert found == {"kind": kind, "matched_phrase": phrase}
        # An earlier phrase of the table wins, wherever it stands in the text.
        for later_kind, later in table[i + 1:]:
            found = json.loads(qc.classify_pin_intent(f"{later} and {phrase}"))
            assert found == {"kind": kind, "matched_phrase": phrase}, later


@pytest.mark.parametrize("text, expected", [
    ("I will never forget it", {"kind": "hard", "matched_phrase": "never forget i"}),
    ("pin that, remember this", {"kind": "soft", "matched_phrase": "remember this"}),
    ("don\u2019t forget i like tea", None),
    (" \t\n", None),
])
def test_pin_intent_sentences_of_the_page(text, expected):
    found = qc.classify_pin_intent(text)
    assert (found and json.loads(found)) == expected


@pytest.mark.parametrize("existing, winner, gap, expected", [
    (stored_claim(st="p"), "f-new", 0.001, ("skip_new", "existing_pinned")),  # the pin first, whoever won
    (stored_claim(), "f-old", 0.001, ("skip_new", "existing_wins")),  # then the winner, however small the gap
    (stored_claim(), "f-new", 0.001, ("tie_leave_both", None)),
    (stored_claim(), "anyone", -0.5, ("supersede_existing", None)),  # any other winner counts as the new claim
])
def test_order_of_the_pin_and_tie_checks(existing, winner, gap, expected):
    action = json.loads(qc.respect_pin_in_resolution(existing, "f-new", "f-old", winner, gap, 0.5, 0.01))
    assert (action["type"], action.get("reason")) == expected
    assert ("similarity" in action) == (expected[0] != "skip_new")


def test_an_action_made_from_an_outcome_gives_no_feedback():
    [entry] = json.loads(qc.build_decision_log_entries(
        "[" + example("Resolution action (`ResolutionAction`)") + "]", NEW_CLAIM, example("Existing-claims map"),
        "active", NOW))
    assert "winner_components" not in entry and "loser_components" not in entry
    log = qc.append_decision_entry("", json.dumps(entry))
    assert qc.find_decision_for_pin("f-old", "loser", log) is None
    assert qc.find_decision_for_pin("f-new", "winner", log) is None
    assert qc.build_feedback_from_decision(json.dumps(entry), "pin_loser", NOW) is None


def test_a_superseded_id_missing_from_the_map_leaves_no_loser_claim():
    [entry] = json.loads(qc.build_decision_log_entries(worked_actions(), NEW_CLAIM, '{"f-other": "{}"}', "active",
                                                       NOW))
    assert "loser_claim_json" not in entry
    log = qc.append_decision_entry("", json.dumps(entry))
    assert qc.find_loser_claim_in_decision_log("f-old", log) is None
    assert qc.find_decision_for_pin("f-old", "loser", log) is not None  # the entry itself is found


@pytest.mark.parametrize("action, user_decision, teaches", [
    ("pin_loser", "pin_a", True),
    ("unpin_winner", "pin_b", False),  # agrees with the formula's winner b
    ("Pin_loser", None, None),
    ("unpin", None, None),
])
def test_feedback_of_each_user_action(action, user_decision, teaches):
    feedback = qc.build_feedback_from_decision(example("Decision-log entry (`DecisionLogEntry`)"), action, NOW)
    if user_decision is None:
        assert feedback is None
        return
    assert json.loads(feedback)["user_decision"] == user_decision
    assert (qc.feedback_to_counterexample(feedback) != "null") is teaches


@pytest.mark.parametrize("text, message", [
    ("{}", "invalid type: map, expected a sequence at line 1 column 0"),
    ('"x"', 'invalid type: string "x", expected a sequence at line 1 column 3'),
    ('[{"id":"a","text":"b","embedding": {},"timestamp":""}]',
     "invalid type: map, expected a sequence at line 1 column 35"),
    ("", "EOF while parsing a value at line 1 column 0"),
])
def test_position_suffix(text, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        qc.rerank("q", [1.0], text, 5)


def test_the_digest_prompt_ages_claims_by_the_wall_clock():
    current = json.loads(qc.build_template_digest(CLAIMS, int(time.time())))
    prompt = qc.build_digest_prompt(CLAIMS)
    ages = [line["age"] for line in current["top_claims"]]
    assert all(f", {age})" in prompt for age in ages), (ages, prompt)
    assert real_digest()["top_claims"][0]["age"] not in prompt


# ---- the Python snippets ----

# The names a snippet's work ends in; whichever it defines must hold JSON that is not empty or null.
RESULTS = ("facts", "ranked", "summaries", "counterexample", "weights", "digest", "current")
# Snippet names whose value is an example of the page: (section, example index, whether the value is an array of it).
# They tie the worked cases' snippets to the examples that the page says come from them.
SHOWN = {
    "contradictions": ("Contradiction (`Contradiction`)", 0, True),
    "actions": ("Resolution action (`ResolutionAction`)", 1, True),
    "decision": ("Decision-log entry (`DecisionLogEntry`)", 0, False),
    "feedback": ("Feedback entry (`FeedbackEntry`)", 0, False),
    "counterexample": ("Counterexample (`Counterexample`)", 0, False),
    "digest": ("Digest (`Digest`)", 0, False),
}
RUNNER = ("import json, runpy, sys\n"
          "ns = runpy.run_path(sys.argv[1], run_name='__main__')\n"
          "print(json.dumps({k: ns[k] for k in sys.argv[2:] if k in ns}))\n")


def python_snippets():
    """(line, code) of each ```python block of the page."""
    text = DOC.read_text()
    return [(text.count("\n", 0, m.start(1)) + 1, m.group(1))
            for m in re.finditer(r"^```python\n(.*?)^```", text, flags=re.M | re.S)]


@pytest.mark.parametrize("line, code",
                         [pytest.param(line, code, id=f"line {line}") for line, code in python_snippets()])
def test_python_snippet_runs_alone(line, code, tmp_path, child_env):
    # A fresh interpreter, as a reader who copies the snippet would run it; padding keeps the page's line numbers.
    script = tmp_path / "json-records-snippet.py"
    script.write_text("\n" * (line - 1) + code)
    done = subprocess.run([sys.executable, "-c", RUNNER, str(script), *RESULTS, *SHOWN], cwd=tmp_path,
                          env=child_env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    results = json.loads(done.stdout)
    assert results
    for name, value in results.items():
        assert json.loads(value), name
        if name in SHOWN:
            title, index, in_array = SHOWN[name]
            shown = json.loads(SECTIONS[title][index])
            assert json.loads(value) == ([shown] if in_array else shown), name
