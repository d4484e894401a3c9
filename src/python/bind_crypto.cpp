// Bindings of the key derivation, envelopes, content fingerprints and blind indices (src/vault/keys, crypto,
// fingerprint, blind).
#include "python/args.hpp"

#include "base/secret.hpp"
#include "vault/blind.hpp"
#include "vault/crypto.hpp"
#include "vault/fingerprint.hpp"
#include "vault/keys.hpp"

namespace {

using qm::Key32;
namespace py = qm::py;
namespace vault = qm::vault;

// A 32-byte key argument, moved at once into a container that wipes itself (the converter's copy included).
Key32 key_arg(const py::Args& args, std::size_t i) {
    auto plain = args.key32(i);
    return Key32::adopt(plain);
}

// Builds the four-entry dict that both mnemonic derivations return. Each key is written as 32 raw
// bytes taken from its key container.
PyObject* keys_dict(const vault::DerivedKeys& keys) {
    py::Dict d;
    d.set("salt", py::bytes(keys.salt.array()));
    d.set("auth_key", py::bytes(keys.auth_key.array()));
    d.set("encryption_key", py::bytes(keys.encryption_key.array()));
    d.set("dedup_key", py::bytes(keys.dedup_key.array()));
    // release passes ownership of the dict to the caller, so the Dict wrapper does not drop it
    // when it goes out of scope.
    return d.release();
}

}  // namespace

QM_FUNCTION(derive_keys_from_mnemonic, "derive_keys_from_mnemonic(mnemonic)",
            "Derive all keys from a BIP-39 recovery phrase, with strict checksum validation.\n\n"
            "Returns a dict with the keys \"salt\", \"auth_key\", \"encryption_key\" and \"dedup_key\", each 32 bytes.") {
    const std::string_view mnemonic = args.text(0);
    // The strict derivation: a bad checksum or an unknown word comes back as an error, which
    // value_or_raise raises.
    return keys_dict(py::value_or_raise(vault::derive_keys_from_mnemonic(mnemonic)));
}

QM_FUNCTION(derive_keys_from_mnemonic_lenient, "derive_keys_from_mnemonic_lenient(mnemonic)",
            "Derive all keys from a BIP-39 recovery phrase leniently: 12 or 24 list words, checksum not verified.\n\n"
            "Returns a dict with the keys \"salt\", \"auth_key\", \"encryption_key\" and \"dedup_key\", each 32 bytes.") {
    const std::string_view mnemonic = args.text(0);
    // Lenient path for phrases whose checksum would fail. The docstring limits it to 12 or 24 list
    // words, with the checksum not verified.
    return keys_dict(py::value_or_raise(vault::derive_keys_from_mnemonic_lenient(mnemonic)));
}

QM_FUNCTION(derive_lsh_seed, "derive_lsh_seed(mnemonic, salt)",
            "Derive the 32-byte LSH seed from a BIP-39 recovery phrase and a 32-byte salt.\n\n"
            "Returns 32 bytes.") {
    const std::string_view mnemonic = args.text(0);
    // The salt goes through key_arg like a key, so its copy is wiped too.
    const Key32 salt = key_arg(args, 1);
    // The seed is also held in a Key32, so the buffer is wiped once its bytes have been written
    // into the Python object.
    const Key32 seed = py::value_or_raise(vault::derive_lsh_seed(mnemonic, salt.span()));
    return py::bytes(seed.array());
}

QM_FUNCTION(compute_auth_key_hash, "compute_auth_key_hash(auth_key)",
            "Return the SHA-256 of the authentication key as a hex string.") {
    const Key32 key = key_arg(args, 0);
    return py::str(vault::compute_auth_key_hash(key.span()));
}

QM_FUNCTION(encrypt, "encrypt(plaintext, encryption_key)",
            "Encrypt a UTF-8 plaintext string with XChaCha20-Poly1305.\n\n"
            "Returns base64 text; the wire format is nonce (24 bytes) || tag (16 bytes) || ciphertext.") {
    const std::string_view plaintext = args.text(0);
    const Key32 key = key_arg(args, 1);
    // The output length is computed first so the Python string can be allocated once at its final
    // size. For a 5-byte plaintext, the raw blob is 24 + 16 + 5 = 45 bytes before base64.
    const std::size_t len = py::value_or_raise(vault::encrypted_len(plaintext.size()));
    // encrypt_into writes the base64 text directly into the string's buffer. A failure inside the
    // lambda is raised through value_or_raise.
    return py::ascii_str(len, [&](char* out) {
        py::value_or_raise(vault::encrypt_into(plaintext, key.span(), std::span<char>(out, len)));
    });
}

QM_FUNCTION(decrypt, "decrypt(encrypted_base64, encryption_key)",
            "Decrypt a base64 XChaCha20-Poly1305 blob (nonce || tag || ciphertext) back to a UTF-8 string.") {
    const std::string_view encrypted = args.text(0);
    const Key32 key = key_arg(args, 1);
    // decrypt_into writes the plaintext into the storage provided by utf8_str_in_place. The lambda
    // returns the result's ascii member to that builder.
    return py::utf8_str_in_place([&](const vault::PlaintextStorage& storage) {
        return py::value_or_raise(vault::decrypt_into(encrypted, key.span(), storage)).ascii;
    });
}

QM_FUNCTION(generate_blind_indices, "generate_blind_indices(text)",
            "Generate blind indices (SHA-256 hashes of tokens and their stems) for a text string.\n\n"
            "Returns a list of hex strings.") {
    // Each hash becomes one Python str in the returned list.
    return py::str_list(vault::generate_blind_indices(args.text(0)));
}

QM_FUNCTION(generate_content_fingerprint, "generate_content_fingerprint(plaintext, dedup_key)",
            "Compute the HMAC-SHA256 content fingerprint of a text under the deduplication key.\n\n"
            "Returns a 64-character hex string.") {
    const std::string_view plaintext = args.text(0);
    const Key32 key = key_arg(args, 1);
    // The fingerprint is keyed with the dedup key, so the same text under another key gives
    // another fingerprint.
    return py::str(vault::generate_content_fingerprint(plaintext, key.span()));
}

QM_FUNCTION(normalize_text, "normalize_text(text)",
            "Normalise text for deterministic fingerprinting: NFC, lowercase, collapse whitespace, trim.") {
    return py::str(vault::normalize_text(args.text(0)));
}
