"""Recall context (memory dates, header, item lines) and the query-expansion merge."""
import datetime
import json
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quillmarrow_core as qc

I64_MAX = 2**63 - 1
LAST_SECOND_9999 = 253402300799
JAN_15_2024 = 1705276800  # 2024-01-15T00:00:00Z

HEADER_REST = (". Each memory is tagged with the date it was recorded. When the question involves timing or duration, "
               "reason carefully about the dates and compute differences precisely.\n")


def header(date):
    return "## Relevant memories from QuillMarrow\nThe current date is " + date + HEADER_REST


def py_date(t):
    """The calendar date through Python's own calendar: an independent rendering."""
    if t <= 0 or t > LAST_SECOND_9999:
        return ""
    return (datetime.date(1970, 1, 1) + datetime.timedelta(days=t // 86400)).isoformat()


def py_context(items, now):
    lines = []
    for it in items:
        d = py_date(it.get("created_at", 0))
        cat, text = it.get("category", ""), it.get("text", "")
        lines.append(f"- [{cat}] ({d}) {text}" if d else f"- [{cat}] {text}")
    return header(py_date(now)) + "\n".join(lines)


# ---- format_memory_date ----

@pytest.mark.parametrize(
    "t, expected",
    [
        (0, ""), (-1, ""), (-(2**63), ""), (1, "1970-01-01"), (86399, "1970-01-01"), (86400, "1970-01-02"),
        (JAN_15_2024, "2024-01-15"), (JAN_15_2024 - 1, "2024-01-14"), (951782400, "2000-02-29"),
        (LAST_SECOND_9999, "9999-12-31"), (LAST_SECOND_9999 + 1, ""), (I64_MAX, ""),
    ],
)
def test_memory_date_table(t, expected):
    assert qc.format_memory_date(t) == expected
    assert qc.format_memory_date(created_at_unix=t) == expected


@settings(max_examples=300, deadline=None)
@given(st.integers(min_value=-(2**63), max_value=I64_MAX) | st.integers(min_value=-10, max_value=LAST_SECOND_9999 + 10))
def test_memory_date_matches_python_calendar(t):
    assert qc.format_memory_date(t) == py_date(t)


# ---- header ----

@pytest.mark.parametrize("now, date", [(JAN_15_2024 + 3600, "2024-01-15"), (0, ""), (-5, ""), (I64_MAX, "")])
def test_header_exact_text(now, date):
    assert qc.recall_context_header(now) == header(date)
    assert qc.recall_context_header(now).endswith("precisely.\n")


# ---- format_recall_context ----

def test_worked_example_dated_then_undated_line():
    items = [{"category": "fact", "text": "a", "created_at": JAN_15_2024 + 5}, {"text": "b"}]
    out = qc.format_recall_context(json.dumps(items), JAN_15_2024)
    assert out == header("2024-01-15") + "- [fact] (2024-01-15) a\n- [] b"


@pytest.mark.parametrize(
    "doc",
    [
        "", "null", "{}", "[]", "[] \n\t", "[ ]\r\n",
        # One bad item rejects the whole list, good items included.
        '[{"text":"ok","created_at":1},{"created_at":1705276800.0}]',
        '[{"created_at":"1705276800"}]', '[{"created_at":null}]', '[{"created_at":1e9}]', '[{"created_at":-0,"text":"t"}]',
        '[{"created_at":9223372036854775808}]', '[{"category":null}]', '[{"text":5}]',
        '[{"text":"a","text":"b"}]', '[["c","t",1,4]]', '[1]', '[null]', '["x"]', '[] x', '[{"text":"a"}]]',
        '{"items":[{"text":"a"}]}', '[{"text":"a"},]',
    ],
)
def test_unreadable_or_empty_documents_give_the_header_alone(doc):
    now = JAN_15_2024
    assert qc.format_recall_context(doc, now) == qc.recall_context_header(now)


@pytest.mark.parametrize(
    "doc, lines",
    [
        ('[["preference","likes green tea",1705276800]]', "- [preference] (2024-01-15) likes green tea"),
        ('[["c","t"]]', "- [c] t"),
        ('[["c"]]', "- [c] "),
        ('[[]]', "- [] "),
        ('[{"id":"x","text":"t","category":"c","score":0.5,"extra":{"a":[1]}}]', "- [c] t"),
        ('[{"created_at":-7,"text":"t"}]', "- [] t"),
        ('[{"created_at":253402300800,"text":"t"}]', "- [] t"),
        # Content goes in exactly as given: no trimming, escaping or truncation.
        ('[{"category":" a b ","text":"line1\\nline2 \\"q\\" ]"}]', '- [ a b ] line1\nline2 "q" ]'),
        ('[{"text":"b"},{"text":"a"},{"text":"b"}]', "- [] b\n- [] a\n- [] b"),
    ],
)
def test_item_lines(doc, lines):
    assert qc.format_recall_context(doc, 0) == header("") + lines


@settings(max_examples=150, deadline=None)
@given(
    st.lists(
        st.fixed_dictionaries(
            {},
            optional={
                "category": st.text(max_size=8),
                "text": st.text(max_size=30),
                "created_at": st.integers(min_value=-(2**63), max_value=I64_MAX)
                | st.integers(min_value=-5, max_value=LAST_SECOND_9999 + 5),
            },
        ),
        max_size=6,
    ),
    st.integers(min_value=-(2**63), max_value=I64_MAX),
)
def test_context_matches_a_python_rendering(items, now):
    assert qc.format_recall_context(json.dumps(items), now) == py_context(items, now)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: qc.format_recall_context(b"[]", "x"), TypeError, "argument 'items_json'"),
        (lambda: qc.format_recall_context("[]", "1"), TypeError, "argument 'now_unix'"),
        (lambda: qc.format_recall_context("[]", 2**63), OverflowError, None),
        (lambda: qc.recall_context_header(None), TypeError, "argument 'now_unix'"),
    ],
)
def test_argument_conversion_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    if message:
        assert str(info.value).startswith(message)


# ---- merge_expansion_results ----

FACT_KEYS = ["id", "encryptedBlob", "encryptedEmbedding", "decayScore", "timestamp", "createdAt", "isActive",
             "contentFp"]


def fact(fid, **members):
    f = dict.fromkeys(FACT_KEYS)
    f.update(id=fid, encryptedBlob="0x" + fid.encode().hex())
    f.update(members)
    return f


def merge(sets, k=60.0):
    return json.loads(qc.merge_expansion_results(json.dumps(sets), k))


def ids(facts):
    return [f["id"] for f in facts]


def ieee_reciprocal(x):
    # Python raises on 1.0 / 0.0 where IEEE arithmetic gives an infinity of the divisor's sign.
    return math.copysign(math.inf, x) if x == 0.0 else 1.0 / x


def py_rrf(sets, k):
    """Reciprocal-rank fusion written out plainly, summing in the same order."""
    if len(sets) == 0:
        return []
    if len(sets) == 1:
        return list(sets[0])
    score, first = {}, {}
    for s in sets:
        for r, f in enumerate(s, start=1):
            score[f["id"]] = score.get(f["id"], 0.0) + ieee_reciprocal(k + float(r))
            first.setdefault(f["id"], f)
    # Python orders str by code point, which is UTF-8 byte order.
    order = sorted(score, key=lambda i: (-score[i], i)) if not math.isnan(k) else sorted(score)
    return [first[i] for i in order]


A, B, C = fact("A"), fact("B"), fact("C")


@pytest.mark.parametrize(
    "sets, expected",
    [
        ([], []),
        ([[]], []),
        ([[], []], []),
        ([[A, A, B]], ["A", "A", "B"]),       # one set comes back as given
        ([[A, A, B], []], ["A", "B"]),        # A: 1/61 + 1/62
        ([[A, B], [B, C]], ["B", "A", "C"]),  # B: 1/62 + 1/61, A: 1/61, C: 1/62
        ([[A, B], [B, A]], ["A", "B"]),       # equal scores: id order
        ([[C, B], [A]], ["A", "C", "B"]),     # A and C tie at 1/61, A first by id
        ([[A, B, C], [C, B]], ["C", "B", "A"]),  # a set of already-seen facts reorders without adding any
    ],
)
def test_fusion_table(sets, expected):
    assert ids(merge(sets)) == expected


def test_first_copy_met_is_returned():
    early = fact("A", timestamp="100", isActive=True)
    late = fact("A", timestamp="999", isActive=False, contentFp="fp")
    assert merge([[B, early], [late, B]]) == [early, B]
    assert merge([[early, late, C], [B]])[0] == early


def test_zero_k_weights_and_prefix_id_order():
    # rrf_k 0: first place is worth 1.0, second 0.5. "ab" ties "abc"; the shorter id goes first.
    out = merge([[fact("x"), fact("abc")], [fact("ab")], [fact("zz"), fact("zzz"), fact("x")]], 0.0)
    assert ids(out) == ["x", "ab", "zz", "abc", "zzz"]


@pytest.mark.parametrize("k", [float("nan"), float("inf"), -float("inf"), -1.0, -2.5, 1e308])
def test_odd_k_values_are_accepted(k):
    sets = [[fact("b"), fact("a")], [fact("c"), fact("b")], [fact("d")]]
    assert merge(sets, k) == py_rrf(sets, k)


def test_nan_k_gives_id_order():
    assert ids(merge([[C, B], [A]], float("nan"))) == ["A", "B", "C"]


def test_int_k_and_keywords():
    assert qc.merge_expansion_results(fact_sets_json=json.dumps([[A], [B]]), rrf_k=60) == json.dumps(
        [A, B], separators=(",", ":"))


def test_array_form_facts_and_inactive_facts_merge_like_others():
    row = ["A", "0x41", None, None, None, None, False, None]
    assert merge([[row], [B]]) == [fact("A", encryptedBlob="0x41", isActive=False), B]


@pytest.mark.parametrize(
    "doc",
    ['[{"id":"A","encryptedBlob":"x"}]', '[[{"id":"A"}]]', '[[]] x', "", '{"sets":[]}', '[[{"id":1,"encryptedBlob":"x"}]]',
     '[[{"id":"A","encryptedBlob":"x","isActive":"yes"}]]', "[[],"],
)
def test_malformed_sets_raise(doc):
    with pytest.raises(ValueError) as info:
        qc.merge_expansion_results(doc, 60.0)
    assert str(info.value).startswith("Invalid fact_sets JSON: ")
    assert " at line " in str(info.value)


def test_missing_blob_names_the_field():
    with pytest.raises(ValueError) as info:
        qc.merge_expansion_results('[[{"id":"A"}],[]]', 60.0)
    assert "missing field `encryptedBlob`" in str(info.value)


ID = st.text(alphabet="abé\u4e2d", min_size=0, max_size=3)


@settings(max_examples=300, deadline=None)
@given(
    st.lists(st.lists(st.builds(lambda i, t: fact(i, timestamp=t), ID, st.sampled_from([None, "1", "2"])), max_size=7),
             max_size=5),
    st.sampled_from([60.0, 0.0, 1.0, 0.5, -3.0, 1e-300]),
)
def test_fusion_matches_a_python_rendering(sets, k):
    out = merge(sets, k)
    assert out == py_rrf(sets, k)
    if len(sets) >= 2:
        assert sorted(ids(out)) == sorted({f["id"] for s in sets for f in s})
