// ERC-4337 v0.7 user operations: the hash the EntryPoint computes and the owner's EIP-191 signature of it.
//
// The host hands the operation over in its unpacked JSON form. Member values are read leniently (a malformed hex
// text reads as empty bytes or zero, never as an error) so that every record hashes to one well-defined pre-image;
// only a malformed EntryPoint address is refused.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::vault {

// Every member is a JSON string; absent optional members are nullopt.
struct UserOperationV7 {
    std::string sender;
    std::string nonce;
    std::optional<std::string> factory;
    std::optional<std::string> factory_data;
    std::string call_data;
    std::string call_gas_limit;
    std::string verification_gas_limit;
    std::string pre_verification_gas;
    std::string max_fee_per_gas;
    std::string max_priority_fee_per_gas;
    std::optional<std::string> paymaster;
    std::optional<std::string> paymaster_verification_gas_limit;
    std::optional<std::string> paymaster_post_op_gas_limit;
    std::optional<std::string> paymaster_data;
    std::string signature;  // carried, never hashed
};

// Reads the JSON text of a UserOperationV7 (object or 15-element array; unknown keys skipped). The error is Parse
// with the reader's message and its " at line L column C".
Result<UserOperationV7> read_userop_json(std::string_view json);

using Hash32 = std::array<std::uint8_t, 32>;
using Signature65 = std::array<std::uint8_t, 65>;

// A quantity: after every leading "0x", an optional "+" and hex digits of either case; anything else, and any
// value of 2^128 or more, reads as 0.
unsigned __int128 parse_hex_u128(std::string_view text) noexcept;

// keccak256(abi.encode(keccak256(packed userop), entryPoint, chainId)). Crypto "Odd number of digits" or
// "Invalid character {} at position {}" when the EntryPoint text is not hexadecimal.
Result<Hash32> hash_userop(const UserOperationV7& op, std::string_view entrypoint, std::uint64_t chain_id);

// r || s || v over the EIP-191 personal-message digest of `hash`: RFC 6979 nonce, low-S, v = 27 + recovery id.
// Crypto "Invalid signing key: signature error" when the key is 0 or not below the group order.
Result<Signature65> sign_userop(std::span<const std::uint8_t, 32> hash, std::span<const std::uint8_t, 32> private_key);

}  // namespace qm::vault
