"""The reranker against a plain-Python rendering of its formulas (BM25, cosine, competition ranks, weighted
reciprocal-rank fusion, source weights), its JSON reader and writer, and the factors beside it: source weights,
cosine similarity and pin boost."""
import functools
import json
import math
import random

import numpy as np
import pytest

import quillmarrow_core as qc

# ---- the plain-Python reference ----


def f32(x):
    """Nearest 32-bit float, an infinity beyond the range."""
    with np.errstate(over="ignore"):
        return float(np.float32(x))


def tokenize(text):
    tokens, current = [], []
    for ch in text.lower():
        if ch.isalpha() or ch.isnumeric():
            current.append(ch)
            continue
        tokens.append("".join(current))
        current = []
    tokens.append("".join(current))
    return [t for t in tokens if len(t.encode()) >= 2]


def bm25_scores(query, texts):
    n = len(texts)
    docs = [tokenize(t) for t in texts]
    avgdl = sum(len(d) for d in docs) / n
    df = {}
    for d in docs:
        for t in set(d):
            df[t] = df.get(t, 0) + 1
    out = []
    for d in docs:
        if not d:
            out.append(0.0)
            continue
        k = ((len(d) * 0.75) / avgdl + 0.25) * 1.2
        tf = {}
        for t in d:
            tf[t] = tf.get(t, 0) + 1
        score = 0.0
        for q in tokenize(query):
            f = tf.get(q, 0)
            if f == 0:
                continue
            idf = math.log((n - df[q] + 0.5) / (df[q] + 0.5) + 1)
            score += (f * 2.2 / (k + f)) * idf
        out.append(score)
    return out


def cosine(a, b):
    if not a or len(a) != len(b):
        return 0.0
    dot = aa = bb = 0.0
    for x, y in zip(a, b):
        dot += x * y
        aa += x * x
        bb += y * y
    den = math.sqrt(aa) * math.sqrt(bb)
    return 0.0 if den == 0 else dot / den


def score_key(score):
    """Greatest first, NaN after every number."""
    return (1, 0.0) if math.isnan(score) else (0, -score)


def ranks(scores):
    order = sorted(range(len(scores)), key=lambda i: (score_key(scores[i]), i))
    out = [0] * len(scores)
    rank = 1
    for pos, i in enumerate(order):
        if pos:
            s, p = scores[i], scores[order[pos - 1]]
            if not (math.isnan(s) or math.isnan(p)) and s != p:
                rank = pos + 1
        out[i] = rank
    return out


SOURCE_WEIGHTS = {"user": 1.0, "user-inferred": 0.95, "derived": 0.85, "external": 0.85, "assistant": 0.85}


def reference_rerank(query, query_embedding, candidates, top_k, apply_source_weights=False):
    """candidates: dicts as in candidates_json. Returns result dicts, non-finite numbers as None."""
    if not candidates:
        return []
    q = [f32(x) for x in query_embedding]
    bm25 = bm25_scores(query, [c["text"] for c in candidates])
    cos = [cosine(q, [f32(x) for x in c["embedding"]]) if q else 0.0 for c in candidates]
    r_bm25, r_cos = ranks(bm25), ranks(cos)
    results = []
    for i, c in enumerate(candidates):
        clamped = cos[i]
        if clamped < 0:
            clamped = 0.0
        elif clamped > 1:
            clamped = 1.0
        w_bm25 = (1 - clamped) * 0.3 + 0.3
        w_cos = clamped * 0.3 + 0.3
        sw = SOURCE_WEIGHTS.get(c.get("source"), 0.85) if apply_source_weights else 1.0
        score = (w_bm25 * (1 / (r_bm25[i] + 60)) + w_cos * (1 / (r_cos[i] + 60))) * sw
        result = {"id": c["id"], "text": c["text"], "score": score, "bm25_score": bm25[i], "cosine_score": cos[i],
                  "timestamp": c["timestamp"]}
        if abs(sw - 1.0) >= 2.220446049250313e-16:
            result["source_weight"] = sw
        results.append((score_key(score), c["id"].encode(), i, result))
    results.sort(key=lambda t: t[:3])
    out = [r for *_, r in results[:top_k]]
    for r in out:
        for k, v in r.items():
            if isinstance(v, float) and not math.isfinite(v):
                r[k] = None
    return out


def cand(id, text, embedding=(), timestamp="", **extra):
    return {"id": id, "text": text, "embedding": list(embedding), "timestamp": timestamp, **extra}


def rerank(query, emb, candidates, top_k=100, apply=None):
    text = json.dumps(candidates)
    if apply is None:
        return json.loads(qc.rerank(query, emb, text, top_k))
    return json.loads(qc.rerank_with_config(query, emb, text, top_k, apply))


# ---- scores against the reference ----

TEA = [cand("a", "Green tea every morning", [1, 0], "t1"), cand("b", "Black tea", [0, 1], "t2")]


def random_case(seed):
    rng = random.Random(seed)
    words = ["tea", "coffee", "green", "black", "morning", "evening", "Zoë", "ΣΟΦΟΣ", "東京", "x", "42", "naïve"]
    dims = rng.choice([3, 8, 17])
    candidates = []
    for i in range(rng.randint(1, 40)):
        text = " ".join(rng.choice(words) for _ in range(rng.randint(0, 12)))
        length = dims if rng.random() < 0.8 else rng.choice([0, dims - 1])
        emb = [rng.uniform(-1, 1) for _ in range(length)]
        candidates.append(cand(f"id{rng.randint(0, 9)}", text, emb, str(i),
                               **({"source": rng.choice(list(SOURCE_WEIGHTS))} if rng.random() < 0.5 else {})))
    query = " ".join(rng.choice(words) for _ in range(rng.randint(0, 4)))
    return query, [rng.uniform(-1, 1) for _ in range(dims)], candidates


CASES = {
    "worked example": ("green tea", [1, 0], TEA),
    "one candidate": ("anything", [0.5, 0.25], [cand("only", "nothing in common", [9, 9])]),
    "repeated token": ("tea", [], [cand("t", "tea tea")]),
    "query without tokens": ("a b ?", [1, 1], TEA),
    "empty query embedding": ("tea", [], TEA),
    "lengths differ": ("tea", [1, 0, 0], TEA + [cand("c", "tea", [1, 0, 0])]),
    "negative cosine": ("tea", [1, 0], [cand("n", "tea", [-1, 0]), cand("p", "tea", [1, 0.1])]),
    "repeated query token": ("tea tea green", [1, 0], TEA),
    "no text tokens": ("tea", [1], [cand("e", "", [1]), cand("f", "?! a", [2]), cand("g", "tea", [0])]),
    "ties by id": ("", [], [cand("b", "x"), cand("a", "y"), cand("ab", "z"), cand("a", "w")]),
    "sigma and non-ASCII": ("ΣΟΦΟΣ naïve", [1, 2], [cand("s", "σοφος Naïve", [1, 2]), cand("t", "ΣΟΦΟΣ", [2, 1])]),
    "NUL separates tokens": ("tea\x00green", [1], [cand("n", "green\x00tea", [1]), cand("m", "tea", [2])]),
    "narrowed values": ("x1", [0.1, 0.2, 1e-46], [cand("v", "x1", [0.30000000000000004, 1 / 3, 7.1e-39])]),
}
CASES.update({f"random {seed}": random_case(seed) for seed in range(12)})


@pytest.mark.parametrize("query, emb, candidates", CASES.values(), ids=CASES.keys())
@pytest.mark.parametrize("apply", [None, False, True])
def test_matches_reference(query, emb, candidates, apply):
    expected = reference_rerank(query, emb, candidates, 1000, bool(apply))
    assert rerank(query, emb, candidates, 1000, apply) == expected


def test_worked_example_values():
    a, b = rerank("green tea", [1, 0], TEA)
    assert (a["id"], b["id"]) == ("a", "b")
    assert math.isclose(a["bm25_score"], 0.770413, abs_tol=1e-6)
    assert math.isclose(b["bm25_score"], 0.211110, abs_tol=1e-6)
    assert (a["cosine_score"], b["cosine_score"]) == (1.0, 0.0)
    assert a["score"] == 0.3 * (1 / 61) + 0.6 * (1 / 61)
    assert b["score"] == 0.6 * (1 / 62) + 0.3 * (1 / 62)
    (t,) = rerank("tea", [], [cand("t", "tea tea")])
    assert math.isclose(t["bm25_score"], 1.375 * math.log(4 / 3), rel_tol=1e-15)


def test_single_candidate_scores_point_nine_over_sixty_one():
    (r,) = rerank("q", [1, 2, 3], [cand("x", "whatever words", [3, 2, 1])])
    assert r["bm25_score"] == 0.0 and math.isclose(r["score"], 0.9 / 61, rel_tol=1e-15)


def test_exact_text_of_results():
    text = qc.rerank_with_config("green tea", [1, 0], json.dumps(TEA), 5, True)
    assert text == (
        '[{"id":"a","text":"Green tea every morning","score":0.012540983606557378,"bm25_score":0.7704124888714321,'
        '"cosine_score":1.0,"timestamp":"t1","source_weight":0.85},'
        '{"id":"b","text":"Black tea","score":0.012338709677419353,"bm25_score":0.21110917102457902,'
        '"cosine_score":0.0,"timestamp":"t2","source_weight":0.85}]'
    )
    assert qc.rerank("q", [], "[]", 3) == "[]"
    # source weights off: the key is left out; a non-finite number is written as null
    single = json.dumps([cand("x\u00e9\"", "tea \u2603", [1e39, 1], "when")])
    assert qc.rerank("tea", [1, 0], single, 1) == (
        '[{"id":"x\u00e9\\"","text":"tea \u2603","score":null,"bm25_score":0.28768207245178085,'
        '"cosine_score":null,"timestamp":"when"}]')


@pytest.mark.parametrize("top_k, expected", [(0, []), (1, ["a"]), (2, ["a", "b"]), (10, ["a", "b"]), (2**64 - 1, ["a", "b"])])
def test_top_k(top_k, expected):
    assert [r["id"] for r in rerank("green tea", [1, 0], TEA, top_k)] == expected


def test_ties_by_id_bytes_then_input_order():
    candidates = [cand("b", "1st"), cand("a", "2nd"), cand("é", "3rd"), cand("ab", "4th"), cand("a", "5th")]
    assert [r["text"] for r in rerank("", [], candidates)] == ["2nd", "5th", "4th", "1st", "3rd"]


@pytest.mark.parametrize("source, weight", [(None, 0.85), ("user", None), ("user-inferred", 0.95),
                                            ("assistant", 0.85), ("external", 0.85), ("derived", 0.85)])
def test_source_weights_applied_and_written(source, weight):
    c = cand("x", "tea", [1])
    if source is not None:
        c["source"] = source
    (on,) = rerank("tea", [1], [c], apply=True)
    (off,) = rerank("tea", [1], [c], apply=False)
    assert "source_weight" not in off
    assert on.get("source_weight") == weight
    assert on["score"] == off["score"] * (weight or 1.0)


def test_null_source_is_none():
    (r,) = rerank("tea", [1], [cand("x", "tea", [1], source=None)], apply=True)
    assert r["source_weight"] == 0.85


# ---- NaN and infinities ----


# JSON has no NaN or infinity: 1e39 narrows to an infinity, whose cosine with a finite query is inf / inf = NaN.
@pytest.mark.parametrize("bad", [1e39, -1e39])
def test_non_finite_embedding_values(bad):
    candidates = [cand("a", "tea", [1, 0]), cand("b", "tea", [bad, 0]), cand("c", "tea", [0, 1]),
                  cand("d", "tea", [1, 1])]
    text = qc.rerank("tea", [1, 0], json.dumps(candidates), 10)
    results = json.loads(text)
    assert sorted(r["id"] for r in results) == ["a", "b", "c", "d"]
    bad_result = next(r for r in results if r["id"] == "b")
    assert bad_result["cosine_score"] is None and bad_result["score"] is None
    assert '"score":null' in text and '"cosine_score":null' in text
    # NaN scores are placed after every number.
    assert results[-1]["id"] == "b"
    assert results == reference_rerank("tea", [1, 0], candidates, 10)


def test_non_finite_query_embedding_makes_every_matching_cosine_nan():
    results = rerank("tea", [math.nan, 1], TEA + [cand("c", "tea", [1])])
    by_id = {r["id"]: r for r in results}
    assert by_id["a"]["cosine_score"] is None and by_id["b"]["cosine_score"] is None
    assert by_id["c"]["cosine_score"] == 0.0
    assert [r["id"] for r in results] == ["c", "a", "b"]


# ---- the candidate reader ----


@pytest.mark.parametrize("text, weight", [
    ('[["i","t",[1,2],"ts"]]', 0.85),
    ('[["i","t",[1,2],"ts","user"]]', None),
    ('[["i","t",[1,2],"ts",null]]', 0.85),
    ('[{"id":"i","text":"t","embedding":[1,2],"timestamp":"ts","extra":{"x":[1]}}]', 0.85),
    ('[{"timestamp":"ts","embedding":[],"text":"t","id":"i","source":"derived"}] \n\t\r', 0.85),
])
def test_reader_accepts(text, weight):
    (r,) = json.loads(qc.rerank_with_config("t", [1, 2], text, 5, True))
    assert (r["id"], r["timestamp"], r.get("source_weight")) == ("i", "ts", weight)


@pytest.mark.parametrize("text, message", [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("{}", "invalid type: map, expected a sequence at line 1 column 0"),
    ('[{"id":"i","text":"t","embedding":[]}]', "missing field `timestamp` at line 1 column 37"),
    ('[{"id":"i"}]', "missing field `text` at line 1 column 11"),
    ('[{"id":"i","id":"j","text":"t","embedding":[],"timestamp":""}]', "duplicate field `id` at line 1 column 15"),
    ('[["i","t",[]]]', "invalid length 3, expected struct Candidate with 5 elements at line 1 column 13"),
    ('[{"id":"i","text":"t","embedding":[null],"timestamp":""}]', "invalid type: null, expected f32 at line 1 column 39"),
    ('[{"id":"i","text":"t","embedding":["1"],"timestamp":""}]', 'invalid type: string "1", expected f32 at line 1 column 38'),
    ('[{"id":1,"text":"t","embedding":[],"timestamp":""}]', "invalid type: integer `1`, expected a string at line 1 column 8"),
    ('[] x', "trailing characters at line 1 column 4"),
])
def test_reader_refuses(text, message):
    with pytest.raises(ValueError) as e:
        qc.rerank("q", [], text, 5)
    assert str(e.value) == message


@pytest.mark.parametrize("source", ["User", "user_inferred", " user", "robot", ""])
def test_strict_source_rejects_the_whole_array(source):
    text = json.dumps([cand("ok", "t"), cand("x", "t", source=source)])
    with pytest.raises(ValueError, match=r"^unknown variant `.*`, expected one of `user`, `user-inferred`"):
        qc.rerank_with_config("t", [], text, 5, False)


def test_argument_errors():
    good = json.dumps(TEA)
    with pytest.raises(OverflowError):
        qc.rerank("q", [], good, -1)
    with pytest.raises(OverflowError):
        qc.rerank("q", [], good, 2**64)
    with pytest.raises(TypeError, match="query_embedding"):
        qc.rerank("q", "1,2", good, 1)
    with pytest.raises(TypeError, match="apply_source_weights"):
        qc.rerank_with_config("q", [], good, 1, 1)
    # Arguments convert before the JSON is read.
    with pytest.raises(TypeError, match="top_k"):
        qc.rerank("q", [], "not json", 1.5)
    assert json.loads(qc.rerank(query="tea", query_embedding=[1, 0], candidates_json=good, top_k=1))[0]["id"] == "a"


# ---- source weights, cosine similarity, pin boost ----


@pytest.mark.parametrize("source, weight", [
    ("user", 1.0), (" USER ", 1.0), ("\tuser\n", 1.0),
    ("User_Inferred", 0.95), ("user inferred", 0.95), ("user-inferred", 0.95), ("", 0.95), ("robot", 0.95),
    ("   ", 0.95), ("usér", 0.95),
    ("Assistant", 0.85), ("external", 0.85), ("derived", 0.85), ("DERIVED", 0.85),
])
def test_source_weight(source, weight):
    assert qc.source_weight(source) == weight


def test_legacy_claim_fallback_weight():
    assert qc.legacy_claim_fallback_weight() == 0.85


@pytest.mark.parametrize("a, b, expected", [
    ([], [], 0.0), ([1.0], [1.0, 0.0], 0.0), ([0.0, 0.0], [1.0, 2.0], 0.0), ([], [1.0], 0.0),
    ([1.0, 0.0], [-1.0, 0.0], -1.0), ([3.0, 4.0], [6.0, 8.0], 1.0),
])
def test_cosine_similarity_table(a, b, expected):
    assert qc.cosine_similarity(a, b) == expected


def test_cosine_similarity_matches_reference():
    rng = random.Random(5)
    for n in [1, 2, 7, 640]:
        a = [rng.gauss(0, 1) for _ in range(n)]
        b = [rng.gauss(0, 1) for _ in range(n)]
        assert qc.cosine_similarity(a, b) == cosine([f32(x) for x in a], [f32(x) for x in b])
    assert math.isnan(qc.cosine_similarity([math.nan, 1], [1, 1]))
    assert math.isnan(qc.cosine_similarity([math.inf, 1], [1, 1]))
    with pytest.raises(TypeError, match="argument 'b'"):
        qc.cosine_similarity([1], "1")


DEFAULT = '{"soft_half_life_days":90,"soft_max_boost":1.5,"hard_boost":1.5}'
DAY = 86400
I64_MIN, I64_MAX = -(2**63), 2**63 - 1


def reference_soft_boost(pinned_at, now, half_life=90, max_boost=1.5):
    seconds = max(I64_MIN, min(I64_MAX, now - pinned_at))
    age = float(seconds) / 86400.0
    if age > 0 and half_life != 0:
        return (max_boost - 1) * math.exp((age * -0.6931471805599453) / float(half_life)) + 1
    return max_boost


def test_default_pin_config():
    assert qc.default_pin_config() == DEFAULT
    assert qc.pin_boost('{"tier":"hard"}', 0, qc.default_pin_config()) == 1.5


@pytest.mark.parametrize("pinned_at, now, approx", [
    (1000, 1000, 1.5), (2000, 1000, 1.5), (0, 90 * DAY, 1.25), (0, 180 * DAY, 1.125), (0, 365 * DAY, 1.030069),
    (0, DAY, 1.496164), (7, 7 + 1, None), (I64_MIN, 1, 1.0), (I64_MIN, I64_MAX, 1.0), (I64_MAX, I64_MIN, 1.5),
    (-5, I64_MAX, 1.0),
])
def test_soft_pin_boost(pinned_at, now, approx):
    got = qc.pin_boost(json.dumps({"tier": "soft", "pinned_at": pinned_at}), now, DEFAULT)
    assert got == reference_soft_boost(pinned_at, now)
    if approx is not None:
        assert math.isclose(got, approx, abs_tol=5e-7)


@pytest.mark.parametrize("tier, config, expected", [
    ('{"tier":"none"}', DEFAULT, 1.0),
    ('{"tier":"hard"}', DEFAULT, 1.5),
    ('{"tier":"hard"}', '{"soft_half_life_days":1,"soft_max_boost":1,"hard_boost":-2.5}', -2.5),
    ('{"tier":"soft","pinned_at":0}', '{"soft_half_life_days":0,"soft_max_boost":3.0,"hard_boost":1}', 3.0),
    ('{"tier":"soft","pinned_at":0}', '{"soft_half_life_days":1,"soft_max_boost":0.5,"hard_boost":1}',
     reference_soft_boost(0, 10**6, 1, 0.5)),
    ('["soft",0]', "[30,2.0,1.0]", reference_soft_boost(0, 10**6, 30, 2.0)),
])
def test_pin_boost_tiers(tier, config, expected):
    assert qc.pin_boost(tier, 10**6, config) == expected


HALF = '{"soft_max_boost":1.5,"hard_boost":1.5,"soft_half_life_days":'


@pytest.mark.parametrize("tier, config, message", [
    ("nope", DEFAULT, "invalid PinTier json: expected ident at line 1 column 2"),
    ('{"tier":"soft"}', DEFAULT, "invalid PinTier json: missing field `pinned_at`"),
    ('{"tier":"medium"}', DEFAULT,
     "invalid PinTier json: unknown variant `medium`, expected one of `none`, `soft`, `hard` at line 1 column 16"),
    ('{"tier":"soft","pinned_at":1.5}', DEFAULT,
     "invalid PinTier json: invalid type: floating point `1.5`, expected i64"),
    ('{"tier":"none"} x', DEFAULT, "invalid PinTier json: trailing characters at line 1 column 17"),
    ('{"tier":"none"}', '{"soft_half_life_days":90,"soft_max_boost":1.5}',
     "invalid PinConfig json: missing field `hard_boost` at line 1 column 47"),
    ('{"tier":"hard"}', HALF + "-1}", "invalid PinConfig json: invalid value: integer `-1`, expected u32"),
    ('{"tier":"hard"}', HALF + "4294967296}",
     "invalid PinConfig json: invalid value: integer `4294967296`, expected u32"),
    ('{"tier":"hard"}', HALF + "9.5}", "invalid PinConfig json: invalid type: floating point `9.5`, expected u32"),
    ('{"tier":"hard"}', HALF + "18446744073709551616}",
     "invalid PinConfig json: invalid value: integer `18446744073709551616`, expected u32 at line 1 column 81"),
    ('{"tier":"soft","pinned_at":-9223372036854775809}', DEFAULT,
     "invalid PinTier json: invalid value: integer `-9223372036854775809`, expected i64"),
    ('["soft",18446744073709551616]', DEFAULT,
     "invalid PinTier json: invalid value: integer `18446744073709551616`, expected i64"),
    ('{"tier":"hard"}', '{"soft_half_life_days":9,"soft_max_boost":"1.5","hard_boost":1.5}',
     'invalid PinConfig json: invalid type: string "1.5", expected f64 at line 1 column 47'),
    ("bad", "bad", "invalid PinTier json: expected value at line 1 column 1"),
])
def test_pin_boost_errors(tier, config, message):
    with pytest.raises(ValueError) as e:
        qc.pin_boost(tier, 0, config)
    assert str(e.value).startswith(message)


def test_pin_boost_argument_errors():
    with pytest.raises(OverflowError):
        qc.pin_boost('{"tier":"none"}', 2**63, DEFAULT)
    with pytest.raises(TypeError, match="now_unix"):
        qc.pin_boost('{"tier":"none"}', 1.0, DEFAULT)


def test_signatures():
    import inspect
    assert str(inspect.signature(qc.rerank)) == "(query, query_embedding, candidates_json, top_k)"
    assert str(inspect.signature(qc.rerank_with_config)) == (
        "(query, query_embedding, candidates_json, top_k, apply_source_weights)")
    assert str(inspect.signature(qc.pin_boost)) == "(tier_json, now_unix, config_json)"
    assert str(inspect.signature(qc.default_pin_config)) == "()"
