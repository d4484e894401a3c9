// XChaCha20-Poly1305 computed by OpenSSL, for long messages.
//
// OpenSSL has no extended-nonce variant, but XChaCha20-Poly1305 is defined as ChaCha20-Poly1305 (RFC 8439) under
// the HChaCha20 subkey of the key and the nonce's first 16 bytes, with the nonce's last 8 bytes behind four zero
// bytes. libsodium derives the subkey; OpenSSL's stream and MAC, which are markedly faster than libsodium's on
// long messages (about 2.5 times at 64 KiB and beyond), do the rest. Its fixed cost per message is higher, so
// callers keep libsodium for short ones. Envelopes made either way are the same bytes.
//
// Every operation here may answer "not done" (OpenSSL offers no such cipher, or refused a step); the caller then
// does the same work with libsodium, which decides.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "vault/keys.hpp"

namespace qm::vault {

class OpenSslXChaCha {
public:
    OpenSslXChaCha();   // usable() is false when this OpenSSL offers no ChaCha20-Poly1305
    ~OpenSslXChaCha();  // frees the context, which clears the key schedule it holds
    OpenSslXChaCha(const OpenSslXChaCha&) = delete;
    OpenSslXChaCha& operator=(const OpenSslXChaCha&) = delete;

    bool usable() const noexcept { return ctx_ != nullptr; }

    enum class Opened { Yes, Rejected, NotDone };
    // Opens n ciphertext bytes into out[0..n) under the 24-byte nonce and the 16-byte tag. OpenSSL decrypts
    // before it checks the tag, so `out` is wiped again when the tag does not match (Rejected). NotDone: nothing
    // was judged and `out` holds nothing readable.
    Opened open(const std::uint8_t* nonce, const std::uint8_t* tag, const std::uint8_t* ciphertext, std::size_t n,
                KeyRef key, std::uint8_t* out) noexcept;

    // Opening in pieces: open_begin with the nonce and the tag, open_update over the ciphertext in order (the
    // plaintext of each piece is written at once, same length, before the tag has been checked), then
    // open_finish, which checks the tag. The caller wipes what open_update wrote unless the answer is Yes; a false
    // or NotDone anywhere voids the whole opening, with nothing judged.
    bool open_begin(const std::uint8_t* nonce, const std::uint8_t* tag, KeyRef key) noexcept;
    bool open_update(const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept;
    Opened open_finish() noexcept;

    // Sealing in pieces: seal_begin, seal_update over the plaintext in order (the ciphertext of each piece is
    // written at once, same length), then seal_finish for the 16-byte tag. Any false voids the whole seal.
    bool seal_begin(const std::uint8_t* nonce, KeyRef key) noexcept;
    bool seal_update(const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept;
    bool seal_finish(std::uint8_t* tag) noexcept;

private:
    // Keys the context for one message: the subkey exists only for this call.
    bool start(const std::uint8_t* nonce, KeyRef key, bool encrypt) noexcept;

    EVP_CIPHER_CTX* ctx_ = nullptr;
};

}  // namespace qm::vault
