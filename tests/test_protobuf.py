"""Fact and tombstone payloads: published byte vectors, the lenient JSON member rules, and every payload decoded
(and re-encoded byte for byte) by the protobuf runtime against tests/data/fact.proto."""
import datetime
import json
import pathlib
import re
import struct

import pytest
from google.protobuf import descriptor_pb2, descriptor_pool, message_factory

import quillmarrow_core as qc

PROTO = pathlib.Path(__file__).parent / "data" / "fact.proto"


def _message_class():
    # No protoc here: the field lines of the .proto become a descriptor by hand.
    text = PROTO.read_text()
    package = re.search(r"^package\s+([\w.]+);", text, re.M).group(1)
    syntax = re.search(r'^syntax\s*=\s*"(\w+)";', text, re.M).group(1)
    fdp = descriptor_pb2.FileDescriptorProto(name=PROTO.name, package=package, syntax=syntax)
    msg = fdp.message_type.add(name="FactPayload")
    F = descriptor_pb2.FieldDescriptorProto
    for label, typ, name, number in re.findall(
        r"^\s*(optional|repeated)\s+(\w+)\s+(\w+)\s*=\s*(\d+);", text, re.M
    ):
        msg.field.add(
            name=name,
            number=int(number),
            type=getattr(F, "TYPE_" + typ.upper()),
            label=getattr(F, "LABEL_" + label.upper()),
        )
    pool = descriptor_pool.DescriptorPool()
    pool.Add(fdp)
    return message_factory.GetMessageClass(pool.FindMessageTypeByName(f"{package}.FactPayload"))


FactPayload = _message_class()


def decode(payload):
    """Decoded message; also checks that the runtime writes the very same bytes back (canonical field order,
    no packed or duplicated fields, nothing it did not understand)."""
    msg = FactPayload.FromString(payload)
    assert msg.SerializeToString() == payload
    return msg


def present(msg):
    return [f.name for f, _ in msg.ListFields()]


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


# ---- encode_fact_protobuf: published vectors ----

@pytest.mark.parametrize(
    "obj, expected",
    [
        ({}, "22 00 31 9A 99 99 99 99 99 E9 3F 38 01 40 03"),
        ({"id": "a", "decay_score": 0.5}, "0A 01 61 22 00 31 00 00 00 00 00 00 E0 3F 38 01 40 03"),
        (
            {
                "id": "f1",
                "encrypted_blob_hex": "0aFF",
                "blind_indices": ["h1", "", "h2"],
                "decay_score": 1,
                "content_fp": "c",
                "encrypted_embedding": "e",
                "version": 300,
            },
            "0A 02 66 31 22 02 0A FF 2A 02 68 31 2A 02 68 32 31 00 00 00 00 00 00 F0 3F 38 01 40 AC 02 52 01 63"
            " 6A 01 65",
        ),
    ],
)
def test_fact_vectors(obj, expected):
    out = qc.encode_fact_protobuf(json.dumps(obj))
    assert out == h(expected)
    decode(out)


def test_full_payload_decodes_with_the_runtime():
    obj = {
        "id": "0190f5c2-1234-7abc-8def-0123456789ab",
        "timestamp": "2024-07-01T10:20:30.123Z",
        "owner": "0x" + "ab" * 20,
        "encrypted_blob_hex": "00ff10" * 50,
        "blind_indices": ["d" * 64, "e" * 64, "é✓"],
        "decay_score": 0.3,
        "source": "auto_extraction",
        "content_fp": "f" * 64,
        "agent_id": "agent-7",
        "encrypted_embedding": "QUJD" * 100,
        "version": 4,
    }
    msg = decode(qc.encode_fact_protobuf(json.dumps(obj)))
    assert msg.id == obj["id"]
    assert msg.timestamp == obj["timestamp"]
    assert msg.owner == obj["owner"]
    assert msg.encrypted_blob == bytes.fromhex(obj["encrypted_blob_hex"])
    assert list(msg.blind_indices) == obj["blind_indices"]
    assert msg.decay_score == 0.3
    assert msg.is_active is True
    assert msg.version == 4
    assert msg.content_fp == obj["content_fp"]
    assert msg.encrypted_embedding == obj["encrypted_embedding"]


# ---- encode_fact_protobuf: member rules ----

@pytest.mark.parametrize(
    "blob_hex, blob",
    [("", b""), ("00", b"\x00"), ("DEADbeef", h("deadbeef")), ("abc", None), ("zz", None), ("0x00", None),
     (" 00", None), ("0g", None)],
)
def test_blob_hex_decodes_or_drops_field_4(blob_hex, blob):
    msg = decode(qc.encode_fact_protobuf(json.dumps({"encrypted_blob_hex": blob_hex})))
    if blob is None:
        assert "encrypted_blob" not in present(msg)
    else:
        assert msg.HasField("encrypted_blob") and msg.encrypted_blob == blob


@pytest.mark.parametrize(
    "value, expected",
    [(["x", 5, None, "y", ["z"], {"w": 1}, ""], ["x", "y"]), ("x", []), ({"x": 1}, []), (None, []), ([], [])],
)
def test_blind_indices_keep_only_non_empty_strings(value, expected):
    msg = decode(qc.encode_fact_protobuf(json.dumps({"blind_indices": value})))
    assert list(msg.blind_indices) == expected


@pytest.mark.parametrize(
    "text, expected",
    [('"0.5"', 0.8), ("null", 0.8), ("true", 0.8), ("0", 0.0), ("1", 1.0), ("-0", -0.0), ("2.5e-1", 0.25),
     ("18446744073709551615", 18446744073709551615.0), ("-7", -7.0), ("1e300", 1e300)],
)
def test_decay_score_member(text, expected):
    out = qc.encode_fact_protobuf('{"decay_score":' + text + "}")
    (value,) = struct.unpack("<d", out[out.index(0x31) + 1:][:8])
    assert value == expected and str(value) == str(expected)  # -0.0 keeps its sign
    if text == "0":
        assert out[out.index(0x31) + 1:][:8] == bytes(8)


@pytest.mark.parametrize(
    "text, version",
    [("0", 3), (None, 3), ("-1", 3), ("4.0", 3), ('"4"', 3), ("4e0", 3), ("null", 3), ("4", 4), ("300", 300),
     ("4294967295", 4294967295), ("4294967296", 3), ("4294967297", 1), ("18446744073709551615", 4294967295),
     ("18446744073709551616", 3)],
)
def test_version_member(text, version):
    doc = "{}" if text is None else '{"version":' + text + "}"
    assert decode(qc.encode_fact_protobuf(doc)).version == version


@pytest.mark.parametrize("value, written", [(None, False), ("", False), ("e", True), (5, False), (["e"], False)])
def test_encrypted_embedding_member(value, written):
    msg = decode(qc.encode_fact_protobuf(json.dumps({"encrypted_embedding": value})))
    assert ("encrypted_embedding" in present(msg)) is written


def test_empty_texts_and_mistyped_members_leave_fields_out():
    doc = {"id": "", "timestamp": 5, "owner": None, "content_fp": ["c"]}
    assert present(decode(qc.encode_fact_protobuf(json.dumps(doc)))) == [
        "encrypted_blob", "decay_score", "is_active", "version"]


def test_source_and_agent_id_do_not_enter_the_bytes():
    base = {"id": "f", "content_fp": "c"}
    a = qc.encode_fact_protobuf(json.dumps({**base, "source": "one", "agent_id": "x"}))
    b = qc.encode_fact_protobuf(json.dumps({**base, "source": "two", "agent_id": "y", "other": [1]}))
    assert a == b == qc.encode_fact_protobuf(json.dumps(base))


def test_repeated_key_counts_with_its_last_value():
    out = qc.encode_fact_protobuf('{"id":"first","id":"second","version":9,"version":"x","owner":"o","owner":5,'
                                  '"blind_indices":["a"],"blind_indices":["b"],"decay_score":0.5,"decay_score":null}')
    msg = decode(out)
    assert (msg.id, msg.version, msg.blind_indices, msg.decay_score) == ("second", 3, ["b"], 0.8)
    assert not msg.HasField("owner")


def test_large_field_lengths_use_multi_byte_varints():
    fp = "x" * 300
    out = qc.encode_fact_protobuf(json.dumps({"content_fp": fp, "encrypted_blob_hex": "ab" * 20000}))
    msg = decode(out)
    assert msg.content_fp == fp and msg.encrypted_blob == b"\xab" * 20000


@pytest.mark.parametrize("text", ["[]", "[1]", '"x"', "5", "null", "true"])
def test_json_that_is_not_an_object(text):
    with pytest.raises(ValueError) as e:
        qc.encode_fact_protobuf(text)
    assert str(e.value) == "expected JSON object"


@pytest.mark.parametrize(
    "text", ['{"id": "a"', "", "{} x", '{"id":}', "{'id': 1}", "[1,2", "5 x", '{"a":' + "[" * 200 + "]" * 200 + "}"])
def test_text_that_is_not_json_raises_the_reader_message(text):
    with pytest.raises(ValueError) as e:
        qc.encode_fact_protobuf(text)
    assert re.search(r" at line \d+ column \d+$", str(e.value)), str(e.value)
    assert str(e.value) != "expected JSON object"


# ---- tombstones ----

TOMBSTONE_TIME = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00")


def split_tombstone(out):
    """(bytes before the time, time text, bytes after it)."""
    i = out.index(0x12)
    n = out[i + 1]
    return out[:i], out[i + 2:i + 2 + n].decode(), out[i + 2 + n:]


def check_time(text):
    assert TOMBSTONE_TIME.fullmatch(text), text
    frac = text[20:-6]
    assert frac.strip("0") != "" or frac == "", text  # a fraction is written only when it is not zero
    when = datetime.datetime.fromisoformat(text[:19] + "+00:00")
    assert abs((datetime.datetime.now(datetime.timezone.utc) - when).total_seconds()) < 60


@pytest.mark.parametrize(
    "call, last",
    [
        (lambda: qc.encode_tombstone_protobuf("f1", "o"), b"\x03"),
        (lambda: qc.encode_tombstone_protobuf("f1", "o", None), b"\x03"),
        (lambda: qc.encode_tombstone_protobuf("f1", "o", 0), b"\x03"),
        (lambda: qc.encode_tombstone_protobuf("f1", "o", version=4), b"\x04"),
        (lambda: qc.encode_tombstone_protobuf("f1", "o", 4294967295), h("ff ff ff ff 0f")),
        (lambda: qc.prepare_tombstone("f1", "o"), b"\x03"),
    ],
)
def test_tombstone_bytes(call, last):
    out = call()
    head, time_text, tail = split_tombstone(out)
    assert head == h("0A 02 66 31")
    check_time(time_text)
    assert tail == h("1A 01 6F 22 00 31") + bytes(8) + h("38 00 40") + last
    msg = decode(out)
    assert (msg.id, msg.owner, msg.encrypted_blob, msg.decay_score, msg.is_active) == ("f1", "o", b"", 0.0, False)
    assert present(msg) == ["id", "timestamp", "owner", "encrypted_blob", "decay_score", "is_active", "version"]


def test_tombstone_without_id_or_owner_keeps_the_other_fields():
    msg = decode(qc.encode_tombstone_protobuf("", ""))
    assert present(msg) == ["timestamp", "encrypted_blob", "decay_score", "is_active", "version"]
    check_time(msg.timestamp)


def test_tombstone_length_for_a_real_id_and_owner():
    fact_id = "0190f5c2-1234-7abc-8def-0123456789ab"
    owner = "0x" + "Ab" * 20
    for _ in range(50):
        out = qc.encode_tombstone_protobuf(fact_id, owner, 3)
        assert 124 <= len(out) <= 134
        assert len(out) == 124 + len(split_tombstone(out)[1]) - 25


@pytest.mark.parametrize("version", [-1, 4294967296, 2**64])
def test_tombstone_version_out_of_range(version):
    with pytest.raises(OverflowError):
        qc.encode_tombstone_protobuf("f", "o", version)


@pytest.mark.parametrize(
    "args, name",
    [(("f", "o", "3"), "version"), ((1, "o"), "fact_id"), (("f", b"o"), "owner"), (("f", "o", 3.0), "version")],
)
def test_tombstone_argument_types(args, name):
    with pytest.raises(TypeError, match=name):
        qc.encode_tombstone_protobuf(*args)
