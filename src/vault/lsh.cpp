/*
 * Builds and applies seeded random-hyperplane hashes. with_params checks every size first. It then
 * fills one aligned buffer with Gaussian values drawn table by table from derive_random_bytes,
 * storing rows in groups of four lanes, column by column, and zeroing the spare lanes of a partial
 * last group. hash() gets every row's dot product with the embedding through dot_groups, turns the
 * signs into a labelled bit string and publishes its SHA-256 per table. hyperplane and
 * table_hyperplanes read values back in plain row-major form, and the deleter wipes the buffer
 * when the hasher is destroyed.
 */
#include "vault/lsh.hpp"

#include <cmath>
#include <cstring>
#include <new>

#include "base/codec.hpp"
#include "base/hashes.hpp"
#include "base/secret.hpp"
#include "vault/keys.hpp"

namespace qm::vault {

namespace {

// kLanes rows share each stored column, matching the four doubles of one V4.
constexpr std::size_t kLanes = 4;
constexpr std::align_val_t kAlign{64};

// One step of every lane: acc + plane * e, the product and the sum each rounded on their own (the build uses
// -ffp-contract=off, so no fused multiply-add may merge them).
using V4 = double __attribute__((vector_size(32)));
using V4Load = double __attribute__((vector_size(32), aligned(8), may_alias));

// Four consecutive doubles as one vector, by reference (no vector crosses a call boundary).
inline const V4Load& load4(const double* p) noexcept { return *reinterpret_cast<const V4Load*>(p); }

// Dot products of `count` lane groups (1 to 4) at once, each group kLanes rows stored column by column.
// Several independent accumulators hide the latency of the additions; each lane still sums in column order.
__attribute__((target_clones("avx2", "default"))) void dot_groups(const double* group0, std::size_t group_stride,
                                                                  std::size_t count, const double* e,
                                                                  std::size_t dims, double* out) noexcept {
    // p1 to p3 lie group_stride doubles apart and are read only when count reaches them.
    const double* p0 = group0;
    const double* p1 = group0 + group_stride;
    const double* p2 = group0 + 2 * group_stride;
    const double* p3 = group0 + 3 * group_stride;
    V4 a0 = {0.0, 0.0, 0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
    // Each count has its own loop, so unused accumulators stay out of the inner loop; lane i of
    // accumulator g ends as the dot product of row 4g + i with e.
    switch (count) {
        case 4:
            for (std::size_t k = 0; k < dims; ++k) {
                const double x = e[k];
                const V4 ek = {x, x, x, x};
                // Each lane multiplies, then adds, in column order k = 0, 1, ..., which fixes the
                // exact bits of every sum.
                a0 = a0 + load4(p0 + k * kLanes) * ek;
                a1 = a1 + load4(p1 + k * kLanes) * ek;
                a2 = a2 + load4(p2 + k * kLanes) * ek;
                a3 = a3 + load4(p3 + k * kLanes) * ek;
            }
            break;
        case 3:
            for (std::size_t k = 0; k < dims; ++k) {
                const double x = e[k];
                const V4 ek = {x, x, x, x};
                a0 = a0 + load4(p0 + k * kLanes) * ek;
                a1 = a1 + load4(p1 + k * kLanes) * ek;
                a2 = a2 + load4(p2 + k * kLanes) * ek;
            }
            break;
        case 2:
            for (std::size_t k = 0; k < dims; ++k) {
                const double x = e[k];
                const V4 ek = {x, x, x, x};
                a0 = a0 + load4(p0 + k * kLanes) * ek;
                a1 = a1 + load4(p1 + k * kLanes) * ek;
            }
            break;
        default:
            for (std::size_t k = 0; k < dims; ++k) {
                const double x = e[k];
                const V4 ek = {x, x, x, x};
                a0 = a0 + load4(p0 + k * kLanes) * ek;
            }
            break;
    }
    // memcpy stores each accumulator's four sums in lane order at out + 4g for group g, with no
    // alignment needed at out.
    std::memcpy(out, &a0, sizeof a0);
    if (count > 1) std::memcpy(out + kLanes, &a1, sizeof a1);
    if (count > 2) std::memcpy(out + 2 * kLanes, &a2, sizeof a2);
    if (count > 3) std::memcpy(out + 3 * kLanes, &a3, sizeof a3);
}

// Little-endian 32-bit read, independent of the host byte order.
inline std::uint32_t le32(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Box-Muller on two 32-bit draws, in exactly this order of binary64 operations. 4294967297 = 2^32 + 1 keeps both
// uniforms strictly inside (0, 1), so the logarithm is finite and negative.
inline double gaussian(std::uint32_t u1, std::uint32_t u2) noexcept {
    // Example: u1 = 0 gives 1/4294967297 and u1 = 4294967295 gives 4294967296/4294967297, so x1
    // never reaches 0 or 1.
    const double x1 = (static_cast<double>(u1) + 1.0) / 4294967297.0;
    const double x2 = (static_cast<double>(u2) + 1.0) / 4294967297.0;
    // x2 scales to an angle in (0, 2π); only the cosine branch is used, so each pair of draws
    // yields one value.
    const double a = x2 * 6.283185307179586;
    return std::sqrt(std::log(x1) * -2.0) * std::cos(a);
}

std::string overflow_message(std::uint64_t dims, std::uint64_t n_tables, std::uint64_t n_bits) {
    return "hyperplanes too large: " + std::to_string(n_tables) + " tables x " + std::to_string(n_bits) +
           " bits x " + std::to_string(dims) + " dims x 8 bytes overflows 64-bit arithmetic";
}

}  // namespace

// count is the number of doubles allocated, so the wipe covers the whole buffer, padding lanes
// included; the aligned delete pairs with the aligned new in with_params.
void LshHasher::PlaneDeleter::operator()(double* p) const noexcept {
    if (!p) return;
    wipe(p, count * sizeof(double));  // the hyperplanes are derived from the secret seed
    ::operator delete[](p, kAlign);
}

LshHasher::~LshHasher() = default;

Result<LshHasher> LshHasher::with_params(std::string_view seed, std::uint64_t dims, std::uint64_t n_tables,
                                         std::uint64_t n_bits) {
    // The seed text's bytes are used as given, under the same checks.
    return with_params(as_bytes(seed), dims, n_tables, n_bits);
}

Result<LshHasher> LshHasher::with_params(std::span<const std::uint8_t> seed, std::uint64_t dims,
                                         std::uint64_t n_tables, std::uint64_t n_bits) {
    // The 16-byte minimum is the only check on the seed; a longer seed of any length passes.
    if (seed.size() < 16) {
        return Error::lsh("seed too short: expected >= 16 bytes, got " + std::to_string(seed.size()));
    }
    if (dims == 0) return Error::lsh("dims must be positive, got 0");
    if (n_tables == 0) return Error::lsh("n_tables must be positive, got 0");
    if (n_bits == 0) return Error::lsh("n_bits must be positive, got 0");

    // Every size below is checked: a wrapped product would allocate a small buffer and then write past it.
    const std::uint64_t groups = n_bits / kLanes + (n_bits % kLanes != 0 ? 1 : 0);
    std::uint64_t table_values = 0, random_len = 0, padded_rows = 0, padded_table = 0, total = 0, total_bytes = 0;
    if (__builtin_mul_overflow(n_bits, dims, &table_values) ||
        __builtin_mul_overflow(table_values, std::uint64_t{8}, &random_len) ||
        __builtin_mul_overflow(groups, std::uint64_t{kLanes}, &padded_rows) ||
        __builtin_mul_overflow(padded_rows, dims, &padded_table) ||
        __builtin_mul_overflow(padded_table, n_tables, &total) ||
        __builtin_mul_overflow(total, std::uint64_t{sizeof(double)}, &total_bytes)) {
        return Error::lsh(overflow_message(dims, n_tables, n_bits));
    }

    LshHasher h;
    h.dims_ = dims;
    h.n_tables_ = n_tables;
    h.n_bits_ = n_bits;
    h.groups_ = groups;
    // Not zero-filled up front: every slot is written below (the unused lanes of a last partial group with
    // zeros), so the memory is touched once.
    h.planes_ = PlanePtr(static_cast<double*>(::operator new[](total_bytes, kAlign)), PlaneDeleter{total});

    // A group spans dims * 4 doubles: column k of row j sits in group j / 4 at offset k * 4 + j %
    // 4.
    const std::size_t group_stride = dims * kLanes;
    for (std::uint64_t t = 0; t < n_tables; ++t) {
        double* table = h.planes_.get() + t * padded_table;
        // Each table draws from its own label. Rows consume the stream in order, 8 bytes per
        // value, so with dims fixed the first rows stay the same when n_bits grows.
        std::vector<std::uint8_t> random = derive_random_bytes(seed, "lsh_table_" + std::to_string(t), random_len);
        const WipeOnExit wipe_random(random.data(), random.size());
        const std::uint8_t* r = random.data();
        for (std::uint64_t j = 0; j < n_bits; ++j) {
            double* row = table + (j / kLanes) * group_stride + (j % kLanes);
            for (std::uint64_t k = 0; k < dims; ++k, r += 8) row[k * kLanes] = gaussian(le32(r), le32(r + 4));
        }
        // Padding rows are zeroed, so their sums come out 0, and hash reads only the first n_bits
        // sums.
        for (std::uint64_t j = n_bits; j < padded_rows; ++j) {
            double* row = table + (j / kLanes) * group_stride + (j % kLanes);
            for (std::uint64_t k = 0; k < dims; ++k) row[k * kLanes] = 0.0;
        }
    }
    return h;
}

Result<std::vector<std::string>> LshHasher::hash(std::span<const double> embedding) const {
    // A length mismatch is the only error; NaN or infinite values are hashed as they are.
    if (embedding.size() != dims_) {
        return Error::lsh("embedding dimension mismatch: expected " + std::to_string(dims_) + ", got " +
                          std::to_string(embedding.size()));
    }
    const std::size_t dims = dims_;
    const std::size_t group_stride = dims * kLanes;
    const std::size_t padded_rows = groups_ * kLanes;
    // sums covers whole groups because dot_groups writes all four lanes of each group it handles.
    std::vector<double> sums(padded_rows);
    std::vector<std::string> out;
    out.reserve(n_tables_);
    std::string label;
    for (std::uint64_t t = 0; t < n_tables_; ++t) {
        // padded_rows * dims is the same per-table size as padded_table in with_params.
        const double* table = planes_.get() + t * padded_rows * dims;
        // Groups go four at a time: with groups_ = 6 the calls cover groups 0 to 3 (count 4), then
        // 4 and 5 (count 2).
        for (std::size_t g = 0; g < groups_; g += 4) {
            const std::size_t count = groups_ - g < 4 ? groups_ - g : 4;
            dot_groups(table + g * group_stride, group_stride, count, embedding.data(), dims,
                       sums.data() + g * kLanes);
        }
        label.assign("lsh_t");
        label += std::to_string(t);
        label += '_';
        // Example: table 2 with sums 0.3, -1.0 and 0.0 gives the label lsh_t2_101; a zero sum,
        // -0.0 included, counts as '1'.
        for (std::uint64_t j = 0; j < n_bits_; ++j) label += sums[j] >= 0.0 ? '1' : '0';  // NaN gives '0'
        out.push_back(hex_encode(sha256(label)));
    }
    return out;
}

Result<std::vector<std::string>> LshHasher::hash(std::span<const float> embedding) const {
    // Widening float to double is exact, so this gives the same hashes as passing the widened
    // values to the double overload.
    std::vector<double> wide(embedding.begin(), embedding.end());
    return hash(std::span<const double>(wide));
}

double LshHasher::hyperplane(std::size_t table, std::size_t bit, std::size_t column) const noexcept {
    const std::size_t padded_rows = groups_ * kLanes;
    // Example: with dims 3, table 0, bit 5 and column 2 sit at group offset (5 / 4) * 12 = 12,
    // plus 2 * 4 and 5 % 4, so index 21.
    return planes_[table * padded_rows * dims_ + (bit / kLanes) * dims_ * kLanes + column * kLanes + bit % kLanes];
}

// Undoes the grouped layout row by row and leaves out the padding lanes, giving exactly n_bits *
// dims values.
std::vector<double> LshHasher::table_hyperplanes(std::size_t table) const {
    std::vector<double> out;
    out.reserve(n_bits_ * dims_);
    for (std::size_t j = 0; j < n_bits_; ++j) {
        for (std::size_t k = 0; k < dims_; ++k) out.push_back(hyperplane(table, j, k));
    }
    return out;
}

}  // namespace qm::vault
