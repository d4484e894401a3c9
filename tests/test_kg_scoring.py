"""Claim scoring (compute_score_components), pairwise resolution (resolve_pair) and the default weights.

The oracle is a plain-Python transcription of the formula: Python floats are IEEE doubles and Python never fuses a
multiply into an add, so every component and total must agree to the last bit. Ages come from datetime.
"""
import datetime as dt
import inspect
import json
import math
import random

import pytest

import quillmarrow_core as qc

NOW = 1_700_000_000
DEFAULTS = {"confidence": 0.25, "corroboration": 0.15, "recency": 0.4, "validation": 0.2}
I64_MIN, I64_MAX = -(2**63), 2**63 - 1


def dumps(obj):
    return json.dumps(obj, separators=(",", ":"))


def claim(cf=0.9, sa="x", **extra):
    c = {"t": "some fact", "c": "fact", "cf": cf, "i": 5, "sa": sa}
    c.update(extra)
    return c


def iso(unix, offset_hours=0):
    tz = dt.timezone(dt.timedelta(hours=offset_hours))
    return dt.datetime.fromtimestamp(unix, tz).isoformat()


# ---- the reference formula ----


def ref_age(ea, now):
    if ea is None:
        return 10000.0
    try:
        t = dt.datetime.fromisoformat(ea.replace("Z", "+00:00"))
    except ValueError:
        return 10000.0
    whole = math.floor(t.timestamp())
    diff = max(I64_MIN, min(I64_MAX, now - whole))  # the core saturates
    days = float(diff) / 86400.0
    return 0.0 if days < 0.0 else days


def ref_components(c, now, w=DEFAULTS):
    conf = c["cf"]
    conf = 0.0 if conf < 0.0 else conf
    conf = 1.0 if conf > 1.0 else conf
    corr = min(math.sqrt(max(c.get("cc", 1), 1)), 3.0)
    rec = 1.0 / (ref_age(c.get("ea"), now) / 30.0 + 1.0)
    sa = c["sa"]
    val = 1.0 if sa == "quillmarrow_remember" else 0.95 if sa.startswith("brisvane-wiki-compile") else 0.7
    total = ((conf * w["confidence"] + corr * w["corroboration"]) + rec * w["recency"]) + val * w["validation"]
    return {"confidence": float(conf), "corroboration": corr, "recency": rec, "validation": val,
            "weighted_total": total}


def score(c, now=NOW, w=DEFAULTS):
    return json.loads(qc.compute_score_components(dumps(c), now, dumps(w)))


# ---- worked examples ----


def test_worked_examples_exact():
    assert qc.compute_score_components(dumps(claim(cf=0.9, sa="q")), 123, qc.default_resolution_weights()) == (
        '{"confidence":0.9,"corroboration":1.0,"recency":0.0029910269192422734,"validation":0.7,'
        '"weighted_total":0.5161964107676968}'
    )
    fifteen_days = claim(cf=0.8, cc=4, sa="quillmarrow_remember", ea=iso(NOW - 15 * 86400))
    assert score(fifteen_days) == {"confidence": 0.8, "corroboration": 2.0, "recency": 0.6666666666666666,
                                   "validation": 1.0, "weighted_total": 0.9666666666666666}


def test_default_weights():
    text = qc.default_resolution_weights()
    assert text == '{"confidence":0.25,"corroboration":0.15,"recency":0.4,"validation":0.2}'
    assert json.loads(text) == DEFAULTS


# ---- each component ----


@pytest.mark.parametrize(
    "changes, member, expected",
    [
        ({"cf": 1.5}, "confidence", 1.0),
        ({"cf": -0.2}, "confidence", 0.0),
        ({"cf": 1}, "confidence", 1.0),
        ({"cc": 0}, "corroboration", 1.0),
        ({"cc": 1}, "corroboration", 1.0),
        ({"cc": 2}, "corroboration", math.sqrt(2)),
        ({"cc": 8}, "corroboration", math.sqrt(8)),
        ({"cc": 9}, "corroboration", 3.0),
        ({"cc": 100}, "corroboration", 3.0),
        ({"cc": 2**32 - 1}, "corroboration", 3.0),
        ({"sa": "quillmarrow_remember"}, "validation", 1.0),
        ({"sa": "quillmarrow_remember "}, "validation", 0.7),
        ({"sa": "Quillmarrow_remember"}, "validation", 0.7),
        ({"sa": "quillmarrow_remembe"}, "validation", 0.7),
        ({"sa": "brisvane-wiki-compile"}, "validation", 0.95),
        ({"sa": "brisvane-wiki-compile/v2 \u00e9"}, "validation", 0.95),
        ({"sa": "brisvane-wiki-compil"}, "validation", 0.7),
        ({"sa": " brisvane-wiki-compile"}, "validation", 0.7),
        ({"sa": ""}, "validation", 0.7),
        ({"ea": iso(NOW + 1)}, "recency", 1.0),
        ({"ea": iso(NOW)}, "recency", 1.0),
        ({"ea": "yesterday"}, "recency", 1.0 / (10000.0 / 30.0 + 1.0)),
        ({"ea": ""}, "recency", 1.0 / (10000.0 / 30.0 + 1.0)),
        ({"ea": None}, "recency", 1.0 / (10000.0 / 30.0 + 1.0)),
        ({"ea": iso(NOW - 30 * 86400)}, "recency", 0.5),
    ],
)
def test_component_rules(changes, member, expected):
    assert score(claim(**changes))[member] == expected


def test_offsets_and_fractions_name_the_same_instant():
    day = 1_699_920_000  # a UTC midnight
    utc = score(claim(ea="2023-11-14T00:00:00Z"), now=day + 86400)
    assert utc["recency"] == 1.0 / (1.0 / 30.0 + 1.0)
    assert score(claim(ea="2023-11-14T02:00:00+02:00"), now=day + 86400) == utc
    assert score(claim(ea="2023-11-13T19:00:00-05:00"), now=day + 86400) == utc
    # the fraction of a second is dropped before subtracting
    assert score(claim(ea="2023-11-14T00:00:00.999Z"), now=day + 86400) == utc


@pytest.mark.parametrize(
    "ea, whole_seconds, now",
    [
        # the difference leaves the i64 range and saturates instead of wrapping
        ("0000-01-01T00:00:00Z", -62167219200, I64_MAX),
        ("9999-12-31T23:59:59Z", 253402300799, I64_MIN),
        ("9999-12-31T23:59:59Z", 253402300799, I64_MAX),
        ("1969-12-31T23:59:59.5Z", -1, 0),  # whole seconds are the floor, also before 1970
        ("2016-12-31T23:59:60Z", 1_483_228_799, 1_483_228_800),  # a leap second reads as the :59 second
    ],
)
def test_age_at_the_ends_of_the_time_range(ea, whole_seconds, now):
    days = max(0.0, float(max(I64_MIN, min(I64_MAX, now - whole_seconds))) / 86400.0)
    got = score(claim(ea=ea), now=now)
    assert got["recency"] == 1.0 / (days / 30.0 + 1.0)
    assert 0.0 < got["recency"] <= 1.0


def test_random_claims_match_reference():
    rng = random.Random(11)
    tags = ["quillmarrow_remember", "brisvane-wiki-compile", "brisvane-wiki-compile-x", "agent", ""]
    for _ in range(300):
        c = claim(cf=rng.uniform(-0.5, 1.5), sa=rng.choice(tags))
        if rng.random() < 0.7:
            c["cc"] = rng.randrange(0, 20)
        if rng.random() < 0.8:
            c["ea"] = iso(NOW - rng.randrange(-10**6, 10**9), offset_hours=rng.randrange(-12, 13))
        w = {k: rng.uniform(-1, 1) for k in DEFAULTS}
        assert score(c, w=w) == ref_components(c, NOW, w)


def test_weights_are_used_unchanged():
    c = claim(cf=0.5, cc=4, sa="quillmarrow_remember", ea=iso(NOW - 15 * 86400))
    zero = {k: 0.0 for k in DEFAULTS}
    assert score(c, w=zero)["weighted_total"] == 0.0
    neg = {"confidence": -1.0, "corroboration": 2.0, "recency": -3.0, "validation": 10.0}
    got = score(c, w=neg)
    assert got["weighted_total"] == ((0.5 * -1.0 + 2.0 * 2.0) + (2.0 / 3.0) * -3.0) + 1.0 * 10.0
    # components are never weighted
    assert {k: v for k, v in got.items() if k != "weighted_total"} == {
        k: v for k, v in score(c).items() if k != "weighted_total"}


# ---- resolve_pair ----


def resolve(a, b, now=NOW, w=DEFAULTS, ids=("A", "B")):
    return json.loads(qc.resolve_pair(dumps(a), ids[0], dumps(b), ids[1], now, dumps(w)))


def test_resolve_pair_exact_output():
    strong = claim(cf=0.8, cc=4, sa="quillmarrow_remember", ea=iso(NOW - 15 * 86400))
    weak = claim(cf=0.9, sa="q")
    text = qc.resolve_pair(dumps(weak), "new", dumps(strong), "old", NOW, qc.default_resolution_weights())
    win = ref_components(strong, NOW)
    lose = ref_components(weak, NOW)
    assert text == dumps({
        "winner_id": "old", "loser_id": "new", "winner_score": 0.9666666666666666,
        "loser_score": 0.5161964107676968, "score_delta": 0.9666666666666666 - 0.5161964107676968,
        "winner_components": win, "loser_components": lose,
    })


@pytest.mark.parametrize("w", [DEFAULTS, {k: 0.0 for k in DEFAULTS}])
def test_equal_totals_go_to_the_first_claim(w):
    a, b = claim(cf=0.6, t="first"), claim(cf=0.6, t="second")
    out = resolve(a, b, w=w)
    assert (out["winner_id"], out["loser_id"], out["score_delta"]) == ("A", "B", 0.0)
    assert resolve(b, a, w=w, ids=("B", "A"))["winner_id"] == "B"


def test_all_zero_weights_let_the_first_claim_win_even_when_weaker():
    out = resolve(claim(cf=0.0), claim(cf=1.0, cc=9, sa="quillmarrow_remember"), w={k: 0.0 for k in DEFAULTS})
    assert out["winner_id"] == "A" and out["winner_score"] == out["loser_score"] == 0.0


def test_ids_are_copied_byte_for_byte():
    out = resolve(claim(cf=1.0), claim(cf=0.0), ids=("ä\x00 id", ""))
    assert (out["winner_id"], out["loser_id"]) == ("ä\x00 id", "")


def test_random_pairs_match_reference():
    rng = random.Random(5)
    for _ in range(200):
        a = claim(cf=round(rng.random(), 2), cc=rng.randrange(0, 6))
        b = claim(cf=round(rng.random(), 2), cc=rng.randrange(0, 6))
        ca, cb = ref_components(a, NOW), ref_components(b, NOW)
        a_wins = ca["weighted_total"] >= cb["weighted_total"]
        win, lose = (ca, cb) if a_wins else (cb, ca)
        assert resolve(a, b) == {
            "winner_id": "A" if a_wins else "B", "loser_id": "B" if a_wins else "A",
            "winner_score": win["weighted_total"], "loser_score": lose["weighted_total"],
            "score_delta": win["weighted_total"] - lose["weighted_total"],
            "winner_components": win, "loser_components": lose}


def test_overflowing_totals_are_written_as_null():
    # Both totals are +inf: the first claim wins and inf - inf is NaN, which JSON can only hold as null.
    huge = {"confidence": 0.0, "corroboration": 1e308, "recency": 0.0, "validation": 0.0}
    out = resolve(claim(cc=4), claim(cc=4), w=huge)
    assert out["winner_id"] == "A" and out["winner_score"] is None and out["score_delta"] is None


# ---- errors and signatures ----

GOOD = dumps(claim())
W = dumps(DEFAULTS)


@pytest.mark.parametrize(
    "call, prefix, named",
    [
        (lambda: qc.compute_score_components('{"t":"x"}', 0, W), "invalid claim JSON: ", "`c`"),
        (lambda: qc.compute_score_components(GOOD + " x", 0, W), "invalid claim JSON: ", "trailing characters"),
        (lambda: qc.compute_score_components(GOOD, 0, '{"confidence":1,"corroboration":1,"recency":1}'),
         "invalid weights JSON: ", "`validation`"),
        (lambda: qc.compute_score_components(GOOD, 0, '{"confidence":1,"confidence":1}'),
         "invalid weights JSON: ", "duplicate field `confidence`"),
        (lambda: qc.compute_score_components(GOOD, 0, '{"confidence":"1"}'), "invalid weights JSON: ", "f64"),
        (lambda: qc.compute_score_components("nope", 0, "nope"), "invalid claim JSON: ", "line 1"),
        (lambda: qc.resolve_pair("[", "a", "[", "b", 0, "["), "invalid claim_a JSON: ", "line 1"),
        (lambda: qc.resolve_pair(GOOD, "a", "{}", "b", 0, "["), "invalid claim_b JSON: ", "missing field `t`"),
        (lambda: qc.resolve_pair(GOOD, "a", GOOD, "b", 0, "[1,2,3]"), "invalid weights JSON: ", "invalid length 3"),
    ],
)
def test_error_messages(call, prefix, named):
    with pytest.raises(ValueError) as e:
        call()
    msg = str(e.value)
    assert msg.startswith(prefix) and named in msg and " at line " in msg


def test_weights_in_array_form_and_extra_keys():
    assert score(claim(), w=DEFAULTS) == json.loads(
        qc.compute_score_components(GOOD, NOW, "[0.25, 0.15, 0.4, 0.2]"))
    assert qc.compute_score_components(GOOD, NOW, dumps({**DEFAULTS, "bias": 3})) == qc.compute_score_components(
        GOOD, NOW, W)


def test_signatures_and_argument_conversion():
    assert str(inspect.signature(qc.compute_score_components)) == "(claim_json, now_unix_seconds, weights_json)"
    assert str(inspect.signature(qc.resolve_pair)) == (
        "(claim_a_json, claim_a_id, claim_b_json, claim_b_id, now_unix_seconds, weights_json)")
    assert str(inspect.signature(qc.default_resolution_weights)) == "()"
    assert qc.compute_score_components(weights_json=W, now_unix_seconds=NOW, claim_json=GOOD) == \
        qc.compute_score_components(GOOD, NOW, W)
    with pytest.raises(OverflowError):
        qc.compute_score_components(GOOD, 2**63, W)
    with pytest.raises(TypeError, match="now_unix_seconds"):
        qc.compute_score_components(GOOD, 1.5, W)
    with pytest.raises(TypeError, match="claim_b_json"):
        qc.resolve_pair(GOOD, "a", b"{}", "b", 0, W)
