"""Contradiction detection: shared entities, the half-open similarity band, and the readers' messages.

Similarities are checked against a plain-Python cosine over numpy's float32 narrowing of the inputs, summed in
index order in doubles, and entity ids against hashlib.
"""
import hashlib
import inspect
import json
import math
import random

import numpy as np
import pytest

import quillmarrow_core as qc


def dumps(obj):
    return json.dumps(obj, separators=(",", ":"))


def claim(*entities, **extra):
    c = {"t": "fact", "c": "fact", "cf": 0.9, "i": 5, "sa": "x"}
    if entities:
        c["e"] = [{"n": n, "tp": "person"} for n in entities]
    c.update(extra)
    return c


def item(id_, emb, *entities, **extra):
    return {"claim": claim(*entities, **extra), "id": id_, "embedding": emb}


def ref_cosine(a, b):
    a = [float(x) for x in np.asarray(a, dtype=np.float32)]
    b = [float(x) for x in np.asarray(b, dtype=np.float32)]
    if len(a) != len(b):
        return 0.0
    dot = sa = sb = 0.0
    for x, y in zip(a, b):
        dot += x * y
        sa += x * x
        sb += y * y
    norm = math.sqrt(sa) * math.sqrt(sb)
    return 0.0 if norm == 0.0 else dot / norm


def eid(name):
    # ASCII names only: collapse white space, lower-case
    return hashlib.sha256(" ".join(name.split()).lower().encode()).hexdigest()[:16]


def detect(new, new_emb, items, lower=0.3, upper=0.85, new_id="new"):
    return json.loads(qc.detect_contradictions(dumps(new), new_id, dumps(new_emb), dumps(items), lower, upper))


E1 = [1.0, 0.0, 0.0]
E_MID = [0.6, 0.8, 0.0]  # cosine 0.6 against E1


def test_one_contradiction_exact_text():
    text = qc.detect_contradictions(dumps(claim("Alice")), "n1", dumps(E1), dumps([item("f1", E_MID, "alice")]),
                                    0.3, 0.85)
    assert text == dumps([{"claim_a_id": "n1", "claim_b_id": "f1", "entity_id": eid("Alice"),
                           "similarity": ref_cosine(E1, E_MID)}])


def test_band_is_half_open():
    emb = [0.3, -1.7, 2.25, 0.1]
    other = [1.1, 0.4, 2.0, -0.9]
    s = ref_cosine(emb, other)
    items = [item("f", other, "x")]
    assert [c["similarity"] for c in detect(claim("x"), emb, items, lower=s, upper=1.0)] == [s]
    assert detect(claim("x"), emb, items, lower=0.0, upper=s) == []
    assert detect(claim("x"), emb, items, lower=math.nextafter(s, 2), upper=1.0) == []
    assert len(detect(claim("x"), emb, items, lower=0.0, upper=math.nextafter(s, 2))) == 1


def test_identical_embeddings_are_restatements_not_contradictions():
    same = [3.0, 4.0, 0.0]
    assert detect(claim("x"), same, [item("f", same, "x")]) == []
    assert detect(claim("x"), same, [item("f", same, "x")], upper=1.5)[0]["similarity"] == 1.0


@pytest.mark.parametrize(
    "new_emb, other_emb",
    [
        ([1.0, 0.0], [1.0, 0.0, 0.0]),  # lengths differ
        ([0.0, 0.0, 0.0], E1),  # zero vector on either side
        (E1, [0.0, 0.0, 0.0]),
        ([], E1),  # empty new embedding
    ],
)
def test_degenerate_similarity_is_zero(new_emb, other_emb):
    items = [item("f", other_emb, "x")]
    assert detect(claim("x"), new_emb, items, lower=0.0) == [
        {"claim_a_id": "new", "claim_b_id": "f", "entity_id": eid("x"), "similarity": 0.0}]
    assert detect(claim("x"), new_emb, items, lower=1e-300) == []


@pytest.mark.parametrize(
    "items",
    [
        [item("f", [], "x")],  # empty stored embedding
        [item("new", E_MID, "x")],  # the claim itself
        [item("f", E_MID)],  # stored claim without entities
        [item("f", E_MID, "y", "z")],  # no shared entity
    ],
)
def test_items_never_reported_whatever_the_band(items):
    assert detect(claim("x"), E1, items, lower=-10.0, upper=10.0) == []


def test_new_claim_without_entities_reports_nothing():
    assert detect(claim(), E1, [item("f", E1, "x"), item("g", E_MID, "x")], lower=-1.0, upper=2.0) == []


def test_first_shared_entity_in_the_new_claims_order():
    got = detect(claim("Alice", "Bob", "Alice"), E1, [item("f", E_MID, "Bob", "Alice")])
    assert [c["entity_id"] for c in got] == [eid("Alice")]
    got = detect(claim("Carol", "Bob"), E1, [item("f", E_MID, "Alice", "Bob", "Carol")])
    assert [c["entity_id"] for c in got] == [eid("Carol")]


@pytest.mark.parametrize("variant", ["ALICE smith", "  alice\t\n smith ", "Alice\u00a0Smith", "alice\u2003smith"])
def test_names_match_by_normal_form(variant):
    got = detect(claim("Alice Smith"), E1, [item("f", E_MID, variant)])
    assert [c["entity_id"] for c in got] == [qc.deterministic_entity_id("alice smith")]


@pytest.mark.parametrize("lower, upper", [(0.5, 0.5), (0.9, 0.1), (0.6, 0.6)])
def test_empty_band(lower, upper):
    assert detect(claim("x"), E1, [item("f", E_MID, "x")], lower=lower, upper=upper) == []


def test_items_keep_order_and_are_not_deduplicated():
    items = [item("b", E_MID, "x"), item("a", E_MID, "x"), item("b", E_MID, "x"), item("c", E1, "x")]
    assert [c["claim_b_id"] for c in detect(claim("x"), E1, items)] == ["b", "a", "b"]
    assert detect(claim("x"), E1, []) == []


def test_random_items_match_reference():
    rng = random.Random(3)
    names = ["Ann", "Bo", "Cy", "Dee", "Eve"]
    dim = 24
    new_emb = [rng.gauss(0, 1) for _ in range(dim)]
    new_names = rng.sample(names, 2)
    items = []
    for k in range(200):
        emb = [x + rng.gauss(0, rng.choice([0.3, 1.0, 3.0])) for x in new_emb]
        if rng.random() < 0.1:
            emb = emb[:-1]
        items.append(item(f"f{k}", emb, *rng.sample(names, rng.randrange(0, 3))))
    expected = []
    for it in items:
        item_ids = [eid(e["n"]) for e in it["claim"].get("e", [])]
        shared = next((eid(n) for n in new_names if eid(n) in item_ids), None)
        s = ref_cosine(new_emb, it["embedding"])
        if shared and 0.3 <= s < 0.85:
            expected.append({"claim_a_id": "new", "claim_b_id": it["id"], "entity_id": shared, "similarity": s})
    assert 10 < len(expected) < 150
    assert detect(claim(*new_names), new_emb, items) == expected


def test_embeddings_are_narrowed_to_f32():
    a, b = [0.1, 0.2, 0.3], [0.3, 0.2, 0.10000001]
    got = detect(claim("x"), a, [item("f", b, "x")], lower=0.0, upper=1.5)
    assert got[0]["similarity"] == ref_cosine(a, b)
    # beyond the f32 range: infinity, so the norm is infinite and the similarity NaN, which no band holds
    assert detect(claim("x"), [1e39, 1.0], [item("f", [1.0, 1.0], "x")], lower=-1e300, upper=1e300) == []


def test_item_array_form_and_unknown_keys():
    as_array = [[claim("x"), "f", E_MID]]
    with_extra = [{**item("f", E_MID, "x"), "score": 3}]
    expected = detect(claim("x"), E1, [item("f", E_MID, "x")])
    assert detect(claim("x"), E1, as_array) == expected == detect(claim("x"), E1, with_extra)


# ---- errors ----

GOOD_CLAIM = dumps(claim("x"))
ITEMS = dumps([item("f", E_MID, "x")])
EXISTING_PREFIX = "invalid existing JSON (expected array of {claim, id, embedding}): "


@pytest.mark.parametrize(
    "args, prefix, named",
    [
        (('{"t":"x"}', "[1]", "[]"), "invalid new_claim JSON: ", "missing field"),
        (("[]", "[", "["), "invalid new_claim JSON: ", ""),
        ((GOOD_CLAIM, '["a"]', "["), "invalid new_embedding JSON: ", "invalid type: string"),
        ((GOOD_CLAIM, "{}", ITEMS), "invalid new_embedding JSON: ", "expected a sequence"),
        ((GOOD_CLAIM, "[1,2]", "{}"), EXISTING_PREFIX, ""),
        ((GOOD_CLAIM, "[1,2]", '[{"claim":' + GOOD_CLAIM + ',"id":"f"}]'), EXISTING_PREFIX, "`embedding`"),
        ((GOOD_CLAIM, "[1,2]", '[{"claim":{},"id":"f","embedding":[]}]'), EXISTING_PREFIX, "`t`"),
        ((GOOD_CLAIM, "[1,2]", '[{"claim":' + GOOD_CLAIM + ',"id":"f","id":"g","embedding":[]}]'),
         EXISTING_PREFIX, "duplicate field `id`"),
        # all three texts are read even when the new claim names no entity
        ((dumps(claim()), "[1,2]", "[{}]"), EXISTING_PREFIX, "missing field"),
        ((dumps(claim()), "[null]", "[]"), "invalid new_embedding JSON: ", "null"),
    ],
)
def test_error_messages_in_reading_order(args, prefix, named):
    new, emb, existing = args
    with pytest.raises(ValueError) as e:
        qc.detect_contradictions(new, "n", emb, existing, 0.3, 0.85)
    msg = str(e.value)
    assert msg.startswith(prefix) and named in msg and " at line " in msg


def test_signature_and_arguments():
    assert str(inspect.signature(qc.detect_contradictions)) == (
        "(new_claim_json, new_claim_id, new_embedding_json, existing_json, lower_threshold, upper_threshold)")
    by_keyword = qc.detect_contradictions(upper_threshold=1, lower_threshold=0, existing_json=ITEMS,
                                          new_embedding_json=dumps(E1), new_claim_id="n", new_claim_json=GOOD_CLAIM)
    assert json.loads(by_keyword)[0]["similarity"] == pytest.approx(0.6)
    with pytest.raises(TypeError, match="lower_threshold"):
        qc.detect_contradictions(GOOD_CLAIM, "n", "[]", "[]", "0.3", 0.85)
    with pytest.raises(TypeError, match="new_claim_id"):
        qc.detect_contradictions(GOOD_CLAIM, None, "[]", "[]", 0.3, 0.85)
