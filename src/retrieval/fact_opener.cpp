#include "retrieval/fact_opener.hpp"

#include <sodium.h>

#include <algorithm>
#include <bit>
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

// Grows a plaintext buffer without leaving the old contents behind in freed memory.
void grow_wiped(std::vector<std::uint8_t>& buf, std::size_t n) {
    if (n <= buf.size()) return;
    std::vector<std::uint8_t> bigger(std::max(n, 2 * buf.size()));
    wipe(buf.data(), buf.size());
    buf.swap(bigger);
}

}  // namespace

FactOpener::FactOpener(vault::KeyRef key) : key_(key) {
    if (!sodium_ready()) throw std::runtime_error("libsodium could not be initialised");
}

FactOpener::~FactOpener() { wipe(plaintext_.data(), plaintext_.size()); }

std::optional<std::span<const std::uint8_t>> FactOpener::open(std::span<const std::uint8_t> envelope) {
    if (envelope.size() < vault::kEnvelopeOverhead) return std::nullopt;
    const std::size_t n = envelope.size() - vault::kEnvelopeOverhead;
    if (n >= kMaxMessageBytes) return std::nullopt;
    const std::uint8_t* nonce = envelope.data();
    const std::uint8_t* tag = nonce + vault::kNonceBytes;
    const std::uint8_t* ciphertext = tag + vault::kTagBytes;
    grow_wiped(plaintext_, n);
    std::uint8_t* out = plaintext_.data();

    if (n >= kOpenSslFrom && cipher_.usable()) {
        switch (cipher_.open(nonce, tag, ciphertext, n, key_, out)) {
            case vault::OpenSslXChaCha::Opened::Yes: return std::span<const std::uint8_t>(out, n);
            case vault::OpenSslXChaCha::Opened::Rejected: return std::nullopt;
            case vault::OpenSslXChaCha::Opened::NotDone: break;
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
