"""The embedding payload codec: binary16 packing against numpy, binary32 and JSON payloads, and the messages."""
import base64
import math
import struct

import numpy as np
import pytest

import quillmarrow_core as qc

NONFINITE = ("non-finite components are not encodable (they would permanently poison cosine similarity "
             "on-chain)")


def f32_text(x):
    # numpy's shortest positional form of a binary32 value: the form the messages use.
    return np.format_float_positional(np.float32(x), unique=True, trim="-")


def half_payload_bits(values):
    """Encode 640 values and return the binary16 bit patterns read back from the payload."""
    text = qc.encode_embedding_canonical(values)
    raw = base64.b64decode(text, validate=True)
    assert len(raw) == 1280
    return np.frombuffer(raw, dtype="<u2")


def neighbourhoods():
    """Every finite binary16 value, the binary32 values on either side of it, the midpoint to the next
    binary16 value (a tie) and the binary32 values on either side of that midpoint: each rounding decision
    binary16 packing can make, ties included. Magnitudes stay within 65504 (larger ones are refused)."""
    halves = np.arange(0, 0x7C00, dtype=np.uint16).view(np.float16).astype(np.float32)
    nxt = np.arange(1, 0x7C01, dtype=np.uint16).view(np.float16).astype(np.float32)
    nxt[-1] = np.float32(65520.0)  # the midpoint past the largest finite value
    mid = ((halves.astype(np.float64) + nxt.astype(np.float64)) / 2).astype(np.float32)  # exact in binary32
    up, down = np.float32(np.inf), np.float32(0)
    candidates = np.concatenate([
        halves, np.nextafter(halves, up), np.nextafter(halves, down),
        mid, np.nextafter(mid, up), np.nextafter(mid, down),
    ])
    candidates = candidates[np.abs(candidates) <= 65504]
    return np.concatenate([candidates, -candidates])


def test_binary16_packing_matches_numpy_around_every_half():
    values = neighbourhoods()
    pad = (-len(values)) % 640
    values = np.concatenate([values, np.zeros(pad, dtype=np.float32)])
    expected = values.astype(np.float16).view("<u2")
    got = np.concatenate([half_payload_bits(chunk.tolist()) for chunk in values.reshape(-1, 640)])
    bad = np.nonzero(got != expected)[0]
    assert bad.size == 0, f"{values[bad[0]]!r}: got {got[bad[0]]:#06x}, numpy {expected[bad[0]]:#06x}"


def test_every_half_widens_like_numpy():
    halves = np.arange(0, 0x10000, dtype=np.uint32).astype(np.uint16)
    halves = np.concatenate([halves, np.zeros(640 * 103 - halves.size, dtype=np.uint16)])
    for chunk in halves.reshape(-1, 640):
        payload = base64.b64encode(chunk.astype("<u2").tobytes()).decode()
        got = np.array(qc.decode_embedding_universal(payload), dtype=np.float64)
        want = chunk.view(np.float16).astype(np.float64)
        nan = np.isnan(want)
        assert np.array_equal(np.isnan(got), nan)
        assert np.array_equal(got[~nan].view(np.uint64), want[~nan].view(np.uint64))  # signed zeros too


@pytest.mark.parametrize("n, size", [(640, 1280), (639, 2556), (641, 2564), (1, 4), (320, 1280)])
def test_payload_sizes(n, size):
    text = qc.encode_embedding_canonical([0.25] * n)
    assert len(text) == 4 * ((size + 2) // 3) and len(base64.b64decode(text)) == size
    if n == 640:
        assert len(text) == 1708 and text.endswith("=")


def test_binary16_edges():
    e = [0.0] * 640
    e[0], e[1], e[2], e[3] = 65504.0, -65504.0, 1e-8, -0.0
    assert qc.decode_embedding_universal(qc.encode_embedding_canonical(e))[:4] == [65504.0, -65504.0, 0.0, -0.0]
    assert math.copysign(1.0, qc.decode_embedding_universal(qc.encode_embedding_canonical(e))[3]) == -1.0


def test_other_lengths_keep_their_binary32_bits():
    values = [1e30, -1e-40, 0.1, -0.0, 3.4028234663852886e38, 1.401298464324817e-45, 65504.00390625]
    got = qc.decode_embedding_universal(qc.encode_embedding_canonical(values))
    assert struct.pack("<7f", *got) == struct.pack("<7f", *values)
    raw = base64.b64decode(qc.encode_embedding_canonical(values))
    assert raw == struct.pack("<7f", *values)


def test_decoding_the_canonical_640_form_gives_binary16_values():
    rng = np.random.default_rng(5)
    e = rng.normal(size=640).astype(np.float32)
    got = np.array(qc.decode_embedding_universal(qc.encode_embedding_canonical(e.tolist())), dtype=np.float32)
    assert np.array_equal(got, e.astype(np.float16).astype(np.float32))


def test_a_320_value_binary32_payload_reads_as_640_halves():
    payload = base64.b64encode(struct.pack("<320f", *([1.5] * 320))).decode()
    assert len(qc.decode_embedding_universal(payload)) == 640


def test_empty():
    assert qc.encode_embedding_canonical([]) == ""
    for text in ("", "   ", "\n\t\u3000"):
        assert qc.decode_embedding_universal(text) == []


def test_decoded_binary32_keeps_nan_and_infinity():
    payload = base64.b64encode(struct.pack("<3f", math.inf, -math.inf, math.nan)).decode()
    got = qc.decode_embedding_universal(payload)
    assert got[:2] == [math.inf, -math.inf] and math.isnan(got[2])


@pytest.mark.parametrize(
    "text, expected",
    [
        ("\n[1, 2.5]", [1.0, 2.5]),
        (" [ -0.1 , 3 ] \u00a0", [float(np.float32(-0.1)), 3.0]),
        ("[]", []),
        ("[1e39, -1e39]", [math.inf, -math.inf]),
        ("[16777217]", [16777216.0]),
    ],
)
def test_json_payloads(text, expected):
    assert qc.decode_embedding_universal(text) == expected


def test_json_array_of_640_is_rounded_to_32_bits_not_16():
    values = [0.1 * (i + 1) for i in range(640)]
    got = qc.decode_embedding_universal("[" + ",".join(repr(v) for v in values) + "]")
    assert got == [float(np.float32(v)) for v in values]


@pytest.mark.parametrize("text", ["[1, 2", "[1, \"a\"]", "[1] x", "[1e400]", "[null]", "[[1]]", "[1,]"])
def test_json_errors(text):
    with pytest.raises(ValueError) as info:
        qc.decode_embedding_universal(text)
    assert str(info.value).startswith("invalid JSON embedding array: ")
    assert " at line " in str(info.value)


@pytest.mark.parametrize(
    "text",
    [
        base64.b64encode(bytes(8)).decode().rstrip("="),   # padding left out
        "AAAA AAAA",                                        # a space inside
        "AAAAA",
        "AB==",                                             # non-zero trailing bits
        "AAAA====",
        "%%%%",
    ],
)
def test_base64_errors(text):
    with pytest.raises(ValueError) as info:
        qc.decode_embedding_universal(text)
    assert str(info.value).startswith("base64 decode failed: ")


def test_length_error():
    with pytest.raises(ValueError) as info:
        qc.decode_embedding_universal(base64.b64encode(bytes(6)).decode())
    assert str(info.value) == (
        "invalid input: decoded embedding buffer has length 6 (expected 1280 for f16, or a multiple of 4 for f32)")


def range_message(i, x):
    return (f"invalid input: embedding[{i}] = {f32_text(x)} exceeds the f16 range (|x| <= 65504); "
            "refusing to silently saturate to \u00b1inf")


def nonfinite_message(i, text):
    return f"invalid input: embedding[{i}] is {text} \u2014 {NONFINITE}"


def with_values(n, **at):
    e = [0.5] * n
    for k, v in at.items():
        e[int(k[1:])] = v
    return e


@pytest.mark.parametrize(
    "embedding, message",
    [
        (with_values(640, i7=65504.00390625), range_message(7, 65504.00390625)),
        (with_values(640, i0=-100000.0), range_message(0, -100000.0)),
        (with_values(640, i9=1e30), range_message(9, 1e30)),
        (with_values(640, i2=100000.0, i5=math.nan), range_message(2, 100000.0)),
        (with_values(640, i2=math.nan, i5=100000.0), nonfinite_message(2, "NaN")),
        (with_values(640, i4=math.inf), nonfinite_message(4, "inf")),
        (with_values(640, i4=-1e39), nonfinite_message(4, "-inf")),  # beyond binary32: an infinity on entry
        (with_values(3, i1=math.nan), nonfinite_message(1, "NaN")),
        (with_values(641, i640=1e39), nonfinite_message(640, "inf")),
    ],
)
def test_encode_errors(embedding, message):
    with pytest.raises(ValueError) as info:
        qc.encode_embedding_canonical(embedding)
    assert str(info.value) == message


def test_range_message_spells_out_the_number():
    assert range_message(9, 1e30).startswith("invalid input: embedding[9] = 1000000000000000000000000000000 ")
    assert range_message(7, 65504.00390625).startswith("invalid input: embedding[7] = 65504.004 ")


def test_other_lengths_have_no_range_limit():
    assert struct.unpack("<2f", base64.b64decode(qc.encode_embedding_canonical([1e30, -1e30]))) == (
        float(np.float32(1e30)), float(np.float32(-1e30)))


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: qc.encode_embedding_canonical("0.5"), "argument 'embedding': "),
        (lambda: qc.encode_embedding_canonical([0.5, "x"]), "argument 'embedding': "),
        (lambda: qc.encode_embedding_canonical({0.5}), "argument 'embedding': "),
        (lambda: qc.decode_embedding_universal(b"AAAA"), "argument 'payload': "),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith(message)


def test_tuples_and_ints_are_lists_of_floats():
    assert qc.encode_embedding_canonical((1, 2)) == qc.encode_embedding_canonical([1.0, 2.0])
