"""The weights file and learning resolution weights from user corrections."""
import inspect
import json
import random

import pytest

import quillmarrow_core as qc

DEFAULT_COMPACT = (
    '{"version":1,"updated_at":0,"weights":{"confidence":0.25,"corroboration":0.15,"recency":0.4,'
    '"validation":0.2},"threshold_lower":0.3,"threshold_upper":0.85,"feedback_count":0,"last_tuning_ts":0}'
)
DEFAULT_PRETTY = """{
  "version": 1,
  "updated_at": 0,
  "weights": {
    "confidence": 0.25,
    "corroboration": 0.15,
    "recency": 0.4,
    "validation": 0.2
  },
  "threshold_lower": 0.3,
  "threshold_upper": 0.85,
  "feedback_count": 0,
  "last_tuning_ts": 0
}"""


def file_obj(**changes):
    obj = json.loads(DEFAULT_COMPACT)
    obj.update(changes)
    return obj


# ---- weights file ----


def test_default_file_and_its_pretty_form():
    assert qc.default_weights_file(0) == DEFAULT_COMPACT
    pretty = qc.serialize_weights_file(DEFAULT_COMPACT)
    assert pretty == DEFAULT_PRETTY
    assert len(pretty.split("\n")) == 14 and not pretty.endswith("\n")
    # Python's own two-space pretty printer writes the same layout
    assert pretty == json.dumps(json.loads(DEFAULT_COMPACT), indent=2)


@pytest.mark.parametrize("t", [0, 1, -1, 1_700_000_000, 2**63 - 1, -(2**63)])
def test_parse_round_trips_default(t):
    compact = qc.default_weights_file(t)
    assert json.loads(compact) == file_obj(updated_at=t)
    assert qc.parse_weights_file(compact) == compact
    assert qc.parse_weights_file(qc.serialize_weights_file(compact)) == compact


def test_pretty_form_matches_python_indent_for_other_values():
    obj = file_obj(
        updated_at=42,
        weights={"confidence": 0.1 + 0.2, "corroboration": -0.5, "recency": 1.0, "validation": 0.123456789},
        threshold_lower=0.25,
        threshold_upper=1.5,
        feedback_count=4294967295,
        last_tuning_ts=-7,
    )
    text = json.dumps(obj)
    assert qc.serialize_weights_file(text) == json.dumps(obj, indent=2)
    assert qc.parse_weights_file(text) == json.dumps(obj, separators=(",", ":"))


def test_normalisation_on_parse():
    obj = file_obj(extra=[1, 2], weights={"validation": 0.2, "extra": None, "recency": 0.4, "confidence": 0.25,
                                          "corroboration": 0.15})
    del obj["last_tuning_ts"]
    assert qc.parse_weights_file("  \n" + json.dumps(obj) + "\t\n") == DEFAULT_COMPACT
    # array form: six values with last_tuning_ts defaulting to 0, or all seven
    six = [1, 0, [0.25, 0.15, 0.4, 0.2], 0.3, 0.85, 0]
    assert qc.parse_weights_file(json.dumps(six)) == DEFAULT_COMPACT
    assert qc.parse_weights_file(json.dumps(six + [9])) == DEFAULT_COMPACT.replace('"last_tuning_ts":0', '"last_tuning_ts":9')


@pytest.mark.parametrize(
    "text, phrase",
    [
        ("", "EOF while parsing"),
        (json.dumps({k: v for k, v in file_obj().items() if k != "feedback_count"}), "missing field `feedback_count`"),
        (json.dumps(file_obj(version=-1)), "invalid value"),
        (json.dumps(file_obj(version=4294967296)), "invalid value"),
        (json.dumps(file_obj(version=1.0)), "invalid type"),
        (json.dumps(file_obj(feedback_count=-1)), "invalid value"),
        (json.dumps(file_obj(updated_at=1.5)), "invalid type"),
        (json.dumps(file_obj(last_tuning_ts=None)), "invalid type"),
        (json.dumps(file_obj(threshold_lower=None)), "invalid type"),
        (json.dumps(file_obj(threshold_lower="0.3")), "invalid type"),
        (json.dumps(file_obj(weights={"confidence": 0.25, "corroboration": 0.15, "validation": 0.2})),
         "missing field `recency`"),
        ('{"version":1,"version":1}', "duplicate field `version`"),
        (json.dumps([1, 0, [0.25, 0.15, 0.4, 0.2], 0.3, 0.85]), "invalid length 5"),
        (DEFAULT_COMPACT + " x", "trailing characters"),
    ],
)
def test_parse_errors(text, phrase):
    with pytest.raises(ValueError) as e:
        qc.parse_weights_file(text)
    msg = str(e.value)
    assert msg.startswith("failed to parse weights file: ") and phrase in msg and " at line " in msg
    with pytest.raises(ValueError, match=r"^invalid weights file JSON: "):
        qc.serialize_weights_file(text)


@pytest.mark.parametrize("version", [0, 2, 4294967295])
def test_unsupported_version_still_pretty_prints(version):
    text = json.dumps(file_obj(version=version))
    with pytest.raises(ValueError) as e:
        qc.parse_weights_file(text)
    assert str(e.value) == f"unsupported weights file version: {version} (expected 1)"
    assert qc.serialize_weights_file(text) == DEFAULT_PRETTY.replace('"version": 1', f'"version": {version}')


def test_malformed_member_reported_before_version():
    with pytest.raises(ValueError, match="^failed to parse weights file: missing field `threshold_upper`"):
        qc.parse_weights_file(json.dumps({k: v for k, v in file_obj(version=2).items() if k != "threshold_upper"}))


def test_weights_file_argument_checks():
    with pytest.raises(OverflowError):
        qc.default_weights_file(2**63)
    with pytest.raises(TypeError):
        qc.default_weights_file("0")
    with pytest.raises(TypeError):
        qc.parse_weights_file(b"{}")
    assert qc.default_weights_file(now_unix_seconds=5) == qc.default_weights_file(5)


# ---- weight learning ----

DEFAULT_WEIGHTS = {"confidence": 0.25, "corroboration": 0.15, "recency": 0.4, "validation": 0.2}
KEYS = ("confidence", "corroboration", "recency", "validation")


def comps(c=0.5, co=1.0, r=0.5, v=0.7, t=0.0):
    return {"confidence": c, "corroboration": co, "recency": r, "validation": v, "weighted_total": t}


def ref_apply(w, winner, loser, pinned):
    """Independent reference of the update rule (Python floats are IEEE doubles)."""
    if pinned == "both":
        return dict(w)
    out = {}
    for k in KEYS:
        d = min(max(loser[k] - winner[k], -1.0), 1.0)
        out[k] = min(max(w[k] + 0.02 * d, 0.05), 0.6)
    s = ((out["confidence"] + out["corroboration"]) + out["recency"]) + out["validation"]
    if s < 0.9 or s > 1.1:
        r = 1.0 / s
        out = {k: min(max(v * r, 0.05), 0.6) for k, v in out.items()}
    return out


def apply(w, winner, loser, pinned="loser"):
    ce = {"formula_winner": winner, "formula_loser": loser, "user_pinned": pinned}
    return json.loads(qc.apply_feedback(json.dumps(w), json.dumps(ce)))


@pytest.mark.parametrize(
    "weights, winner, loser, expected",
    [
        (DEFAULT_WEIGHTS, comps(r=0.5), comps(r=1.0), {**DEFAULT_WEIGHTS, "recency": 0.41000000000000003}),
        (DEFAULT_WEIGHTS, comps(co=1.0), comps(co=3.0), {**DEFAULT_WEIGHTS, "corroboration": 0.16999999999999998}),
        (dict.fromkeys(KEYS, 0.6), comps(), comps(), dict.fromkeys(KEYS, 0.25)),
        ({"confidence": 0.6, "corroboration": 0.05, "recency": 0.05, "validation": 0.05}, comps(), comps(),
         {"confidence": 0.6, "corroboration": 0.06666666666666665, "recency": 0.06666666666666665,
          "validation": 0.06666666666666665}),
        ({"confidence": 0.59, "corroboration": 0.06, "recency": 0.2, "validation": 0.15},
         comps(c=0.0, co=2.0), comps(c=1.0, co=1.0),
         {"confidence": 0.6, "corroboration": 0.05, "recency": 0.2, "validation": 0.15}),
    ],
)
def test_apply_feedback_examples(weights, winner, loser, expected):
    assert apply(weights, winner, loser) == expected


def test_apply_feedback_matches_reference():
    rng = random.Random(11)
    for _ in range(300):
        w = {k: rng.choice([rng.uniform(-0.2, 0.8), 0.05, 0.6, 0.25]) for k in KEYS}
        winner = comps(*(rng.uniform(-2, 4) for _ in range(5)))
        loser = comps(*(rng.uniform(-2, 4) for _ in range(5)))
        pinned = rng.choice(["loser", "loser", "both"])
        assert apply(w, winner, loser, pinned) == ref_apply(w, winner, loser, pinned)


def test_apply_feedback_both_returns_input_in_fixed_order():
    w = '{"validation":0.3,"recency":-1,"corroboration":7,"confidence":0.1,"x":1}'
    ce = json.dumps({"formula_winner": comps(), "formula_loser": comps(r=9.0), "user_pinned": "both"})
    assert qc.apply_feedback(w, ce) == '{"confidence":0.1,"corroboration":7.0,"recency":-1.0,"validation":0.3}'
    ce_array = json.dumps([list(comps().values()), list(comps(r=9.0).values()), "both"])
    assert qc.apply_feedback(w, ce_array) == '{"confidence":0.1,"corroboration":7.0,"recency":-1.0,"validation":0.3}'


@pytest.mark.parametrize(
    "weights, counterexample, prefix, phrase",
    [
        ('{"confidence":1}', "nope", "invalid weights JSON: ", "missing field `corroboration`"),
        (json.dumps(DEFAULT_WEIGHTS),
         json.dumps({"formula_winner": comps(), "formula_loser": comps(), "user_pinned": "Loser"}),
         "invalid counterexample JSON: ", "unknown variant `Loser`, expected `loser` or `both`"),
        (json.dumps(DEFAULT_WEIGHTS), json.dumps({"formula_winner": comps(), "user_pinned": "loser"}),
         "invalid counterexample JSON: ", "missing field `formula_loser`"),
        (json.dumps(DEFAULT_WEIGHTS),
         json.dumps({"formula_winner": comps(), "formula_loser": {"confidence": 1}, "user_pinned": "loser"}),
         "invalid counterexample JSON: ", "missing field `corroboration`"),
        (json.dumps(DEFAULT_WEIGHTS),
         '{"formula_winner":[1,2,3,4,5,6],"formula_loser":[1,2,3,4,5],"user_pinned":"loser"}',
         "invalid counterexample JSON: ", "invalid length 6, expected 5 elements in sequence at line 1 column 31"),
        (json.dumps(DEFAULT_WEIGHTS),
         '{"formula_winner":[1,2,3,4,5],"formula_loser":[1,2,3,4],"user_pinned":"loser"}',
         "invalid counterexample JSON: ", "invalid length 4, expected struct ScoreComponents with 5 elements"),
    ],
)
def test_apply_feedback_errors(weights, counterexample, prefix, phrase):
    with pytest.raises(ValueError) as e:
        qc.apply_feedback(weights, counterexample)
    assert str(e.value).startswith(prefix) and phrase in str(e.value)


def entry(winner="b", decision="pin_a", **extra):
    e = {"ts": 5, "claim_a_id": "A", "claim_b_id": "B", "formula_winner": winner, "user_decision": decision,
         "winner_components": comps(c=0.9, t=0.8), "loser_components": comps(c=0.1, t=0.2)}
    e.update(extra)
    return e


@pytest.mark.parametrize(
    "winner, decision, pinned",
    [("a", "pin_b", "loser"), ("b", "pin_a", "loser"), ("a", "pin_both", "both"), ("b", "pin_both", "both"),
     ("a", "pin_a", None), ("b", "pin_b", None), ("a", "unpin", None), ("b", "unpin", None)],
)
def test_feedback_to_counterexample(winner, decision, pinned):
    out = qc.feedback_to_counterexample(json.dumps(entry(winner, decision)))
    if pinned is None:
        assert out == "null"
    else:
        e = entry()
        assert out == json.dumps(
            {"formula_winner": e["winner_components"], "formula_loser": e["loser_components"], "user_pinned": pinned},
            separators=(",", ":"),
        )


@pytest.mark.parametrize(
    "text, phrase",
    [
        (json.dumps(entry(decision="PIN_A")), "unknown variant `PIN_A`"),
        (json.dumps(entry(winner="c")), "unknown variant `c`"),
        (json.dumps({k: v for k, v in entry().items() if k != "loser_components"}), "missing field `loser_components`"),
        (json.dumps(entry()) + "]", "trailing characters"),
    ],
)
def test_feedback_to_counterexample_errors(text, phrase):
    with pytest.raises(ValueError) as e:
        qc.feedback_to_counterexample(text)
    assert str(e.value).startswith("invalid feedback entry JSON: ") and phrase in str(e.value)


def test_signatures():
    expected = {
        qc.apply_feedback: "(weights_json, counterexample_json)",
        qc.feedback_to_counterexample: "(entry_json)",
        qc.default_weights_file: "(now_unix_seconds)",
        qc.serialize_weights_file: "(file_json)",
        qc.parse_weights_file: "(content)",
    }
    for fn, sig in expected.items():
        assert str(inspect.signature(fn)) == sig
