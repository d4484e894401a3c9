#include "retrieval/fact_opener.hpp"

#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "base/codec.hpp"
#include "base/secret.hpp"
#include "vault/crypto.hpp"

namespace qm::retrieval {
namespace {

// From this many ciphertext bytes on, OpenSSL's higher fixed cost per message (about 0.3 us more than
// libsodium's, mostly context set-up) is repaid by its faster stream and MAC: a 640-float embedding envelope
// (3,416 bytes) opens in about 60% of libsodium's time, a typical fact text (a few hundred bytes) does not.
constexpr std::size_t kOpenSslFrom = 1024;

// The cipher's own limit, as in vault::open_envelope: libsodium aborts above it instead of failing.
constexpr std::uint64_t kMaxMessageBytes = (std::uint64_t{1} << 38) - 64;

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Fetched once per process; null when the library configuration offers no such cipher (libsodium then opens
// everything).
const EVP_CIPHER* chacha20_poly1305() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return cipher;
}

enum class Outcome { Opened, Rejected, Unavailable };

// XChaCha20-Poly1305 as ChaCha20-Poly1305 (RFC 8439) under the HChaCha20 subkey of the nonce's first 16 bytes,
// with the nonce's last 8 bytes behind four zero bytes. OpenSSL decrypts before it checks the tag, so `out`
// is wiped again when the tag does not match. Unavailable means nothing was judged: libsodium must decide.
Outcome open_with_openssl(EVP_CIPHER_CTX* ctx, const std::uint8_t* nonce, const std::uint8_t* tag,
                          const std::uint8_t* ciphertext, std::size_t n, vault::KeyRef key, std::uint8_t* out) {
    if (n > static_cast<std::size_t>(INT_MAX)) return Outcome::Unavailable;
    unsigned char subkey[32];
    unsigned char iv[12] = {0, 0, 0, 0};
    crypto_core_hchacha20(subkey, nonce, key.data(), nullptr);
    std::memcpy(iv + 4, nonce + 16, 8);
    const bool keyed = EVP_DecryptInit_ex2(ctx, nullptr, subkey, iv, nullptr) == 1;
    wipe(subkey, sizeof subkey);
    if (!keyed) return Outcome::Unavailable;
    int len = 0;
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(vault::kTagBytes),
                            const_cast<std::uint8_t*>(tag)) != 1 ||
        EVP_DecryptUpdate(ctx, out, &len, ciphertext, static_cast<int>(n)) != 1 || len != static_cast<int>(n)) {
        wipe(out, n);
        return Outcome::Unavailable;
    }
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx, out + n, &tail) != 1) {
        wipe(out, n);
        return Outcome::Rejected;
    }
    return Outcome::Opened;
}

// Grows a plaintext buffer without leaving the old contents behind in freed memory.
void grow_wiped(std::vector<std::uint8_t>& buf, std::size_t n) {
    if (n <= buf.size()) return;
    std::vector<std::uint8_t> bigger(std::max(n, 2 * buf.size()));
    wipe(buf.data(), buf.size());
    buf.swap(bigger);
}

}  // namespace

struct FactOpener::Cipher {
    EVP_CIPHER_CTX* ctx;
};

FactOpener::FactOpener(vault::KeyRef key) : key_(key) {
    if (!sodium_ready()) throw std::runtime_error("libsodium could not be initialised");
    if (const EVP_CIPHER* c = chacha20_poly1305()) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        if (ctx != nullptr && EVP_DecryptInit_ex2(ctx, c, nullptr, nullptr, nullptr) == 1) {
            cipher_ = new Cipher{ctx};
        } else {
            EVP_CIPHER_CTX_free(ctx);
        }
    }
}

FactOpener::~FactOpener() {
    if (cipher_ != nullptr) {
        EVP_CIPHER_CTX_free(cipher_->ctx);  // clears the key schedule it held
        delete cipher_;
    }
    wipe(plaintext_.data(), plaintext_.size());
}

std::optional<std::span<const std::uint8_t>> FactOpener::open(std::span<const std::uint8_t> envelope) {
    if (envelope.size() < vault::kEnvelopeOverhead) return std::nullopt;
    const std::size_t n = envelope.size() - vault::kEnvelopeOverhead;
    if (n >= kMaxMessageBytes) return std::nullopt;
    const std::uint8_t* nonce = envelope.data();
    const std::uint8_t* tag = nonce + vault::kNonceBytes;
    const std::uint8_t* ciphertext = tag + vault::kTagBytes;
    grow_wiped(plaintext_, n);
    std::uint8_t* out = plaintext_.data();

    if (n >= kOpenSslFrom && cipher_ != nullptr) {
        switch (open_with_openssl(cipher_->ctx, nonce, tag, ciphertext, n, key_, out)) {
            case Outcome::Opened: return std::span<const std::uint8_t>(out, n);
            case Outcome::Rejected: return std::nullopt;
            case Outcome::Unavailable: break;
        }
    }
    // libsodium checks the tag before it decrypts anything.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out, nullptr, ciphertext, n, tag, nullptr, 0, nonce,
                                                            key_.data()) != 0)
        return std::nullopt;
    return std::span<const std::uint8_t>(out, n);
}

std::optional<std::string_view> FactOpener::open_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    envelope_.resize(hex.size() / 2);
    if (!hex_decode_exact(hex, envelope_)) return std::nullopt;
    const auto plain = open(envelope_);
    if (!plain) return std::nullopt;
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    if (!utf8_is_valid(text)) return std::nullopt;
    return text;
}

bool FactOpener::open_embedding(std::string_view encrypted_base64, std::vector<float>& out) {
    const std::size_t max_envelope = base64_decoded_len_max(encrypted_base64.size());
    if (envelope_.size() < max_envelope) envelope_.resize(max_envelope);
    const auto got = base64_decode_into(encrypted_base64, envelope_.data());
    const auto plain = got ? open(std::span<const std::uint8_t>(envelope_.data(), *got)) : std::nullopt;
    if (!plain) {
        out.clear();
        return false;
    }
    // Strict base64 accepts ASCII only, so a plaintext that decodes has passed decrypt()'s UTF-8 check too,
    // and one that fails that check fails here as well.
    const std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    // A buffer reused for embeddings of one length is already the right size: no clearing, no filling.
    out.resize((base64_decoded_len_max(text.size()) + sizeof(float) - 1) / sizeof(float));
    const auto bytes = base64_decode_into(text, reinterpret_cast<std::uint8_t*>(out.data()));
    if (!bytes) {
        out.clear();
        return false;
    }
    out.resize(*bytes / sizeof(float));
    if constexpr (std::endian::native == std::endian::big) {
        for (float& v : out) v = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
    }
    return true;
}

}  // namespace qm::retrieval
