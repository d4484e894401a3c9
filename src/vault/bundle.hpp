// The derived-bundle-v1 key bundle: the vault keys, a signing key with its address, the user's smart account and
// chain, and who provisioned it when.
//
// Bundles are exchanged between clients, so one canonical writer produces them and the reader refuses every key
// it does not know. After reading, a bundle's invariants are tested in a fixed order (version, schema, signing key,
// address derivation, address formats, EIP-55 case, provisioning slug, session grant), so that every client
// reports the same fault for the same text. No message ever quotes key material.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/secret.hpp"

namespace qm::vault {

struct VaultKeys {
    Key32 encryption_key;
    Key32 dedup_key;
    Key32 auth_key;
    Key32 lsh_seed;
};

// The user's own externally owned account.
struct OwnerEoa {
    Key32 private_key;
    std::string address;
};

// A delegated key and the grant that authorises it (kept as generic JSON; never turned into a record).
struct SessionKey {
    Key32 private_key;
    std::string address;
    json::Value grant;
};

// Tagged by "kind": "owner-eoa" or "session-key".
using SigningMaterial = std::variant<OwnerEoa, SessionKey>;

struct AccountRef {
    std::string smart_account;
    std::uint64_t chain_id = 0;
};

struct DerivedBundleV1 {
    VaultKeys vault;
    SigningMaterial signing;
    AccountRef account;
    std::string provisioned_at;
    std::string provisioned_by;
};

// The JSON form: version and schema, then the five fields of the bundle.
struct BundleWire {
    std::uint32_t version = 0;
    std::string schema;
    VaultKeys vault;
    SigningMaterial signing;
    AccountRef account;
    std::string provisioned_at;
    std::string provisioned_by;
};

inline constexpr std::uint32_t kBundleVersion = 2;
inline constexpr std::string_view kBundleSchema = "derived-bundle-v1";

// ---- the format ----

// Exactly 64 characters from "0123456789abcdef". Parse "expected exactly 64 lowercase hex chars, got {} chars"
// or "key material must be lowercase hex with no 0x prefix".
Result<Key32> parse_hex32(std::string_view text);

// The strict reader: unknown keys refused at every level, every key required. Parse with the reader's message
// and position.
Result<BundleWire> read_bundle_wire(std::string_view json);

// The canonical compact text: version 2 and the schema first, members in declared order, grant objects in byte
// order of their keys. The text holds key material and so wipes itself.
Result<SecretBuffer> bundle_to_json(const DerivedBundleV1& bundle);

// ---- derivation and validation ----

// Slug, keys, LSH seed, owner account, EIP-55 addresses, provisioning time; in that order.
Result<DerivedBundleV1> derive_bundle_from_mnemonic(std::string_view mnemonic, std::uint64_t chain_id,
                                                    std::string_view provisioned_by, std::string_view smart_account);

// Reads a bundle text, refuses any version but 2 and any schema but derived-bundle-v1, then validates.
Result<DerivedBundleV1> parse_bundle_v1(std::string_view json);

// The invariants of a read bundle: signing key range, its address, address formats and EIP-55 case, the slug and,
// for a session key, the grant.
Result<void> validate_bundle_v1(const DerivedBundleV1& bundle);

// "{label} must be 0x-prefixed, got {quoted}" / "{label} is not a valid 20-byte hex address: {quoted}".
Result<void> require_valid_address(std::string_view value, std::string_view label);
// "{label} is not EIP-55 checksummed (expected {}, got {}) — ..." (or to_eip55_checksum's error).
Result<void> require_eip55_checksum(std::string_view value, std::string_view label);
// ^[a-z0-9-]{1,32}$ over bytes.
Result<void> require_bounded_provisioned_by(std::string_view slug);

// The text between double quotation marks with \" \\ \t \n \r \0 escaped and other control characters as
// \u{hex}: how messages show a value they quote.
std::string quoted_form(std::string_view text);

}  // namespace qm::vault
