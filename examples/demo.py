"""A tour of quillmarrow_core: lists the registered functions by family."""
import quillmarrow_core as qc

FAMILIES = {
    "key derivation and bundles": ["derive_bundle_from_mnemonic", "parse_bundle_v1", "validate_bundle_v1",
                                   "derive_keys_from_mnemonic", "derive_keys_from_mnemonic_lenient",
                                   "derive_lsh_seed", "compute_auth_key_hash", "derive_eoa", "derive_eoa_address"],
    "envelopes, fingerprints, blind indices, LSH": ["encrypt", "decrypt", "generate_blind_indices",
                                                    "generate_content_fingerprint", "normalize_text",
                                                    "encode_embedding_canonical", "decode_embedding_universal",
                                                    "LshHasher"],
}


def main():
    print(f"quillmarrow_core: {len(qc.__all__)} names registered")
    listed = set()
    for family, names in FAMILIES.items():
        present = [n for n in names if n in qc.__all__]
        listed.update(present)
        print(f"- {family}: {', '.join(present) or '(none yet)'}")
    rest = [n for n in qc.__all__ if n not in listed]
    if rest:
        print(f"- other: {', '.join(rest)}")


if __name__ == "__main__":
    main()
