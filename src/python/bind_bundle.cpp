// The derived-bundle-v1 key bundle: derivation from a recovery phrase, parsing and validation.
#include "python/args.hpp"
#include "vault/bundle.hpp"

#include <variant>

namespace py = qm::py;
namespace vault = qm::vault;

namespace {

// Wraps a 32-byte key as Python bytes through the fixed-size array overload of py::bytes, so the
// length comes from the array type rather than a runtime size.
PyObject* key_bytes(const qm::Key32& key) { return py::bytes(key.array()); }

// Builds the nested dict that parse_bundle_v1 documents; each Dict keeps insertion order, so the
// keys appear in the order they are set here.
PyObject* bundle_dict(const vault::DerivedBundleV1& b) {
    py::Dict keys;
    keys.set("encryption_key", key_bytes(b.vault.encryption_key))
        .set("dedup_key", key_bytes(b.vault.dedup_key))
        .set("auth_key", key_bytes(b.vault.auth_key))
        .set("lsh_seed", key_bytes(b.vault.lsh_seed));

    py::Dict signing;
    // The branch is chosen at compile time per alternative: SessionKey gives kind "session-key"
    // and its grant, and any other alternative is reported as "owner-eoa" with grant None; both
    // branches set every one of the four keys.
    std::visit(
        [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            constexpr bool session = std::is_same_v<M, vault::SessionKey>;
            signing.set("kind", py::str(session ? "session-key" : "owner-eoa"))
                .set("private_key", key_bytes(m.private_key))
                .set("address", py::str(m.address));
            // The grant goes out as serialized JSON text from qm::json::write, not as a converted
            // Python structure.
            if constexpr (session) signing.set("grant", py::str(qm::json::write(m.grant)));
            else signing.set("grant", py::none());
        },
        b.signing);

    py::Dict account;
    // py::u64 keeps the chain id's full unsigned 64-bit range in the Python int.
    account.set("smart_account", py::str(b.account.smart_account)).set("chain_id", py::u64(b.account.chain_id));

    // Each inner dict is released into the outer one, which takes over its reference; the inner
    // Dict objects hold nothing afterwards.
    py::Dict out;
    out.set("vault", keys.release())
        .set("signing", signing.release())
        .set("account", account.release())
        .set("provisioned_at", py::str(b.provisioned_at))
        .set("provisioned_by", py::str(b.provisioned_by));
    return out.release();
}

}  // namespace

QM_FUNCTION(derive_bundle_from_mnemonic, "derive_bundle_from_mnemonic(mnemonic, chain_id, provisioned_by, smart_account)",
            "Derive a derived-bundle-v1 key bundle from a BIP-39 mnemonic and return its canonical JSON string, so\n"
            "that one writer serves every client.\n\n"
            "`smart_account` is the smart account's address, 0x-prefixed hex in any case; the output carries it\n"
            "normalised to EIP-55 case.") {
    std::string_view mnemonic = args.text(0);
    // The u64 converter refuses a negative or oversized chain id with a Python error before any
    // derivation runs.
    const std::uint64_t chain_id = args.u64(1);
    std::string_view provisioned_by = args.text(2);
    std::string_view smart_account = args.text(3);
    vault::DerivedBundleV1 bundle =
        py::value_or_raise(vault::derive_bundle_from_mnemonic(mnemonic, chain_id, provisioned_by, smart_account));
    // The canonical JSON is held in a SecretBuffer; it is destroyed at scope exit, after the
    // Python str has been built from its view.
    qm::SecretBuffer json = py::value_or_raise(vault::bundle_to_json(bundle));
    return py::str(json.view());
}

QM_FUNCTION(parse_bundle_v1, "parse_bundle_v1(json)",
            "Parse and fully validate a derived-bundle-v1 text.\n\n"
            "Returns a nested dict of the bundle's shape, with bytes for every 32-byte key (as\n"
            "derive_keys_from_mnemonic returns them):\n\n"
            "    {\"vault\": {\"encryption_key\", \"dedup_key\", \"auth_key\", \"lsh_seed\"},\n"
            "     \"signing\": {\"kind\", \"private_key\", \"address\", \"grant\"},\n"
            "     \"account\": {\"smart_account\", \"chain_id\"},\n"
            "     \"provisioned_at\", \"provisioned_by\"}\n\n"
            "The grant is returned as its JSON text rather than a converted structure: no client reads it yet.\n"
            "Any violation of the bundle's invariants raises ValueError: an unsupported version or schema,\n"
            "malformed hex, a kind that names no variant, a grant present or absent against the kind, or an\n"
            "address that does not match the private key.") {
    std::string_view json = args.text(0);
    vault::DerivedBundleV1 bundle = py::value_or_raise(vault::parse_bundle_v1(json));
    return bundle_dict(bundle);
}

QM_FUNCTION(validate_bundle_v1, "validate_bundle_v1(json)",
            "Validate a derived-bundle-v1 text against every invariant.\n\n"
            "Raises ValueError on a violation and returns None on success: the same pipeline as\n"
            "parse_bundle_v1, without building the dict.") {
    std::string_view json = args.text(0);
    // The parsed bundle is discarded at once: only the raise on a violation matters, so success
    // and failure match parse_bundle_v1 exactly.
    py::value_or_raise(vault::parse_bundle_v1(json));
    return py::none();
}
