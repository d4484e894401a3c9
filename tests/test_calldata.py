"""SimpleAccount execute / executeBatch calldata, byte for byte against eth-abi, with the selectors from
eth-hash's Keccak-256; batch limits, the address rule and argument conversion."""
import pytest
from eth_abi import encode
from eth_hash.auto import keccak

import quillmarrow_core as qc

ADDRESS = "0x5FbDB2315678afecb367f032d93F642f64180aa3"
EXECUTE = keccak(b"execute(address,uint256,bytes)")[:4]
EXECUTE_BATCH = keccak(b"executeBatch(address[],uint256[],bytes[])")[:4]


def payload(n, salt=0):
    return bytes((i * 7 + salt) % 256 for i in range(n))


def abi_execute(data, address=ADDRESS):
    return EXECUTE + encode(["address", "uint256", "bytes"], [address, 0, data])


def abi_execute_batch(items, address=ADDRESS):
    n = len(items)
    return EXECUTE_BATCH + encode(["address[]", "uint256[]", "bytes[]"], [[address] * n, [0] * n, list(items)])


def test_selectors():
    assert EXECUTE == bytes.fromhex("b61d27f6")
    assert EXECUTE_BATCH == bytes.fromhex("47e1da2a")


@pytest.mark.parametrize("length, size", [(0, 132), (1, 164), (3, 164), (31, 164), (32, 164), (33, 196), (64, 196),
                                          (1000, 132 + 1024)])
def test_single_call_matches_eth_abi(length, size):
    data = payload(length)
    out = qc.encode_single_call(data, ADDRESS)
    assert len(out) == size
    assert out == abi_execute(data)


@pytest.mark.parametrize(
    "lengths",
    [[3, 40], [0, 0], [31, 32], [33, 0], [0, 31, 32, 33, 1, 64, 65, 200] + [i * 5 for i in range(22)]],
    ids=["3+40", "empty+empty", "31+32", "33+0", "30 mixed"],
)
def test_batch_call_matches_eth_abi(lengths):
    items = [payload(n, k) for k, n in enumerate(lengths)]
    out = qc.encode_batch_call(items, ADDRESS)
    assert out == abi_execute_batch(items)
    n = len(items)
    assert len(out) == 4 + 192 + 96 * n + sum(32 + 32 * ((L + 31) // 32) for L in lengths)


def test_batch_of_3_and_40_layout():
    out = qc.encode_batch_call([payload(3), payload(40)], ADDRESS)
    assert len(out) == 548
    words = [int.from_bytes(out[4 + 32 * i:36 + 32 * i], "big") for i in range(3)]
    assert words == [96, 192, 288]
    assert int.from_bytes(out[4 + 320:4 + 352], "big") == 64 and int.from_bytes(out[4 + 352:4 + 384], "big") == 128


def test_batch_of_one_is_execute():
    data = payload(70)
    assert qc.encode_batch_call([data], ADDRESS) == qc.encode_single_call(data, ADDRESS) == abi_execute(data)


def test_batch_limits():
    qc.encode_batch_call([b"x"] * 30, ADDRESS)
    with pytest.raises(ValueError) as e:
        qc.encode_batch_call([b"x"] * 31, ADDRESS)
    assert str(e.value) == "invalid input: Batch size 31 exceeds maximum of 30"
    with pytest.raises(ValueError) as e:
        qc.encode_batch_call([b"x"] * 31, "not an address")  # the size is checked before the address
    assert str(e.value) == "invalid input: Batch size 31 exceeds maximum of 30"
    for items in ([], ()):
        with pytest.raises(ValueError) as e:
            qc.encode_batch_call(items, "not an address")
        assert str(e.value) == "invalid input: Batch must contain at least 1 payload"


@pytest.mark.parametrize(
    "text",
    [ADDRESS, ADDRESS[2:], ADDRESS.lower(), ADDRESS.upper().replace("0X", "0x"), ADDRESS[2:].upper(),
     "0x5fbdb2315678afecb367f032d93f642f64180AA3"],  # the last has a wrong EIP-55 checksum
)
def test_address_forms_accepted(text):
    assert qc.encode_single_call(b"abc", text) == abi_execute(b"abc")
    assert qc.encode_batch_call([b"a", b"b"], text) == abi_execute_batch([b"a", b"b"])


@pytest.mark.parametrize(
    "text",
    ["0X" + ADDRESS[2:], ADDRESS[:-1], ADDRESS + "0", ADDRESS[:-1] + "g", " " + ADDRESS, ADDRESS + " ",
     ADDRESS[2:] + "00", "", "0x", "0x0x" + ADDRESS[4:], ADDRESS[:10] + "é" + ADDRESS[11:]],
)
def test_address_forms_refused(text):
    for call in (lambda: qc.encode_single_call(b"abc", text), lambda: qc.encode_batch_call([b"a", b"b"], text)):
        with pytest.raises(ValueError) as e:
            call()
        assert str(e.value) == "invalid input: invalid DaviDiri address: " + text


def test_default_address():
    data = payload(5)
    single = qc.encode_single_call(data)
    assert single == qc.encode_single_call(data, None) == qc.encode_single_call(data, data_edge_address=None)
    default = "0x" + single[16:36].hex()
    assert single[4:16] == bytes(12)
    assert single == abi_execute(data, default)
    assert qc.encode_batch_call([data, data]) == qc.encode_batch_call([data, data], None) == abi_execute_batch(
        [data, data], default)
    assert qc.encode_batch_call([data]) == single


def test_payload_items_may_be_any_integer_sequence():
    items = [b"\x01\x02", [1, 2], (1, 2), bytearray(b"\x01\x02"), range(1, 3)]
    assert qc.encode_batch_call(items, ADDRESS) == abi_execute_batch([b"\x01\x02"] * 5)
    assert qc.encode_batch_call((b"a", b"b"), ADDRESS) == abi_execute_batch([b"a", b"b"])


@pytest.mark.parametrize(
    "call, exc, name",
    [
        (lambda: qc.encode_single_call(bytearray(b"x")), TypeError, "protobuf_payload"),
        (lambda: qc.encode_single_call("x"), TypeError, "protobuf_payload"),
        (lambda: qc.encode_single_call(b"x", b"0x" + b"0" * 40), TypeError, "data_edge_address"),
        (lambda: qc.encode_batch_call("ab"), TypeError, "payloads"),
        (lambda: qc.encode_batch_call(["ab"]), TypeError, "payloads"),
        (lambda: qc.encode_batch_call({b"a": 1}), TypeError, "payloads"),
        (lambda: qc.encode_batch_call([[1, 256]]), OverflowError, None),
        (lambda: qc.encode_batch_call([[-1]]), OverflowError, None),
        # conversion comes before any check: a bad address type with an over-long batch
        (lambda: qc.encode_batch_call([b"x"] * 31, 5), TypeError, "data_edge_address"),
    ],
)
def test_argument_conversion(call, exc, name):
    with pytest.raises(exc) as e:
        call()
    if name:
        assert name in str(e.value)
