"""decrypt_and_rerank at the sizes real facts have (640-value embeddings, texts of a few kilobytes), where envelopes
are opened by a different code path than small ones: PyNaCl-sealed facts, intact and damaged, checked against the
plain-Python reranker of test_reranker, with cosines computed in groups of several facts."""
import base64
import json
import struct

import numpy as np
import pytest

import quillmarrow_core as qc

from test_decrypt_rerank import KEY, OTHER_KEY, document, embedding_envelope, seal
from test_reranker import cand, reference_rerank

DIMS = 640
WORDS = "green tea morning meeting project deadline Friday river Zoë café ΣΟΦΟΣ 東京 42".split()


def f32_vector(rng, dims=DIMS):
    return [float(x) for x in np.float32(rng.normal(size=dims))]


def flip(b64_text, at):
    """The envelope with one bit of its byte `at` changed (nonce, tag or ciphertext)."""
    raw = bytearray(base64.b64decode(b64_text))
    raw[at] ^= 1
    return base64.b64encode(bytes(raw)).decode()


def build(seed, count=37):
    """Facts of every kind beside ordinary ones, and the candidates the reference ranks (those that open)."""
    rng = np.random.default_rng(seed)
    facts, candidates = [], []
    for i in range(count):
        words = rng.choice(WORDS, size=int(rng.integers(0, 40)))
        text = " ".join(words)
        if i % 5 == 0:
            text = (text + " ") * 40  # a blob of several kilobytes
        emb = f32_vector(rng)
        kind = i % 9
        envelope = embedding_envelope(emb)
        expected = emb
        if kind == 1:
            envelope = flip(envelope, 30)  # tag
            expected = []
        elif kind == 2:
            envelope = flip(envelope, 1000)  # ciphertext
            expected = []
        elif kind == 3:
            envelope = embedding_envelope(emb[:-1])  # another length
            expected = emb[:-1]
        elif kind == 4:
            envelope = embedding_envelope(emb, OTHER_KEY)
            expected = []
        fact = {"id": f"f{i % 11}", "encryptedBlob": "0x" + seal(document(text)).hex(), "timestamp": str(i)}
        if kind != 5:
            fact["encryptedEmbedding"] = envelope
        else:
            expected = []
        if kind == 6:
            fact["encryptedBlob"] = "0x" + seal(document(text), OTHER_KEY).hex()  # skipped
        elif kind == 7 and i % 2:
            blob = bytearray(seal(document(text)))
            blob[-1] ^= 0x80
            fact["encryptedBlob"] = bytes(blob).hex()  # skipped
        else:
            candidates.append(cand(fact["id"], text, expected, fact["timestamp"]))
        facts.append(fact)
    return facts, candidates, f32_vector(rng)


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("query", ["green tea morning", "café ΣΟΦΟΣ 42", ""])
def test_large_facts_rank_like_the_reference(seed, query):
    facts, candidates, q = build(seed)
    got = json.loads(qc.decrypt_and_rerank(json.dumps(facts), query, q, KEY, 1000))
    assert got == reference_rerank(query, q, candidates, 1000)


@pytest.mark.parametrize("count", [1, 7, 8, 9, 16, 17])
def test_every_group_size(count):
    facts, candidates, q = build(count, count)
    got = json.loads(qc.decrypt_and_rerank(json.dumps(facts), "tea", q, KEY, 5))
    assert got == reference_rerank("tea", q, candidates, 5)


def test_embedding_payload_remainder_bytes_are_ignored():
    rng = np.random.default_rng(9)
    emb = f32_vector(rng)
    payload = base64.b64encode(struct.pack(f"<{DIMS}f", *emb) + b"\x01\x02")
    facts = [{"id": "a", "encryptedBlob": seal(document("tea")).hex(),
              "encryptedEmbedding": embedding_envelope(payload=payload)}]
    got = json.loads(qc.decrypt_and_rerank(json.dumps(facts), "tea", emb, KEY, 1))
    assert got == reference_rerank("tea", emb, [cand("a", "tea", emb)], 1)
