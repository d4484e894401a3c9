"""libcrypto's configuration file does not change what the module computes.

The file can swap or restrict the providers of libcrypto's default context; the module fetches from a context of
its own. A configuration that activates only the null provider (no algorithm at all) must leave every result as it
is without it.
"""
import json
import subprocess
import sys

import quillmarrow_core as qc

PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"

NULL_PROVIDER_ONLY = """\
openssl_conf = openssl_init
[openssl_init]
providers = provider_sect
[provider_sect]
null = null_sect
[null_sect]
activate = 1
"""

# Each line reaches libcrypto another way: the Sha256 class (blind indices), HMAC and PBKDF2 (keys), the one-shot
# SHA-256 (entity ids), and ChaCha20-Poly1305 (envelopes from 1.5 KiB, sealed and opened).
PROBE = f"""
import json, quillmarrow_core as qc
keys = qc.derive_keys_from_mnemonic({PHRASE!r})
sealed = qc.encrypt("x" * 100000, keys["encryption_key"])
print(json.dumps({{
    "blind": qc.generate_blind_indices("green tea preferences"),
    "keys": {{name: value.hex() for name, value in keys.items()}},
    "entity": qc.deterministic_entity_id("Maya"),
    "opened": qc.decrypt(sealed, keys["encryption_key"]) == "x" * 100000,
}}))
"""


def expected():
    keys = qc.derive_keys_from_mnemonic(PHRASE)
    return {
        "blind": qc.generate_blind_indices("green tea preferences"),
        "keys": {name: value.hex() for name, value in keys.items()},
        "entity": qc.deterministic_entity_id("Maya"),
        "opened": True,
    }


def test_a_provider_setting_in_the_configuration_file_changes_nothing(tmp_path, child_env):
    conf = tmp_path / "openssl.cnf"
    conf.write_text(NULL_PROVIDER_ONLY)
    env = dict(child_env, OPENSSL_CONF=str(conf))
    done = subprocess.run([sys.executable, "-c", PROBE], cwd=tmp_path, env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout) == expected()
