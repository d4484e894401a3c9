"""Resolution of a new claim against its candidates, shadow-mode filtering and the pipeline constants.

Scores and similarities are cross-checked against resolve_pair and detect_contradictions, whose own tests compare
them with plain-Python references.
"""
import inspect
import json
import math

import pytest

import quillmarrow_core as qc

NOW = 1_700_000_000
W = qc.default_resolution_weights()
E1 = [1.0, 0.0, 0.0]
E_MID = [0.6, 0.8, 0.0]


def dumps(obj):
    return json.dumps(obj, separators=(",", ":"))


def claim(cf=0.5, *entities, **extra):
    c = {"t": "fact", "c": "fact", "cf": cf, "i": 5, "sa": "x", "e": [{"n": n, "tp": "tool"} for n in entities or ["x"]]}
    c.update(extra)
    return c


STRONG = claim(1.0, cc=9, sa="quillmarrow_remember")
WEAK = claim(0.1)


def cand(id_, c, emb=E_MID):
    return {"claim": c, "id": id_, "embedding": emb}


def resolve(new, cands, tol=0.01, emb=E1, lower=0.3, upper=0.85, weights=W, new_id="N"):
    text = qc.resolve_with_candidates(dumps(new), new_id, dumps(emb), dumps(cands), weights, lower, upper, NOW, tol)
    return text, json.loads(text)


def pair(a, a_id, b, b_id):
    return json.loads(qc.resolve_pair(dumps(a), a_id, dumps(b), b_id, NOW, W))


def contradiction(new, c, emb=E1):
    return json.loads(qc.detect_contradictions(dumps(new), "N", dumps(emb), dumps([c]), 0.3, 0.85))[0]


# ---- the four decisions ----


def test_new_claim_supersedes_exact_text():
    old = cand("old", WEAK)
    text, _ = resolve(STRONG, [old])
    o, k = pair(STRONG, "N", WEAK, "old"), contradiction(STRONG, old)
    assert o["winner_id"] == "N" and o["score_delta"] >= 0.01
    assert text == dumps([{
        "type": "supersede_existing", "existing_id": "old", "new_id": "N", "similarity": k["similarity"],
        "score_gap": o["score_delta"], "entity_id": k["entity_id"], "winner_score": o["winner_score"],
        "loser_score": o["loser_score"], "winner_components": o["winner_components"],
        "loser_components": o["loser_components"]}])


def test_stored_claim_wins_exact_text():
    old = cand("old", STRONG)
    text, _ = resolve(WEAK, [old])
    o, k = pair(WEAK, "N", STRONG, "old"), contradiction(WEAK, old)
    assert o["winner_id"] == "old" and o["winner_score"] > o["loser_score"]
    # winner = the stored claim; no score_gap in this type
    assert text == dumps([{
        "type": "skip_new", "reason": "existing_wins", "existing_id": "old", "new_id": "N",
        "entity_id": k["entity_id"], "similarity": k["similarity"], "winner_score": o["winner_score"],
        "loser_score": o["loser_score"], "winner_components": o["winner_components"],
        "loser_components": o["loser_components"]}])


def test_pinned_candidate_stays_unscored_even_when_outscored():
    old = cand("old", {**WEAK, "st": "p"})
    text, _ = resolve(STRONG, [old])
    k = contradiction(STRONG, old)
    assert text == dumps([{"type": "skip_new", "reason": "existing_pinned", "existing_id": "old", "new_id": "N",
                           "entity_id": k["entity_id"], "similarity": k["similarity"]}])


@pytest.mark.parametrize("tol, expected", [(0.01, "tie_leave_both"), (0.0, "supersede_existing"),
                                           (-1.0, "supersede_existing")])
def test_equal_totals(tol, expected):
    _, got = resolve(WEAK, [cand("old", dict(WEAK, t="other words"))], tol=tol)
    assert [(a["type"], a["score_gap"], a["winner_score"] == a["loser_score"]) for a in got] == [(expected, 0.0, True)]


def test_tie_zone_is_strict():
    new, old = claim(0.52), claim(0.5)
    gap = pair(new, "N", old, "old")["score_delta"]
    assert 0.0 < gap < 0.01
    assert resolve(new, [cand("old", old)], tol=gap)[1][0]["type"] == "supersede_existing"
    tie = resolve(new, [cand("old", old)], tol=math.nextafter(gap, 1.0))[1][0]
    assert tie["type"] == "tie_leave_both" and tie["score_gap"] == gap
    # the same rule as the single-outcome pin check
    for tol in (gap, math.nextafter(gap, 1.0)):
        single = json.loads(qc.respect_pin_in_resolution(dumps(old), "N", "old", "N", gap, 0.6, tol))
        assert single["type"] == resolve(new, [cand("old", old)], tol=tol)[1][0]["type"]


# ---- candidates ----


def test_nothing_to_resolve_gives_empty_list():
    assert resolve(STRONG, [])[0] == "[]"
    assert resolve(STRONG, [cand("old", WEAK)], emb=[])[0] == "[]"
    # an empty embedding short-cuts even a band that would hold its similarity of 0
    assert resolve(STRONG, [cand("old", WEAK)], emb=[], lower=-1.0)[0] == "[]"
    assert resolve(STRONG, [cand("old", WEAK, emb=E1)])[0] == "[]"  # outside the band
    assert resolve(STRONG, [cand("old", claim(0.1, "other"))])[0] == "[]"  # no shared entity


def test_actions_follow_candidate_order():
    cands = [cand("c", WEAK), cand("p", {**STRONG, "st": "p"}), cand("far", WEAK, emb=E1), cand("s", STRONG)]
    _, got = resolve(claim(0.6), cands)
    assert [(a["existing_id"], a["type"], a.get("reason")) for a in got] == [
        ("c", "supersede_existing", None), ("p", "skip_new", "existing_pinned"), ("s", "skip_new", "existing_wins")]


def test_all_candidates_are_considered_beyond_the_cap():
    assert qc.contradiction_candidate_cap() == 20
    cands = [cand(f"f{i}", WEAK) for i in range(30)]
    _, got = resolve(STRONG, cands)
    assert [a["existing_id"] for a in got] == [f"f{i}" for i in range(30)]


def test_duplicate_ids_are_decided_against_the_last_candidate():
    first = cand("dup", {**STRONG, "st": "p"}, emb=[0.6, 0.8, 0.0])
    second = cand("dup", claim(0.1, "y", "x"), emb=[0.5, 0.5, 0.5])
    _, got = resolve(claim(0.5, "x", "y"), [first, second])
    o = pair(claim(0.5, "x", "y"), "N", second["claim"], "dup")
    # two actions with that id; neither is existing_pinned: only the first was pinned
    assert [a["type"] for a in got] == ["supersede_existing", "supersede_existing"]
    assert all(a["loser_components"] == o["loser_components"] for a in got)
    # each keeps the entity and similarity of its own occurrence
    assert [a["similarity"] for a in got] == [
        contradiction(claim(0.5, "x", "y"), c)["similarity"] for c in (first, second)]
    assert [a["entity_id"] for a in got] == [qc.deterministic_entity_id("x")] * 2

    _, got = resolve(claim(0.5), [cand("dup", WEAK), cand("dup", {**WEAK, "st": "p"})])
    assert [a["reason"] for a in got] == ["existing_pinned", "existing_pinned"]


def test_duplicate_whose_last_occurrence_is_out_of_band_still_decides():
    # Detection reports only the first occurrence, but the decision uses the last one's claim.
    _, got = resolve(WEAK, [cand("dup", claim(0.0)), cand("dup", STRONG, emb=E1)])
    assert [(a["type"], a.get("reason")) for a in got] == [("skip_new", "existing_wins")]


def test_candidate_with_the_new_claims_id_is_ignored():
    assert resolve(STRONG, [cand("N", WEAK)])[0] == "[]"


# ---- errors ----

GOOD = dumps(STRONG)
CANDS = dumps([cand("old", WEAK)])


@pytest.mark.parametrize(
    "args, prefix",
    [
        (("{", "[", "[", "["), "invalid new_claim JSON: "),
        ((GOOD, "[true]", "[", "["), "invalid new_embedding JSON: "),
        ((GOOD, "[1]", "[{}]", "["), "invalid candidates JSON: "),
        ((GOOD, "[1]", '{"claim":1}', W), "invalid candidates JSON: "),
        ((GOOD, "[1]", CANDS, '{"confidence":1}'), "invalid weights JSON: "),
        # read before the early returns
        ((GOOD, "[]", "[]", "{}"), "invalid weights JSON: "),
        ((GOOD, "[]", "[1]", W), "invalid candidates JSON: "),
    ],
)
def test_error_messages_in_reading_order(args, prefix):
    new, emb, cands, weights = args
    with pytest.raises(ValueError) as e:
        qc.resolve_with_candidates(new, "N", emb, cands, weights, 0.3, 0.85, NOW, 0.01)
    assert str(e.value).startswith(prefix) and " at line " in str(e.value)


def test_signature_and_arguments():
    assert str(inspect.signature(qc.resolve_with_candidates)) == (
        "(new_claim_json, new_claim_id, new_embedding_json, candidates_json, weights_json, threshold_lower, "
        "threshold_upper, now_unix, tie_tolerance)")
    kw = qc.resolve_with_candidates(tie_tolerance=0, now_unix=NOW, threshold_upper=1, threshold_lower=0,
                                    weights_json=W, candidates_json=CANDS, new_embedding_json="[1,0,0]",
                                    new_claim_id="N", new_claim_json=GOOD)
    assert kw == qc.resolve_with_candidates(GOOD, "N", "[1,0,0]", CANDS, W, 0.0, 1.0, NOW, 0.0)
    with pytest.raises(OverflowError):
        qc.resolve_with_candidates(GOOD, "N", "[1]", CANDS, W, 0.3, 0.85, -(2**63) - 1, 0.01)
    with pytest.raises(TypeError, match="tie_tolerance"):
        qc.resolve_with_candidates(GOOD, "N", "[1]", CANDS, W, 0.3, 0.85, NOW, None)


# ---- shadow mode ----

SUPERSEDE = {"type": "supersede_existing", "existing_id": "a", "new_id": "N", "similarity": 0.5, "score_gap": 0.2}
TIE = {"type": "tie_leave_both", "existing_id": "b", "new_id": "N", "similarity": 0.5, "score_gap": 0.001}
SKIP = {"type": "skip_new", "reason": "existing_pinned", "existing_id": "c", "new_id": "N"}
NONE = {"type": "no_contradiction"}
ALL = [SUPERSEDE, TIE, SKIP, NONE, TIE]


@pytest.mark.parametrize(
    "mode, expected",
    [("active", [SUPERSEDE, SKIP, NONE]), ("shadow", []), ("off", []), ("Active", []), ("active ", []), ("", [])],
)
def test_filter_shadow_mode(mode, expected):
    assert qc.filter_shadow_mode(dumps(ALL), mode) == dumps(expected)


def test_filter_writes_the_canonical_form():
    messy = ('[ {"new_id":"N","score_gap":0.2,"similarity":5e-1,"existing_id":"a","type":"supersede_existing",'
             '"entity_id":null,"extra":1}, ["skip_new","existing_pinned","c","N"] ]')
    assert qc.filter_shadow_mode(messy, "active") == dumps([SUPERSEDE, SKIP])
    _, actions = resolve(claim(0.6), [cand("c", WEAK), cand("s", STRONG)])
    assert qc.filter_shadow_mode(dumps(actions), "active") == dumps(actions)


@pytest.mark.parametrize("mode", ["active", "off"])
@pytest.mark.parametrize("bad", ["", "{}", '[{"type":"merge"}]', '[{"type":"tie_leave_both","existing_id":"a"}]'])
def test_filter_reads_actions_whatever_the_mode(bad, mode):
    with pytest.raises(ValueError, match="^invalid actions JSON: "):
        qc.filter_shadow_mode(bad, mode)


def test_constants_and_signatures():
    assert qc.tie_zone_score_tolerance() == 0.01 and type(qc.tie_zone_score_tolerance()) is float
    assert qc.contradiction_candidate_cap() == 20 and type(qc.contradiction_candidate_cap()) is int
    assert str(inspect.signature(qc.filter_shadow_mode)) == "(actions_json, mode)"
    assert str(inspect.signature(qc.tie_zone_score_tolerance)) == "()"
    assert str(inspect.signature(qc.contradiction_candidate_cap)) == "()"
