// Hash functions, MACs and key-derivation functions: SHA-256, SHA-512, HMAC, HKDF-SHA256, PBKDF2-HMAC-SHA512
// and Keccak-256.
//
// The SHA-2 family comes from OpenSSL's libcrypto (which picks the CPU's SHA extensions at run time); Keccak-256
// is our own because libcrypto 3.0 only ships the SHA-3 padding, which gives different digests.
//
// Conventions:
// - Inputs are byte spans; every function also has a std::string_view overload for text (its UTF-8 bytes).
// - Outputs that can be key material (HMAC, HKDF, PBKDF2) come back in self-wiping containers (secret.hpp).
//   Plain digests come back as std::array.
// - A failure inside libcrypto (allocation) is an internal fault and throws std::runtime_error; the only
//   reportable error is HKDF's output-length limit, which returns qm::Error of kind Crypto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

#include "base/error.hpp"
#include "base/secret.hpp"

namespace qm {

using Bytes = std::span<const std::uint8_t>;

// View of a text's bytes as a byte span.
inline Bytes as_bytes(std::string_view s) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha512Digest = std::array<std::uint8_t, 64>;
using Keccak256Digest = std::array<std::uint8_t, 32>;

// ---- SHA-2, one-shot ----
Sha256Digest sha256(Bytes data);
inline Sha256Digest sha256(std::string_view s) { return sha256(as_bytes(s)); }
Sha512Digest sha512(Bytes data);
inline Sha512Digest sha512(std::string_view s) { return sha512(as_bytes(s)); }

// ---- SHA-2, incremental ----
// Feed any number of update() calls, then finish() once. finish() leaves the object unusable until reset().
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    Sha256& update(Bytes data);
    Sha256& update(std::string_view s) { return update(as_bytes(s)); }
    Sha256Digest finish();
    void reset();

private:
    void* ctx_;  // EVP_MD_CTX
};

class Sha512 {
public:
    Sha512();
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;
    Sha512& update(Bytes data);
    Sha512& update(std::string_view s) { return update(as_bytes(s)); }
    Sha512Digest finish();
    void reset();

private:
    void* ctx_;  // EVP_MD_CTX
};

// ---- HMAC (RFC 2104) ----
SecretArray<32> hmac_sha256(Bytes key, Bytes message);
SecretArray<64> hmac_sha512(Bytes key, Bytes message);

// HMAC-SHA256 under one key, for many messages: the key is absorbed once, and each mac() starts from the saved
// keyed state. Also takes a message in pieces (mac of the concatenation) so callers need not build a buffer.
class HmacSha256 {
public:
    explicit HmacSha256(Bytes key);
    ~HmacSha256();
    HmacSha256(const HmacSha256&) = delete;
    HmacSha256& operator=(const HmacSha256&) = delete;
    SecretArray<32> mac(Bytes message) const;
    SecretArray<32> mac(std::initializer_list<Bytes> pieces) const;

private:
    void* ctx_;  // the keyed inner and outer hash states
};

// ---- HKDF-SHA256 (RFC 5869) ----
inline constexpr std::size_t kHkdfSha256MaxOutput = 255 * 32;  // 8160 bytes

// PRK = HMAC-SHA256(salt, ikm). An empty salt is the same as 32 zero bytes.
SecretArray<32> hkdf_sha256_extract(Bytes salt, Bytes ikm);
// OKM of out_len bytes from a 32-byte PRK and info. out_len above 8160 fails with
// Crypto "invalid number of blocks, too large output" — the request cannot be met, so nothing is derived.
// out_len 0 gives an empty buffer.
Result<SecretBuffer> hkdf_sha256_expand(Bytes prk, Bytes info, std::size_t out_len);
// The same, into a caller's buffer of exactly out.size() bytes (no allocation). On error `out` is zeroed.
Result<void> hkdf_sha256_expand_into(Bytes prk, Bytes info, std::span<std::uint8_t> out);
// Extract then expand.
Result<SecretBuffer> hkdf_sha256(Bytes salt, Bytes ikm, Bytes info, std::size_t out_len);
// Fixed-size convenience for the common 32-byte key: never fails (32 <= 8160).
Key32 hkdf_sha256_32(Bytes salt, Bytes ikm, Bytes info);

// One extraction, many expansions: holds the PRK's keyed HMAC state so that each expansion (and each 32-byte
// block inside it) starts from the saved state instead of re-absorbing the key.
class HkdfSha256 {
public:
    // Extract: PRK = HMAC-SHA256(salt, ikm).
    HkdfSha256(Bytes salt, Bytes ikm);
    // Skip extraction: use `prk` as the pseudo-random key directly.
    struct FromPrk {};
    HkdfSha256(FromPrk, Bytes prk);

    // Same rules as hkdf_sha256_expand / hkdf_sha256_expand_into.
    Result<void> expand_into(Bytes info, std::span<std::uint8_t> out) const;
    Result<SecretBuffer> expand(Bytes info, std::size_t out_len) const;
    Key32 expand32(Bytes info) const;

private:
    HmacSha256 prk_;
};

// ---- PBKDF2-HMAC-SHA512 (RFC 8018) ----
// iterations must be at least 1 (0 is treated as 1, matching the RFC's c >= 1). out_len may be any size.
SecretBuffer pbkdf2_hmac_sha512(Bytes password, Bytes salt, std::uint32_t iterations, std::size_t out_len);
// Fixed 64-byte output (the BIP-39 seed size).
SecretArray<64> pbkdf2_hmac_sha512_64(Bytes password, Bytes salt, std::uint32_t iterations);

// ---- Keccak-256 (keccak.cpp) ----
// Keccak-f[1600], rate 136 bytes, original Keccak padding (first pad byte 0x01, last |= 0x80). This is the hash
// Ethereum calls keccak256; it is NOT FIPS 202 SHA3-256 (pad byte 0x06).
Keccak256Digest keccak256(Bytes data);
inline Keccak256Digest keccak256(std::string_view s) { return keccak256(as_bytes(s)); }

class Keccak256 {
public:
    Keccak256() noexcept { reset(); }
    ~Keccak256();
    Keccak256& update(Bytes data) noexcept;
    Keccak256& update(std::string_view s) noexcept { return update(as_bytes(s)); }
    Keccak256Digest finish() noexcept;
    void reset() noexcept;

private:
    std::uint64_t state_[25];
    std::uint8_t pending_[136];  // the start of a block that is not complete yet
    std::size_t pos_;            // bytes held in pending_
};

}  // namespace qm
