"""Calls that hold secrets, when allocation fails: decrypt (the plaintext) and the key derivations (keys and the
recovery phrase). Every allocation of one call is failed in turn, alone and from there on, under an allocator shim
(tests/data/alloc_fault_shim.c) that also searches every block freed during the call for the secret. A failed call
must raise, never end the process, and never leave a secret in freed memory; a call that succeeds must leave none
there either."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

pytestmark = pytest.mark.skipif(
    bool(os.environ.get("QM_UNDER_SANITIZER")) or not sys.platform.startswith("linux"),
    reason="needs glibc's allocator, which the sanitizer runtime replaces",
)

SHIM_SOURCE = pathlib.Path(__file__).parent / "data" / "alloc_fault_shim.c"

# Every piece of a decrypt case's plaintext carries the marker, so any stretch of 40 bytes or more of it holds one;
# the envelope's base64 text cannot. The shim looks for it in the str's 1-, 2- and 4-byte forms.
MARKER = "qm-plain-marker-"

CHILD = r"""
import ctypes, json, os, sys, unicodedata
import quillmarrow_core as qc

MARKER = sys.argv[1]
variant, mode = sys.argv[2], sys.argv[3]

shim = ctypes.CDLL(None)
arm = shim.alloc_fault_shim_arm
arm.argtypes, arm.restype = [ctypes.c_long, ctypes.c_int], None
disarm = shim.alloc_fault_shim_disarm
disarm.argtypes, disarm.restype = [], None
count = shim.alloc_fault_shim_count
count.argtypes, count.restype = [], ctypes.c_long
hits = shim.alloc_fault_shim_hits
hits.argtypes, hits.restype = [], ctypes.c_long
add_needle = shim.alloc_fault_shim_add_needle
add_needle.argtypes, add_needle.restype = [ctypes.c_char_p, ctypes.c_size_t], None

PHRASE = " ".join(["abandon"] * 11 + ["about"])
SMART_ACCOUNT = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"


def envelope_case(size, extra, bad):
    pieces, n = [], 0
    while n < size:
        piece = f"{MARKER}{len(pieces):06d}{extra} "
        pieces.append(piece)
        n += len(piece.encode())
    text = "".join(pieces)
    key = bytes(range(32))
    sealed = qc.encrypt(text, key)
    if bad:
        # An invalid base64 character six characters before the end: found after most of the text is opened.
        sealed = sealed[:-6] + "!" + sealed[-5:]
    needles = [MARKER.encode(codec) for codec in ("latin-1", "utf-16-le", "utf-32-le")]
    return qc.decrypt, (sealed, key), lambda result: result == text, needles


def key_case(fn, args, same=lambda a, b: a == b):
    keys = qc.derive_keys_from_mnemonic(PHRASE)
    wallet = json.loads(qc.derive_eoa(PHRASE))
    # The keys as bytes, the private key as it appears in a text, and the phrase with its words joined by
    # spaces, which is what normalising ideographic spaces makes of it.
    needles = [keys["encryption_key"], bytes.fromhex(wallet["private_key"]), wallet["private_key"].encode(),
               PHRASE.encode()]
    expected = fn(*args)
    return fn, args, lambda result: same(result, expected), needles


def refused_phrase_case():
    # NFKD spells each "ó" as "o" and a combining accent, so the normalised phrase outgrows the text it came from.
    phrase = " ".join(["abandón"] * 11 + ["about"])
    needles = [unicodedata.normalize("NFKD", phrase).encode()[:24]]
    return qc.derive_keys_from_mnemonic, (phrase,), lambda result: False, needles


def same_vault(a, b):
    # The bundle's provisioning time is the wall clock's.
    return json.loads(a)["vault"] == json.loads(b)["vault"]


call, args, check, needles = {
    "decrypt-ascii-40000": lambda: envelope_case(40000, "", False),
    "decrypt-ascii-40000-bad-base64": lambda: envelope_case(40000, "", True),
    "decrypt-latin1-40000": lambda: envelope_case(40000, "\u00e9", False),
    "decrypt-wide-40000": lambda: envelope_case(40000, "\u20ac\U0001f600", False),
    "decrypt-nonascii-100": lambda: envelope_case(100, "\u00e9", False),
    "decrypt-ascii-1600": lambda: envelope_case(1600, "", False),
    "derive_bundle_from_mnemonic": lambda: key_case(qc.derive_bundle_from_mnemonic, (PHRASE, 1, "me", SMART_ACCOUNT),
                                                     same_vault),
    "derive_eoa": lambda: key_case(qc.derive_eoa, (PHRASE.replace(" ", "\u3000"),)),
    "derive_keys_from_mnemonic": lambda: key_case(qc.derive_keys_from_mnemonic, (PHRASE.replace(" ", "\u3000"),)),
    "derive_keys_from_mnemonic-refused": refused_phrase_case,
}[variant]()
for needle in needles:
    add_needle(needle, len(needle))


def attempt(at, keep):
    # Outcome codes: 0 the result, 1 MemoryError, 2 ValueError, 3 anything else (the internal fault), 4 a wrong result.
    arm(at, keep)
    result = None
    try:
        result = call(*args)
        code = 0
    except MemoryError:
        code = 1
    except ValueError:
        code = 2
    except BaseException:
        code = 3
    if keep:
        # Everything fails until the process ends: leave with the result still alive, freeing nothing.
        os._exit(10 + code)
    disarm()  # before the result is freed
    return 4 if code == 0 and not check(result) else code


if mode == "each":
    # Each allocation alone, in one process: the interpreter survives a single failure.
    at, total = 0, None
    while total is None or at <= total:
        code = attempt(at, 0)
        if at == 0:
            total = count()
        print(at, code, hits(), flush=True)
        at += 1
else:
    attempt(int(mode), 1)  # from allocation `at` on, every one fails
"""

VARIANTS = ["decrypt-ascii-40000", "decrypt-ascii-40000-bad-base64", "decrypt-latin1-40000", "decrypt-wide-40000",
            "decrypt-nonascii-100", "decrypt-ascii-1600", "derive_bundle_from_mnemonic", "derive_eoa",
            "derive_keys_from_mnemonic", "derive_keys_from_mnemonic-refused"]
# The variants whose call raises ValueError for its input when no allocation fails.
REFUSED = {"decrypt-ascii-40000-bad-base64", "derive_keys_from_mnemonic-refused"}


@pytest.fixture(scope="module")
def shim(tmp_path_factory):
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler for the allocator shim")
    out = tmp_path_factory.mktemp("shim") / "alloc_fault_shim.so"
    subprocess.run([cc, "-shared", "-fPIC", "-O1", "-o", str(out), str(SHIM_SOURCE)], check=True)
    return out


def run_child(shim, child_env, variant, mode):
    env = dict(child_env, LD_PRELOAD=str(shim), PYTHONMALLOC="malloc")
    return subprocess.run([sys.executable, "-c", CHILD, MARKER, variant, mode], env=env, capture_output=True,
                          text=True, timeout=600)


@pytest.mark.parametrize("variant", VARIANTS)
def test_secrets_under_allocation_failures(shim, child_env, variant):
    bad = variant in REFUSED
    each = run_child(shim, child_env, variant, "each")
    assert each.returncode == 0, each.stderr
    rows = [tuple(map(int, line.split())) for line in each.stdout.strip().splitlines()]
    (zero, clean_code, clean_hits), *failed = rows
    assert (zero, clean_code, clean_hits) == (0, 2 if bad else 0, 0)
    assert len(failed) >= 2, "the call allocated too little for the test to mean anything"
    for at, code, hits in failed:
        assert hits == 0, f"allocation {at} failed alone: a secret left in freed memory"
        # The result, the input's own error, or an exception for the failed allocation: never a wrong result.
        assert code in ((1, 2, 3) if bad else (0, 1, 3)), f"allocation {at} failed alone: outcome {code}"
    assert any(code != clean_code for _, code, _ in failed), "no failure reached the call"

    # From each allocation on, every one fails: the caller gets MemoryError (or the answer, when the call had
    # already allocated all it needed), and the process lives on to exit by itself.
    for at, _, _ in failed:
        keep = run_child(shim, child_env, variant, str(at))
        assert keep.returncode >= 0, f"allocations from {at} on failed: killed by signal {-keep.returncode}"
        assert "freed block holds" not in keep.stderr, f"allocations from {at} on failed: a secret in freed memory"
        assert keep.returncode in (10 + clean_code, 11), (
            f"allocations from {at} on failed: outcome {keep.returncode - 10}\n{keep.stderr}")
