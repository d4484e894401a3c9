// Seeded random-hyperplane locality-sensitive hashing.
//
// A hasher is built once from a secret seed and then only read: each table holds n_bits hyperplanes of dims
// values drawn from derive_random_bytes, and hash() publishes, per table, the SHA-256 of "lsh_t{i}_" followed
// by the signs of the embedding's dot products with that table's hyperplanes. Stored bucket hashes depend on
// every bit of the hyperplane values and on the exact order of the sums, so neither may change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::vault {

class LshHasher {
public:
    // Checks, in order: seed of at least 16 bytes, dims, n_tables and n_bits each at least 1, and sizes
    // whose byte counts fit in 64 bits; each failure is an Lsh error. A size that fits but cannot be
    // allocated throws std::bad_alloc (an internal fault at the boundary).
    static Result<LshHasher> with_params(std::span<const std::uint8_t> seed, std::uint64_t dims,
                                         std::uint64_t n_tables, std::uint64_t n_bits);
    static Result<LshHasher> with_params(std::string_view seed, std::uint64_t dims, std::uint64_t n_tables,
                                         std::uint64_t n_bits);

    // One lower-case hex SHA-256 bucket hash per table, in table order. Lsh error
    // "embedding dimension mismatch: expected {dims}, got {len}" when the length differs.
    Result<std::vector<std::string>> hash(std::span<const double> embedding) const;
    // The same on 32-bit values, each widened exactly to 64 bits first: the form fact preparation and the
    // search trapdoors store and match.
    Result<std::vector<std::string>> hash(std::span<const float> embedding) const;

    std::uint64_t dims() const noexcept { return dims_; }
    std::uint64_t n_tables() const noexcept { return n_tables_; }
    std::uint64_t n_bits() const noexcept { return n_bits_; }

    // Hyperplane value of table `table`, bit `bit`, column `column` (all in range).
    double hyperplane(std::size_t table, std::size_t bit, std::size_t column) const noexcept;
    // Table `table`'s hyperplanes row-major (bit j at j * dims .. j * dims + dims - 1).
    std::vector<double> table_hyperplanes(std::size_t table) const;

    LshHasher(LshHasher&&) noexcept = default;
    LshHasher& operator=(LshHasher&&) noexcept = default;
    ~LshHasher();

private:
    LshHasher() = default;

    // Rows are stored in groups of four, column by column, so that one pass over the columns advances four
    // independent sums; each sum still adds its terms in column order. The buffer is wiped when freed: the
    // hyperplanes are as secret as the seed they come from.
    struct PlaneDeleter {
        std::size_t count;  // doubles, for the wipe
        void operator()(double* p) const noexcept;
    };
    using PlanePtr = std::unique_ptr<double[], PlaneDeleter>;

    PlanePtr planes_;  // [table][group][column][lane]
    std::uint64_t dims_ = 0;
    std::uint64_t n_tables_ = 0;
    std::uint64_t n_bits_ = 0;
    std::uint64_t groups_ = 0;  // ceil(n_bits / 4); the unused lanes of the last group hold zeros
};

}  // namespace qm::vault
