/*
 * Encrypts and decrypts XChaCha20-Poly1305 messages with OpenSSL's ChaCha20-Poly1305 after
 * libsodium turns the key and the nonce's first 16 bytes into a per-message subkey. Each object
 * owns one cipher context, which the constructor binds to the cipher and start re-keys for every
 * message. The begin calls key the context, the update calls stream the text through
 * update_in_pieces, and the finish calls make or check the 16-byte tag. open runs the three
 * opening steps in a row and wipes its output unless the tag is accepted. With no context, every
 * call reports failure or NotDone.
 */
#include "vault/openssl_xchacha.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/libcrypto.hpp"
#include "base/secret.hpp"
#include "vault/crypto.hpp"

namespace qm::vault {
namespace {

// Fetched once per process; null when this libcrypto offers no such cipher.
const EVP_CIPHER* chacha20_poly1305() {
    // Built once, on first use, and held for the life of the process; C++ makes this
    // initialisation run a single time even with concurrent callers.
    static EVP_CIPHER* const cipher = [] {
        OSSL_LIB_CTX* ctx = libcrypto_context();
        return ctx == nullptr ? nullptr : EVP_CIPHER_fetch(ctx, "ChaCha20-Poly1305", nullptr);
    }();
    return cipher;
}

// OpenSSL counts lengths in int; longer texts go through in pieces of this size.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Encrypts or decrypts, as the context was keyed, n bytes in pieces that OpenSSL's int lengths can count; the
// output of each piece is written at once, same length.
bool update_in_pieces(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept {
    while (n > 0) {
        // Example: n = 3·2^30 + 5 makes four updates, three of 2^30 bytes and one of 5.
        const std::size_t piece = std::min(n, kMaxPiece);
        int len = 0;
        // A stream cipher gives back exactly as many bytes as it takes, so any other count is a
        // failure.
        if (EVP_CipherUpdate(ctx, out, &len, in, static_cast<int>(piece)) != 1 || len != static_cast<int>(piece))
            return false;
        in += piece;
        out += piece;
        n -= piece;
    }
    return true;
}

}  // namespace

OpenSslXChaCha::OpenSslXChaCha() {
    const EVP_CIPHER* cipher = chacha20_poly1305();
    if (cipher == nullptr) return;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Binding the cipher here, with no key yet, lets start re-key the context later by passing a
    // null cipher.
    if (ctx != nullptr && EVP_DecryptInit_ex2(ctx, cipher, nullptr, nullptr, nullptr) == 1) {
        ctx_ = ctx;
    } else {
        // Reached when either creating or binding the context failed; OpenSSL's free accepts null,
        // so both cases are covered.
        EVP_CIPHER_CTX_free(ctx);
    }
}

OpenSslXChaCha::~OpenSslXChaCha() { EVP_CIPHER_CTX_free(ctx_); }

bool OpenSslXChaCha::start(const std::uint8_t* nonce, KeyRef key, bool encrypt) noexcept {
    if (ctx_ == nullptr) return false;
    unsigned char subkey[32];
    // Four zero bytes followed by the nonce's last eight bytes, which the next two lines write.
    unsigned char iv[12] = {0, 0, 0, 0};
    crypto_core_hchacha20(subkey, nonce, key.data(), nullptr);
    std::memcpy(iv + 4, nonce + 16, 8);
    // A null cipher keeps the one bound in the constructor and resets the context for a new
    // message.
    const bool keyed = encrypt ? EVP_EncryptInit_ex2(ctx_, nullptr, subkey, iv, nullptr) == 1
                               : EVP_DecryptInit_ex2(ctx_, nullptr, subkey, iv, nullptr) == 1;
    // Wiped whether or not keying succeeded.
    wipe(subkey, sizeof subkey);
    return keyed;
}

OpenSslXChaCha::Opened OpenSslXChaCha::open(const std::uint8_t* nonce, const std::uint8_t* tag,
                                            const std::uint8_t* ciphertext, std::size_t n, KeyRef key,
                                            std::uint8_t* out) noexcept {
    // The single-call form takes at most INT_MAX bytes; anything longer is left to the caller's
    // fallback.
    if (n > static_cast<std::size_t>(INT_MAX)) return Opened::NotDone;
    if (!open_begin(nonce, tag, key)) return Opened::NotDone;
    if (!open_update(ciphertext, n, out)) {
        // Clears any plaintext that earlier pieces already wrote.
        wipe(out, n);
        return Opened::NotDone;
    }
    const Opened verdict = open_finish();
    if (verdict != Opened::Yes) wipe(out, n);
    return verdict;
}

bool OpenSslXChaCha::open_begin(const std::uint8_t* nonce, const std::uint8_t* tag, KeyRef key) noexcept {
    // The expected tag is handed over after keying so that the final step can compare against it.
    return start(nonce, key, false) &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kTagBytes),
                               const_cast<std::uint8_t*>(tag)) == 1;
}

bool OpenSslXChaCha::open_update(const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept {
    return ctx_ != nullptr && update_in_pieces(ctx_, in, n, out);
}

OpenSslXChaCha::Opened OpenSslXChaCha::open_finish() noexcept {
    if (ctx_ == nullptr) return Opened::NotDone;
    // The final step of a stream cipher writes no bytes; the buffer and its length exist only for
    // the call.
    unsigned char none[1];
    int tail = 0;
    // A failed final step is the tag's mismatch: every step that could fail for another reason came before.
    return EVP_DecryptFinal_ex(ctx_, none, &tail) == 1 ? Opened::Yes : Opened::Rejected;
}

bool OpenSslXChaCha::seal_begin(const std::uint8_t* nonce, KeyRef key) noexcept { return start(nonce, key, true); }

bool OpenSslXChaCha::seal_update(const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept {
    return ctx_ != nullptr && update_in_pieces(ctx_, in, n, out);
}

bool OpenSslXChaCha::seal_finish(std::uint8_t* tag) noexcept {
    if (ctx_ == nullptr) return false;
    unsigned char none[1];
    int tail = 0;
    // The tag can be read only after the final step, which must produce no extra bytes.
    return EVP_EncryptFinal_ex(ctx_, none, &tail) == 1 && tail == 0 &&
           EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
}

}  // namespace qm::vault
