// The user's externally owned account (EOA): BIP-32 private derivation over libsecp256k1, Ethereum addresses and
// their EIP-55 checksum case.
//
// All curve arithmetic is libsecp256k1's. The library is used through one context per process, created on first
// use (thread-safe) and never destroyed, so that its precomputed tables are built once and shared read-only.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/secret.hpp"

struct secp256k1_context_struct;

namespace qm::vault {

// The process-wide signing/verification context (randomised once with OS entropy for side-channel blinding).
const secp256k1_context_struct* secp256k1_shared_context();

// ---- private keys and addresses ----

// True when the 32 big-endian bytes are a scalar in 1 .. n-1 (n: the secp256k1 group order).
bool is_valid_private_key(std::span<const std::uint8_t, 32> key) noexcept;

// The 20-byte address of a valid private key: the last 20 bytes of Keccak-256 over the uncompressed public key
// without its 0x04 prefix (X then Y). Crypto "invalid private key: ..." when the key is out of range.
Result<std::array<std::uint8_t, 20>> address_bytes_of_private_key(std::span<const std::uint8_t, 32> key);

// "0x" and 40 lower-case hex digits.
std::string lower_hex_address(std::span<const std::uint8_t, 20> address);

// ---- EIP-55 ----

// "0x" and the 40 digits in EIP-55 checksum case. Cannot fail.
std::string to_checksum_address(std::span<const std::uint8_t, 20> address);

// EIP-55 form of an address text: 40 hex digits of any case, optionally after "0x" (lower-case x only).
// InvalidInput "not a valid 20-byte hex address: {input}" otherwise.
Result<std::string> to_eip55_checksum(std::string_view address);

// ---- BIP-32 (private derivation only) ----

struct ExtendedPrivateKey {
    Key32 key;         // the private scalar, big-endian
    Key32 chain_code;
};

inline constexpr std::uint32_t kHardened = 0x8000'0000u;

// Master key from a seed (HMAC-SHA512 keyed with "Bitcoin seed").
// Crypto "BIP-32 master key failed: ..." when the left half is not a valid key.
Result<ExtendedPrivateKey> bip32_master_key(std::span<const std::uint8_t> seed);

// Private child at `index` (hardened when index >= 2^31). When the HMAC output does not give a valid key, the
// derivation moves on to the next index as BIP-32 prescribes; `used_index`, if given, receives the index that
// produced the child. Crypto "BIP-44 derivation failed: ..." only when no index is left in the same half.
Result<ExtendedPrivateKey> bip32_private_child(const ExtendedPrivateKey& parent, std::uint32_t index,
                                               std::uint32_t* used_index = nullptr);

// Follows a path of indices from the master key derived from `seed`.
Result<ExtendedPrivateKey> bip32_derive_path(std::span<const std::uint8_t> seed,
                                             std::span<const std::uint32_t> path);

// ---- the account ----

// The derived account. The private key wipes itself.
struct EthWallet {
    Key32 private_key;
    std::string address;  // "0x" and 40 lower-case hex digits
};

// m/44'/60'/0'/0/0 from a recovery phrase (strict phrase validation, seed over the trimmed phrase as written).
// InvalidMnemonic for the phrase; Crypto "BIP-32 master key failed: ...", "BIP-44 derivation failed: ..." or
// "Invalid private key: ..." for the (practically impossible) invalid keys along the way.
Result<EthWallet> derive_eoa(std::string_view mnemonic);
// The same from an already computed BIP-39 seed, for callers that derive more than the account from one phrase.
Result<EthWallet> derive_eoa_from_seed(std::span<const std::uint8_t, 64> seed);

// {"private_key":"<64 hex>","address":"0x..."} compactly, keys in this order. The text holds the key, so it
// comes back in a buffer that wipes itself.
SecretBuffer eth_wallet_to_json(const EthWallet& wallet);

}  // namespace qm::vault
