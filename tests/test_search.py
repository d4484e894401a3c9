"""GraphQL texts, query trapdoors (checked against the trapdoors that fact preparation stores), the indexer reply
parsers and the hex-blob conversion."""
import base64
import binascii
import inspect
import json

import numpy as np
import pytest

import quillmarrow_core as qc

DIMS = 16
ENC_KEY = bytes(range(32))
DEDUP_KEY = bytes(range(100, 132))


@pytest.fixture(scope="module")
def hasher():
    return qc.LshHasher(bytes(range(40, 72)), DIMS, 5, 10)


def vector(seed, dims=DIMS):
    return [float(x) for x in np.random.default_rng(seed).normal(size=dims)]


def narrowed(values):
    return [float(np.float32(x)) for x in values]


# ---- query texts ----

SEARCH = """
  query SearchByBlindIndex($trapdoors: [String!]!, $owner: Bytes!, $first: Int!) {
    blindIndexes(
      where: { hash_in: $trapdoors, owner: $owner, fact_: { isActive: true } }
      first: $first
      orderBy: id
      orderDirection: desc
    ) {
      id
      fact {
        id
        encryptedBlob
        encryptedEmbedding
        decayScore
        timestamp
        createdAt
        isActive
        contentFp
      }
    }
  }
"""

BROADENED = """
  query BroadenedSearch($owner: Bytes!, $first: Int!) {
    facts(
      where: { owner: $owner, isActive: true }
      first: $first
      orderBy: timestamp
      orderDirection: desc
    ) {
      id
      encryptedBlob
      encryptedEmbedding
      decayScore
      timestamp
      createdAt
      isActive
      contentFp
    }
  }
"""

EXPORT = """
  query ExportFacts($owner: Bytes!, $first: Int!, $skip: Int!) {
    facts(
      where: { owner: $owner, isActive: true }
      first: $first
      skip: $skip
      orderBy: timestamp
      orderDirection: desc
    ) {
      id
      encryptedBlob
      encryptedEmbedding
      decayScore
      timestamp
      createdAt
      isActive
    }
  }
"""


@pytest.mark.parametrize("fn, text, size, fields", [
    (qc.get_search_query, SEARCH, 444, 8),
    (qc.get_broadened_search_query, BROADENED, 339, 8),
    (qc.get_export_query, EXPORT, 350, 7),
])
def test_query_texts(fn, text, size, fields):
    got = fn()
    assert got == text and len(got.encode()) == size and fn() == got
    assert got.isascii() and "\t" not in got and " \n" not in got
    assert ("contentFp" in got) == (fields == 8)
    assert str(inspect.signature(fn)) == "()"


# ---- trapdoors ----


def test_trapdoors_are_blind_indices_then_bucket_hashes(hasher):
    query, emb = "Where does Zoë keep the running shoes? Running!", vector(1)
    expected = qc.generate_blind_indices(query) + hasher.hash(narrowed(emb))
    assert qc.generate_search_trapdoors(query, emb, hasher) == expected
    assert len(expected) == len(set(expected))


def test_trapdoors_match_what_fact_preparation_stores(hasher):
    text, emb = "The user prefers green tea over coffee", vector(2)
    fact = json.loads(qc.prepare_fact(text, ENC_KEY, DEDUP_KEY, hasher, emb, 5.0, "user", "0xowner", "agent"))
    assert qc.generate_search_trapdoors(text, emb, hasher) == fact["blind_indices"]
    # A query sharing one word and the embedding meets the fact on that word's hashes and every bucket.
    shared = set(qc.generate_search_trapdoors("coffee", emb, hasher)) & set(fact["blind_indices"])
    assert shared == set(qc.generate_blind_indices("coffee") + hasher.hash(narrowed(emb)))


# "tea" repeated gives its word hash and its stem hash once each.
@pytest.mark.parametrize("query, word_hashes", [("a b c", 0), ("", 0), ("?! - ...", 0), ("tea tea TEA", 2)])
def test_trapdoor_counts(hasher, query, word_hashes):
    got = qc.generate_search_trapdoors(query, vector(3), hasher)
    assert len(got) == word_hashes + 5
    assert got[word_hashes:] == hasher.hash(narrowed(vector(3)))


def test_values_beyond_f32_precision_give_the_same_buckets(hasher):
    base = narrowed(vector(4))
    nudged = [x + abs(x) * 2.0**-40 for x in base]
    assert nudged != base and narrowed(nudged) == base
    assert qc.generate_search_trapdoors("q", nudged, hasher) == qc.generate_search_trapdoors("q", base, hasher)


@pytest.mark.parametrize("length", [0, DIMS - 1, DIMS + 1])
def test_trapdoor_dimension_mismatch(hasher, length):
    with pytest.raises(ValueError) as e:
        qc.generate_search_trapdoors("query words", [0.5] * length, hasher)
    assert str(e.value) == f"LSH error: embedding dimension mismatch: expected {DIMS}, got {length}"


def test_expansion_trapdoors(hasher):
    queries = ["green tea", "a", "Running shoes"]
    embs = [vector(10), vector(11), vector(12)]
    got = qc.generate_expansion_trapdoors(queries, embs, hasher)
    assert got == [qc.generate_search_trapdoors(q, e, hasher) for q, e in zip(queries, embs)]
    assert qc.generate_expansion_trapdoors([], [], hasher) == []
    assert qc.generate_expansion_trapdoors(queries=("x y",), embeddings=(vector(1),), lsh_hasher=hasher) == [
        qc.generate_search_trapdoors("x y", vector(1), hasher)]


@pytest.mark.parametrize("queries, embs, message", [
    (["a", "b"], [[0.0] * DIMS] * 3, "invalid input: queries.len() (2) != query_embeddings.len() (3)"),
    ([], [[0.0] * DIMS], "invalid input: queries.len() (0) != query_embeddings.len() (1)"),
    # the count is checked before any hashing, even when an embedding is also wrong
    (["a"], [[0.0], [0.0]], "invalid input: queries.len() (1) != query_embeddings.len() (2)"),
    (["a", "b", "c"], [[0.0] * DIMS, [0.0] * 3, [0.0] * DIMS],
     f"LSH error: embedding dimension mismatch: expected {DIMS}, got 3"),
])
def test_expansion_trapdoor_errors(hasher, queries, embs, message):
    with pytest.raises(ValueError) as e:
        qc.generate_expansion_trapdoors(queries, embs, hasher)
    assert str(e.value) == message


@pytest.mark.parametrize("call, name", [
    (lambda h: qc.generate_search_trapdoors("q", "1.0", h), "query_embedding"),
    (lambda h: qc.generate_search_trapdoors("q", [1.0, "x"], h), "query_embedding"),
    (lambda h: qc.generate_search_trapdoors(b"q", [1.0], h), "query"),
    (lambda h: qc.generate_search_trapdoors("q", [1.0] * DIMS, object()), "lsh_hasher"),
    (lambda h: qc.generate_expansion_trapdoors("ab", [[1.0]], h), "queries"),
    (lambda h: qc.generate_expansion_trapdoors(["ab"], ["1"], h), "embeddings"),
    (lambda h: qc.generate_expansion_trapdoors(["ab"], [[1.0]], None), "lsh_hasher"),
])
def test_trapdoor_argument_errors(hasher, call, name):
    with pytest.raises(TypeError, match=f"'{name}'"):
        call(hasher)


# ---- indexer replies ----


def fact(id, active=..., **extra):
    f = {"id": id, "encryptedBlob": "0x" + id.encode().hex(), **extra}
    if active is not ...:
        f["isActive"] = active
    return f


def full(f):
    keys = ["id", "encryptedBlob", "encryptedEmbedding", "decayScore", "timestamp", "createdAt", "isActive",
            "contentFp"]
    return {k: f.get(k) for k in keys}


def rows(*facts):
    return json.dumps({"blindIndexes": [{"id": f"row{i}", "fact": f} for i, f in enumerate(facts)]})


def test_search_response_keeps_first_accepted_copy_of_each_fact():
    a1, a2, a3 = fact("A", timestamp="1"), fact("A", timestamp="2"), fact("A", timestamp="3")
    b, c = fact("B", True), fact("C", None)
    got = json.loads(qc.parse_search_response(rows(a1, b, a2, c, a3)))
    assert got == [full(a1), full(b), full(c)]


def test_inactive_copy_does_not_hide_a_later_active_one():
    got = json.loads(qc.parse_search_response(rows(fact("A", False), fact("A", True, decayScore="0.5"))))
    assert got == [full(fact("A", True, decayScore="0.5"))]


def test_search_response_rows_without_facts_and_inactive_facts():
    text = json.dumps({"blindIndexes": [{"id": "r1"}, {"id": "r2", "fact": None}, {"id": "r3", "fact": fact("X", False)},
                                        {"id": "r4", "fact": fact("Y")}]})
    assert qc.parse_search_response(text) == json.dumps([full(fact("Y"))], separators=(",", ":"))


def test_written_form_has_all_eight_keys_in_order():
    f = {"contentFp": "fp", "isActive": True, "createdAt": "c", "timestamp": "t", "decayScore": "d",
         "encryptedEmbedding": "e", "encryptedBlob": "b", "id": "i", "unknown": [1, {"x": None}]}
    assert qc.parse_broadened_response(json.dumps({"facts": [f]})) == (
        '[{"id":"i","encryptedBlob":"b","encryptedEmbedding":"e","decayScore":"d","timestamp":"t","createdAt":"c",'
        '"isActive":true,"contentFp":"fp"}]')
    assert qc.parse_broadened_response('{"facts":[{"id":"i","encryptedBlob":"b"}]}') == (
        '[{"id":"i","encryptedBlob":"b","encryptedEmbedding":null,"decayScore":null,"timestamp":null,'
        '"createdAt":null,"isActive":null,"contentFp":null}]')


def test_broadened_response_keeps_repeats_and_drops_inactive():
    facts = [fact("A"), fact("B", False), fact("A"), fact("C", True)]
    got = json.loads(qc.parse_broadened_response(json.dumps({"facts": facts, "errors": [{"message": "x"}]})))
    assert got == [full(fact("A")), full(fact("A")), full(fact("C", True))]


@pytest.mark.parametrize("text", [
    '{"blindIndexes":null}', "{}", '{"facts":[]}', '{"data":{"blindIndexes":[{"id":"r","fact":{"id":"A",'
    '"encryptedBlob":"00"}}]}}', " {} \t\r\n", "[null]", '{"blindIndexes":[]}',
])
def test_search_responses_without_rows(text):
    assert qc.parse_search_response(text) == "[]"


@pytest.mark.parametrize("text", ['{"facts":null}', "{}", '{"data":{"facts":[{"id":"A","encryptedBlob":"00"}]}}',
                                  "[null]"])
def test_broadened_responses_without_facts(text):
    assert qc.parse_broadened_response(text) == "[]"


def test_array_forms():
    values = ["i", "b", None, "d", None, None, True, None]
    as_object = dict(zip(full({}).keys(), values))
    assert json.loads(qc.parse_broadened_response(json.dumps([[values]]))) == [as_object]
    inactive = values[:6] + [False, None]
    assert json.loads(qc.parse_search_response(json.dumps([[["r", inactive], ["r2", None], ["r3", values]]]))) == [
        as_object]


SEARCH_PREFIX = "failed to parse search response: "
BROADENED_PREFIX = "failed to parse broadened response: "


@pytest.mark.parametrize("text, message", [
    ('{"blindIndexes":[{"id":"r","fact":{"id":"A"}}]}', "missing field `encryptedBlob` at line 1 column 44"),
    ('{"blindIndexes":[{"fact":null}]}', "missing field `id` at line 1 column 30"),
    ('{"blindIndexes":[{"id":"r","fact":{"id":"A","id":"B","encryptedBlob":""}}]}',
     "duplicate field `id` at line 1 column 48"),
    ('{"blindIndexes":[{"id":"r","fact":{"id":7,"encryptedBlob":""}}]}',
     "invalid type: integer `7`, expected a string at line 1 column 41"),
    ('{"blindIndexes":[{"id":"r","fact":{"id":"A","encryptedBlob":"","isActive":"yes"}}]}',
     'invalid type: string "yes", expected a boolean at line 1 column 79'),
    ('{"blindIndexes":{}}', "invalid type: map, expected a sequence at line 1 column 16"),
    ('{"blindIndexes":[7]}', "invalid type: integer `7`, expected struct BlindIndexEntry at line 1 column 18"),
    ('{"blindIndexes":[{"id":"r","fact":"A"}]}', 'invalid type: string "A", expected struct SubgraphFact at line 1 column 37'),
    ('{"blindIndexes":[{"id":"r","fact":["A","b"]}]}',
     "invalid length 2, expected struct SubgraphFact with 8 elements at line 1 column 43"),
    ('{"blindIndexes":[["r"]]}', "invalid length 1, expected struct BlindIndexEntry with 2 elements at line 1 column 22"),
    ('"data"', 'invalid type: string "data", expected struct SearchData at line 1 column 6'),
    ("[]", "invalid length 0, expected struct SearchData with 1 element at line 1 column 2"),
    ("{} x", "trailing characters at line 1 column 4"),
    ("{}\x0b", "trailing characters at line 1 column 3"),
    ("", "EOF while parsing a value at line 1 column 0"),
])
def test_search_response_errors(text, message):
    with pytest.raises(ValueError) as e:
        qc.parse_search_response(text)
    assert str(e.value) == SEARCH_PREFIX + message


@pytest.mark.parametrize("text, message", [
    ('{"facts":[{"id":"A"}]}', "missing field `encryptedBlob` at line 1 column 20"),
    ('{"facts":[{"id":"A","encryptedBlob":"","contentFp":1}]}',
     "invalid type: integer `1`, expected a string at line 1 column 52"),
    ('{"facts":7}', "invalid type: integer `7`, expected a sequence at line 1 column 10"),
    ('"x"', 'invalid type: string "x", expected struct ExportData at line 1 column 3'),
    ("[1,2]", "invalid type: integer `1`, expected a sequence at line 1 column 2"),
    ('{"facts":[]}}', "trailing characters at line 1 column 13"),
])
def test_broadened_response_errors(text, message):
    with pytest.raises(ValueError) as e:
        qc.parse_broadened_response(text)
    assert str(e.value) == BROADENED_PREFIX + message


# ---- hex blobs ----


def oracle_hex_to_base64(text):
    body = text[2:] if text.startswith("0x") else text
    try:
        return base64.b64encode(binascii.unhexlify(body.encode("ascii"))).decode()
    except (binascii.Error, UnicodeEncodeError, ValueError):
        return None


@pytest.mark.parametrize("text, expected", [
    ("0x0A1b", "Chs="), ("0A1B", "Chs="), ("0x", ""), ("", ""), ("0x123", None), ("0X0a", None), ("zz", None),
    ("0x0x00", None), ("0", None), ("x0", None), ("0a\n", None), (" 0a", None), ("０a", None), ("00\x00", None),
    ("0x" + "ff" * 100, base64.b64encode(b"\xff" * 100).decode()),
])
def test_hex_blob_to_base64(text, expected):
    assert qc.hex_blob_to_base64(text) == expected == oracle_hex_to_base64(text)


def test_hex_blob_random_against_oracle():
    rng = np.random.default_rng(9)
    for n in range(0, 64):
        raw = rng.bytes(n).hex()
        mixed = "".join(c.upper() if rng.random() < 0.5 else c for c in raw)
        for text in (raw, "0x" + mixed):
            assert qc.hex_blob_to_base64(text) == oracle_hex_to_base64(text)


def test_reply_argument_errors():
    with pytest.raises(TypeError, match="response_json"):
        qc.parse_search_response(b"{}")
    with pytest.raises(TypeError, match="hex_blob"):
        qc.hex_blob_to_base64(None)
    assert str(inspect.signature(qc.parse_broadened_response)) == "(response_json)"
    assert str(inspect.signature(qc.generate_expansion_trapdoors)) == "(queries, embeddings, lsh_hasher)"
