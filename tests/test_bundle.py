"""derived-bundle-v1 key bundles: derivation from a phrase, the strict reader, the invariant checks and their
messages."""
import copy
import datetime
import json
import re

import pytest
from eth_account import Account
from eth_utils import to_checksum_address

import quillmarrow_core as qc

PHRASE = "legal winner thank year wave sausage worth useful legal winner thank yellow"
SMART = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"
SESSION_KEY = bytes.fromhex("4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318")
SESSION_ADDRESS = Account.from_key(SESSION_KEY).address  # EIP-55 form
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141
KEYS_ORDER = ["version", "schema", "vault", "signing", "account", "provisioned_at", "provisioned_by"]
SLUG_MESSAGE = ('invalid input: provisioned_by must match ^[a-z0-9-]{1,32}$ (a short lowercase slug \u2014 "spa" | '
                '"local-migration" | "external" today, others may be added later), got ')


@pytest.fixture(scope="module")
def derived():
    return qc.derive_bundle_from_mnemonic(PHRASE, 8453, "spa", SMART.lower())


# ---- derivation ----

def test_derived_bundle_carries_the_phrase_keys(derived):
    parsed = qc.parse_bundle_v1(derived)
    keys = qc.derive_keys_from_mnemonic(PHRASE)
    assert parsed["vault"] == {
        "encryption_key": keys["encryption_key"],
        "dedup_key": keys["dedup_key"],
        "auth_key": keys["auth_key"],
        "lsh_seed": qc.derive_lsh_seed(PHRASE, keys["salt"]),
    }
    wallet = json.loads(qc.derive_eoa(PHRASE))
    owner = Account.from_key(bytes.fromhex(wallet["private_key"]))
    assert parsed["signing"] == {"kind": "owner-eoa", "private_key": owner.key, "address": owner.address,
                                 "grant": None}
    assert parsed["account"] == {"smart_account": SMART, "chain_id": 8453}
    assert parsed["provisioned_by"] == "spa"
    assert list(parsed) == ["vault", "signing", "account", "provisioned_at", "provisioned_by"]
    assert list(parsed["signing"]) == ["kind", "private_key", "address", "grant"]
    assert qc.validate_bundle_v1(derived) is None


def test_derived_text_is_canonical(derived):
    doc = json.loads(derived)
    assert list(doc) == KEYS_ORDER
    assert derived.startswith('{"version":2,"schema":"derived-bundle-v1","vault":{"encryption_key":"')
    assert json.dumps(doc, separators=(",", ":")) == derived  # compact, declared order, nothing else
    assert list(doc["vault"]) == ["encryption_key", "dedup_key", "auth_key", "lsh_seed"]
    assert list(doc["signing"]) == ["kind", "private_key", "address"]
    assert list(doc["account"]) == ["smart_account", "chain_id"]
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", doc["provisioned_at"])
    stamp = datetime.datetime.strptime(doc["provisioned_at"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.UTC)
    assert abs((datetime.datetime.now(datetime.UTC) - stamp).total_seconds()) < 120


def test_same_inputs_give_the_same_bundle_but_the_time(derived):
    again = json.loads(qc.derive_bundle_from_mnemonic(PHRASE, 8453, "spa", SMART))
    first = json.loads(derived)
    again["provisioned_at"] = first["provisioned_at"]
    assert again == first


@pytest.mark.parametrize("written", [SMART.lower(), "0x" + SMART[2:].upper(), SMART[2:].lower(), SMART])
def test_smart_account_is_written_in_eip55_case(written):
    text = qc.derive_bundle_from_mnemonic(PHRASE, 1, "spa", written)
    assert json.loads(text)["account"]["smart_account"] == SMART


@pytest.mark.parametrize("chain_id", [0, 2**64 - 1])
def test_chain_id_is_kept_unchanged(chain_id):
    text = qc.derive_bundle_from_mnemonic(PHRASE, chain_id, "local-migration", SMART)
    assert qc.parse_bundle_v1(text)["account"]["chain_id"] == chain_id


@pytest.mark.parametrize(
    "args, message",
    [
        ((PHRASE, 1, "spa", "0X" + SMART[2:]), "invalid input: not a valid 20-byte hex address: 0X" + SMART[2:]),
        ((PHRASE, 1, "spa", SMART[:-1]), "invalid input: not a valid 20-byte hex address: " + SMART[:-1]),
        (("not a phrase", 1, "SPA", "nope"), SLUG_MESSAGE + '"SPA"'),
        (("not a phrase", 1, "spa", "nope"),
         "invalid mnemonic: invalid BIP-39 mnemonic: mnemonic has an invalid word count: 3. "
         "Word count must be 12, 15, 18, 21, or 24"),
        ((PHRASE.replace("yellow", "year"), 1, "spa", SMART),
         "invalid mnemonic: invalid BIP-39 mnemonic: the mnemonic has an invalid checksum"),
    ],
)
def test_derivation_errors(args, message):
    with pytest.raises(ValueError) as e:
        qc.derive_bundle_from_mnemonic(*args)
    assert str(e.value) == message


@pytest.mark.parametrize(
    "slug, ok",
    [
        ("a" * 32, True), ("local-migration", True), ("external", True), ("0-9", True),
        ("a" * 33, False), ("", False), ("Spa", False), ("my_client", False), ("my client", False),
        ("caf\u00e9", False), ('a"b\\c\n', False),
    ],
)
def test_provisioning_slug(slug, ok):
    if ok:
        assert json.loads(qc.derive_bundle_from_mnemonic(PHRASE, 1, slug, SMART))["provisioned_by"] == slug
    else:
        with pytest.raises(ValueError) as e:
            qc.derive_bundle_from_mnemonic(PHRASE, 1, slug, SMART)
        assert str(e.value) == SLUG_MESSAGE + json.dumps(slug, ensure_ascii=False)


def test_derivation_argument_conversion():
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError):
            qc.derive_bundle_from_mnemonic(PHRASE, bad, "spa", SMART)
    with pytest.raises(TypeError, match="smart_account"):
        qc.derive_bundle_from_mnemonic(PHRASE, 1, "spa", None)


# ---- reading and validation ----

def session_bundle(derived, **grant_extra):
    doc = json.loads(derived)
    doc["signing"] = {
        "kind": "session-key",
        "private_key": SESSION_KEY.hex(),
        "address": SESSION_ADDRESS,
        "grant": {"account": SMART, "signer": SESSION_ADDRESS, "domain": {"chainId": 8453}, **grant_extra},
    }
    return doc


def edited(derived, edit):
    doc = json.loads(derived)
    edit(doc)
    return json.dumps(doc, ensure_ascii=False)


def test_session_key_bundle_and_grant_text(derived):
    doc = session_bundle(derived, b=1, a=[1.5, -2, {"z": None, "y": True}])
    doc["signing"]["grant"]["account"] = SMART.lower()
    doc["signing"]["grant"]["signer"] = SESSION_ADDRESS.upper().replace("0X", "0x")
    doc["signing"] = {k: doc["signing"][k] for k in ["grant", "address", "private_key", "kind"]}  # kind last
    doc = {k: doc[k] for k in reversed(KEYS_ORDER)}  # members in any order
    parsed = qc.parse_bundle_v1(json.dumps(doc))
    assert parsed["signing"]["kind"] == "session-key"
    assert parsed["signing"]["private_key"] == SESSION_KEY
    grant = parsed["signing"]["grant"]
    assert grant == json.dumps(json.loads(grant), sort_keys=True, separators=(",", ":"))
    assert json.loads(grant)["a"] == [1.5, -2, {"y": True, "z": None}]


def test_grant_repeated_key_keeps_the_later_value(derived):
    text = json.dumps(session_bundle(derived))
    text = text.replace('"grant": {', '"grant": {"b": 1, "a": 2, "b": 3, ')
    assert qc.parse_bundle_v1(text)["signing"]["grant"].startswith('{"a":2,"account":')
    assert '"b":3' in qc.parse_bundle_v1(text)["signing"]["grant"]


def deep(n):
    return "[" * n + "]" * n


# Each case: an edit of the derived owner bundle (or a raw text) and the exact message it must give.
def cases(derived):
    d = json.loads(derived)
    key_hex = d["signing"]["private_key"]
    owner_address = d["signing"]["address"]
    other = Account.from_key(b"\x07" * 32).address
    rows = [
        ("extra bundle member", lambda b: b.update(comment="x"),
         "malformed bundle JSON: unknown field `comment`, expected one of `version`, `schema`, `vault`, "
         "`signing`, `account`, `provisioned_at`, `provisioned_by`"),
        ("extra vault member", lambda b: b["vault"].update(extra=1),
         "malformed bundle JSON: unknown field `extra`, expected one of `encryption_key`, `dedup_key`, "
         "`auth_key`, `lsh_seed`"),
        ("extra account member", lambda b: b["account"].update(x=1),
         "malformed bundle JSON: unknown field `x`, expected `smart_account` or `chain_id`"),
        ("owner with grant", lambda b: b["signing"].update(grant={}),
         "malformed bundle JSON: unknown field `grant`, expected `private_key` or `address`"),
        ("session without grant", lambda b: b["signing"].update(kind="session-key"),
         "malformed bundle JSON: missing field `grant`"),
        ("no kind", lambda b: b["signing"].pop("kind"), "malformed bundle JSON: missing field `kind`"),
        ("unknown kind", lambda b: b["signing"].update(kind="owner"),
         "malformed bundle JSON: unknown variant `owner`, expected `owner-eoa` or `session-key`"),
        ("kind not a string", lambda b: b["signing"].update(kind=1),
         "malformed bundle JSON: invalid type: integer `1`, expected variant identifier"),
        ("missing member", lambda b: b.pop("account"), "malformed bundle JSON: missing field `account`"),
        ("missing vault key", lambda b: b["vault"].pop("dedup_key"), "malformed bundle JSON: missing field `dedup_key`"),
        ("0x key", lambda b: b["vault"].update(auth_key="0x" + b["vault"]["auth_key"]),
         "malformed bundle JSON: expected exactly 64 lowercase hex chars, got 66 chars"),
        ("upper-case key", lambda b: b["vault"].update(lsh_seed=b["vault"]["lsh_seed"].upper()),
         "malformed bundle JSON: key material must be lowercase hex with no 0x prefix"),
        ("two-byte chars, 64 bytes", lambda b: b["signing"].update(private_key="\u00e9" * 32),
         "malformed bundle JSON: key material must be lowercase hex with no 0x prefix"),
        ("two-byte chars, 128 bytes", lambda b: b["signing"].update(private_key="\u00e9" * 64),
         "malformed bundle JSON: expected exactly 64 lowercase hex chars, got 128 chars"),
        ("key not a string", lambda b: b["vault"].update(auth_key=5),
         "malformed bundle JSON: invalid type: integer `5`, expected a string"),
        ("version as float", lambda b: b.update(version=2.0),
         "malformed bundle JSON: invalid type: floating point `2.0`, expected u32"),
        ("version too large", lambda b: b.update(version=2**32),
         "malformed bundle JSON: invalid value: integer `4294967296`, expected u32"),
        ("version as string", lambda b: b.update(version="2"), "malformed bundle JSON: invalid type: string"),
        ("null schema", lambda b: b.update(schema=None), "malformed bundle JSON: invalid type: null, expected a string"),
        ("vault not an object", lambda b: b.update(vault="x"),
         "malformed bundle JSON: invalid type: a string, expected struct VaultKeys"),
        ("chain id too large", lambda b: b["account"].update(chain_id=2**64),
         "malformed bundle JSON: invalid value: integer `18446744073709551616`, expected u64"),
        ("negative chain id", lambda b: b["account"].update(chain_id=-1),
         "malformed bundle JSON: invalid value: integer `-1`, expected u64"),
        ("version 1", lambda b: b.update(version=1),
         "unsupported bundle version 1 (expected 2) \u2014 refusing to guess, never a silent downgrade"),
        ("version 3", lambda b: b.update(version=3),
         "unsupported bundle version 3 (expected 2) \u2014 refusing to guess, never a silent downgrade"),
        ("other schema", lambda b: b.update(schema='derived-"bundle"-v2'),
         'unsupported bundle schema "derived-\\"bundle\\"-v2" (expected "derived-bundle-v1")'),
        ("zero key", lambda b: b["signing"].update(private_key="00" * 32), "crypto error: invalid private key: "),
        ("key equal to n", lambda b: b["signing"].update(private_key=f"{N:064x}"), "crypto error: invalid private key: "),
        ("another key's address", lambda b: (b["signing"].update(address=other), b["account"].update(smart_account="bad")),
         f"invalid input: signing.address {other} does not match the address derived from signing.private_key "
         f"({owner_address}) \u2014 corrupt or tampered provisioning payload"),
        ("address not hex", lambda b: b["signing"].update(address="nope"),
         f"invalid input: signing.address nope does not match the address derived from signing.private_key "
         f"({owner_address}) \u2014 corrupt or tampered provisioning payload"),
        ("smart account without 0x", lambda b: b["account"].update(smart_account=SMART[2:]),
         f'invalid input: account.smart_account must be 0x-prefixed, got "{SMART[2:]}"'),
        ("smart account short", lambda b: b["account"].update(smart_account="0x12\t"),
         'invalid input: account.smart_account is not a valid 20-byte hex address: "0x12\\t"'),
        ("address with 0X", lambda b: b["signing"].update(address="0X" + owner_address[2:]),
         f'invalid input: signing.address must be 0x-prefixed, got "0X{owner_address[2:]}"'),
        ("smart account lower case", lambda b: b["account"].update(smart_account=SMART.lower()),
         f"invalid input: account.smart_account is not EIP-55 checksummed (expected {SMART}, got {SMART.lower()}) "
         "\u2014 load-bearing for cross-client byte-equality parity, see derived-bundle-v1.md \u00a74.1"),
        ("address lower case", lambda b: b["signing"].update(address=owner_address.lower()),
         f"invalid input: signing.address is not EIP-55 checksummed (expected {owner_address}, got "
         f"{owner_address.lower()}) \u2014 load-bearing for cross-client byte-equality parity, see "
         "derived-bundle-v1.md \u00a74.1"),
        ("bad slug", lambda b: b.update(provisioned_by="My App"), SLUG_MESSAGE + '"My App"'),
    ]
    out = [(name, edited(derived, fn), msg) for name, fn, msg in rows]

    def session(grant):
        doc = session_bundle(derived)
        doc["signing"]["grant"] = grant
        return json.dumps(doc)

    good = {"account": SMART, "signer": SESSION_ADDRESS, "domain": {"chainId": 8453}}
    missing = 'invalid input: session-key grant is missing required field "{}"'
    out += [
        ("grant null", session(None), missing.format("account")),
        ("grant string", session("x"), missing.format("account")),
        ("grant empty", session({}), missing.format("account")),
        ("grant account not a string", session(dict(good, account=1)), missing.format("account")),
        ("grant account differs", session(dict(good, account=other)),
         f"invalid input: session-key grant.account ({other}) does not match account.smart_account ({SMART})"),
        ("grant without signer", session({"account": SMART}), missing.format("signer")),
        ("grant signer differs", session(dict(good, signer=other)),
         f"invalid input: session-key grant.signer ({other}) does not match signing.address ({SESSION_ADDRESS})"),
        ("grant chain id as string", session(dict(good, domain={"chainId": "8453"})), missing.format("domain.chainId")),
        ("grant chain id as float", session(dict(good, domain={"chainId": 8453.0})), missing.format("domain.chainId")),
        ("grant chain id negative", session(dict(good, domain={"chainId": -1})), missing.format("domain.chainId")),
        ("grant without domain", session({"account": SMART, "signer": SESSION_ADDRESS}), missing.format("domain.chainId")),
        ("grant chain id differs", session(dict(good, domain={"chainId": 1})),
         "invalid input: session-key grant.domain.chainId (1) does not match account.chain_id (8453)"),
        ("trailing text", derived + " {}", "malformed bundle JSON: trailing characters at line 1 column"),
        ("not an object", "[]", "malformed bundle JSON: invalid length 0, expected struct BundleWire with 7 elements"),
        ("number", "7", "malformed bundle JSON: invalid type: integer `7`, expected struct BundleWire"),
        ("duplicate member", derived[:-1] + ',"schema":"x"}', "malformed bundle JSON: duplicate field `schema`"),
        ("grant too deep", session(json.loads(deep(126))), "malformed bundle JSON: recursion limit exceeded"),
    ]
    return out


def pytest_generate_tests(metafunc):
    if "bad_case" in metafunc.fixturenames:
        # built once here from a derived bundle so that the table holds real addresses
        derived = qc.derive_bundle_from_mnemonic(PHRASE, 8453, "spa", SMART)
        rows = cases(derived)
        metafunc.parametrize("bad_case", [r[1:] for r in rows], ids=[r[0] for r in rows])


def test_refused_bundles(bad_case):
    text, message = bad_case
    for fn in (qc.parse_bundle_v1, qc.validate_bundle_v1):
        with pytest.raises(ValueError) as e:
            fn(text)
        got = str(e.value)
        assert got.startswith(message), got
        if message.startswith("malformed bundle JSON: ") and "trailing" not in message:
            assert re.search(r" at line \d+ column \d+$", got), got
    # no message carries key material
    for key in re.findall(r'"([0-9a-f]{64})"', text):
        assert key not in got


def test_valid_edge_cases(derived):
    deepest_ok = session_bundle(derived)
    # levels: the bundle 1, signing 2, grant 3, then 124 nested arrays up to level 127, the deepest allowed
    deepest_ok["signing"]["grant"]["deep"] = json.loads(deep(124))
    assert qc.validate_bundle_v1(json.dumps(deepest_ok)) is None
    assert qc.validate_bundle_v1(edited(derived, lambda b: b["account"].update(chain_id=2**64 - 1))) is None
    assert qc.validate_bundle_v1(edited(derived, lambda b: b.update(provisioned_at="whenever"))) is None
    spaced = json.dumps(json.loads(derived), indent=2)
    assert qc.parse_bundle_v1(spaced) == qc.parse_bundle_v1(derived)


def test_argument_type():
    with pytest.raises(TypeError, match="json"):
        qc.parse_bundle_v1(b"{}")
