// Keccak-256: Keccak-f[1600] with a rate of 136 bytes and the original Keccak padding.
//
// The permutation is written out lane by lane: the 25 lanes are named local variables (row letter b g k m s for
// y = 0..4, column letter a e i o u for x = 0..4), each round reads one set of 25 and writes the other, and
// every rotation amount and lane position is a constant, so the compiler keeps the state in registers (and
// spills a few lanes to the stack in a pattern it plans) instead of walking an array through memory. A run of
// whole blocks is absorbed inside one call, so the state is loaded and stored once per run, not once per block.
//
// Lane complementing: chi computes a ^ (~b & c) for every lane, one NOT per lane. Holding six lanes (be, bi,
// go, ki, mi, sa) inverted turns most of those into plain AND or OR with the same result after inversion, which
// leaves one NOT per row; the six lanes are inverted on the way into the permutation and back on the way out.
#include "base/hashes.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qm {

namespace {

constexpr std::size_t kRate = 136;  // 1600 - 2 * 256 bits of capacity, in bytes
constexpr std::size_t kRateLanes = kRate / 8;

constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Lanes are little-endian: byte i of a block goes to bits 8*(i%8) of lane i/8.
inline std::uint64_t load_le64(const std::uint8_t* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// One round from the lanes A.. into the lanes E..: theta, then rho and pi folded into the choice of the five
// lanes (B0..B4) that make up each output row, then chi in its complemented form, then iota on the first lane.
// The OR/AND/NOT pattern of each chi line is what the inverted lanes (be bi go ki mi sa, in A and E alike) need.
#define QM_KECCAK_ROUND(A, E, rc)                                                                           \
    do {                                                                                                    \
        const std::uint64_t Ca = A##ba ^ A##ga ^ A##ka ^ A##ma ^ A##sa;                                      \
        const std::uint64_t Ce = A##be ^ A##ge ^ A##ke ^ A##me ^ A##se;                                      \
        const std::uint64_t Ci = A##bi ^ A##gi ^ A##ki ^ A##mi ^ A##si;                                      \
        const std::uint64_t Co = A##bo ^ A##go ^ A##ko ^ A##mo ^ A##so;                                      \
        const std::uint64_t Cu = A##bu ^ A##gu ^ A##ku ^ A##mu ^ A##su;                                      \
        const std::uint64_t Da = Cu ^ std::rotl(Ce, 1);                                                     \
        const std::uint64_t De = Ca ^ std::rotl(Ci, 1);                                                     \
        const std::uint64_t Di = Ce ^ std::rotl(Co, 1);                                                     \
        const std::uint64_t Do = Ci ^ std::rotl(Cu, 1);                                                     \
        const std::uint64_t Du = Co ^ std::rotl(Ca, 1);                                                     \
        std::uint64_t B0, B1, B2, B3, B4;                                                                   \
        B0 = A##ba ^ Da;                                                                                    \
        B1 = std::rotl(A##ge ^ De, 44);                                                                     \
        B2 = std::rotl(A##ki ^ Di, 43);                                                                     \
        B3 = std::rotl(A##mo ^ Do, 21);                                                                     \
        B4 = std::rotl(A##su ^ Du, 14);                                                                     \
        E##ba = B0 ^ (B1 | B2) ^ (rc);                                                                      \
        E##be = B1 ^ (~B2 | B3);                                                                            \
        E##bi = B2 ^ (B3 & B4);                                                                             \
        E##bo = B3 ^ (B4 | B0);                                                                             \
        E##bu = B4 ^ (B0 & B1);                                                                             \
        B0 = std::rotl(A##bo ^ Do, 28);                                                                     \
        B1 = std::rotl(A##gu ^ Du, 20);                                                                     \
        B2 = std::rotl(A##ka ^ Da, 3);                                                                      \
        B3 = std::rotl(A##me ^ De, 45);                                                                     \
        B4 = std::rotl(A##si ^ Di, 61);                                                                     \
        E##ga = B0 ^ (B1 | B2);                                                                             \
        E##ge = B1 ^ (B2 & B3);                                                                             \
        E##gi = B2 ^ (B3 | ~B4);                                                                            \
        E##go = B3 ^ (B4 | B0);                                                                             \
        E##gu = B4 ^ (B0 & B1);                                                                             \
        B0 = std::rotl(A##be ^ De, 1);                                                                      \
        B1 = std::rotl(A##gi ^ Di, 6);                                                                      \
        B2 = std::rotl(A##ko ^ Do, 25);                                                                     \
        B3 = std::rotl(A##mu ^ Du, 8);                                                                      \
        B4 = std::rotl(A##sa ^ Da, 18);                                                                     \
        E##ka = B0 ^ (B1 | B2);                                                                             \
        E##ke = B1 ^ (B2 & B3);                                                                             \
        E##ki = B2 ^ (~B3 & B4);                                                                            \
        E##ko = ~B3 ^ (B4 | B0);                                                                            \
        E##ku = B4 ^ (B0 & B1);                                                                             \
        B0 = std::rotl(A##bu ^ Du, 27);                                                                     \
        B1 = std::rotl(A##ga ^ Da, 36);                                                                     \
        B2 = std::rotl(A##ke ^ De, 10);                                                                     \
        B3 = std::rotl(A##mi ^ Di, 15);                                                                     \
        B4 = std::rotl(A##so ^ Do, 56);                                                                     \
        E##ma = B0 ^ (B1 & B2);                                                                             \
        E##me = B1 ^ (B2 | B3);                                                                             \
        E##mi = B2 ^ (~B3 | B4);                                                                            \
        E##mo = ~B3 ^ (B4 & B0);                                                                            \
        E##mu = B4 ^ (B0 | B1);                                                                             \
        B0 = std::rotl(A##bi ^ Di, 62);                                                                     \
        B1 = std::rotl(A##go ^ Do, 55);                                                                     \
        B2 = std::rotl(A##ku ^ Du, 39);                                                                     \
        B3 = std::rotl(A##ma ^ Da, 41);                                                                     \
        B4 = std::rotl(A##se ^ De, 2);                                                                      \
        E##sa = B0 ^ (~B1 & B2);                                                                            \
        E##se = ~B1 ^ (B2 | B3);                                                                            \
        E##si = B2 ^ (B3 & B4);                                                                             \
        E##so = B3 ^ (B4 | B0);                                                                             \
        E##su = B4 ^ (B0 & B1);                                                                             \
    } while (0)

#define QM_KECCAK_LANES(X)                                                                                  \
    X(ba, 0) X(be, 1) X(bi, 2) X(bo, 3) X(bu, 4) X(ga, 5) X(ge, 6) X(gi, 7) X(go, 8) X(gu, 9) X(ka, 10)    \
    X(ke, 11) X(ki, 12) X(ko, 13) X(ku, 14) X(ma, 15) X(me, 16) X(mi, 17) X(mo, 18) X(mu, 19) X(sa, 20)    \
    X(se, 21) X(si, 22) X(so, 23) X(su, 24)

// XORs `blocks` (at least one) whole blocks from p into the state, one after the other, with the permutation
// after each.
void absorb_blocks(std::uint64_t state[25], const std::uint8_t* p, std::size_t blocks) noexcept {
#define QM_LOAD(name, i) std::uint64_t A##name = state[i], E##name;
    QM_KECCAK_LANES(QM_LOAD)
#undef QM_LOAD
    Abe = ~Abe, Abi = ~Abi, Ago = ~Ago, Aki = ~Aki, Ami = ~Ami, Asa = ~Asa;
    do {
        // Inversion commutes with XOR, so the message goes into the inverted lanes unchanged.
#define QM_XOR_IN(name, i) \
    if constexpr (i < kRateLanes) A##name ^= load_le64(p + 8 * (i));
        QM_KECCAK_LANES(QM_XOR_IN)
#undef QM_XOR_IN
        p += kRate;
        for (int r = 0; r < 24; r += 2) {
            QM_KECCAK_ROUND(A, E, kRoundConstants[r]);
            QM_KECCAK_ROUND(E, A, kRoundConstants[r + 1]);
        }
    } while (--blocks > 0);
    Abe = ~Abe, Abi = ~Abi, Ago = ~Ago, Aki = ~Aki, Ami = ~Ami, Asa = ~Asa;
#define QM_STORE(name, i) state[i] = A##name;
    QM_KECCAK_LANES(QM_STORE)
#undef QM_STORE
}

#undef QM_KECCAK_LANES
#undef QM_KECCAK_ROUND

// Original Keccak multi-rate padding pad10*1 of a last block that holds `len` < 136 message bytes: a 1 bit
// right after the message (byte 0x01) and a 1 bit at the end of the block (0x80); when both fall on the same byte
// it becomes 0x81. SHA-3 would put 0x06 where the 0x01 goes.
void pad_block(std::uint8_t block[kRate], std::size_t len) noexcept {
    std::memset(block + len, 0, kRate - len);
    block[len] ^= 0x01;
    block[kRate - 1] ^= 0x80;
}

Keccak256Digest squeeze(const std::uint64_t state[25]) noexcept {
    Keccak256Digest out;
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint64_t lane = state[i];
        if constexpr (std::endian::native == std::endian::big) lane = __builtin_bswap64(lane);
        std::memcpy(out.data() + 8 * i, &lane, 8);
    }
    return out;
}

}  // namespace

void Keccak256::reset() noexcept {
    std::memset(state_, 0, sizeof state_);
    pos_ = 0;
}

Keccak256::~Keccak256() {
    wipe(state_, sizeof state_);
    wipe(pending_, sizeof pending_);
}

Keccak256& Keccak256::update(Bytes data) noexcept {
    // An empty span may carry a null pointer, which memcpy must never see, even for zero bytes.
    if (data.empty()) return *this;
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    if (pos_ != 0) {
        const std::size_t take = std::min(n, kRate - pos_);
        std::memcpy(pending_ + pos_, p, take);
        pos_ += take;
        p += take;
        n -= take;
        if (pos_ < kRate) return *this;
        absorb_blocks(state_, pending_, 1);
        pos_ = 0;
    }
    // Whole blocks straight from the caller's bytes.
    if (n >= kRate) {
        const std::size_t blocks = n / kRate;
        absorb_blocks(state_, p, blocks);
        p += blocks * kRate;
        n -= blocks * kRate;
    }
    if (n > 0) {
        std::memcpy(pending_, p, n);
        pos_ = n;
    }
    return *this;
}

Keccak256Digest Keccak256::finish() noexcept {
    pad_block(pending_, pos_);
    absorb_blocks(state_, pending_, 1);
    const Keccak256Digest out = squeeze(state_);
    reset();
    return out;
}

Keccak256Digest keccak256(Bytes data) {
    Keccak256 k;  // wipes its state and held block when it goes
    k.update(data);
    return k.finish();
}

}  // namespace qm
