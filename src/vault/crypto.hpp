// Envelopes: XChaCha20-Poly1305 with empty associated data, laid out as nonce (24) | tag (16) | ciphertext (n).
//
// Every nonce is drawn straight from the operating system's generator, never from a per-process or per-thread
// generator state: a fork()ed child that inherited such a state would repeat its parent's nonces under the same
// key, which gives away both plaintexts' XOR and the Poly1305 key.
//
// Plaintexts from 1.5 KiB on are sealed and opened through OpenSSL (vault/openssl_xchacha.hpp), which is faster
// on them; under a given nonce the envelope is the same bytes either way, and so is the plaintext it opens to.
//
// Every failure is an Error of kind Crypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
// The length of encrypt's text for a plaintext of n bytes, or encrypt's error for a plaintext beyond the
// cipher's limit.
Result<std::size_t> encrypted_len(std::size_t n);
// encrypt, writing the text into `out`, which must be exactly encrypted_len(plaintext.size()) characters long:
// for a caller that owns the text's final storage and would otherwise copy a 1 MB text once more.
Result<void> encrypt_into(std::string_view plaintext, KeyRef key, std::span<char> out);
// Opens a base64 envelope; the plaintext must be UTF-8. Errors, in the order checked:
// "base64 decode failed: {}", "Encrypted data too short", "XChaCha20-Poly1305 decrypt failed: ...",
// "UTF-8 decode failed: {}".
Result<std::string> decrypt(std::string_view encrypted_base64, KeyRef key);

// Storage a caller provides for a plaintext of n bytes: n writable bytes (at a valid address even when n is 0).
using PlaintextStorage = std::function<std::uint8_t*(std::size_t n)>;
// What decrypt_into wrote.
struct Decrypted {
    std::size_t size;  // n, the plaintext's length
    bool ascii;        // every byte is below 0x80
};
// decrypt, writing the plaintext into storage the caller provides instead of a new string, for a caller that
// owns the text's final storage and would otherwise copy a 1 MB text once more. storage(n) is called at most
// once, and a long envelope is opened piece by piece as its text is decoded, so it may be called before the
// text has been found to be valid base64. Same errors, in the same order; after one of them, the storage (when
// it was asked for) holds nothing readable. An exception from storage passes through, with nothing written.
Result<Decrypted> decrypt_into(std::string_view encrypted_base64, KeyRef key, const PlaintextStorage& storage);

// The same two operations on the raw envelope bytes, for callers that store or receive the envelope in another
// text form (hex) and would otherwise round-trip it through base64.
Result<std::vector<std::uint8_t>> seal_envelope(std::string_view plaintext, KeyRef key);
// Errors as decrypt, without the base64 step.
Result<std::string> open_envelope(std::span<const std::uint8_t> envelope, KeyRef key);

}  // namespace qm::vault
