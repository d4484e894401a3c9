// Envelopes: XChaCha20-Poly1305 with empty associated data, laid out as nonce (24) | tag (16) | ciphertext (n).
//
// Every nonce is drawn straight from the operating system's generator, never from a per-process or per-thread
// generator state: a fork()ed child that inherited such a state would repeat its parent's nonces under the same
// key, which gives away both plaintexts' XOR and the Poly1305 key.
//
// Every failure is an Error of kind Crypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "vault/keys.hpp"

namespace qm::vault {

inline constexpr std::size_t kNonceBytes = 24;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kEnvelopeOverhead = kNonceBytes + kTagBytes;  // 40

// Seals the plaintext's bytes; returns the envelope as standard padded base64 text.
Result<std::string> encrypt(std::string_view plaintext, KeyRef key);
// Opens a base64 envelope; the plaintext must be UTF-8. Errors, in the order checked:
// "base64 decode failed: {}", "Encrypted data too short", "XChaCha20-Poly1305 decrypt failed: ...",
// "UTF-8 decode failed: {}".
Result<std::string> decrypt(std::string_view encrypted_base64, KeyRef key);

// The same two operations on the raw envelope bytes, for callers that store or receive the envelope in another
// text form (hex) and would otherwise round-trip it through base64.
Result<std::vector<std::uint8_t>> seal_envelope(std::string_view plaintext, KeyRef key);
// Errors as decrypt, without the base64 step.
Result<std::string> open_envelope(std::span<const std::uint8_t> envelope, KeyRef key);

}  // namespace qm::vault
