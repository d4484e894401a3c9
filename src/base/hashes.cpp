#include "base/hashes.hpp"

// The keyed-state fast paths below work on libcrypto's plain SHA-2 state structs (SHA256_CTX, SHA512_CTX), whose
// block functions are the same CPU-dispatched code the EVP layer ends in. An EVP context cannot be copied without
// a heap allocation, and HMAC key reuse is exactly "copy the keyed state, continue": with plain structs the copy
// is a few dozen bytes. These functions are marked deprecated in libcrypto 3.0 (not removed), hence the opt-in.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <stdexcept>

#include "base/libcrypto.hpp"

namespace qm {

namespace {

[[noreturn]] void fault(const char* what) { throw std::runtime_error(std::string("libcrypto: ") + what); }

// Algorithm objects are fetched once per process: a fetch walks the provider tables under a lock, which would
// otherwise dominate the cost of a short hash. Function-local statics make the first use thread-safe.
EVP_MD* fetch_md(const char* name) {
    OSSL_LIB_CTX* ctx = libcrypto_context();
    return ctx == nullptr ? nullptr : EVP_MD_fetch(ctx, name, nullptr);
}
const EVP_MD* md_sha256() {
    static EVP_MD* md = fetch_md("SHA256");
    if (md == nullptr) fault("SHA256 unavailable");
    return md;
}
const EVP_MD* md_sha512() {
    static EVP_MD* md = fetch_md("SHA512");
    if (md == nullptr) fault("SHA512 unavailable");
    return md;
}
}  // namespace

// ---- SHA-2 ----

// One-shot digests on a stack state: no allocation, and the state (which may have held a key) is wiped after.
Sha256Digest sha256(Bytes data) {
    SHA256_CTX c;
    SHA256_Init(&c);
    SHA256_Update(&c, data.data(), data.size());
    Sha256Digest out;
    SHA256_Final(out.data(), &c);
    wipe_object(c);
    return out;
}

Sha512Digest sha512(Bytes data) {
    SHA512_CTX c;
    SHA512_Init(&c);
    SHA512_Update(&c, data.data(), data.size());
    Sha512Digest out;
    SHA512_Final(out.data(), &c);
    wipe_object(c);
    return out;
}

#define QM_DEFINE_SHA(Class, N, md)                                                                   \
    Class::Class() : ctx_(EVP_MD_CTX_new()) {                                                         \
        if (ctx_ == nullptr) fault("EVP_MD_CTX_new");                                                 \
        reset();                                                                                      \
    }                                                                                                 \
    Class::~Class() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }                               \
    void Class::reset() {                                                                             \
        if (EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), md(), nullptr) != 1) fault("init");    \
    }                                                                                                 \
    Class& Class::update(Bytes data) {                                                                \
        if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size()) != 1)          \
            fault("update");                                                                          \
        return *this;                                                                                 \
    }                                                                                                 \
    std::array<std::uint8_t, N> Class::finish() {                                                     \
        std::array<std::uint8_t, N> out;                                                              \
        unsigned int len = 0;                                                                         \
        if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len) != 1 || len != N)    \
            fault("final");                                                                           \
        return out;                                                                                   \
    }

QM_DEFINE_SHA(Sha256, 32, md_sha256)
QM_DEFINE_SHA(Sha512, 64, md_sha512)
#undef QM_DEFINE_SHA

// ---- HMAC ----


namespace {

// HMAC keyed state: the hash states after absorbing (key XOR ipad) and (key XOR opad).
template <class Ctx>
struct KeyedPads {
    Ctx inner, outer;
};

template <class Ctx, std::size_t Block, std::size_t Out>
void make_pads(KeyedPads<Ctx>& pads, Bytes key, int (*init)(Ctx*), int (*update)(Ctx*, const void*, size_t),
               int (*final)(unsigned char*, Ctx*)) {
    std::uint8_t k[Block] = {};
    // A key longer than a block is replaced by its hash (RFC 2104); a shorter one is padded with zeros.
    if (key.size() > Block) {
        Ctx c;
        init(&c);
        update(&c, key.data(), key.size());
        final(k, &c);
        wipe_object(c);
    } else if (!key.empty()) {
        std::memcpy(k, key.data(), key.size());
    }
    std::uint8_t pad[Block];
    for (std::size_t i = 0; i < Block; ++i) pad[i] = k[i] ^ 0x36;
    init(&pads.inner);
    update(&pads.inner, pad, Block);
    for (std::size_t i = 0; i < Block; ++i) pad[i] = k[i] ^ 0x5c;
    init(&pads.outer);
    update(&pads.outer, pad, Block);
    wipe(pad, Block);
    wipe(k, Block);
    (void)Out;
}

using Pads256 = KeyedPads<SHA256_CTX>;
using Pads512 = KeyedPads<SHA512_CTX>;

void make_pads256(Pads256& pads, Bytes key) {
    make_pads<SHA256_CTX, 64, 32>(pads, key, SHA256_Init, SHA256_Update, SHA256_Final);
}
void make_pads512(Pads512& pads, Bytes key) {
    make_pads<SHA512_CTX, 128, 64>(pads, key, SHA512_Init, SHA512_Update, SHA512_Final);
}

}  // namespace

HmacSha256::HmacSha256(Bytes key) : ctx_(new Pads256) { make_pads256(*static_cast<Pads256*>(ctx_), key); }

HmacSha256::~HmacSha256() {
    auto* pads = static_cast<Pads256*>(ctx_);
    wipe_object(*pads);
    delete pads;
}

SecretArray<32> HmacSha256::mac(Bytes message) const { return mac({message}); }

SecretArray<32> HmacSha256::mac(std::initializer_list<Bytes> pieces) const {
    // Start from copies of the saved keyed states, so the object stays unchanged and can be shared read-only.
    const auto& pads = *static_cast<const Pads256*>(ctx_);
    SHA256_CTX c = pads.inner;
    for (Bytes p : pieces) SHA256_Update(&c, p.data(), p.size());
    std::uint8_t inner[32];
    SHA256_Final(inner, &c);
    c = pads.outer;
    SHA256_Update(&c, inner, 32);
    SecretArray<32> out;
    SHA256_Final(out.data(), &c);
    wipe(inner, sizeof inner);
    wipe_object(c);
    return out;
}

SecretArray<32> hmac_sha256(Bytes key, Bytes message) { return HmacSha256(key).mac(message); }

SecretArray<64> hmac_sha512(Bytes key, Bytes message) {
    Pads512 pads;
    make_pads512(pads, key);
    SHA512_CTX c = pads.inner;
    SHA512_Update(&c, message.data(), message.size());
    std::uint8_t inner[64];
    SHA512_Final(inner, &c);
    c = pads.outer;
    SHA512_Update(&c, inner, 64);
    SecretArray<64> out;
    SHA512_Final(out.data(), &c);
    wipe(inner, sizeof inner);
    wipe_object(c);
    wipe_object(pads);
    return out;
}

// ---- HKDF-SHA256 ----

SecretArray<32> hkdf_sha256_extract(Bytes salt, Bytes ikm) { return hmac_sha256(salt, ikm); }

HkdfSha256::HkdfSha256(Bytes salt, Bytes ikm) : prk_(hkdf_sha256_extract(salt, ikm).span()) {}
HkdfSha256::HkdfSha256(FromPrk, Bytes prk) : prk_(prk) {}

Result<void> HkdfSha256::expand_into(Bytes info, std::span<std::uint8_t> out) const {
    // The block counter is a single byte, so 255 blocks of 32 bytes is all one expansion can give.
    if (out.size() > kHkdfSha256MaxOutput) {
        wipe(out.data(), out.size());
        return Error::crypto("invalid number of blocks, too large output");
    }
    // T(i) = HMAC(PRK, T(i-1) | info | i), T(0) empty.
    SecretArray<32> t;
    std::size_t done = 0;
    for (unsigned i = 1; done < out.size(); ++i) {
        const std::uint8_t counter = static_cast<std::uint8_t>(i);
        Bytes prev = i == 1 ? Bytes{} : Bytes{t.data(), 32};
        t = prk_.mac({prev, info, Bytes{&counter, 1}});
        std::size_t n = std::min<std::size_t>(32, out.size() - done);
        std::memcpy(out.data() + done, t.data(), n);
        done += n;
    }
    return {};
}

Result<SecretBuffer> HkdfSha256::expand(Bytes info, std::size_t out_len) const {
    if (out_len > kHkdfSha256MaxOutput) return Error::crypto("invalid number of blocks, too large output");
    SecretBuffer out(out_len);
    auto r = expand_into(info, out.span());
    if (!r) return std::move(r).error();
    return out;
}

Key32 HkdfSha256::expand32(Bytes info) const {
    Key32 out;
    (void)expand_into(info, out.span());  // 32 <= 8160: cannot fail
    return out;
}

Result<void> hkdf_sha256_expand_into(Bytes prk, Bytes info, std::span<std::uint8_t> out) {
    return HkdfSha256(HkdfSha256::FromPrk{}, prk).expand_into(info, out);
}

Result<SecretBuffer> hkdf_sha256_expand(Bytes prk, Bytes info, std::size_t out_len) {
    if (out_len > kHkdfSha256MaxOutput) return Error::crypto("invalid number of blocks, too large output");
    return HkdfSha256(HkdfSha256::FromPrk{}, prk).expand(info, out_len);
}

Result<SecretBuffer> hkdf_sha256(Bytes salt, Bytes ikm, Bytes info, std::size_t out_len) {
    if (out_len > kHkdfSha256MaxOutput) return Error::crypto("invalid number of blocks, too large output");
    return HkdfSha256(salt, ikm).expand(info, out_len);
}

Key32 hkdf_sha256_32(Bytes salt, Bytes ikm, Bytes info) { return HkdfSha256(salt, ikm).expand32(info); }

// ---- PBKDF2-HMAC-SHA512 ----

namespace {

// PBKDF2 (RFC 8018) with HMAC-SHA512: block i is U1 ^ U2 ^ ... ^ Uc with U1 = HMAC(P, S || INT(i)) and
// Uj = HMAC(P, Uj-1). The password is absorbed into the two pad states once; every one of the c HMACs then
// starts from copies of them, so each iteration costs exactly two compression-function calls.
void pbkdf2_sha512_into(Bytes password, Bytes salt, std::uint32_t iterations, std::uint8_t* out, std::size_t len) {
    if (len == 0) return;
    if (iterations == 0) iterations = 1;
    Pads512 pads;
    make_pads512(pads, password);
    SHA512_CTX c;
    std::uint8_t u[64], t[64];
    for (std::uint32_t block = 1; len > 0; ++block) {
        const std::uint8_t index[4] = {static_cast<std::uint8_t>(block >> 24), static_cast<std::uint8_t>(block >> 16),
                                       static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
        c = pads.inner;
        SHA512_Update(&c, salt.data(), salt.size());
        SHA512_Update(&c, index, 4);
        SHA512_Final(u, &c);
        c = pads.outer;
        SHA512_Update(&c, u, 64);
        SHA512_Final(u, &c);
        std::memcpy(t, u, 64);
        for (std::uint32_t j = 1; j < iterations; ++j) {
            c = pads.inner;
            SHA512_Update(&c, u, 64);
            SHA512_Final(u, &c);
            c = pads.outer;
            SHA512_Update(&c, u, 64);
            SHA512_Final(u, &c);
            for (int k = 0; k < 64; ++k) t[k] ^= u[k];
        }
        const std::size_t n = std::min<std::size_t>(64, len);
        std::memcpy(out, t, n);
        out += n;
        len -= n;
    }
    wipe(u, sizeof u);
    wipe(t, sizeof t);
    wipe_object(c);
    wipe_object(pads);
}

}  // namespace

SecretBuffer pbkdf2_hmac_sha512(Bytes password, Bytes salt, std::uint32_t iterations, std::size_t out_len) {
    SecretBuffer out(out_len);
    pbkdf2_sha512_into(password, salt, iterations, out.data(), out_len);
    return out;
}

SecretArray<64> pbkdf2_hmac_sha512_64(Bytes password, Bytes salt, std::uint32_t iterations) {
    SecretArray<64> out;
    pbkdf2_sha512_into(password, salt, iterations, out.data(), 64);
    return out;
}

}  // namespace qm
