/*
 * Derives the user's Ethereum account from a recovery phrase or seed and turns its 20-byte address
 * into text. derive_eoa makes the seed, derive_eoa_from_seed walks m/44'/60'/0'/0/0 through
 * bip32_master_key and bip32_private_child, and the final key is hashed into an address. Public
 * keys are computed with the one shared context that make_context builds on first use, while key
 * checks and the child tweak use libsecp256k1's static context. EIP-55 case comes from
 * checksum_case, which both address formatters share.
 */
#include "vault/wallet.hpp"

#include <secp256k1.h>

#include <cstring>
#include <stdexcept>

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "base/rng.hpp"
#include "vault/keys.hpp"

namespace qm::vault {

namespace {

// What libsecp256k1 refuses as a secret key, said once so that every message uses the same words.
constexpr std::string_view kKeyOutOfRange = "scalar is zero or not below the secp256k1 group order";

secp256k1_context* make_context() {
    secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (ctx == nullptr) throw std::runtime_error("secp256k1 context creation failed");
    // Blinding only protects the scalar multiplications against timing side channels; results do not change.
    SecretArray<32> blind;
    os_random_bytes(blind.data(), blind.size());
    // The context is destroyed before throwing because the shared static never receives it, so
    // nothing else would free it.
    if (!secp256k1_context_randomize(ctx, blind.data())) {
        secp256k1_context_destroy(ctx);
        throw std::runtime_error("secp256k1 context randomisation failed");
    }
    return ctx;
}

// Compressed SEC1 public key of a valid private key (the serP of BIP-32).
std::array<std::uint8_t, 33> compressed_public_key(const std::uint8_t* key) {
    const secp256k1_context* ctx = secp256k1_shared_context();
    secp256k1_pubkey pub;
    // Callers only pass keys that have already passed a check: the master key through
    // is_valid_private_key and each child through a successful tweak. A failure here is a broken
    // precondition, not bad input.
    if (!secp256k1_ec_pubkey_create(ctx, &pub, key)) throw std::logic_error("public key of an unchecked key");
    std::array<std::uint8_t, 33> out{};
    std::size_t len = out.size();
    secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
    return out;
}

void put_be32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Ethereum's BIP-44 account path: m/44'/60'/0'/0/0.
constexpr std::array<std::uint32_t, 5> kEthereumPath = {44 | kHardened, 60 | kHardened, 0 | kHardened, 0, 0};

}  // namespace

const secp256k1_context_struct* secp256k1_shared_context() {
    // Built on first use; a function-local static is initialised exactly once even under concurrent first calls.
    // Never destroyed: other statics may still sign during process exit.
    static const secp256k1_context* const ctx = make_context();
    return ctx;
}

bool is_valid_private_key(std::span<const std::uint8_t, 32> key) noexcept {
    return secp256k1_ec_seckey_verify(secp256k1_context_static, key.data()) == 1;
}

Result<std::array<std::uint8_t, 20>> address_bytes_of_private_key(std::span<const std::uint8_t, 32> key) {
    const secp256k1_context* ctx = secp256k1_shared_context();
    secp256k1_pubkey pub;
    if (!secp256k1_ec_pubkey_create(ctx, &pub, key.data()))
        return Error::crypto("invalid private key: " + std::string(kKeyOutOfRange));
    std::array<std::uint8_t, 65> sec1{};
    std::size_t len = sec1.size();
    secp256k1_ec_pubkey_serialize(ctx, sec1.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    // Byte 0 of the uncompressed form is the 0x04 tag. Only X and Y are hashed, and the address is
    // the last 20 of the 32 digest bytes, taken from offset 12.
    const Keccak256Digest h = keccak256(Bytes(sec1.data() + 1, 64));
    std::array<std::uint8_t, 20> out{};
    std::memcpy(out.data(), h.data() + 12, 20);
    return out;
}

std::string lower_hex_address(std::span<const std::uint8_t, 20> address) {
    std::string out = "0x";
    hex_encode_append(address, out);
    return out;
}

namespace {

// digits: exactly 40 hex digits of any case.
std::string checksum_case(std::string_view digits) {
    std::string lower(digits);
    for (char& c : lower)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    // The hash covers the ASCII text of the lower-case digits, not the address bytes.
    const Keccak256Digest h = keccak256(lower);
    std::string out = "0x";
    out.reserve(42);
    for (std::size_t i = 0; i < 40; ++i) {
        // Digit i takes nibble i of the hash, high nibble first: digit 0 uses h[0] >> 4 and digit
        // 1 uses h[0] & 0x0F. Only the letters a to f become upper case when that nibble is 8 or
        // more. Decimal digits stay as they are.
        const std::uint8_t nibble = (i % 2 == 0) ? (h[i / 2] >> 4) : (h[i / 2] & 0x0F);
        char c = lower[i];
        if (c >= 'a' && c <= 'f' && nibble >= 8) c = static_cast<char>(c - 'a' + 'A');
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string to_checksum_address(std::span<const std::uint8_t, 20> address) {
    return checksum_case(hex_encode(address));
}

Result<std::string> to_eip55_checksum(std::string_view address) {
    std::string_view digits = address;
    // Only one lower-case "0x" is stripped. "0X" followed by 40 digits leaves 42 characters and is
    // refused.
    if (digits.size() >= 2 && digits[0] == '0' && digits[1] == 'x') digits.remove_prefix(2);
    bool ok = address.size() >= 2 && digits.size() == 40;
    for (std::size_t i = 0; ok && i < digits.size(); ++i) ok = is_hex_digit(digits[i]);
    if (!ok) return Error::invalid_input("not a valid 20-byte hex address: " + std::string(address));
    return checksum_case(digits);
}

Result<ExtendedPrivateKey> bip32_master_key(std::span<const std::uint8_t> seed) {
    // IL, the first 32 bytes, becomes the key and IR becomes the chain code.
    SecretArray<64> i = hmac_sha512(as_bytes(std::string_view("Bitcoin seed")), seed);
    ExtendedPrivateKey out{Key32(i.data()), Key32(i.data() + 32)};
    if (!is_valid_private_key(out.key.span()))
        return Error::crypto("BIP-32 master key failed: " + std::string(kKeyOutOfRange));
    return out;
}

Result<ExtendedPrivateKey> bip32_private_child(const ExtendedPrivateKey& parent, std::uint32_t index,
                                               std::uint32_t* used_index) {
    // Either 0 or kHardened. The retry loop below must stay in the same half.
    const std::uint32_t half = index & kHardened;
    // data = 0x00 || k || ser32(i) for hardened children, serP(K) || ser32(i) otherwise: 37 bytes either way.
    SecretArray<37> data;
    if (half) {
        data[0] = 0;
        std::memcpy(data.data() + 1, parent.key.data(), 32);
    } else {
        const auto pub = compressed_public_key(parent.key.data());
        std::memcpy(data.data(), pub.data(), 33);
    }
    for (std::uint32_t i = index;; ++i) {
        put_be32(data.data() + 33, i);
        SecretArray<64> mac = hmac_sha512(parent.chain_code.span(), Bytes(data.data(), data.size()));
        // The child starts as a copy of the parent's key, and the tweak adds IL to it in place. It
        // is rebuilt from the parent on every try, so a failed tweak never carries over.
        ExtendedPrivateKey child{parent.key, Key32(mac.data() + 32)};
        // k_i = IL + k_par (mod n); the tweak is refused when IL >= n or the sum is zero, both of which BIP-32
        // answers with the next index.
        if (secp256k1_ec_seckey_tweak_add(secp256k1_context_static, child.key.data(), mac.data()) == 1) {
            if (used_index) *used_index = i;
            return child;
        }
        // This stops before the next index would cross into the other half. For example, a failure
        // at 0x7FFFFFFF gives 0x80000000, whose hardened bit differs from half = 0, and a failure
        // at 0xFFFFFFFF wraps to 0. Both cases return the error.
        if (((i + 1) & kHardened) != half)
            return Error::crypto("BIP-44 derivation failed: no valid child key left after index " +
                                 std::to_string(index & ~kHardened));
    }
}

Result<ExtendedPrivateKey> bip32_derive_path(std::span<const std::uint8_t> seed,
                                             std::span<const std::uint32_t> path) {
    Result<ExtendedPrivateKey> node = bip32_master_key(seed);
    for (std::uint32_t index : path) {
        // The check runs at the top of each step, so the first failure is returned unchanged and
        // no later index is tried. A failure at the last index is returned by the final return.
        if (!node) return node;
        node = bip32_private_child(*node, index);
    }
    return node;
}

Result<EthWallet> derive_eoa(std::string_view mnemonic) {
    Result<Seed64> seed = seed_from_mnemonic(mnemonic);
    if (!seed) return std::move(seed).error();
    return derive_eoa_from_seed(seed->span());
}

Result<EthWallet> derive_eoa_from_seed(std::span<const std::uint8_t, 64> seed) {
    Result<ExtendedPrivateKey> node = bip32_derive_path(seed, kEthereumPath);
    if (!node) return std::move(node).error();
    // Every failure here returns the same message, whether it comes from the range check or from
    // computing the address.
    if (!is_valid_private_key(node->key.span()))
        return Error::crypto("Invalid private key: " + std::string(kKeyOutOfRange));
    Result<std::array<std::uint8_t, 20>> address = address_bytes_of_private_key(node->key.span());
    if (!address) return Error::crypto("Invalid private key: " + std::string(kKeyOutOfRange));
    return EthWallet{std::move(node->key), lower_hex_address(*address)};
}

SecretBuffer eth_wallet_to_json(const EthWallet& wallet) {
    static constexpr char kHex[] = "0123456789abcdef";
    SecretBuffer out;
    // The literal text adds 31 characters and the key adds 64 hex digits, so the reserve covers
    // the whole output and the buffer holding the key is never reallocated.
    out.reserve(32 + 64 + wallet.address.size());
    out.append(std::string_view(R"({"private_key":")"));
    // The hex is written straight into the wiping buffer, so the key's text never passes through
    // an ordinary std::string.
    for (std::uint8_t b : wallet.private_key) {
        out.push_back(static_cast<std::uint8_t>(kHex[b >> 4]));
        out.push_back(static_cast<std::uint8_t>(kHex[b & 0x0F]));
    }
    out.append(std::string_view(R"(","address":")"));
    out.append(wallet.address);
    out.append(std::string_view(R"("})"));
    return out;
}

}  // namespace qm::vault
