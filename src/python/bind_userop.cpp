// ERC-4337 v0.7 user-operation hash and signature.
#include "python/args.hpp"
#include "base/secret.hpp"
#include "vault/userop.hpp"

#include <string>

namespace py = qm::py;
namespace vault = qm::vault;

QM_FUNCTION(hash_userop, "hash_userop(userop_json, entrypoint, chain_id)",
            "Compute the ERC-4337 v0.7 user-operation hash for signing.\n\n"
            "Takes the JSON of a UserOperationV7, the EntryPoint address and the chain id; returns the 32-byte\n"
            "hash as bytes.") {
    std::string_view json = args.text(0);
    std::string_view entrypoint = args.text(1);
    // The chain id is read as an unsigned 64-bit integer and is part of the hash input along with
    // the EntryPoint address.
    const std::uint64_t chain_id = args.u64(2);
    qm::Result<vault::UserOperationV7> op = vault::read_userop_json(json);
    // JSON that fails to read is raised as ValueError before any hashing; errors from the hash
    // itself go through value_or_raise.
    if (!op) py::raise_value_error("Invalid UserOp JSON: " + op.error().message());
    return py::bytes(py::value_or_raise(vault::hash_userop(*op, entrypoint, chain_id)));
}

QM_FUNCTION(sign_userop, "sign_userop(hash, private_key)",
            "Sign a user-operation hash with an ECDSA private key, with the EIP-191 prefix.\n\n"
            "Takes the 32-byte hash and the 32-byte private key; returns the 65-byte signature r + s + v as bytes.") {
    std::string_view hash = args.bytes(0);
    (void)args.bytes(1);  // both arguments are type-checked before either length is
    // The hash length is checked before the key length, so a 31-byte hash with a bad key reports
    // the hash first.
    if (hash.size() != 32) py::raise_value_error("Hash must be 32 bytes, got " + std::to_string(hash.size()));
    auto plain = args.key32(1);  // "expected 32 bytes, got N"
    const qm::Key32 key = qm::Key32::adopt(plain);
    const std::span<const std::uint8_t, 32> digest(reinterpret_cast<const std::uint8_t*>(hash.data()), 32);
    return py::bytes(py::value_or_raise(vault::sign_userop(digest, key.span())));
}
