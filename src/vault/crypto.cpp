#include "vault/crypto.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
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

// From this many plaintext bytes on, OpenSSL seals and opens faster than libsodium despite its higher fixed cost
// per message (a fresh context for every call, about 0.5 us). Sealing: the two are level at 1.5 KiB, OpenSSL takes
// 85% of libsodium's time at 2 KiB and 40% from 64 KiB on. Opening (decrypt as a whole, the envelope decoded
// first): 107% at 1.5 KiB, 93% at 2 KiB, 73% at 4 KiB, 55% at 16 KiB and 48% from 64 KiB on; libsodium's own time
// rises and falls with the length's remainder after division by 512, which moves the crossing anywhere between
// 1.4 and 1.7 KiB, so one switch serves both.
constexpr std::size_t kOpenSslFrom = 1536;

// The envelope's first 42 bytes (nonce, tag and the first two ciphertext bytes) are 14 whole base64 groups.
constexpr std::size_t kHeadBytes = kEnvelopeOverhead + 2;
constexpr std::size_t kHeadChars = kHeadBytes / 3 * 4;
static_assert(kHeadBytes % 3 == 0 && kOpenSslFrom >= 2);

// Ciphertext sealed straight to text is encoded piece by piece, while it is still in the first-level cache:
// whole base64 groups (a multiple of 3) and whole ChaCha20 blocks (of 64).
constexpr std::size_t kTextPiece = 3 * 64 * 64;

// From this many plaintext bytes on, decrypt decodes and opens its text a piece at a time instead of decoding the
// whole envelope first. The pieces cost two more library calls per message: 5% more time than the whole envelope
// at 1.5 to 2 KiB, the same from 2.5 KiB on, where they take 98% of libsodium's time at 2 KiB and 87% at 2.5 KiB.
// On long texts they save a second buffer as long as the text (the caller's storage is all the memory a text
// needs) and 12% of the time at 4 MB, where a whole envelope no longer fits the cache.
constexpr std::size_t kOpenInPiecesFrom = 2048;
static_assert(kOpenInPiecesFrom >= kOpenSslFrom);

// Text opened a piece at a time is decoded in pieces of whole base64 groups (a multiple of 3 bytes) whose
// ciphertext is a whole number of 512-byte steps; the first piece also holds the nonce and the tag. A first piece
// that ends inside a step leaves every later piece out of step with OpenSSL's wide keystream code: with 12,248
// ciphertext bytes in the first piece instead of 11,264, opening 1 MB took 20% longer.
constexpr std::size_t kOpenStep = 512;
constexpr std::size_t kFirstOpenPiece = kEnvelopeOverhead + 22 * kOpenStep;  // 11,304 bytes
static_assert(kFirstOpenPiece % 3 == 0 && kFirstOpenPiece <= kTextPiece && kTextPiece % kOpenStep == 0);

// Envelopes up to this size are decoded whole on the stack: those of every plaintext not opened in pieces.
constexpr std::size_t kSmallEnvelope = kEnvelopeOverhead + kOpenInPiecesFrom;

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

namespace {

// Asks the caller for storage once, however many ways the envelope is tried, and wipes it when it is left
// without keep(): every way out but a plaintext opened and checked, an exception included (an allocation that
// fails while a base64 error is worded, with half a long text already opened), leaves nothing readable there.
class Storage {
public:
    explicit Storage(const PlaintextStorage& get) : get_(get) {}
    ~Storage() {
        if (!kept_) wipe(out_, n_);
    }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // The opened text is the caller's now.
    void keep() noexcept { kept_ = true; }

    std::uint8_t* take(std::size_t n) {
        if (out_ == nullptr) {
            out_ = get_(n);
            n_ = n;
        } else if (n != n_) {
            throw std::logic_error("decrypt: the plaintext's length changed between two tries");
        }
        return out_;
    }

private:
    const PlaintextStorage& get_;
    std::uint8_t* out_ = nullptr;
    std::size_t n_ = 0;
    bool kept_ = false;
};

Result<Decrypted> kept_if_opened(Result<Decrypted> opened, Storage& storage) {
    if (opened) storage.keep();
    return opened;
}

// Storage for callers that want the plaintext as a std::string of their own.
PlaintextStorage storage_in(std::string& text) {
    return [&text](std::size_t n) {
        text.resize(n);
        return reinterpret_cast<std::uint8_t*>(text.data());
    };
}

std::string_view chars(const std::uint8_t* p, std::size_t n) { return {reinterpret_cast<const char*>(p), n}; }

// The UTF-8 check of an opened plaintext (needless when it is known to be ASCII), which is wiped when it fails.
Result<Decrypted> checked_text(std::uint8_t* out, std::size_t n, bool ascii) {
    if (!ascii) {
        if (auto bad = utf8_check(chars(out, n))) {
            wipe(out, n);
            return Error::crypto("UTF-8 decode failed: " + bad->message());
        }
    }
    return Decrypted{n, ascii};
}

// The whole envelope at once.
Result<Decrypted> open_whole(std::span<const std::uint8_t> envelope, KeyRef key, Storage& storage) {
    if (envelope.size() < kEnvelopeOverhead) return Error::crypto("Encrypted data too short");
    const std::size_t n = envelope.size() - kEnvelopeOverhead;
    if (n >= kMaxMessageBytes) return cipher_error("decrypt");
    ensure_sodium();

    const std::uint8_t* nonce = envelope.data();
    const std::uint8_t* tag = nonce + kNonceBytes;
    const std::uint8_t* ciphertext = tag + kTagBytes;
    std::uint8_t* out = storage.take(n);

    using Opened = OpenSslXChaCha::Opened;
    Opened verdict = Opened::NotDone;
    if (n >= kOpenSslFrom) verdict = OpenSslXChaCha().open(nonce, tag, ciphertext, n, key, out);
    // OpenSSL declined: libsodium decides, and checks the tag before it decrypts anything.
    if (verdict == Opened::NotDone)
        verdict = crypto_aead_xchacha20poly1305_ietf_decrypt_detached(out, nullptr, ciphertext, n, tag, nullptr, 0,
                                                                      nonce, key.data()) == 0
                      ? Opened::Yes
                      : Opened::Rejected;
    if (verdict != Opened::Yes) {
        wipe(out, n);
        return cipher_error("decrypt");
    }
    return checked_text(out, n, is_ascii(chars(out, n)));
}

// The plaintext's length if the text is the base64 of an envelope, which can be told from its length and its
// padding alone; nullopt when it cannot be one (padding is required, so its length is a multiple of 4).
std::optional<std::size_t> plaintext_len(std::string_view text) {
    if (text.size() % 4 != 0 || text.size() < kHeadChars) return std::nullopt;
    const std::size_t pad = (text.back() == '=') + (text[text.size() - 2] == '=');
    return text.size() / 4 * 3 - pad - kEnvelopeOverhead;
}

// A long envelope decoded and opened a piece at a time, each piece while it is still in the first-level cache,
// straight into the caller's storage: the mirror of sealing to text. The base64 errors still come first, as
// OpenSSL only judges the tag once every piece has been decoded. nullopt: OpenSSL declined, nothing was judged
// and the storage holds nothing readable; the caller opens the whole envelope instead.
std::optional<Result<Decrypted>> open_in_pieces(std::string_view text, std::size_t n, KeyRef key,
                                                Storage& storage) {
    OpenSslXChaCha cipher;
    if (!cipher.usable()) return std::nullopt;
    Base64PieceDecoder pieces(text);
    std::array<std::uint8_t, kTextPiece> piece;
    Result<std::size_t> got = pieces.next(piece.data(), kFirstOpenPiece);
    if (!got) return Error::crypto("base64 decode failed: " + got.error().message());
    // The first piece holds whole groups of a text longer than the head: nonce, tag and some ciphertext.
    if (*got < kHeadBytes) throw std::logic_error("decrypt: a first piece without the whole head");
    ensure_sodium();
    if (!cipher.open_begin(piece.data(), piece.data() + kNonceBytes, key)) return std::nullopt;

    std::uint8_t* out = storage.take(n);
    std::size_t done = 0;
    bool ascii = true;
    const std::uint8_t* from = piece.data() + kEnvelopeOverhead;
    std::size_t take = *got - kEnvelopeOverhead;
    for (;;) {
        // A valid text decodes to exactly n + 40 bytes; any other length has made the decoder fail first.
        if (take > n - done) {
            wipe(out, done);
            throw std::logic_error("decrypt: more ciphertext than the text's length announced");
        }
        if (!cipher.open_update(from, take, out + done)) {
            wipe(out, done + take);
            return std::nullopt;
        }
        // Still in the first-level cache: most texts need no other check.
        ascii = ascii && is_ascii(chars(out + done, take));
        done += take;
        if (pieces.done()) break;
        got = pieces.next(piece.data(), piece.size());
        if (!got) {
            wipe(out, done);
            return Error::crypto("base64 decode failed: " + got.error().message());
        }
        from = piece.data();
        take = *got;
    }
    if (done != n) {
        wipe(out, done);
        throw std::logic_error("decrypt: less ciphertext than the text's length announced");
    }

    switch (cipher.open_finish()) {
        case OpenSslXChaCha::Opened::Yes: return checked_text(out, n, ascii);
        case OpenSslXChaCha::Opened::Rejected: wipe(out, n); return cipher_error("decrypt");
        case OpenSslXChaCha::Opened::NotDone: break;
    }
    wipe(out, n);
    return std::nullopt;
}

// The text opened into the storage, which wipes itself unless the caller keeps what this returns.
Result<Decrypted> open_text(std::string_view encrypted_base64, KeyRef key, Storage& storage) {
    if (const std::optional<std::size_t> n = plaintext_len(encrypted_base64);
        n && *n >= kOpenInPiecesFrom && *n < kMaxMessageBytes) {
        if (std::optional<Result<Decrypted>> opened = open_in_pieces(encrypted_base64, *n, key, storage))
            return std::move(*opened);
    }

    // The envelope is no secret: it is decoded into storage that is neither zero-filled first nor wiped after,
    // on the stack when it is short.
    const std::size_t max_len = base64_decoded_len_max(encrypted_base64.size());
    std::array<std::uint8_t, kSmallEnvelope> small;
    std::unique_ptr<std::uint8_t[]> large;
    std::uint8_t* envelope = small.data();
    if (max_len > small.size()) {
        large = std::make_unique_for_overwrite<std::uint8_t[]>(max_len);
        envelope = large.get();
    }
    Result<std::size_t> decoded = base64_decode_into(encrypted_base64, envelope);
    if (!decoded) return Error::crypto("base64 decode failed: " + decoded.error().message());
    return open_whole(std::span<const std::uint8_t>(envelope, *decoded), key, storage);
}

}  // namespace

Result<std::string> open_envelope(std::span<const std::uint8_t> envelope, KeyRef key) {
    std::string text;
    const PlaintextStorage into_text = storage_in(text);
    Storage storage(into_text);
    if (Result<Decrypted> opened = kept_if_opened(open_whole(envelope, key, storage), storage); !opened)
        return std::move(opened).error();
    return text;
}

Result<Decrypted> decrypt_into(std::string_view encrypted_base64, KeyRef key, const PlaintextStorage& get) {
    Storage storage(get);
    return kept_if_opened(open_text(encrypted_base64, key, storage), storage);
}

Result<std::string> decrypt(std::string_view encrypted_base64, KeyRef key) {
    std::string text;
    if (Result<Decrypted> opened = decrypt_into(encrypted_base64, key, storage_in(text)); !opened)
        return std::move(opened).error();
    return text;
}

}  // namespace qm::vault
