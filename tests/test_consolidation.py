"""Near-duplicate consolidation: clustering, the representative rule, the near-duplicate searches."""
import inspect
import json
import math
import random
import struct

import pytest

import quillmarrow_core as qc

NAN = float("nan")


def f32(x):
    """The value a JSON number or Python float becomes once narrowed to binary32."""
    try:
        return struct.unpack("<f", struct.pack("<f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def ref_similarity(a, b):
    """Independent reference: cosine with binary32 inputs, summed left to right in doubles."""
    a = [f32(x) for x in a]
    b = [f32(x) for x in b]
    if not a or len(a) != len(b):
        return 0.0
    dot = sa = sb = 0.0
    for x, y in zip(a, b):
        dot += x * y
        sa += x * x
        sb += y * y
    norm = math.sqrt(sa) * math.sqrt(sb)
    return 0.0 if norm == 0.0 else dot / norm


def ref_cluster(cands, threshold):
    groups = []
    for c in cands:
        for g in groups:
            if ref_similarity(c["embedding"], g[0]["embedding"]) >= threshold:
                g.append(c)
                break
        else:
            groups.append([c])
    out = []
    for g in groups:
        best = g[0]
        for m in g[1:]:
            if m["decay_score"] > best["decay_score"] or (
                m["decay_score"] == best["decay_score"]
                and (
                    m["created_at"] > best["created_at"]
                    or (
                        m["created_at"] == best["created_at"]
                        and len(m["text"].encode()) > len(best["text"].encode())
                    )
                )
            ):
                best = m
        out.append(
            {"representative": best["id"], "duplicates": [m["id"] for m in g if m["id"] != best["id"]]}
        )
    return out


def cand(id_, emb, decay=0.5, created=0, text="t", **extra):
    c = {"id": id_, "text": text, "embedding": emb, "importance": 0.5, "decay_score": decay, "created_at": created}
    c.update(extra)
    return c


def cluster(cands, threshold):
    return json.loads(qc.cluster_facts(json.dumps(cands), threshold))


def groups_of(result):
    return [[g["representative"], *g["duplicates"]] for g in result]


# ---- cluster_facts ----


def test_empty_and_single():
    assert qc.cluster_facts("[]", 0.9) == "[]"
    assert qc.cluster_facts(json.dumps([cand("a", [1.0, 0.0])]), 0.9) == '[{"representative":"a","duplicates":[]}]'


def test_leaders_only_and_first_accepting_group():
    # B is close to A, C is close to B but not to A: C is never compared with B.
    a, b, c = [1.0, 0.0], [0.8, 0.6], [0.28, 0.96]
    assert ref_similarity(b, a) >= 0.75 > ref_similarity(c, a) and ref_similarity(c, b) >= 0.75
    assert groups_of(cluster([cand("A", a), cand("B", b), cand("C", c)], 0.75)) == [["A", "B"], ["C"]]
    # D is accepted by both leaders and closer to the second, but joins the first group.
    l1, l2, d = [1.0, 0.0], [0.0, 1.0], [0.6, 0.8]
    assert ref_similarity(d, l2) > ref_similarity(d, l1) >= 0.5
    assert groups_of(cluster([cand("L1", l1), cand("L2", l2), cand("D", d)], 0.5)) == [["L1", "D"], ["L2"]]


@pytest.mark.parametrize(
    "members, expected",
    [
        # (decay, created, text) per member
        ([(0.5, 10, "x"), (0.9, 5, "x"), (0.9, 7, "x")], "m2"),
        ([(0.5, 1, "short"), (0.5, 1, "much longer"), (0.5, 1, "mid")], "m1"),
        ([(0.5, 1, "same"), (0.5, 1, "same"), (0.5, 1, "same")], "m0"),
        # length counts UTF-8 bytes, not characters: "éé" is 4 bytes against "abc"'s 3
        ([(0.5, 1, "abc"), (0.5, 1, "éé")], "m1"),
    ],
)
def test_representative_rule(members, expected):
    cands = [cand(f"m{i}", [1.0, 1.0], d, c, t) for i, (d, c, t) in enumerate(members)]
    (group,) = cluster(cands, 0.9)
    assert group["representative"] == expected
    assert group["duplicates"] == [c["id"] for c in cands if c["id"] != expected]


def test_shared_id_not_listed_as_duplicate():
    cands = [cand("x", [1.0, 0.0], 0.9), cand("y", [1.0, 0.0], 0.1), cand("x", [1.0, 0.0], 0.2)]
    assert cluster(cands, 0.9) == [{"representative": "x", "duplicates": ["y"]}]


@pytest.mark.parametrize(
    "embeddings, threshold, n_groups",
    [
        ([[1.0, 0.0], [1.0, 0.0, 0.0]], 0.0, 1),  # length mismatch is similarity 0.0
        ([[1.0, 0.0], [1.0, 0.0, 0.0]], 1e-300, 2),
        ([[], [1.0]], 0.0, 1),
        ([[], []], 0.1, 2),
        ([[0.0, 0.0], [0.0, 0.0]], 0.0, 1),  # zero vector: 0.0 with everything
        ([[0.0, 0.0], [0.0, 0.0]], 0.5, 2),
        ([[1.0, 0.0], [1.0, 0.0]], NAN, 2),  # NaN threshold accepts nothing
        ([[1e39, 0.0], [1.0, 0.0]], -math.inf, 2),  # overflow to inf makes the similarity NaN
        ([[-1.0, 0.0], [1.0, 0.0]], -1.0, 1),  # not clamped, accepted at -1
    ],
)
def test_similarity_edges(embeddings, threshold, n_groups):
    cands = [cand(f"c{i}", e) for i, e in enumerate(embeddings)]
    assert len(cluster(cands, threshold)) == n_groups


@pytest.mark.parametrize("dim, n, centres, noise", [(8, 200, 12, 0.3), (768, 120, 20, 0.05), (3, 300, 300, 1.0)])
def test_matches_reference_on_random_batches(dim, n, centres, noise):
    # Enough candidates to open groups in the middle of a batch and join them from the same batch.
    rng = random.Random(dim * 1000 + n)
    base = [[rng.gauss(0, 1) for _ in range(dim)] for _ in range(centres)]
    cands = []
    for i in range(n):
        c = base[rng.randrange(centres)]
        emb = [f32(x + rng.gauss(0, noise)) for x in c]
        cands.append(cand(f"f{i}", emb, rng.choice([0.1, 0.5, 0.9]), rng.randrange(5), "x" * rng.randrange(3)))
    for threshold in (0.5, 0.9, 0.99):
        assert cluster(cands, threshold) == ref_cluster(cands, threshold)


def test_mixed_dimensions_match_reference():
    rng = random.Random(7)
    cands = [cand(f"f{i}", [rng.choice([1.0, -1.0, 0.5]) for _ in range(rng.choice([0, 2, 3]))]) for i in range(60)]
    for threshold in (0.0, 0.5, 1.0):
        assert cluster(cands, threshold) == ref_cluster(cands, threshold)


@pytest.mark.parametrize(
    "element",
    [
        {"id": "a", "text": "t", "embedding": [1], "importance": 1, "decay_score": 0.5, "created_at": 3},
        {"id": "a", "text": "t", "embedding": [1], "importance": 1, "decay_score": 0.5, "created_at": 3, "version": 2},
        {"id": "a", "text": "t", "embedding": [1], "importance": 1, "decay_score": 0.5, "created_at": 3, "version": None},
        {"id": "a", "text": "t", "embedding": [1], "importance": 1, "decay_score": 0.5, "created_at": 3, "extra": {}},
        ["a", "t", [1], 1, 0.5, 3, None],
        ["a", "t", [1], 1, 0.5, 3, 4],
    ],
)
def test_candidate_forms_accepted(element):
    assert qc.cluster_facts(json.dumps([element]), 0.5) == '[{"representative":"a","duplicates":[]}]'


@pytest.mark.parametrize(
    "text, phrase",
    [
        ('[{"id":"a","text":"t","embedding":[],"decay_score":0.5,"created_at":1}]', "missing field `importance`"),
        ('[{"id":"a","id":"b","text":"t","embedding":[],"importance":1,"decay_score":0.5,"created_at":1}]',
         "duplicate field `id`"),
        ('[{"id":"a","text":"t","embedding":[],"importance":1,"decay_score":0.5,"created_at":1.5}]', "invalid type"),
        ('[{"id":"a","text":"t","embedding":[],"importance":1,"decay_score":0.5,"created_at":1,"version":-1}]',
         "invalid value"),
        ('[{"id":"a","text":"t","embedding":[],"importance":1,"decay_score":0.5,"created_at":1,"version":1.5}]',
         "invalid type"),
        ('[{"id":"a","text":"t","embedding":[null],"importance":1,"decay_score":0.5,"created_at":1}]', "invalid type"),
        ('[{"id":"a","text":"t","embedding":[],"importance":null,"decay_score":0.5,"created_at":1}]', "invalid type"),
        ('[["a","t",[],1,0.5,1]]', "invalid length 6"),
        ('[] x', "trailing characters"),
        ('{}', "invalid type"),
        ("", "EOF"),
    ],
)
def test_candidates_errors(text, phrase):
    with pytest.raises(ValueError) as e:
        qc.cluster_facts(text, 0.5)
    msg = str(e.value)
    assert msg.startswith("Invalid candidates JSON: ") and phrase in msg and " at line 1 column " in msg


def test_candidate_record_named_in_type_errors():
    with pytest.raises(ValueError, match="struct ConsolidationCandidate"):
        qc.cluster_facts("[3]", 0.5)
    with pytest.raises(ValueError, match="struct ExistingFactEntry"):
        qc.find_best_near_duplicate("[1]", "[3]", 0.5)


# ---- find_near_duplicate / find_best_near_duplicate ----

ENTRIES = [{"id": "far", "embedding": [0.0, 1.0]}, {"id": "near", "embedding": [0.6, 0.8]},
           {"id": "exact", "embedding": [1.0, 0.0]}, {"id": "exact2", "embedding": [2.0, 0.0]}]


def test_find_near_duplicate_first_match():
    existing = json.dumps(ENTRIES)
    assert qc.find_near_duplicate([1.0, 0.0], existing, 0.5) == "near"  # first accepted, not the best
    assert qc.find_near_duplicate((1, 0), existing, 0.99) == "exact"
    assert qc.find_near_duplicate([1.0, 0.0], existing, 1.5) is None
    assert qc.find_near_duplicate([1.0, 0.0], "[]", -1.0) is None
    # an empty new embedding scores 0.0 against everything
    assert qc.find_near_duplicate([], existing, 0.0) == "far"
    assert qc.find_near_duplicate([], existing, 1e-9) is None
    assert qc.find_near_duplicate([1.0, 0.0], existing, NAN) is None


def test_find_best_near_duplicate():
    existing = json.dumps(ENTRIES)
    # equal best similarity (1.0 twice): the earlier entry
    assert qc.find_best_near_duplicate("[1, 0]", existing, 0.5) == '{"fact_id":"exact","similarity":1.0}'
    assert qc.find_best_near_duplicate("[1,0]", json.dumps(ENTRIES[:2]), 0.0) == (
        '{"fact_id":"near","similarity":%r}' % ref_similarity([1, 0], [0.6, 0.8])
    )
    assert qc.find_best_near_duplicate("[1,0]", existing, 1.0000001) is None
    assert qc.find_best_near_duplicate("[]", existing, 0.0) == '{"fact_id":"far","similarity":0.0}'
    assert qc.find_best_near_duplicate("[]", existing, 0.1) is None
    assert qc.find_best_near_duplicate("[1,0]", existing, NAN) is None
    assert qc.find_best_near_duplicate("[1,0]", '[["a",[1,0]]]', 0.9) == '{"fact_id":"a","similarity":1.0}'


def test_best_matches_reference_similarity():
    rng = random.Random(3)
    new = [rng.uniform(-1, 1) for _ in range(64)]
    entries = [{"id": str(i), "embedding": [rng.uniform(-1, 1) for _ in range(64)]} for i in range(50)]
    sims = [ref_similarity(new, e["embedding"]) for e in entries]
    best = max(range(50), key=lambda i: (sims[i], -i))
    got = json.loads(qc.find_best_near_duplicate(json.dumps(new), json.dumps(entries), -1.0))
    assert got == {"fact_id": str(best), "similarity": sims[best]}
    first = next(i for i in range(50) if sims[i] >= 0.1)
    assert qc.find_near_duplicate(new, json.dumps(entries), 0.1) == str(first)


# 2**63 + 2**39 + 1 lies just above a tie between two binary32 values; as a float64 it is the tie itself, which
# rounds to even. Read through float64 it is 2**63 (the reference); rounded at once it would be 2**63 + 2**40, and
# the similarity with (1, 0) would land above BETWEEN instead of below it.
WIDE = [2**63 + 2**39 + 1, 2**63]
BETWEEN = 0.7071068


def test_embedding_integers_are_read_through_float64():
    expected = ref_similarity(WIDE, [1, 0])
    assert expected < BETWEEN
    unit = '[{"id":"a","embedding":[1,0]}]'
    wide_entry = json.dumps([{"id": "a", "embedding": WIDE}])
    for new, existing in ((json.dumps(WIDE), unit), ("[1,0]", wide_entry)):
        assert json.loads(qc.find_best_near_duplicate(new, existing, -1.0))["similarity"] == expected
    # the JSON entry agrees with the same numbers passed as host values
    assert qc.find_near_duplicate([1.0, 0.0], wide_entry, BETWEEN) is None
    assert qc.find_near_duplicate(WIDE, unit, BETWEEN) is None
    assert qc.find_near_duplicate([1.0, 0.0], wide_entry, expected) == "a"
    assert groups_of(cluster([cand("w", WIDE), cand("x", [1, 0])], BETWEEN)) == [["w"], ["x"]]
    assert groups_of(cluster([cand("w", WIDE), cand("x", [1, 0])], expected)) == [["w", "x"]]


def test_search_errors_and_their_order():
    with pytest.raises(ValueError, match=r"^Invalid JSON: .* at line 1 column \d+$"):
        qc.find_near_duplicate([1.0], '[{"id":"a"}]', 0.5)
    with pytest.raises(ValueError, match=r"^Invalid existing JSON: missing field `embedding`"):
        qc.find_best_near_duplicate("[1]", '[{"id":"a"}]', 0.5)
    with pytest.raises(ValueError, match=r"^Invalid new_embedding JSON: "):
        qc.find_best_near_duplicate("[1, null]", "not json", 0.5)
    with pytest.raises(ValueError, match=r"^Invalid new_embedding JSON: "):
        qc.find_best_near_duplicate('{"a":1}', "[]", 0.5)
    # a wrong argument type wins over malformed JSON
    with pytest.raises(TypeError, match="threshold"):
        qc.find_best_near_duplicate("nope", "nope", "0.5")
    with pytest.raises(TypeError, match="new_embedding"):
        qc.find_near_duplicate("1,0", "nope", 0.5)
    with pytest.raises(TypeError):
        qc.cluster_facts(b"[]", 0.5)


# ---- should_supersede ----


@pytest.mark.parametrize(
    "new, existing, expected",
    [(0.5, 0.5, True), (0.4, 0.5, False), (0.6, 0.5, True), (1, 0, True), (NAN, 0.5, False), (0.5, NAN, False)],
)
def test_should_supersede(new, existing, expected):
    assert qc.should_supersede(new, existing) is expected
    assert qc.should_supersede(new_importance=new, existing_importance=existing) is expected


def test_signatures():
    expected = {
        qc.cluster_facts: "(candidates_json, threshold)",
        qc.should_supersede: "(new_importance, existing_importance)",
        qc.find_near_duplicate: "(new_embedding, existing_json, threshold)",
        qc.find_best_near_duplicate: "(new_embedding_json, existing_json, threshold)",
    }
    for fn, sig in expected.items():
        assert str(inspect.signature(fn)) == sig
