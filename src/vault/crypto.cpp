#include "vault/crypto.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "base/codec.hpp"
#include "base/rng.hpp"
#include "base/secret.hpp"
#include "vault/openssl_xchacha.hpp"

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

// From this many plaintext bytes on, OpenSSL seals faster than libsodium despite its higher fixed cost per
// message (a fresh context for every call, about 0.5 us): the two are level at 1.5 KiB, OpenSSL takes 85% of
// libsodium's time at 2 KiB and 40% from 64 KiB on.
constexpr std::size_t kOpenSslFrom = 1536;

// The envelope's first 42 bytes (nonce, tag and the first two ciphertext bytes) are 14 whole base64 groups.
constexpr std::size_t kHeadBytes = kEnvelopeOverhead + 2;
constexpr std::size_t kHeadChars = kHeadBytes / 3 * 4;
static_assert(kHeadBytes % 3 == 0 && kOpenSslFrom >= 2);

// Ciphertext sealed straight to text is encoded piece by piece, while it is still in the first-level cache:
// whole base64 groups (a multiple of 3) and whole ChaCha20 blocks (of 64).
constexpr std::size_t kTextPiece = 3 * 64 * 64;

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

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

bool seal_with_sodium(const std::uint8_t* nonce, std::string_view plaintext, KeyRef key, std::uint8_t* tag,
                      std::uint8_t* ciphertext) {
    unsigned long long tag_len = 0;
    return crypto_aead_xchacha20poly1305_ietf_encrypt_detached(ciphertext, tag, &tag_len, bytes_of(plaintext),
                                                               plaintext.size(), nullptr, 0, nullptr, nonce,
                                                               key.data()) == 0 &&
           tag_len == kTagBytes;
}

// False when OpenSSL declined: the caller seals again with libsodium under the same nonce, which gives the
// same bytes, so nothing is ever sealed twice with different results.
bool seal_with_openssl(const std::uint8_t* nonce, std::string_view plaintext, KeyRef key, std::uint8_t* tag,
                       std::uint8_t* ciphertext) {
    OpenSslXChaCha cipher;
    return cipher.seal_begin(nonce, key) && cipher.seal_update(bytes_of(plaintext), plaintext.size(), ciphertext) &&
           cipher.seal_finish(tag);
}

// Seals straight into the text: each piece of ciphertext is encoded as soon as it exists, and the 14 groups at
// the front, which hold the tag, are written last. `head` holds the nonce and receives the tag and the first
// two ciphertext bytes. False as for seal_with_openssl (`out` is then rewritten by the caller).
bool seal_to_text_with_openssl(std::uint8_t* head, std::string_view plaintext, KeyRef key, char* out) {
    OpenSslXChaCha cipher;
    if (!cipher.seal_begin(head, key)) return false;
    const std::uint8_t* in = bytes_of(plaintext);
    const std::size_t n = plaintext.size();
    std::array<std::uint8_t, kTextPiece + 2> piece;
    // The first piece is two bytes longer: those two belong to the front groups.
    std::size_t take = std::min(n, kTextPiece + 2);
    if (!cipher.seal_update(in, take, piece.data())) return false;
    std::memcpy(head + kEnvelopeOverhead, piece.data(), 2);
    char* o = out + kHeadChars;
    o += base64_encode_into(std::span<const std::uint8_t>(piece.data() + 2, take - 2), o);
    for (std::size_t done = take; done < n; done += take) {
        take = std::min(n - done, kTextPiece);
        if (!cipher.seal_update(in + done, take, piece.data())) return false;
        o += base64_encode_into(std::span<const std::uint8_t>(piece.data(), take), o);
    }
    if (!cipher.seal_finish(head + kNonceBytes)) return false;
    base64_encode_into(std::span<const std::uint8_t>(head, kHeadBytes), out);
    return true;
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

    if (plaintext.size() >= kOpenSslFrom && seal_with_openssl(nonce, plaintext, key, tag, ciphertext))
        return envelope;
    if (!seal_with_sodium(nonce, plaintext, key, tag, ciphertext)) {
        wipe(envelope.data(), envelope.size());
        return cipher_error("encrypt");
    }
    return envelope;
}

Result<std::size_t> encrypted_len(std::size_t n) {
    if (n >= kMaxMessageBytes) return cipher_error("encrypt");
    return base64_encoded_len(kEnvelopeOverhead + n);
}

Result<void> encrypt_into(std::string_view plaintext, KeyRef key, std::span<char> out) {
    const Result<std::size_t> len = encrypted_len(plaintext.size());
    if (!len) return len.error();
    if (out.size() != *len) throw std::logic_error("encrypt_into: output of the wrong length");
    ensure_sodium();

    std::array<std::uint8_t, kHeadBytes> head;
    // Straight from the kernel on every call: no generator state that a fork() could duplicate.
    os_random_bytes(head.data(), kNonceBytes);
    if (plaintext.size() >= kOpenSslFrom && seal_to_text_with_openssl(head.data(), plaintext, key, out.data()))
        return {};

    // libsodium: the whole envelope, then its text. Short ones (the usual case) need no allocation.
    std::array<std::uint8_t, kEnvelopeOverhead + kOpenSslFrom> small;
    std::unique_ptr<std::uint8_t[]> large;
    std::uint8_t* envelope = small.data();
    if (plaintext.size() >= kOpenSslFrom) {
        large = std::make_unique_for_overwrite<std::uint8_t[]>(kEnvelopeOverhead + plaintext.size());
        envelope = large.get();
    }
    std::memcpy(envelope, head.data(), kNonceBytes);
    const std::span<const std::uint8_t> sealed(envelope, kEnvelopeOverhead + plaintext.size());
    if (!seal_with_sodium(envelope, plaintext, key, envelope + kNonceBytes, envelope + kEnvelopeOverhead)) {
        wipe(envelope, sealed.size());
        return cipher_error("encrypt");
    }
    base64_encode_into(sealed, out.data());
    return {};
}

Result<std::string> encrypt(std::string_view plaintext, KeyRef key) {
    const Result<std::size_t> len = encrypted_len(plaintext.size());
    if (!len) return len.error();
    std::string text(*len, '\0');
    if (Result<void> sealed = encrypt_into(plaintext, key, text); !sealed) return std::move(sealed).error();
    return text;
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
