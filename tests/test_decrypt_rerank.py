"""decrypt_and_rerank over envelopes sealed independently with PyNaCl and over facts made by prepare_fact, checked
against the plain-Python reranker of test_reranker."""
import base64
import json
import os
import struct

import numpy as np
import pytest
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt as nacl_seal

import quillmarrow_core as qc

from test_reranker import cand, reference_rerank

KEY = bytes(range(32))
OTHER_KEY = bytes(range(1, 33))
DEDUP_KEY = bytes(range(100, 132))
DIMS = 12


def seal(plaintext: bytes, key=KEY) -> bytes:
    """nonce | tag | ciphertext, from PyNaCl's ciphertext | tag."""
    nonce = os.urandom(24)
    combined = nacl_seal(plaintext, None, nonce, key)
    return nonce + combined[-16:] + combined[:-16]


def document(text, agent="agent-1", source="user"):
    return json.dumps({"a": agent, "s": source, "t": text}, separators=(",", ":"), ensure_ascii=False).encode()


def embedding_envelope(values=None, key=KEY, payload=None):
    if payload is None:
        payload = base64.b64encode(struct.pack(f"<{len(values)}f", *values))
    return base64.b64encode(seal(payload, key)).decode()


def make_fact(id, text=None, emb=None, key=KEY, blob=None, **extra):
    fact = {"id": id, "encryptedBlob": blob if blob is not None else "0x" + seal(document(text), key).hex()}
    if emb is not None:
        fact["encryptedEmbedding"] = embedding_envelope(emb, key)
    fact.update(extra)
    return fact


def run(facts, query, query_embedding, top_k=100, key=KEY):
    text = qc.decrypt_and_rerank(json.dumps(facts), query, query_embedding, key, top_k)
    assert "source_weight" not in text
    return json.loads(text)


def vec(seed, dims=DIMS):
    return [float(x) for x in np.random.default_rng(seed).normal(size=dims)]


TEXTS = ["Zoë drinks green tea every morning", "The project deadline is Friday", "Green is her favourite colour",
         "tea", "", "Black coffee, no sugar", "ΣΟΦΟΣ and naïve café", "Morning runs along the river"]


def test_pynacl_sealed_facts_rank_like_the_reference():
    facts, candidates = [], []
    for i, text in enumerate(TEXTS):
        emb = vec(i)
        facts.append(make_fact(f"f{i}", text, emb, timestamp=str(1700000000 + i)))
        candidates.append(cand(f"f{i}", text, emb, str(1700000000 + i)))
    for query, q in [("green tea morning", vec(0)), ("coffee", []), ("", vec(5)), ("naïve ΣΟΦΟΣ", vec(6))]:
        for top_k in (0, 3, 100):
            assert run(facts, query, q, top_k) == reference_rerank(query, q, candidates, top_k)


@pytest.fixture(scope="module")
def hasher():
    return qc.LshHasher(bytes(range(3, 35)), DIMS, 4, 8)


def test_prepared_facts_are_found_again(hasher):
    prepared = [json.loads(qc.prepare_fact(t, KEY, DEDUP_KEY, hasher, vec(i), 6.0, "user", "0xowner", "agent"))
                for i, t in enumerate(TEXTS)]
    # What the indexer would send back for them (ids, hex blobs, embedding envelopes).
    facts = [{"id": p["fact_id"], "encryptedBlob": "0x" + p["encrypted_blob_hex"],
              "encryptedEmbedding": p["encrypted_embedding"], "timestamp": p["timestamp"], "isActive": True}
             for p in prepared]
    reply = json.dumps({"blindIndexes": [{"id": f"r{i}", "fact": f} for i, f in enumerate(facts + facts[:2])]})
    parsed = qc.parse_search_response(reply)
    results = json.loads(qc.decrypt_and_rerank(parsed, "Friday deadline", vec(1), KEY, 3))
    assert results[0]["id"] == prepared[1]["fact_id"] and results[0]["text"] == TEXTS[1]
    candidates = [cand(p["fact_id"], t, vec(i), p["timestamp"]) for i, (p, t) in enumerate(zip(prepared, TEXTS))]
    assert results == reference_rerank("Friday deadline", vec(1), candidates, 3)


def test_nothing_to_open():
    assert qc.decrypt_and_rerank("[]", "q", [1.0], KEY, 10) == "[]"
    foreign = [make_fact(f"x{i}", "secret", vec(i), key=OTHER_KEY) for i in range(3)]
    assert qc.decrypt_and_rerank(json.dumps(foreign), "secret", vec(0), KEY, 10) == "[]"


@pytest.mark.parametrize("blob", [
    "0x" + seal(document("x")).hex()[:-1],       # odd number of digits
    "0x" + seal(document("x")).hex()[:-2] + "zz",  # not hex
    "0X" + seal(document("x")).hex(),            # upper-case X is no prefix
    "0x0x" + seal(document("x")).hex(),
    seal(document("x")).hex()[:78],              # 39 bytes: shorter than an envelope
    "",
    "0x" + seal(b"\xff\xfe not utf-8").hex(),
    "0x" + seal(document("x"), OTHER_KEY).hex(),
])
def test_unopenable_blobs_are_skipped(blob):
    facts = [make_fact("good1", "tea one", [1, 0]), make_fact("bad", blob=blob), make_fact("good2", "tea two", [0, 1])]
    assert [r["id"] for r in run(facts, "tea", [1, 0])] == ["good1", "good2"]


def test_blob_without_prefix_and_upper_case_hex_open():
    envelope = seal(document("plain words"))
    facts = [make_fact("a", blob=envelope.hex().upper()), make_fact("b", blob="0x" + envelope.hex())]
    assert [r["text"] for r in run(facts, "", [])] == ["plain words", "plain words"]


THIRTEEN = struct.pack("<3f", 1, 2, 3) + b"\x7f"


# An embedding that does not open or decode counts as empty, which scores like a vector of another length.
@pytest.mark.parametrize("embedding_field, values", [
    ({}, []),
    ({"encryptedEmbedding": None}, []),
    ({"encryptedEmbedding": embedding_envelope([1.0, 0.0, 0.0], OTHER_KEY)}, []),
    ({"encryptedEmbedding": "not base64!"}, []),
    ({"encryptedEmbedding": embedding_envelope(payload=b"%%% not base64 %%%")}, []),
    # 13 bytes: three values, the last byte ignored; the same payload without its "==" padding does not decode
    ({"encryptedEmbedding": embedding_envelope(payload=base64.b64encode(THIRTEEN))}, [1.0, 2.0, 3.0]),
    ({"encryptedEmbedding": embedding_envelope(payload=base64.b64encode(THIRTEEN).rstrip(b"="))}, []),
    ({"encryptedEmbedding": embedding_envelope(payload=base64.b64encode(np.array([1, 2, 3, 4], "<f2").tobytes()))},
     [float(x) for x in np.frombuffer(np.array([1, 2, 3, 4], "<f2").tobytes(), "<f4")]),
    ({"encryptedEmbedding": embedding_envelope([0.5, -2.0, 3.25])}, [0.5, -2.0, 3.25]),
])
def test_embedding_payloads(embedding_field, values):
    fact = make_fact("a", "tea", **embedding_field)
    other = make_fact("b", "tea", [1.0, 2.0, 3.0])
    query = [1.0, 2.0, 3.0] if len(values) != 2 else [1.0, 1.0]
    got = run([fact, other], "tea", query)
    expected = reference_rerank("tea", query, [cand("a", "tea", values), cand("b", "tea", [1.0, 2.0, 3.0])], 100)
    assert got == expected


@pytest.mark.parametrize("plaintext, text", [
    (b'{"a":"x","s":"user","t":"the text"}', "the text"),
    (b' {"t" : "spaced\\n\\u00e9"} ', "spaced\n\u00e9"),
    (b'{"t":"first","t":"last"}', "last"),
    (b'{"t":"first","t":7}', '{"t":"first","t":7}'),
    (b'{"t":5}', '{"t":5}'),
    (b'{"text":"no t"}', '{"text":"no t"}'),
    (b'["t","x"]', '["t","x"]'),
    (b'"just a string"', '"just a string"'),
    (b"plain words", "plain words"),
    (b'{"t":"x"} trailing', '{"t":"x"} trailing'),
    (b'{"t":"x"', '{"t":"x"'),
    (b'{"t":"nul\\u0000inside"}', "nul\x00inside"),
    ("raw nul\x00 and é".encode(), "raw nul\x00 and é"),
    (b'{"\\u0074":"escaped key"}', "escaped key"),
    (b'{"t":null}', '{"t":null}'),
    (b"", ""),
])
def test_text_taken_from_plaintext(plaintext, text):
    fact = {"id": "a", "encryptedBlob": seal(plaintext).hex(), "timestamp": "ts"}
    (result,) = run([fact], "", [])
    assert result["text"] == text


def test_facts_pass_through_as_given():
    facts = [make_fact("a", "tea", isActive=False, decayScore="0.1", contentFp="fp"),
             make_fact("a", "tea"), make_fact("b", "tea", timestamp=None)]
    results = run(facts, "tea", [])
    assert [(r["id"], r["timestamp"]) for r in results] == [("a", ""), ("a", ""), ("b", "")]
    assert list(results[0]) == ["id", "text", "score", "bm25_score", "cosine_score", "timestamp"]


@pytest.mark.parametrize("facts_json, key, message", [
    ("not json", KEY[:31], "expected 32 bytes, got 31"),
    ("[]", KEY + b"\0", "expected 32 bytes, got 33"),
    ("{}", KEY, "Invalid SubgraphFact array JSON: invalid type: map, expected a sequence at line 1 column 0"),
    ('[{"id":"a"}]', KEY, "Invalid SubgraphFact array JSON: missing field `encryptedBlob` at line 1 column 11"),
    ('[{"id":"a","encryptedBlob":"00","timestamp":5}]', KEY,
     "Invalid SubgraphFact array JSON: invalid type: integer `5`, expected a string at line 1 column 45"),
    ("[] []", KEY, "Invalid SubgraphFact array JSON: trailing characters at line 1 column 4"),
])
def test_value_errors(facts_json, key, message):
    with pytest.raises(ValueError) as e:
        qc.decrypt_and_rerank(facts_json, "q", [], key, 1)
    assert str(e.value) == message


@pytest.mark.parametrize("args, exc, name", [
    (("[]", "q", [], bytearray(KEY), 1), TypeError, "encryption_key"),
    (("[]", "q", [], "k" * 32, 1), TypeError, "encryption_key"),
    (("[]", "q", "1", KEY, 1), TypeError, "query_embedding"),
    (("[]", "q", [], KEY, -1), OverflowError, None),
    (("[]", "q", [], KEY, 2**64), OverflowError, None),
    # every argument converts before the key's length is checked
    (("[]", "q", [], KEY[:5], -1), OverflowError, None),
    (("[]", "q", [], KEY, 1.0), TypeError, "top_k"),
])
def test_argument_errors(args, exc, name):
    with pytest.raises(exc) as e:
        qc.decrypt_and_rerank(*args)
    if name:
        assert f"'{name}'" in str(e.value)


def test_keywords_and_signature():
    import inspect
    assert str(inspect.signature(qc.decrypt_and_rerank)) == (
        "(facts_json, query, query_embedding, encryption_key, top_k)")
    facts = json.dumps([make_fact("a", "tea", [1, 0])])
    got = qc.decrypt_and_rerank(top_k=5, encryption_key=KEY, query_embedding=[1, 0], query="tea", facts_json=facts)
    assert json.loads(got)[0]["text"] == "tea"
