// Keys from the recovery phrase: BIP-39 validation, the PBKDF2 seed, the HKDF keys, the LSH seed, and the
// deterministic byte expander that the LSH hyperplanes are drawn from.
//
// Every stored value of a vault (envelopes, fingerprints, bucket hashes, the account) depends on the exact labels,
// salts and input bytes used here, so none of them may change.
//
// Phrases, seeds, PRKs and keys only ever live in self-wiping containers (base/secret.hpp). No error message ever
// quotes any part of a phrase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/secret.hpp"

namespace qm::vault {

// A 32-byte key argument: binds to std::array<uint8_t, 32>, or to Key32 through its span().
using KeyRef = std::span<const std::uint8_t, 32>;

using Seed64 = SecretArray<64>;

// The four values derived from a phrase, in this order. `salt` is the first 32 bytes of the seed: the HKDF salt
// of the three keys, and the salt a host passes back to derive_lsh_seed.
struct DerivedKeys {
    Key32 auth_key;
    Key32 encryption_key;
    Key32 dedup_key;
    Key32 salt;
};

// The phrase without leading and trailing Unicode White_Space; nothing inside is changed.
std::string_view trim_mnemonic(std::string_view mnemonic) noexcept;

// BIP-39 English validation of an already trimmed phrase: NFKD working copy, word count 12/15/18/21/24, list
// lookup, checksum. Error: InvalidMnemonic "invalid BIP-39 mnemonic: ...".
Result<void> validate_mnemonic_strict(std::string_view trimmed);

// PBKDF2-HMAC-SHA512(password = the bytes as given, salt = "mnemonic", 2048 iterations), 64 bytes.
Seed64 pbkdf2_seed(std::string_view password);

// Trim, strict validation, then the seed over the trimmed text exactly as written. For every operation that
// takes a phrase with strict validation (keys, LSH seed, the externally owned account).
Result<Seed64> seed_from_mnemonic(std::string_view mnemonic);

DerivedKeys derive_keys_from_seed(const Seed64& seed);
Result<DerivedKeys> derive_keys_from_mnemonic(std::string_view mnemonic);
// 12 or 24 list words, no checksum, no normalisation.
Result<DerivedKeys> derive_keys_from_mnemonic_lenient(std::string_view mnemonic);

// HKDF(salt = the caller's 32 bytes, ikm = the phrase's seed, info "brightwell-lsh-seed-v1"), 32 bytes.
Result<Key32> derive_lsh_seed(std::string_view mnemonic, KeyRef salt);

// `length` deterministic bytes from `seed` (any length, empty included) under `label`: HKDF-SHA256 with an empty
// salt, expanded in blocks of at most 8160 bytes under the info label + "_block_" + k (k = 0, 1, ...). The output
// for a shorter length is a prefix of the output for a longer one. Never fails.
std::vector<std::uint8_t> derive_random_bytes(std::span<const std::uint8_t> seed, std::string_view label,
                                              std::size_t length);

// SHA-256 of the 32 key bytes as 64 lower-case hex digits.
std::string compute_auth_key_hash(KeyRef auth_key);

}  // namespace qm::vault
