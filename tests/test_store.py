"""Fact preparation and the PreparedFact record: the sealed document and embedding opened with PyNaCl, the
trapdoors recomputed through the blind-index and LSH functions, the payload decoded by the protobuf runtime, fact
ids and timestamps, decay scores, the record reader's rules and the calldata builders (against eth-abi)."""
import base64
import datetime
import json
import math
import re
import uuid

import numpy as np
import pytest
from eth_abi import encode
from eth_hash.auto import keccak
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt

import quillmarrow_core as qc

from test_protobuf import FactPayload

ENC_KEY = bytes(range(32))
DEDUP_KEY = bytes(range(100, 132))
DIMS = 24
OWNER = "0x" + "aB" * 20
TEXT = 'The user "Zoë" prefers\ttabs,\nnot spaces \\ and drinks café au lait \x01 ✓'


@pytest.fixture(scope="module")
def hasher():
    return qc.LshHasher(bytes(range(7, 39)), DIMS, 6, 12)


def embedding(seed=1, dims=DIMS):
    rng = np.random.default_rng(seed)
    # Values that are not 32-bit floats: the narrowing must happen on entry.
    return [float(x) for x in rng.normal(size=dims)]


def prepare(hasher, text=TEXT, emb=None, importance=7.0, source="auto_extraction", owner=OWNER, agent_id="agent-1"):
    emb = embedding() if emb is None else emb
    return json.loads(qc.prepare_fact(text, ENC_KEY, DEDUP_KEY, hasher, emb, importance, source, owner, agent_id))


def nacl_open(envelope, key=ENC_KEY):
    nonce, tag, ciphertext = envelope[:24], envelope[24:40], envelope[40:]
    return crypto_aead_xchacha20poly1305_ietf_decrypt(ciphertext + tag, None, nonce, key)


# ---- the prepared record ----

def test_record_shape(hasher):
    raw = qc.prepare_fact(TEXT, ENC_KEY, DEDUP_KEY, hasher, embedding(), 7.0, "src", OWNER, "agent-1")
    fact = json.loads(raw)
    assert list(fact) == ["fact_id", "timestamp", "owner", "encrypted_blob_hex", "blind_indices", "decay_score",
                          "source", "content_fp", "agent_id", "encrypted_embedding", "protobuf_bytes"]
    assert raw == json.dumps(fact, separators=(",", ":"), ensure_ascii=False)  # compact, no whitespace
    assert (fact["owner"], fact["source"], fact["agent_id"], fact["decay_score"]) == (OWNER, "src", "agent-1", 0.7)


def test_blob_opens_with_pynacl_to_the_fact_document(hasher):
    fact = prepare(hasher, agent_id='a"gent\n', source="s\\rc")
    blob = fact["encrypted_blob_hex"]
    assert blob == blob.lower() and len(blob) % 2 == 0
    plaintext = nacl_open(bytes.fromhex(blob))
    expected = json.dumps({"a": 'a"gent\n', "s": "s\\rc", "t": TEXT}, separators=(",", ":"), ensure_ascii=False)
    assert plaintext == expected.encode()
    assert len(blob) == 2 * (len(plaintext) + 40)
    # And through the module's own base64 envelope reader.
    assert qc.decrypt(base64.b64encode(bytes.fromhex(blob)).decode(), ENC_KEY) == expected


def test_embedding_opens_to_little_endian_f32(hasher):
    emb = embedding(3)
    fact = prepare(hasher, emb=emb)
    inner = nacl_open(base64.b64decode(fact["encrypted_embedding"], validate=True)).decode()
    raw = base64.b64decode(inner, validate=True)
    assert len(raw) == 4 * DIMS
    assert np.array_equal(np.frombuffer(raw, "<f4"), np.array(emb, dtype=np.float32))


def test_trapdoors_are_blind_indices_then_bucket_hashes_of_the_narrowed_embedding(hasher):
    emb = embedding(5)
    fact = prepare(hasher, emb=emb)
    narrowed = [float(x) for x in np.array(emb, dtype=np.float32)]
    words = qc.generate_blind_indices(TEXT)
    buckets = hasher.hash(narrowed)
    assert fact["blind_indices"] == words + buckets
    assert len(buckets) == hasher.tables == 6


def test_fingerprint_and_payload(hasher):
    fact = prepare(hasher)
    assert fact["content_fp"] == qc.generate_content_fingerprint(TEXT, DEDUP_KEY)
    payload = bytes(fact["protobuf_bytes"])
    assert payload == qc.encode_fact_protobuf(json.dumps({**fact, "id": fact["fact_id"], "version": 3}))
    msg = FactPayload.FromString(payload)
    assert msg.SerializeToString() == payload
    assert (msg.id, msg.timestamp, msg.owner) == (fact["fact_id"], fact["timestamp"], OWNER)
    assert msg.encrypted_blob == bytes.fromhex(fact["encrypted_blob_hex"])
    assert list(msg.blind_indices) == fact["blind_indices"]
    assert (msg.decay_score, msg.is_active, msg.version) == (0.7, True, 3)
    assert (msg.content_fp, msg.encrypted_embedding) == (fact["content_fp"], fact["encrypted_embedding"])
    assert b"auto_extraction" not in payload and b"agent-1" not in payload


def test_empty_owner_leaves_field_3_out(hasher):
    msg = FactPayload.FromString(bytes(prepare(hasher, owner="")["protobuf_bytes"]))
    assert not msg.HasField("owner")


FACT_ID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")
TIMESTAMP = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z")


def test_fact_ids_and_timestamps(hasher):
    before = datetime.datetime.now(datetime.timezone.utc)
    ids = []
    for _ in range(300):  # many within one millisecond
        fact = json.loads(qc.prepare_fact("x", ENC_KEY, DEDUP_KEY, hasher, [0.5] * DIMS, 1.0, "", "", ""))
        assert FACT_ID.fullmatch(fact["fact_id"]), fact["fact_id"]
        assert TIMESTAMP.fullmatch(fact["timestamp"]), fact["timestamp"]
        ids.append(fact["fact_id"])
    after = datetime.datetime.now(datetime.timezone.utc)
    assert ids == sorted(ids) and len(set(ids)) == len(ids)
    u = uuid.UUID(ids[0])
    assert (u.version, u.variant) == (7, uuid.RFC_4122)
    id_ms = int(ids[0].replace("-", "")[:12], 16)
    assert before.timestamp() * 1000 - 1 <= id_ms <= after.timestamp() * 1000 + 1
    stamp = datetime.datetime.fromisoformat(fact["timestamp"].replace("Z", "+00:00"))
    assert before - datetime.timedelta(milliseconds=1) <= stamp <= after


def test_same_fact_twice(hasher):
    a, b = prepare(hasher), prepare(hasher)
    assert a["blind_indices"] == b["blind_indices"] and a["content_fp"] == b["content_fp"]
    for key in ("fact_id", "encrypted_blob_hex", "encrypted_embedding"):
        assert a[key] != b[key]


@pytest.mark.parametrize(
    "fn, value, expected",
    [
        (qc.prepare_fact, 7, 0.7), (qc.prepare_fact, 15, 1.0), (qc.prepare_fact, -3, 0.0),
        (qc.prepare_fact, 10, 1.0), (qc.prepare_fact, 3.3, 3.3 / 10), (qc.prepare_fact, -0.0, -0.0),
        (qc.prepare_fact, math.inf, 1.0), (qc.prepare_fact, -math.inf, 0.0),
        (qc.prepare_fact_with_decay_score, 0.25, 0.25), (qc.prepare_fact_with_decay_score, 2, 1.0),
        (qc.prepare_fact_with_decay_score, -0.5, 0.0), (qc.prepare_fact_with_decay_score, 1e-300, 1e-300),
    ],
)
def test_decay_score(hasher, fn, value, expected):
    raw = fn("t", ENC_KEY, DEDUP_KEY, hasher, [1.0] * DIMS, value, "", "", "")
    fact = json.loads(raw)
    assert fact["decay_score"] == expected
    assert math.copysign(1, fact["decay_score"]) == math.copysign(1, expected)
    assert '"decay_score":' + json.dumps(float(expected)) + "," in raw  # the same shortest form as Python's
    assert FactPayload.FromString(bytes(fact["protobuf_bytes"])).decay_score == expected


def test_nan_importance_is_written_as_null_and_refused_by_the_builders(hasher):
    for fn in (qc.prepare_fact, qc.prepare_fact_with_decay_score):
        raw = fn("t", ENC_KEY, DEDUP_KEY, hasher, [1.0] * DIMS, math.nan, "", "", "")
        fact = json.loads(raw)
        assert fact["decay_score"] is None
        assert math.isnan(FactPayload.FromString(bytes(fact["protobuf_bytes"])).decay_score)
        with pytest.raises(ValueError, match=r"^Invalid PreparedFact JSON: "):
            qc.build_single_calldata_from_prepared(raw)
        with pytest.raises(ValueError, match=r"^Invalid PreparedFact array JSON: "):
            qc.build_batch_calldata_from_prepared("[" + raw + "]")


# ---- preparation errors ----

def call_prepare(hasher, **changes):
    args = dict(text="t", encryption_key=ENC_KEY, dedup_key=DEDUP_KEY, lsh_hasher=hasher, embedding=[1.0] * DIMS,
                importance=5.0, source="s", owner="o", agent_id="a")
    args.update(changes)
    return qc.prepare_fact(**args)


@pytest.mark.parametrize(
    "changes, exc, message",
    [
        (dict(encryption_key=b"k" * 31, dedup_key=b"k"), ValueError, "expected 32 bytes, got 31"),
        (dict(dedup_key=b"k" * 33), ValueError, "expected 32 bytes, got 33"),
        (dict(embedding=[1.0] * (DIMS - 1)), ValueError,
         f"LSH error: embedding dimension mismatch: expected {DIMS}, got {DIMS - 1}"),
        (dict(embedding=[]), ValueError, f"LSH error: embedding dimension mismatch: expected {DIMS}, got 0"),
        # every argument is converted before any key length is checked
        (dict(encryption_key=b"short", agent_id=5), TypeError, "agent_id"),
        (dict(encryption_key=b"short", lsh_hasher="h"), TypeError, "lsh_hasher"),
        (dict(encryption_key="k" * 32), TypeError, "encryption_key"),
        (dict(embedding="abc"), TypeError, "embedding"),
        (dict(importance="5"), TypeError, "importance"),
    ],
)
def test_prepare_errors(hasher, changes, exc, message):
    with pytest.raises(exc) as e:
        call_prepare(hasher, **changes)
    if exc is ValueError:
        assert str(e.value) == message
    else:
        assert message in str(e.value)


def test_large_embedding_is_narrowed_to_infinity(hasher):
    emb = [1e300] + [1.0] * (DIMS - 1)
    fact = json.loads(call_prepare(hasher, embedding=emb))
    inner = nacl_open(base64.b64decode(fact["encrypted_embedding"])).decode()
    assert np.frombuffer(base64.b64decode(inner), "<f4")[0] == np.inf


# ---- reading PreparedFact ----

@pytest.fixture(scope="module")
def facts(hasher):
    return [prepare(hasher, text=f"fact number {i}", emb=embedding(i)) for i in range(31)]


def abi_execute(data, address):
    return keccak(b"execute(address,uint256,bytes)")[:4] + encode(["address", "uint256", "bytes"], [address, 0, data])


def abi_execute_batch(items, address):
    n = len(items)
    return keccak(b"executeBatch(address[],uint256[],bytes[])")[:4] + encode(
        ["address[]", "uint256[]", "bytes[]"], [[address] * n, [0] * n, items])


def default_address():
    return "0x" + qc.encode_single_call(b"")[16:36].hex()


def test_single_builder(facts):
    payload = bytes(facts[0]["protobuf_bytes"])
    out = qc.build_single_calldata_from_prepared(json.dumps(facts[0]))
    assert out == abi_execute(payload, default_address()) == qc.encode_single_call(payload)
    assert qc.build_batch_calldata_from_prepared(json.dumps(facts[:1])) == out


@pytest.mark.parametrize("n", [2, 3, 30])
def test_batch_builder(facts, n):
    payloads = [bytes(f["protobuf_bytes"]) for f in facts[:n]]
    out = qc.build_batch_calldata_from_prepared(json.dumps(facts[:n]))
    assert out == abi_execute_batch(payloads, default_address()) == qc.encode_batch_call(payloads)


def test_batch_builder_limits(facts):
    with pytest.raises(ValueError) as e:
        qc.build_batch_calldata_from_prepared(json.dumps(facts[:31]))
    assert str(e.value) == "invalid input: Batch size 31 exceeds maximum of 30"
    with pytest.raises(ValueError) as e:
        qc.build_batch_calldata_from_prepared(" [ ] ")
    assert str(e.value) == "invalid input: Batch must contain at least 1 payload"
    with pytest.raises(ValueError, match=r"^Invalid PreparedFact array JSON: "):
        qc.build_batch_calldata_from_prepared(json.dumps(facts[0]))


def minimal(**changes):
    rec = {"fact_id": "f", "timestamp": "t", "owner": "o", "encrypted_blob_hex": "00", "blind_indices": ["x"],
           "decay_score": 0.5, "source": "s", "content_fp": "c", "agent_id": "a", "encrypted_embedding": "e",
           "protobuf_bytes": [1, 2, 255]}
    rec.update(changes)
    return {k: v for k, v in rec.items() if v is not ...}


EXPECTED = abi_execute(bytes([1, 2, 255]), "0x" + "00" * 20)[36:]  # everything after the address word


@pytest.mark.parametrize(
    "text",
    [
        json.dumps(minimal()),
        json.dumps(minimal(encrypted_embedding=...)),
        json.dumps(minimal(encrypted_embedding=None)),
        json.dumps(minimal(extra={"nested": [1, 2]}, decay_score=1)),
        json.dumps(minimal(decay_score=-1e308, blind_indices=[])),
        json.dumps(list(minimal().values())),
        json.dumps(list(minimal(encrypted_embedding=None).values())),
        " \n" + json.dumps(minimal()) + "\t\r\n",
    ],
    ids=["full", "no embedding", "null embedding", "extra key", "any number", "array", "array null", "spaces"],
)
def test_reader_accepts(text):
    assert qc.build_single_calldata_from_prepared(text)[36:] == EXPECTED
    assert qc.build_batch_calldata_from_prepared("[" + text + "]")[36:] == EXPECTED


@pytest.mark.parametrize(
    "text, fragment",
    [
        (json.dumps(minimal(agent_id=...)), "missing field `agent_id`"),
        (json.dumps(minimal(protobuf_bytes=...)), "missing field `protobuf_bytes`"),
        ('{"fact_id":"x",' + json.dumps(minimal())[1:], "duplicate field `fact_id`"),
        (json.dumps(minimal(decay_score=None)), "invalid type: null"),
        (json.dumps(minimal(decay_score="0.5")), "invalid type: string"),
        (json.dumps(minimal(protobuf_bytes=[1, 256])), "256"),
        (json.dumps(minimal(protobuf_bytes=[1, -1])), "-1"),
        (json.dumps(minimal(protobuf_bytes=[1.0])), "invalid type: floating point"),
        (json.dumps(minimal(blind_indices=[1])), "invalid type: integer"),
        (json.dumps(minimal(owner=5)), "invalid type: integer"),
        (json.dumps(minimal(encrypted_embedding=5)), "invalid type: integer"),
        (json.dumps(list(minimal().values())[:10]), "invalid length 10"),
        (json.dumps(list(minimal().values()) + [1]), ""),
        (json.dumps(minimal()) + " {}", "trailing characters"),
        (json.dumps(minimal())[:-1], ""),
        ("5", "invalid type: integer `5`"),
    ],
)
def test_reader_refuses(text, fragment):
    with pytest.raises(ValueError) as e:
        qc.build_single_calldata_from_prepared(text)
    message = str(e.value)
    assert message.startswith("Invalid PreparedFact JSON: ") and fragment in message
    assert re.search(r" at line \d+ column \d+$", message), message
    with pytest.raises(ValueError) as e:
        qc.build_batch_calldata_from_prepared("[" + text + "]")
    assert str(e.value).startswith("Invalid PreparedFact array JSON: ")
    if "trailing" not in fragment:  # inside the array, what follows the record is a different fault
        assert fragment in str(e.value)


def test_prepared_record_round_trips_through_the_reader(facts):
    # The writer's own output is a valid input; and only protobuf_bytes reaches the calldata.
    changed = dict(facts[1], fact_id="other", source="other", blind_indices=[], decay_score=0.0)
    assert qc.build_single_calldata_from_prepared(json.dumps(changed)) == qc.build_single_calldata_from_prepared(
        json.dumps(facts[1]))


def test_signatures():
    import inspect
    assert str(inspect.signature(qc.prepare_fact)) == (
        "(text, encryption_key, dedup_key, lsh_hasher, embedding, importance, source, owner, agent_id)")
    assert str(inspect.signature(qc.encode_single_call)) == "(protobuf_payload, data_edge_address=None)"
    assert str(inspect.signature(qc.build_batch_calldata_from_prepared)) == "(prepared_array_json)"
