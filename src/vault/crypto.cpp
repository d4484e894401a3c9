#include "vault/crypto.hpp"

#include <sodium.h>

#include <stdexcept>

#include "base/codec.hpp"
#include "base/rng.hpp"
#include "base/secret.hpp"

namespace qm::vault {
namespace {

static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kNonceBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kTagBytes);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

// The cipher's own limit: 2^32 ChaCha20 blocks of 64 bytes less one block for the Poly1305 key. libsodium
// aborts the process above its limit instead of failing, so the length is checked here first.
constexpr std::uint64_t kMaxMessageBytes = (std::uint64_t{1} << 38) - 64;

// The cipher contributes one fixed phrase and never any detail about the input.
constexpr std::string_view kCipherError = "aead error";

void ensure_sodium() {
    static const int ready = sodium_init();
    if (ready < 0) throw std::runtime_error("libsodium could not be initialised");
}

Error cipher_error(std::string_view what) {
    std::string message = "XChaCha20-Poly1305 ";
    message += what;
    message += " failed: ";
    message += kCipherError;
    return Error::crypto(std::move(message));
}

}  // namespace

Result<std::vector<std::uint8_t>> seal_envelope(std::string_view plaintext, KeyRef key) {
    if (plaintext.size() >= kMaxMessageBytes) return cipher_error("encrypt");
    ensure_sodium();

    std::vector<std::uint8_t> envelope(kEnvelopeOverhead + plaintext.size());
    std::uint8_t* nonce = envelope.data();
    std::uint8_t* tag = nonce + kNonceBytes;
    std::uint8_t* ciphertext = tag + kTagBytes;
    // Straight from the kernel on every call: no generator state that a fork() could duplicate.
    os_random_bytes(nonce, kNonceBytes);

    unsigned long long tag_len = 0;
    const int rc = crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
        ciphertext, tag, &tag_len, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
        nullptr, 0, nullptr, nonce, key.data());
    if (rc != 0 || tag_len != kTagBytes) {
        wipe(envelope.data(), envelope.size());
        return cipher_error("encrypt");
    }
    return envelope;
}

Result<std::string> encrypt(std::string_view plaintext, KeyRef key) {
    Result<std::vector<std::uint8_t>> envelope = seal_envelope(plaintext, key);
    if (!envelope) return std::move(envelope).error();
    return base64_encode(*envelope);
}

Result<std::string> open_envelope(std::span<const std::uint8_t> envelope, KeyRef key) {
    if (envelope.size() < kEnvelopeOverhead) return Error::crypto("Encrypted data too short");
    const std::size_t n = envelope.size() - kEnvelopeOverhead;
    if (n >= kMaxMessageBytes) return cipher_error("decrypt");
    ensure_sodium();

    const std::uint8_t* nonce = envelope.data();
    const std::uint8_t* tag = nonce + kNonceBytes;
    const std::uint8_t* ciphertext = tag + kTagBytes;

    // The tag is checked before anything is decrypted; on a mismatch libsodium writes nothing readable.
    std::string plaintext(n, '\0');
    const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
        reinterpret_cast<unsigned char*>(plaintext.data()), nullptr, ciphertext, n, tag, nullptr, 0, nonce,
        key.data());
    if (rc != 0) return cipher_error("decrypt");

    if (auto bad = utf8_check(plaintext)) {
        wipe(plaintext.data(), plaintext.size());
        return Error::crypto("UTF-8 decode failed: " + bad->message());
    }
    return plaintext;
}

Result<std::string> decrypt(std::string_view encrypted_base64, KeyRef key) {
    std::vector<std::uint8_t> envelope(base64_decoded_len_max(encrypted_base64.size()));
    Result<std::size_t> decoded = base64_decode_into(encrypted_base64, envelope.data());
    if (!decoded) return Error::crypto("base64 decode failed: " + decoded.error().message());
    return open_envelope(std::span<const std::uint8_t>(envelope.data(), *decoded), key);
}

}  // namespace qm::vault
