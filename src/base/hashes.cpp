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

namespace qm {

namespace {

[[noreturn]] void fault(const char* what) { throw std::runtime_error(std::string("libcrypto: ") + what); }

// Algorithm objects are fetched once per process: a fetch walks the provider tables under a lock, which would
// otherwise dominate the cost of a short hash. Function-local statics make the first use thread-safe.
const EVP_MD* md_sha256() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (md == nullptr) fault("SHA256 unavailable");
    return md;
}
const EVP_MD* md_sha512() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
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

// ---- Keccak-256 ----

namespace {

constexpr std::size_t kRate = 136;  // 1600 - 2 * 256 bits of capacity, in bytes

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

inline std::uint64_t rotl(std::uint64_t x, unsigned n) { return (x << n) | (x >> ((64 - n) & 63)); }

// Keccak-f[1600]. Lanes are indexed a[x + 5y]. The rho offsets and pi destinations are walked along the single
// cycle that pi induces on the 24 non-origin lanes, which lets rho and pi run in place with one temporary.
// The loops have constant bounds and are unrolled completely, so every index and rotation is a constant and
// the 25 lanes can live in registers.
void keccak_f1600(std::uint64_t state[25]) {
    std::uint64_t a[25];
    std::memcpy(a, state, sizeof a);
    static constexpr unsigned kRho[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                                          27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
    static constexpr unsigned kPi[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                                         15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};
    for (int round = 0; round < 24; ++round) {
        // theta
        std::uint64_t c[5];
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
#pragma GCC unroll 5
        for (int x = 0; x < 5; ++x) {
            const std::uint64_t d = c[(x + 4) % 5] ^ rotl(c[(x + 1) % 5], 1);
#pragma GCC unroll 5
            for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
        }
        // rho and pi
        std::uint64_t cur = a[1];
#pragma GCC unroll 24
        for (int i = 0; i < 24; ++i) {
            const unsigned j = kPi[i];
            const std::uint64_t tmp = a[j];
            a[j] = rotl(cur, kRho[i]);
            cur = tmp;
        }
        // chi
#pragma GCC unroll 5
        for (int y = 0; y < 25; y += 5) {
            const std::uint64_t r0 = a[y], r1 = a[y + 1], r2 = a[y + 2], r3 = a[y + 3], r4 = a[y + 4];
            a[y] = r0 ^ (~r1 & r2);
            a[y + 1] = r1 ^ (~r2 & r3);
            a[y + 2] = r2 ^ (~r3 & r4);
            a[y + 3] = r3 ^ (~r4 & r0);
            a[y + 4] = r4 ^ (~r0 & r1);
        }
        // iota
        a[0] ^= kRoundConstants[round];
    }
    std::memcpy(state, a, sizeof a);
}

// Lanes are little-endian: byte i of the block goes to bits 8*(i%8) of lane i/8.
inline void xor_byte(std::uint64_t a[25], std::size_t i, std::uint8_t b) {
    a[i / 8] ^= static_cast<std::uint64_t>(b) << (8 * (i % 8));
}

inline std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = (v << 8) | p[k];
    return v;
}

}  // namespace

void Keccak256::reset() noexcept {
    std::memset(state_, 0, sizeof state_);
    pos_ = 0;
}

Keccak256::~Keccak256() { wipe(state_, sizeof state_); }

Keccak256& Keccak256::update(Bytes data) noexcept {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    // Finish a partly filled block byte by byte.
    while (n > 0 && pos_ != 0) {
        xor_byte(state_, pos_, *p++);
        --n;
        if (++pos_ == kRate) {
            keccak_f1600(state_);
            pos_ = 0;
        }
    }
    // Whole blocks a lane at a time.
    while (n >= kRate) {
        for (std::size_t i = 0; i < kRate / 8; ++i) state_[i] ^= load_le64(p + 8 * i);
        keccak_f1600(state_);
        p += kRate;
        n -= kRate;
    }
    for (; n > 0; --n) xor_byte(state_, pos_++, *p++);
    return *this;
}

Keccak256Digest Keccak256::finish() noexcept {
    // Original Keccak multi-rate padding pad10*1: a 1 bit right after the message (byte 0x01), a 1 bit at the
    // end of the block (0x80). When both fall on the same byte it becomes 0x81. SHA-3 would put 0x06 here.
    xor_byte(state_, pos_, 0x01);
    xor_byte(state_, kRate - 1, 0x80);
    keccak_f1600(state_);
    Keccak256Digest out;
    for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(state_[i / 8] >> (8 * (i % 8)));
    reset();
    return out;
}

Keccak256Digest keccak256(Bytes data) {
    Keccak256 k;
    k.update(data);
    return k.finish();
}

}  // namespace qm
