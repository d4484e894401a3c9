"""The decision log and the feedback log: building, appending, searching, reading and trimming JSON Lines."""
import inspect
import json

import pytest

import quillmarrow_core as qc


def dumps(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False)


def comps(c=0.5, co=1.0, r=0.5, v=0.7, t=0.6):
    return {"confidence": c, "corroboration": co, "recency": r, "validation": v, "weighted_total": t}


WIN, LOSE = comps(c=0.9, t=0.8), comps(c=0.2, t=0.4)

# ---- build_decision_log_entries ----


def supersede(existing="E1", new="N1", **extra):
    a = {"type": "supersede_existing", "existing_id": existing, "new_id": new, "similarity": 0.5, "score_gap": 0.4,
         "entity_id": "ent", "winner_score": 0.8, "loser_score": 0.4, "winner_components": WIN,
         "loser_components": LOSE}
    a.update(extra)
    return a


def build(actions, existing=None, mode="active", now=1_700_000_000, new_claim="{}"):
    text = qc.build_decision_log_entries(dumps(actions), new_claim, dumps(existing or {}), mode, now)
    return text, json.loads(text)


def test_supersede_entry_exact_line():
    text, _ = build([supersede()], {"E1": '{"t":"old fact"}', "other": "x"})
    assert text == dumps([{
        "ts": 1_700_000_000, "entity_id": "ent", "new_claim_id": "N1", "existing_claim_id": "E1", "similarity": 0.5,
        "action": "supersede_existing", "reason": "new_wins", "winner_score": 0.8, "loser_score": 0.4,
        "winner_components": WIN, "loser_components": LOSE, "loser_claim_json": '{"t":"old fact"}', "mode": "active",
    }])


@pytest.mark.parametrize(
    "action, mode, expected",
    [
        (supersede(), "shadow", {"action": "shadow", "reason": "new_wins", "loser_claim_json": "claim E1"}),
        (supersede(), "Shadow", {"action": "supersede_existing", "reason": "new_wins", "loser_claim_json": "claim E1"}),
        (supersede(), " shadow", {"action": "supersede_existing", "reason": "new_wins", "loser_claim_json": "claim E1"}),
        (supersede(existing="missing"), "active", {"action": "supersede_existing", "reason": "new_wins"}),
        ({"type": "tie_leave_both", "existing_id": "E1", "new_id": "N1", "similarity": 0.4, "score_gap": 0.001},
         "shadow", {"action": "tie_leave_both", "reason": "tie_below_tolerance", "similarity": 0.4, "entity_id": ""}),
        ({"type": "skip_new", "reason": "existing_pinned", "existing_id": "E1", "new_id": "N1"}, "active",
         {"action": "skip_new", "reason": "existing_pinned", "similarity": 0.0, "entity_id": ""}),
        ({"type": "skip_new", "reason": "existing_wins", "existing_id": "E1", "new_id": "N1", "similarity": 0.7,
          "winner_score": 0.9, "loser_components": LOSE}, "shadow",
         {"action": "shadow", "reason": "existing_wins", "similarity": 0.7, "winner_score": 0.9,
          "loser_components": LOSE}),
        ({"type": "skip_new", "reason": "below_threshold", "existing_id": "E1", "new_id": "N1", "entity_id": "e"},
         "off", {"action": "skip_new", "reason": "below_threshold", "similarity": 0.0, "entity_id": "e"}),
    ],
)
def test_entry_per_action_kind(action, mode, expected):
    _, (entry,) = build([action], {"E1": "claim E1"}, mode=mode)
    base = {"ts": 1_700_000_000, "entity_id": action.get("entity_id", ""), "new_claim_id": "N1",
            "existing_claim_id": action["existing_id"], "similarity": action.get("similarity", 0.0), "mode": mode}
    if action["type"] == "supersede_existing":
        base.update({k: action[k] for k in ("winner_score", "loser_score", "winner_components", "loser_components")})
    assert entry == {**base, **expected}


def test_no_entries_and_order():
    assert build([])[0] == "[]"
    assert build([{"type": "no_contradiction"}] * 3)[0] == "[]"
    actions = [supersede(existing="E2"), {"type": "no_contradiction"}, supersede(existing="E1", score_gap=9.0)]
    _, entries = build(actions, {"E1": "one", "E2": "two"}, new_claim="not json at all")
    assert [(e["existing_claim_id"], e["loser_claim_json"]) for e in entries] == [("E2", "two"), ("E1", "one")]
    assert all("score_gap" not in e for e in entries)
    # a key given twice in existing_claims: the later value counts
    text = qc.build_decision_log_entries(dumps([supersede()]), "", '{"E1":"first","E1":"second"}', "active", 0)
    assert json.loads(text)[0]["loser_claim_json"] == "second"


@pytest.mark.parametrize(
    "actions, existing, prefix",
    [
        ("[{\"type\":\"bogus\"}]", "{}", "invalid actions JSON: "),
        ('[{"type":"supersede_existing","existing_id":"E","new_id":"N","similarity":0.5}]', "{}",
         "invalid actions JSON: "),
        ("{}", "{}", "invalid actions JSON: "),
        ("[]", "[]", "invalid existing_claims JSON: "),
        ("[]", '{"a":1}', "invalid existing_claims JSON: "),
        ("[]", '{"a":"x"} y', "invalid existing_claims JSON: "),
        ("[", "[", "invalid actions JSON: "),
    ],
)
def test_build_errors(actions, existing, prefix):
    with pytest.raises(ValueError) as e:
        qc.build_decision_log_entries(actions, "{}", existing, "active", 0)
    assert str(e.value).startswith(prefix) and " at line " in str(e.value)


# ---- append (shared line rule) ----


@pytest.mark.parametrize(
    "existing, expected",
    [
        ("", "L\n"),
        ("a", "a\nL\n"),
        ("a\n", "a\nL\n"),
        ("a\n\n", "a\n\nL\n"),
        ("a\r\n", "a\r\nL\n"),
        ("a\r", "a\r\nL\n"),
    ],
)
def test_append_decision_entry(existing, expected):
    assert qc.append_decision_entry(existing, "L") == expected


def test_append_decision_entry_is_verbatim():
    assert qc.append_decision_entry("x\n", "") == "x\n\n"
    assert qc.append_decision_entry("", ' {"a" : 1}\nmore ') == ' {"a" : 1}\nmore \n'


# ---- searches ----


def entry_line(new="N", existing="E", action="supersede_existing", ts=1, components=True, **extra):
    e = {"ts": ts, "entity_id": "ent", "new_claim_id": new, "existing_claim_id": existing, "similarity": 0.5,
         "action": action, "reason": "new_wins"}
    if components:
        e.update(winner_components=WIN, loser_components=LOSE)
    e.update(extra)
    e["mode"] = "active"
    return dumps(e)


def test_find_decision_for_pin_basic_rules():
    log = "\n".join([entry_line("F", "G", ts=1), entry_line("F", "G", action="shadow", ts=2)]) + "\n"
    found = qc.find_decision_for_pin("F", "winner", log)
    assert json.loads(found)["ts"] == 1
    assert qc.find_decision_for_pin("F", "loser", log) is None
    assert json.loads(qc.find_decision_for_pin("G", "loser", log))["ts"] == 1
    assert qc.find_decision_for_pin("F", "Winner", log) is None
    assert qc.find_decision_for_pin("F", "", log) is None
    assert qc.find_decision_for_pin("F", "winner", "") is None
    # a newer entry lacking a component is passed over
    log2 = log + entry_line("F", "G", ts=3, components=False) + "\n"
    assert json.loads(qc.find_decision_for_pin("F", "winner", log2))["ts"] == 1


def test_find_decision_rewrites_entry():
    stored = ('  {"mode":"m","extra":[1,{"x":2}],"action":"supersede_existing","similarity":5e-1,'
              '"existing_claim_id":"E","new_claim_id":"F","entity_id":"","ts":7,"reason":null,'
              '"winner_components":' + dumps(WIN) + ',"loser_components":' + dumps(LOSE) + ',"loser_score":null}\r')
    found = qc.find_decision_for_pin("F", "winner", stored)
    assert found == ('{"ts":7,"entity_id":"","new_claim_id":"F","existing_claim_id":"E","similarity":0.5,'
                     '"action":"supersede_existing","winner_components":' + dumps(WIN) + ',"loser_components":'
                     + dumps(LOSE) + ',"mode":"m"}')
    # the array form of an entry (all 13 values) reads too
    arr = dumps([3, "", "F", "E", 0.5, "supersede_existing", None, None, None, WIN, LOSE, None, "active"])
    assert json.loads(qc.find_decision_for_pin("F", "winner", arr))["ts"] == 3


def test_search_newest_first_over_10000_lines():
    lines = []
    for i in range(10_000):
        if i == 1234:
            lines.append(entry_line("F", "G", ts=i, loser_claim_json="old"))
        elif i == 8000:
            lines.append(entry_line("F", "G", ts=i, loser_claim_json="newer"))
        elif i == 9000:
            lines.append(entry_line("F", "G", ts=i, components=False, loser_claim_json=""))
        elif i == 9999:
            lines.append(entry_line("F", "G", ts=i, action="shadow", loser_claim_json="shadowed"))
        elif i % 97 == 0:
            lines.append("not json {")
        elif i % 101 == 0:
            lines.append("")
        else:
            lines.append(entry_line(f"n{i}", f"e{i}", ts=i, loser_claim_json=f"c{i}"))
    log = "\r\n".join(lines)
    assert json.loads(qc.find_decision_for_pin("F", "winner", log))["ts"] == 8000
    assert json.loads(qc.find_decision_for_pin("G", "loser", log))["ts"] == 8000
    assert json.loads(qc.find_decision_for_pin("n5", "winner", log))["ts"] == 5
    assert qc.find_loser_claim_in_decision_log("G", log) == "newer"
    assert qc.find_loser_claim_in_decision_log("e9998", log) == "c9998"
    assert qc.find_loser_claim_in_decision_log("e97", log) is None
    assert qc.find_decision_for_pin("nobody", "winner", log) is None


def test_searches_see_escaped_text():
    # the same values written with JSON escapes must still be found
    line = ('{"ts":1,"entity_id":"","new_claim_id":"F\\"q\\u00e9","existing_claim_id":"G\\/\\n",'
            '"similarity":0.5,"action":"supersede\\u005fexisting","winner_components":' + dumps(WIN)
            + ',"loser_components":' + dumps(LOSE) + ',"loser_claim_json":"{\\"t\\":1}","mode":"active"}')
    assert json.loads(qc.find_decision_for_pin('F"qé', "winner", line))["existing_claim_id"] == "G/\n"
    assert json.loads(qc.find_decision_for_pin("G/\n", "loser", line))["new_claim_id"] == 'F"qé'
    assert qc.find_loser_claim_in_decision_log("G/\n", line) == '{"t":1}'
    # escaped keys, and the array form with escapes in it
    keyed = line.replace('"action"', '"\\u0061ction"').replace('"new_claim_id"', '"new_claim\\u005fid"')
    assert json.loads(qc.find_decision_for_pin('F"qé', "winner", keyed))["existing_claim_id"] == "G/\n"
    arr = dumps([1, "", "F", "G\n", 0.5, "supersede_existing", None, None, None, WIN, LOSE, "{\"t\":1}", "m"])
    assert json.loads(qc.find_decision_for_pin("F", "winner", arr))["mode"] == "m"
    assert qc.find_loser_claim_in_decision_log("G\n", arr) == '{"t":1}'
    # a repeated key makes the line unreadable, whichever copy would have matched
    twice = line.replace('"mode":"active"', '"mode":"active","action":"shadow"')
    assert qc.find_decision_for_pin('F"qé', "winner", twice) is None


def test_find_loser_claim_rules():
    log = "\n".join([
        entry_line("N1", "E", loser_claim_json="first"),
        entry_line("N2", "E", loser_claim_json="second", components=False),
        entry_line("N3", "E", loser_claim_json=""),
        entry_line("N4", "E", action="shadow", loser_claim_json="shadow"),
        entry_line("N5", "X"),
    ])
    assert qc.find_loser_claim_in_decision_log("E", log) == "second"  # components not required
    assert qc.find_loser_claim_in_decision_log("E", "\n".join(log.split("\n")[::2])) == "first"
    assert qc.find_loser_claim_in_decision_log("X", log) is None
    assert qc.find_loser_claim_in_decision_log("N1", log) is None


# ---- build_feedback_from_decision ----


def test_build_feedback_from_decision():
    decision = entry_line("N", "E", ts=3)
    out = qc.build_feedback_from_decision(decision, "pin_loser", 99)
    assert out == dumps({"ts": 99, "claim_a_id": "E", "claim_b_id": "N", "formula_winner": "b",
                         "user_decision": "pin_a", "winner_components": WIN, "loser_components": LOSE})
    assert json.loads(qc.build_feedback_from_decision(decision, "unpin_winner", -5))["user_decision"] == "pin_b"
    # the decision's own action is not looked at
    shadow = entry_line("N", "E", action="shadow")
    assert json.loads(qc.build_feedback_from_decision(shadow, "pin_loser", 1))["user_decision"] == "pin_a"
    # and the result feeds the feedback log and weight learning
    assert json.loads(qc.feedback_to_counterexample(out))["user_pinned"] == "loser"


@pytest.mark.parametrize(
    "decision, action",
    [
        (entry_line(), "pin_winner"),
        (entry_line(), "PIN_LOSER"),
        (entry_line(), ""),
        (entry_line(components=False), "pin_loser"),
        (entry_line(components=False, winner_components=WIN), "unpin_winner"),
        ("not json", "pin_loser"),
        (entry_line() + "x", "pin_loser"),
    ],
)
def test_build_feedback_gives_none(decision, action):
    assert qc.build_feedback_from_decision(decision, action, 0) is None


def test_decision_log_constants_and_arguments():
    assert qc.decision_log_max_lines() == 10000 and type(qc.decision_log_max_lines()) is int
    with pytest.raises(OverflowError):
        qc.build_feedback_from_decision("{}", "pin_loser", 2**63)
    with pytest.raises(TypeError):
        qc.find_decision_for_pin("F", None, "")
    with pytest.raises(TypeError):
        qc.build_decision_log_entries("[]", "{}", "{}", "active", 1.5)


# ---- feedback log ----


def fb(decision="pin_a", ts=1):
    return {"ts": ts, "claim_a_id": "A", "claim_b_id": "B", "formula_winner": "b", "user_decision": decision,
            "winner_components": WIN, "loser_components": LOSE}


def read(content):
    return json.loads(qc.read_feedback_jsonl(content))


@pytest.mark.parametrize("content", ["", "\n", "\n\n\n", "  \r\n\t\n"])
def test_read_empty(content):
    assert qc.read_feedback_jsonl(content) == '{"entries":[],"warnings":[]}'


def test_read_lines_warnings_and_normalisation():
    content = " \t" + json.dumps(fb(ts=1), indent=1).replace("\n", " ") + "\r\n\n{not json\n"
    r = read(content)
    assert r["entries"] == [fb(ts=1)]
    (w,) = r["warnings"]
    assert w.startswith("line 3: ") and w.endswith("at line 1 column 2")
    # entries are re-written in the record's own form
    text = qc.read_feedback_jsonl(dumps({**fb(), "extra": 1, "ts": 4}))
    assert text == '{"entries":[' + dumps(fb(ts=4)) + '],"warnings":[]}'


@pytest.mark.parametrize(
    "line, phrase",
    [
        (dumps(fb("PIN_A")), "unknown variant `PIN_A`, expected one of `pin_a`, `pin_b`, `pin_both`, `unpin`"),
        (dumps({k: v for k, v in fb().items() if k != "loser_components"}), "missing field `loser_components`"),
        (dumps({**fb(), "formula_winner": "A"}), "unknown variant `A`, expected `a` or `b`"),
        (dumps(fb()) + " {}", "trailing characters"),
        (dumps({**fb(), "ts": 1.5}), "invalid type"),
    ],
)
def test_read_warnings(line, phrase):
    r = read(dumps(fb()) + "\n" + line + "\n" + dumps(fb(ts=2)))
    assert [e["ts"] for e in r["entries"]] == [1, 2]
    (w,) = r["warnings"]
    assert w.startswith("line 2: ") and phrase in w


def test_append_feedback_to_jsonl():
    spaced = json.dumps({**fb(), "extra": [1, 2]}, indent=2)
    line = dumps(fb())
    assert qc.append_feedback_to_jsonl("", spaced) == line + "\n"
    assert qc.append_feedback_to_jsonl("x", spaced) == "x\n" + line + "\n"
    assert qc.append_feedback_to_jsonl("x\n", spaced) == "x\n" + line + "\n"
    array_form = dumps([1, "A", "B", "b", "pin_a", list(WIN.values()), list(LOSE.values())])
    assert qc.append_feedback_to_jsonl("", array_form) == line + "\n"
    with pytest.raises(ValueError, match=r"^invalid feedback entry JSON: unknown variant `pinned`"):
        qc.append_feedback_to_jsonl("", dumps(fb("pinned")))
    with pytest.raises(ValueError, match=r"^invalid feedback entry JSON: trailing characters at line 1 column"):
        qc.append_feedback_to_jsonl("", line + "x")


def raised_or_warned(call):
    try:
        return json.loads(call())["warnings"][0]
    except ValueError as e:
        return str(e)


# Score components given as an array with surplus values: counted in every record that carries them, as in a
# resolution action.
@pytest.mark.parametrize("components, count", [([1, 2, 3, 4, 5, 6], 6), ([1, 2, 3, 4, 5, 6, [7, 8]], 7)])
@pytest.mark.parametrize(
    "call, prefix",
    [
        (lambda c: qc.build_decision_log_entries(dumps([supersede(winner_components=c)]), "{}", "{}", "active", 0),
         "invalid actions JSON: "),
        (lambda c: qc.append_feedback_to_jsonl("", dumps({**fb(), "loser_components": c})),
         "invalid feedback entry JSON: "),
        (lambda c: qc.read_feedback_jsonl(dumps({**fb(), "winner_components": c})), "line 1: "),
        (lambda c: qc.feedback_to_counterexample(dumps({**fb(), "winner_components": c})),
         "invalid feedback entry JSON: "),
    ],
    ids=["resolution action", "append feedback", "read feedback", "feedback to counterexample"],
)
def test_surplus_score_components_are_counted(call, prefix, components, count):
    message = raised_or_warned(lambda: call(components))
    assert message.startswith(f"{prefix}invalid length {count}, expected 5 elements in sequence at line 1 column ")


THREE = "a\nb\nc\n"


@pytest.mark.parametrize(
    "content, max_lines, expected",
    [
        (THREE, 2, "b\nc\n"),
        ("a\nb\nc", 2, "b\nc\n"),
        (THREE, 3, THREE),
        ("a\nb\nc", 3, "a\nb\nc"),
        ("a\n\nb\n\n\nc\n\nd\ne", 5, "a\n\nb\n\n\nc\n\nd\ne"),
        ("a\n\nb\n\n\nc\n\nd\ne", 4, "b\nc\nd\ne\n"),
        ("a\r\nb\r\nc\r\n", 2, "b\r\nc\r\n"),
        # a line of blanks and a lone carriage return count as lines
        ("a\n \n\r\nb", 4, "a\n \n\r\nb"),
        ("a\n \n\r\nb", 3, " \n\r\nb\n"),
        (THREE, 0, ""),
        (THREE, -3, ""),
        ("", 5, ""),
        (THREE, 2**63 - 1, THREE),
    ],
)
def test_rotate_feedback_log(content, max_lines, expected):
    assert qc.rotate_feedback_log(content, max_lines) == expected


def test_rotate_argument_range():
    with pytest.raises(OverflowError):
        qc.rotate_feedback_log("", 2**63)
    with pytest.raises(TypeError):
        qc.rotate_feedback_log("", 1.0)


def test_signatures():
    expected = {
        qc.build_decision_log_entries: "(actions_json, new_claim_json, existing_claims_json, mode, now_unix)",
        qc.append_decision_entry: "(existing_content, entry_json)",
        qc.find_decision_for_pin: "(fact_id, role, log_content)",
        qc.find_loser_claim_in_decision_log: "(fact_id, log_content)",
        qc.build_feedback_from_decision: "(decision_json, action, now_unix)",
        qc.decision_log_max_lines: "()",
        qc.read_feedback_jsonl: "(content)",
        qc.append_feedback_to_jsonl: "(existing, entry_json)",
        qc.rotate_feedback_log: "(content, max_lines)",
    }
    for fn, sig in expected.items():
        assert str(inspect.signature(fn)) == sig
