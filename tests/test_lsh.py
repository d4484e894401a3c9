"""The LshHasher class: hyperplanes and bucket hashes against a plain-Python reference, parameter checks,
argument rules and the class's shape."""
import hashlib
import hmac
import inspect
import math
import random
import struct

import pytest

import quillmarrow_core as qc

SEED = bytes(range(32))


# ---- reference: HKDF-SHA256 expansion in 8160-byte blocks, Box-Muller, in-order dot products ----

def derive_random_bytes(seed, label, length):
    prk = hmac.new(b"", seed, hashlib.sha256).digest()
    out = b""
    k = 0
    while len(out) < length:
        n = min(8160, length - len(out))
        info = f"{label}_block_{k}".encode()
        t, block, i = b"", b"", 1
        while len(block) < n:
            t = hmac.new(prk, t + info + bytes([i]), hashlib.sha256).digest()
            block += t
            i += 1
        out += block[:n]
        k += 1
    return out


def reference_table(seed, dims, n_bits, t):
    raw = derive_random_bytes(seed, f"lsh_table_{t}", n_bits * dims * 8)
    rows = []
    for j in range(n_bits):
        row = []
        for k in range(dims):
            u1, u2 = struct.unpack_from("<II", raw, 8 * (j * dims + k))
            x1 = (u1 + 1.0) / 4294967297.0
            x2 = (u2 + 1.0) / 4294967297.0
            a = x2 * 6.283185307179586
            row.append(math.sqrt(math.log(x1) * -2.0) * math.cos(a))
        rows.append(row)
    return rows


def in_order_dot(row, embedding):
    s = 0.0
    for p, x in zip(row, embedding):
        s += p * x  # Python rounds the product and the sum separately
    return s


def reference_bits(tables, embedding):
    return ["".join("1" if in_order_dot(row, embedding) >= 0.0 else "0" for row in rows) for rows in tables]


def bucket(i, bits):
    return hashlib.sha256(f"lsh_t{i}_{bits}".encode()).hexdigest()


def reference_hash(tables, embedding):
    return [bucket(i, bits) for i, bits in enumerate(reference_bits(tables, embedding))]


# Shapes: tiny; rows not a multiple of four; one whose random bytes (5 x 205 x 8 = 8200) cross the first
# 8160-byte expansion block.
SHAPES = [(3, 2, 2), (7, 3, 13), (5, 2, 205)]


@pytest.fixture(scope="module", params=SHAPES, ids=lambda s: "dims%d-tables%d-bits%d" % s)
def shape(request):
    dims, n_tables, n_bits = request.param
    tables = [reference_table(SEED, dims, n_bits, t) for t in range(n_tables)]
    return qc.LshHasher(SEED, dims, n_tables, n_bits), tables


def test_hashes_of_random_embeddings_match_the_reference(shape):
    hasher, tables = shape
    rng = random.Random(11)
    dims = len(tables[0][0])
    for _ in range(25):
        e = [rng.gauss(0.0, 1.0) for _ in range(dims)]
        assert hasher.hash(e) == reference_hash(tables, e)


def test_hyperplane_values_are_bit_exact(shape):
    # For row j, the embedding (p[j][1], -p[j][0], 0, ...) makes row j's in-order dot product exactly zero (bit
    # "1"), and so does its negation. A hyperplane value one ulp off would leave a small non-zero residue whose
    # sign flips between the two, so one of them would hash differently.
    hasher, tables = shape
    dims = len(tables[0][0])
    for rows in tables:
        for row in rows[:40]:
            for sign in (1.0, -1.0):
                e = [sign * row[1], -sign * row[0]] + [0.0] * (dims - 2)
                assert hasher.hash(e) == reference_hash(tables, e)


def test_all_zero_embedding_sets_every_bit():
    hasher = qc.LshHasher(SEED, 16, 4, 24)
    assert hasher.hash([0.0] * 16) == [bucket(i, "1" * 24) for i in range(4)]
    assert hasher.hash([0.0] * 16)[2] == hashlib.sha256(b"lsh_t2_" + b"1" * 24).hexdigest()


def test_defaults_and_properties():
    hasher = qc.LshHasher(SEED, 640)
    assert (hasher.tables, hasher.bits, hasher.dimensions) == (20, 32, 640)
    e = [math.sin(i) for i in range(640)]
    out = hasher.hash(e)
    assert len(out) == 20 and all(len(h) == 64 and set(h) <= set("0123456789abcdef") for h in out)
    assert qc.LshHasher(seed=SEED, dims=640, n_tables=20, n_bits=32).hash(e) == out


def test_tables_do_not_depend_on_the_table_count():
    e = [math.cos(i * 0.7) for i in range(48)]
    assert qc.LshHasher(SEED, 48, 5, 16).hash(e) == qc.LshHasher(SEED, 48, 20, 16).hash(e)[:5]


def test_scaling_and_negation():
    dims = 7
    tables = [reference_table(SEED, dims, 13, t) for t in range(3)]
    hasher = qc.LshHasher(SEED, dims, 3, 13)
    e = [0.3, -1.2, 0.5, 2.0, -0.7, 0.05, 1.1]
    assert hasher.hash([x * 1024.0 for x in e]) == hasher.hash(e)
    assert hasher.hash([x / 8.0 for x in e]) == hasher.hash(e)
    flipped = ["".join("0" if b == "1" else "1" for b in bits) for bits in reference_bits(tables, e)]
    assert hasher.hash([-x for x in e]) == [bucket(i, bits) for i, bits in enumerate(flipped)]


def test_nan_gives_zero_bits():
    hasher = qc.LshHasher(SEED, 4, 2, 6)
    assert hasher.hash([1.0, float("nan"), 0.0, 2.0]) == [bucket(i, "0" * 6) for i in range(2)]


def test_hash_keeps_64_bit_values():
    # 1 + 2^-40 is not a 32-bit float; a hasher that narrowed its input would see 1.0 and cancel exactly.
    dims = 2
    tables = [reference_table(SEED, dims, 8, 0)]
    hasher = qc.LshHasher(SEED, dims, 1, 8)
    for row in tables[0]:
        e = [row[1] * (1 + 2.0**-40), -row[0]]
        assert hasher.hash(e) == reference_hash(tables, e)


def test_hash_accepts_any_number_sequence():
    hasher = qc.LshHasher(SEED, 3, 2, 8)
    assert hasher.hash((1, 2, 3)) == hasher.hash([1.0, 2.0, 3.0]) == hasher.hash(embedding=range(1, 4))


@pytest.mark.parametrize(
    "args, message",
    [
        ((bytes(15), 640), "LSH error: seed too short: expected >= 16 bytes, got 15"),
        ((b"", 640), "LSH error: seed too short: expected >= 16 bytes, got 0"),
        ((bytes(16), 0, 0), "LSH error: dims must be positive, got 0"),
        ((bytes(3), 0), "LSH error: seed too short: expected >= 16 bytes, got 3"),
        ((bytes(16), 1, 0, 0), "LSH error: n_tables must be positive, got 0"),
        ((bytes(16), 1, 1, 0), "LSH error: n_bits must be positive, got 0"),
    ],
)
def test_parameter_errors(args, message):
    with pytest.raises(ValueError) as info:
        qc.LshHasher(*args)
    assert str(info.value) == message


def test_sixteen_byte_seed_is_enough():
    tables = [reference_table(bytes(16), 3, 5, 0)]
    assert qc.LshHasher(bytes(16), 3, 1, 5).hash([1.0, -2.0, 0.5]) == reference_hash(tables, [1.0, -2.0, 0.5])


@pytest.mark.parametrize(
    "args",
    [
        (SEED, 2**62, 1, 4),       # n_bits * dims * 8 wraps to zero
        (SEED, 2**61, 1, 1),       # the random material alone needs 2^64 bytes
        (SEED, 2**20, 2**30, 2**20),  # the table total wraps
        (SEED, 1, 1, 2**64 - 1),
    ],
)
def test_sizes_that_overflow_raise_the_lsh_error(args):
    with pytest.raises(ValueError) as info:
        qc.LshHasher(*args)
    assert str(info.value).startswith("LSH error: hyperplanes too large")


def test_hash_length_mismatch():
    hasher = qc.LshHasher(SEED, 4, 1, 1)
    with pytest.raises(ValueError) as info:
        hasher.hash([1.0] * 5)
    assert str(info.value) == "LSH error: embedding dimension mismatch: expected 4, got 5"


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: qc.LshHasher(), TypeError,
         "LshHasher.__new__() missing 2 required positional arguments: 'seed' and 'dims'"),
        (lambda: qc.LshHasher(SEED, 4, 1, 1, 1), TypeError,
         "LshHasher.__new__() takes from 2 to 4 positional arguments but 5 were given"),
        (lambda: qc.LshHasher(SEED, 4, tables=3), TypeError,
         "LshHasher.__new__() got an unexpected keyword argument 'tables'"),
        (lambda: qc.LshHasher(SEED, 4, dims=3), TypeError,
         "LshHasher.__new__() got multiple values for argument 'dims'"),
        (lambda: qc.LshHasher(bytearray(32), 4), TypeError,
         "argument 'seed': 'bytearray' object cannot be converted to 'bytes'"),
        (lambda: qc.LshHasher("x" * 32, 4), TypeError, "argument 'seed': 'str' object cannot be converted to 'bytes'"),
        (lambda: qc.LshHasher(SEED, 4.0), TypeError, "argument 'dims': "),
        (lambda: qc.LshHasher(SEED, 4, None), TypeError, "argument 'n_tables': "),
        (lambda: qc.LshHasher(SEED, 4, 2, None), TypeError, "argument 'n_bits': "),
        (lambda: qc.LshHasher(SEED, -1), OverflowError, ""),
        (lambda: qc.LshHasher(SEED, 2**64), OverflowError, ""),
        # Conversion errors come in argument order, before the parameter checks.
        (lambda: qc.LshHasher(bytes(3), -1), OverflowError, ""),
        (lambda: qc.LshHasher(SEED, 0, None), TypeError, "argument 'n_tables': "),
        (lambda: qc.LshHasher(SEED, 2).hash("ab"), TypeError, "argument 'embedding': "),
        (lambda: qc.LshHasher(SEED, 2).hash([1.0, "x"]), TypeError, "argument 'embedding': "),
        (lambda: qc.LshHasher(SEED, 2).hash(), TypeError,
         "LshHasher.hash() missing 1 required positional argument: 'embedding'"),
    ],
)
def test_argument_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert type(info.value) is exc
    assert str(info.value).startswith(message)


def test_class_shape():
    cls = qc.LshHasher
    assert cls.__module__ == "quillmarrow_core" and cls.__name__ == "LshHasher"
    assert cls.__text_signature__ == "(seed, dims, n_tables=20, n_bits=32)"
    assert str(inspect.signature(cls)) == "(seed, dims, n_tables=20, n_bits=32)"
    assert cls.__doc__.strip()
    assert cls.hash.__text_signature__ == "($self, embedding)"
    assert str(inspect.signature(qc.LshHasher(SEED, 2).hash)) == "(embedding)"
    assert cls.tables.__doc__ == "Number of hash tables."
    assert cls.bits.__doc__ == "Number of bits per table."
    assert cls.dimensions.__doc__ == "Embedding dimensionality."
    own = {name for name in vars(cls) if not name.startswith("__")}
    assert own == {"hash", "tables", "bits", "dimensions"}


def test_class_cannot_be_subclassed_or_changed():
    with pytest.raises(TypeError):
        type("Sub", (qc.LshHasher,), {})
    with pytest.raises(TypeError):
        qc.LshHasher.hash = None
    hasher = qc.LshHasher(SEED, 2, 1, 1)
    for name in ("tables", "bits", "dimensions"):
        with pytest.raises(AttributeError):
            setattr(hasher, name, 1)
    with pytest.raises(AttributeError):
        hasher.extra = 1
