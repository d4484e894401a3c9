#include "vault/userop.hpp"

#include <secp256k1.h>
#include <secp256k1_recovery.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "base/json.hpp"
#include "base/secret.hpp"
#include "vault/wallet.hpp"

namespace qm::vault {

namespace {

// Hosts sometimes prefix twice ("0x0x12"); every leading lower-case "0x" goes. "0X" is not a prefix here.
std::string_view strip_0x(std::string_view s) noexcept {
    while (s.size() >= 2 && s[0] == '0' && s[1] == 'x') s.remove_prefix(2);
    return s;
}

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two digits per byte; an odd count or a non-digit yields no bytes at all.
std::vector<std::uint8_t> lenient_bytes(std::string_view digits) {
    std::vector<std::uint8_t> out;
    if (digits.size() % 2 != 0) return out;
    out.resize(digits.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(digits[2 * i]);
        const int lo = hex_value(digits[2 * i + 1]);
        if (hi < 0 || lo < 0) return {};
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

std::vector<std::uint8_t> member_bytes(std::string_view text) { return lenient_bytes(strip_0x(text)); }

// Keccak-256 of a member's bytes without holding them all: the digits are decoded a few hash blocks at a time
// into a stack buffer, which the hash absorbs without copying (a multiple of the 136-byte rate). callData is the
// member that carries whole batches of facts, hundreds of kilobytes. Text that does not read as bytes hashes as
// no bytes at all, as member_bytes reads it, even when the fault comes after digits already hashed.
Keccak256Digest member_bytes_hash(std::string_view text) {
    std::string_view digits = strip_0x(text);
    if (digits.size() % 2 != 0) return keccak256(Bytes{});
    std::uint8_t chunk[136 * 16];
    Keccak256 k;
    while (!digits.empty()) {
        const std::size_t n = std::min(digits.size() / 2, sizeof chunk);
        if (!hex_decode_exact(digits.substr(0, 2 * n), std::span<std::uint8_t>(chunk, n))) return keccak256(Bytes{});
        k.update(Bytes(chunk, n));
        digits.remove_prefix(2 * n);
    }
    return k.finish();
}

std::vector<std::uint8_t> optional_member_bytes(const std::optional<std::string>& text) {
    return text ? member_bytes(*text) : std::vector<std::uint8_t>{};
}

void put_be128(std::uint8_t* p, unsigned __int128 v) noexcept {
    for (int i = 15; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

void put_be64_word(std::uint8_t* word32, std::uint64_t v) noexcept {
    std::memset(word32, 0, 24);
    for (int i = 31; i >= 24; --i) {
        word32[i] = static_cast<std::uint8_t>(v);
        v >>= 8;
    }
}

unsigned __int128 quantity(const std::optional<std::string>& text) noexcept {
    return text ? parse_hex_u128(*text) : 0;
}

// The nonce word: an odd-length text gets a leading "0"; up to 32 bytes, right-aligned. Anything else is 0.
std::array<std::uint8_t, 32> nonce_word(std::string_view text) {
    std::array<std::uint8_t, 32> word{};
    std::string_view digits = strip_0x(text);
    std::string padded;
    if (digits.size() % 2 != 0) {
        padded.reserve(digits.size() + 1);
        padded.push_back('0');
        padded.append(digits);
        digits = padded;
    }
    const std::vector<std::uint8_t> bytes = lenient_bytes(digits);
    if (bytes.empty() || bytes.size() > 32) return word;
    std::memcpy(word.data() + (32 - bytes.size()), bytes.data(), bytes.size());
    return word;
}

}  // namespace

// Unknown keys are skipped whatever their value; every member value must be a string (null only for the optional
// ones), the gas values and the nonce included.
inline const json::Record<UserOperationV7>& json_schema(json::For<UserOperationV7>) {
    using U = UserOperationV7;
    static const json::Record<U> r{"UserOperationV7",
                                   json::field("sender", &U::sender),
                                   json::field("nonce", &U::nonce),
                                   json::optional("factory", &U::factory),
                                   json::optional("factoryData", &U::factory_data),
                                   json::field("callData", &U::call_data),
                                   json::field("callGasLimit", &U::call_gas_limit),
                                   json::field("verificationGasLimit", &U::verification_gas_limit),
                                   json::field("preVerificationGas", &U::pre_verification_gas),
                                   json::field("maxFeePerGas", &U::max_fee_per_gas),
                                   json::field("maxPriorityFeePerGas", &U::max_priority_fee_per_gas),
                                   json::optional("paymaster", &U::paymaster),
                                   json::optional("paymasterVerificationGasLimit", &U::paymaster_verification_gas_limit),
                                   json::optional("paymasterPostOpGasLimit", &U::paymaster_post_op_gas_limit),
                                   json::optional("paymasterData", &U::paymaster_data),
                                   json::field("signature", &U::signature)};
    return r;
}

Result<UserOperationV7> read_userop_json(std::string_view json) { return json::read<UserOperationV7>(json); }

unsigned __int128 parse_hex_u128(std::string_view text) noexcept {
    std::string_view digits = strip_0x(text);
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    if (digits.empty()) return 0;
    unsigned __int128 v = 0;
    constexpr unsigned __int128 kTopNibble = static_cast<unsigned __int128>(0xF) << 124;
    for (char c : digits) {
        const int d = hex_value(c);
        if (d < 0) return 0;
        if (v & kTopNibble) return 0;  // one more digit would pass 2^128
        v = v << 4 | static_cast<unsigned>(d);
    }
    return v;
}

Result<Hash32> hash_userop(const UserOperationV7& op, std::string_view entrypoint, std::uint64_t chain_id) {
    const std::vector<std::uint8_t> sender = member_bytes(op.sender);

    // initCode = factory || factoryData, or nothing without a factory.
    Keccak256 init_code;
    if (op.factory) {
        init_code.update(Bytes(member_bytes(*op.factory)));
        init_code.update(Bytes(optional_member_bytes(op.factory_data)));
    }
    // paymasterAndData = paymaster || uint128 verification gas || uint128 post-op gas || paymasterData.
    Keccak256 paymaster_and_data;
    if (op.paymaster) {
        std::array<std::uint8_t, 32> limits{};
        put_be128(limits.data(), quantity(op.paymaster_verification_gas_limit));
        put_be128(limits.data() + 16, quantity(op.paymaster_post_op_gas_limit));
        paymaster_and_data.update(Bytes(member_bytes(*op.paymaster)));
        paymaster_and_data.update(Bytes(limits));
        paymaster_and_data.update(Bytes(optional_member_bytes(op.paymaster_data)));
    }

    // The seven words after the sender. The sender's own word is 12 zero bytes and then however many bytes its
    // text gave (20 for a real address), so a malformed sender shifts the rest rather than failing.
    std::array<std::uint8_t, 32 * 7> tail{};
    std::uint8_t* w = tail.data();
    const auto nonce = nonce_word(op.nonce);
    std::memcpy(w, nonce.data(), 32);
    const Keccak256Digest init_hash = init_code.finish();
    std::memcpy(w + 32, init_hash.data(), 32);
    const Keccak256Digest call_hash = member_bytes_hash(op.call_data);
    std::memcpy(w + 64, call_hash.data(), 32);
    put_be128(w + 96, parse_hex_u128(op.verification_gas_limit));
    put_be128(w + 112, parse_hex_u128(op.call_gas_limit));
    put_be128(w + 144, parse_hex_u128(op.pre_verification_gas));
    put_be128(w + 160, parse_hex_u128(op.max_priority_fee_per_gas));
    put_be128(w + 176, parse_hex_u128(op.max_fee_per_gas));
    const Keccak256Digest pm_hash = paymaster_and_data.finish();
    std::memcpy(w + 192, pm_hash.data(), 32);

    static constexpr std::array<std::uint8_t, 12> kZeros{};
    Keccak256 inner;
    inner.update(Bytes(kZeros)).update(Bytes(sender)).update(Bytes(tail));
    const Keccak256Digest inner_hash = inner.finish();

    Result<std::vector<std::uint8_t>> ep = hex_decode(strip_0x(entrypoint));
    if (!ep) return Error::crypto(ep.error().message());

    std::array<std::uint8_t, 32> chain_word{};
    put_be64_word(chain_word.data(), chain_id);
    Keccak256 outer;
    outer.update(Bytes(inner_hash)).update(Bytes(kZeros)).update(Bytes(*ep)).update(Bytes(chain_word));
    return outer.finish();
}

Result<Signature65> sign_userop(std::span<const std::uint8_t, 32> hash, std::span<const std::uint8_t, 32> private_key) {
    if (!is_valid_private_key(private_key)) return Error::crypto("Invalid signing key: signature error");

    // EIP-191 personal message of the 32 raw hash bytes.
    static constexpr std::string_view kPrefix = "\x19" "Ethereum Signed Message:\n32";
    Keccak256 k;
    k.update(kPrefix).update(Bytes(hash));
    const Keccak256Digest digest = k.finish();

    // libsecp256k1's default nonce is RFC 6979 (HMAC-SHA256, no extra data) and its signatures are already low-S,
    // with the recovery id's parity adjusted to the negated s.
    const secp256k1_context* ctx = secp256k1_shared_context();
    secp256k1_ecdsa_recoverable_signature sig;
    if (!secp256k1_ecdsa_sign_recoverable(ctx, &sig, digest.data(), private_key.data(), nullptr, nullptr))
        return Error::crypto("Signing failed: signature error");
    Signature65 out{};
    int recid = 0;
    secp256k1_ecdsa_recoverable_signature_serialize_compact(ctx, out.data(), &recid, &sig);
    out[64] = static_cast<std::uint8_t>(27 + recid);
    return out;
}

}  // namespace qm::vault
