// Cosine similarity of binary32 vectors accumulated in binary64, shared by reranking, contradiction detection and
// consolidation. Every sum runs left to right with its own rounding; callers that meet one vector many times keep
// its sum of squares and pass it back in, which gives the value a single combined pass would.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>

namespace qm {

inline double sum_of_squares(std::span<const float> v) noexcept {
    double s = 0.0;
    for (float x : v) {
        const double d = x;
        s += d * d;
    }
    return s;
}

inline double dot_product(std::span<const float> a, std::span<const float> b) noexcept {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) s += static_cast<double>(a[i]) * static_cast<double>(b[i]);
    return s;
}

// The dot product over the product of the square-rooted sums of squares; 0 when that product is 0.
inline double cosine_from_parts(double dot, double squares_a, double squares_b) noexcept {
    const double norm = std::sqrt(squares_a) * std::sqrt(squares_b);
    return norm == 0.0 ? 0.0 : dot / norm;
}

// 0 when the lengths differ; otherwise the cosine from the three in-order sums.
inline double cosine_with_squares(std::span<const float> a, double squares_a, std::span<const float> b,
                                  double squares_b) noexcept {
    if (a.size() != b.size()) return 0.0;
    return cosine_from_parts(dot_product(a, b), squares_a, squares_b);
}

inline double cosine_similarity(std::span<const float> a, std::span<const float> b) noexcept {
    if (a.size() != b.size()) return 0.0;
    return cosine_from_parts(dot_product(a, b), sum_of_squares(a), sum_of_squares(b));
}

}  // namespace qm
