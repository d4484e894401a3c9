#include "retrieval/reranker.hpp"

#include "base/cosine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include <immintrin.h>
#include <unicode/uchar.h>

#include "base/unicode.hpp"
#include "retrieval/cosine_batch.hpp"

namespace qm::retrieval {
namespace {

constexpr double kK1 = 1.2;
constexpr double kK1PlusOne = 2.2;
constexpr double kB = 0.75;
constexpr double kOneMinusB = 0.25;
constexpr double kRrfK = 60.0;
constexpr double kWeightBase = 0.3;
constexpr double kWeightSpan = 0.3;

bool source_weight_is_one(const double& w) {
    return std::fabs(w - 1.0) < std::numeric_limits<double>::epsilon();
}

// Candidates processed together by the cosine kernel. Each candidate's dot product and sum of squares are still
// single left-to-right sums; interleaving several candidates only gives the processor independent sums to overlap
// instead of one long chain of dependent additions.
constexpr std::size_t kLanes = kCosineLanes;

template <std::size_t L>
inline __attribute__((always_inline)) void dots_and_squares_impl(const double* q, const float* const* e,
                                                                 std::size_t dim, double* dots, double* squares) {
    double d[L] = {};
    double s[L] = {};
    for (std::size_t i = 0; i < dim; ++i) {
        const double qi = q[i];
        for (std::size_t l = 0; l < L; ++l) {
            const double x = static_cast<double>(e[l][i]);
            d[l] += qi * x;
            s[l] += x * x;
        }
    }
    for (std::size_t l = 0; l < L; ++l) {
        dots[l] = d[l];
        squares[l] = s[l];
    }
}

// Eight candidates at once with their sums in vector lanes: blocks of 8 values of each candidate are transposed
// so that one vector holds value i of all eight, widened to doubles, and added to each candidate's own sums in
// index order, exactly as the plain loop does (products and sums rounded one by one, never fused).
__attribute__((target("avx2"))) void dots_and_squares_avx2(const double* q, const float* const* e, std::size_t dim,
                                                           double* dots, double* squares) {
    static_assert(kLanes == 8);
    __m256d d_lo = _mm256_setzero_pd(), d_hi = _mm256_setzero_pd();  // lanes 0-3 and 4-7
    __m256d s_lo = _mm256_setzero_pd(), s_hi = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 8 <= dim; i += 8) {
        __m256 r[8];
        for (std::size_t l = 0; l < 8; ++l) r[l] = _mm256_loadu_ps(e[l] + i);
        // 8 x 8 transpose: c[k] = value i + k of lanes 0..7.
        const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
        const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
        const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
        const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
        const __m256 u0 = _mm256_shuffle_ps(t0, t2, 0x44), u1 = _mm256_shuffle_ps(t0, t2, 0xEE);
        const __m256 u2 = _mm256_shuffle_ps(t1, t3, 0x44), u3 = _mm256_shuffle_ps(t1, t3, 0xEE);
        const __m256 u4 = _mm256_shuffle_ps(t4, t6, 0x44), u5 = _mm256_shuffle_ps(t4, t6, 0xEE);
        const __m256 u6 = _mm256_shuffle_ps(t5, t7, 0x44), u7 = _mm256_shuffle_ps(t5, t7, 0xEE);
        const __m256 c[8] = {
            _mm256_permute2f128_ps(u0, u4, 0x20), _mm256_permute2f128_ps(u1, u5, 0x20),
            _mm256_permute2f128_ps(u2, u6, 0x20), _mm256_permute2f128_ps(u3, u7, 0x20),
            _mm256_permute2f128_ps(u0, u4, 0x31), _mm256_permute2f128_ps(u1, u5, 0x31),
            _mm256_permute2f128_ps(u2, u6, 0x31), _mm256_permute2f128_ps(u3, u7, 0x31),
        };
        for (std::size_t k = 0; k < 8; ++k) {
            const __m256d qk = _mm256_broadcast_sd(q + i + k);
            const __m256d lo = _mm256_cvtps_pd(_mm256_castps256_ps128(c[k]));
            const __m256d hi = _mm256_cvtps_pd(_mm256_extractf128_ps(c[k], 1));
            d_lo = _mm256_add_pd(d_lo, _mm256_mul_pd(qk, lo));
            d_hi = _mm256_add_pd(d_hi, _mm256_mul_pd(qk, hi));
            s_lo = _mm256_add_pd(s_lo, _mm256_mul_pd(lo, lo));
            s_hi = _mm256_add_pd(s_hi, _mm256_mul_pd(hi, hi));
        }
    }
    alignas(32) double d[8], s[8];
    _mm256_store_pd(d, d_lo);
    _mm256_store_pd(d + 4, d_hi);
    _mm256_store_pd(s, s_lo);
    _mm256_store_pd(s + 4, s_hi);
    for (; i < dim; ++i) {  // the last values, continuing the same sums
        const double qi = q[i];
        for (std::size_t l = 0; l < 8; ++l) {
            const double x = static_cast<double>(e[l][i]);
            d[l] += qi * x;
            s[l] += x * x;
        }
    }
    for (std::size_t l = 0; l < 8; ++l) {
        dots[l] = d[l];
        squares[l] = s[l];
    }
}
void dots_and_squares_generic(const double* q, const float* const* e, std::size_t dim, double* dots,
                              double* squares) {
    dots_and_squares_impl<kLanes>(q, e, dim, dots, squares);
}

using DotsFn = void (*)(const double*, const float* const*, std::size_t, double*, double*);
DotsFn pick_dots() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? dots_and_squares_avx2 : dots_and_squares_generic;
}

double cosine_from(double dot, double norm_q, double squares_d) {
    const double den = norm_q * std::sqrt(squares_d);
    return den == 0.0 ? 0.0 : dot / den;
}

// ASCII lower-casing and the ASCII letters and digits (the Alphabetic and numeric code points below U+0080).
struct AsciiTables {
    std::uint8_t lower[128];
    bool alnum[128];
};
constexpr AsciiTables make_ascii_tables() {
    AsciiTables t{};
    for (int c = 0; c < 128; ++c) {
        t.lower[c] = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        t.alnum[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    return t;
}
constexpr AsciiTables kAscii = make_ascii_tables();

// A token's hash: its length and its first and last (up to) 8 bytes. `padded` says that 8 bytes may be read
// from p whatever the length (the scanner's buffer has room behind every token), which saves a copy.
inline std::uint64_t token_hash(const char* p, std::size_t len, bool padded) noexcept {
    std::uint64_t head = 0, tail = 0;
    if (padded) {
        std::memcpy(&head, p, 8);
        if (len < 8) head &= (std::uint64_t{1} << (8 * len)) - 1;
    } else {
        std::memcpy(&head, p, std::min<std::size_t>(8, len));
    }
    if (len > 8) std::memcpy(&tail, p + len - 8, 8);
    const std::uint64_t h = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ len) * 0xFF51AFD7ED558CCDULL;
    return h ^ (h >> 29);
}

struct Token {
    std::string_view text;
    std::uint64_t hash;
};

// Bytes where x <= m, unsigned (min(x, m) == x).
__attribute__((target("avx2"))) inline __m256i at_most(__m256i x, __m256i m) noexcept {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(x, m), x);
}

// Lower-cases the ASCII letters of text[0, n) in 32-byte steps, storing to lower, and sets per byte a bit in
// `alnum` (ASCII letter or digit) and in `high` (a byte from 0x80). Returns how many bytes it did (a multiple
// of 32); the byte loop of the caller does the rest.
__attribute__((target("avx2"))) std::size_t classify_avx2(const char* text, std::size_t n, char* lower,
                                                          std::uint64_t* alnum, std::uint64_t* high) noexcept {
    const __m256i cap_a = _mm256_set1_epi8('A'), small_a = _mm256_set1_epi8('a'), zero = _mm256_set1_epi8('0');
    const __m256i twenty_five = _mm256_set1_epi8(25), nine = _mm256_set1_epi8(9), case_bit = _mm256_set1_epi8(0x20);
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i));
        const __m256i upper = at_most(_mm256_sub_epi8(v, cap_a), twenty_five);
        const __m256i lowered = _mm256_or_si256(v, _mm256_and_si256(upper, case_bit));
        const __m256i letter = at_most(_mm256_sub_epi8(lowered, small_a), twenty_five);
        const __m256i digit = at_most(_mm256_sub_epi8(v, zero), nine);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(lower + i), lowered);
        const auto a = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(letter, digit)));
        const auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(v));
        alnum[i >> 6] |= std::uint64_t{a} << (i & 63);
        high[i >> 6] |= std::uint64_t{h} << (i & 63);
    }
    return i;
}

const bool kTokensAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// The tokens of the shared tokeniser (vault::tokenize), as views with their hashes instead of new strings: the
// runs of Alphabetic or numeric code points of the lower-cased text that are at least 2 bytes long.
//
// The full lower-casing of a text is its code points' context-free mappings, except for capital sigma (whose
// final form depends on its neighbours) and U+0130; both change when lower-cased. So when no code point outside
// ASCII changes when lower-cased, the lower-cased text is the text with A-Z lowered: the bytes are lowered and
// classified in bulk into bit masks (one bit per byte), the few code points outside ASCII are classified one by
// one, and the tokens are the runs of set bits. Any other text (and ill-formed UTF-8) is lower-cased whole,
// exactly as the shared tokeniser does, and scanned code point by code point.
class TokenScanner {
public:
    const std::vector<Token>& scan(std::string_view text) {
        tokens_.clear();
        if (scan_stable(text)) return tokens_;
        tokens_.clear();
        const std::string lowered = to_lower_full(text);
        lower_.assign(lowered.size() + 8, '\0');  // room for token_hash's 8-byte reads
        std::memcpy(lower_.data(), lowered.data(), lowered.size());
        scan_lowered(std::string_view(lower_.data(), lowered.size()));
        return tokens_;
    }

private:
    static constexpr std::size_t kMinTokenBytes = 2;  // as vault::tokenize: shorter pieces are dropped

    void emit(std::size_t start, std::size_t end) {
        if (end - start < kMinTokenBytes) return;
        const char* p = lower_.data() + start;
        tokens_.push_back(Token{std::string_view(p, end - start), token_hash(p, end - start, true)});
    }

    static void set_bit(std::vector<std::uint64_t>& m, std::size_t k, bool on) noexcept {
        const std::uint64_t bit = std::uint64_t{1} << (k & 63);
        m[k >> 6] = on ? (m[k >> 6] | bit) : (m[k >> 6] & ~bit);
    }

    bool scan_stable(std::string_view text) {
        const std::size_t n = text.size();
        const std::size_t words = n / 64 + 1;  // at least one clear bit after the text closes the last run
        lower_.resize(words * 64 + 8);         // + room for token_hash's 8-byte reads
        alnum_.assign(words, 0);
        high_.assign(words, 0);
        std::size_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
        if (kTokensAvx2) i = classify_avx2(text.data(), n, lower_.data(), alnum_.data(), high_.data());
#endif
        for (; i < n; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            lower_[i] = static_cast<char>(b < 0x80 ? kAscii.lower[b] : b);
            if (b < 0x80 && kAscii.alnum[b]) set_bit(alnum_, i, true);
            if (b >= 0x80) set_bit(high_, i, true);
        }
        // Code points outside ASCII, first bytes first: each one's class on all its bytes.
        for (std::size_t w = 0; w < words; ++w) {
            while (high_[w] != 0) {
                const std::size_t at = w * 64 + static_cast<std::size_t>(__builtin_ctzll(high_[w]));
                std::size_t next = at;
                const char32_t cp = utf8_next(text, next);
                if (cp == 0xFFFD || u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CHANGES_WHEN_LOWERCASED))
                    return false;
                const bool alnum = is_alphanumeric(cp);
                for (std::size_t k = at; k < next; ++k) {
                    set_bit(alnum_, k, alnum);
                    set_bit(high_, k, false);
                }
            }
        }
        // Runs of set bits: an edge wherever a bit differs from the one before it.
        bool in_run = false;
        std::size_t start = 0;
        for (std::size_t w = 0; w < words; ++w) {
            const std::uint64_t m = alnum_[w];
            std::uint64_t edges = m ^ ((m << 1) | (in_run ? 1u : 0u));
            while (edges != 0) {
                const std::size_t at = w * 64 + static_cast<std::size_t>(__builtin_ctzll(edges));
                if (in_run) emit(start, at);
                else start = at;
                in_run = !in_run;
                edges &= edges - 1;
            }
        }
        return true;
    }

    // `lower` (inside lower_) already lower-cased: the code points of vault::tokenize's loop.
    void scan_lowered(std::string_view lower) {
        const std::size_t n = lower.size();
        std::size_t start = 0;  // of the current run
        std::size_t pos = 0;
        while (pos < n) {
            const auto b = static_cast<unsigned char>(lower[pos]);
            std::size_t next = pos;
            bool alnum;
            if (b < 0x80) {
                alnum = kAscii.alnum[b];
                ++next;
            } else {
                alnum = is_alphanumeric(utf8_next(lower, next));
            }
            if (!alnum) {
                emit(start, pos);
                start = next;
            }
            pos = next;
        }
        emit(start, n);
    }

    std::string lower_;
    std::vector<std::uint64_t> alnum_;
    std::vector<std::uint64_t> high_;
    std::vector<Token> tokens_;
};

// The query's distinct tokens, each with its slot number, in a small open-addressing table: looking up every
// token of every candidate is the hot loop of BM25, and most tokens are not the query's.
class QuerySlots {
public:
    explicit QuerySlots(const std::vector<std::string>& query_tokens) {
        std::size_t cap = 8;
        while (cap < 2 * query_tokens.size()) cap *= 2;
        table_.assign(cap, kEmpty);
        mask_ = cap - 1;
        for (const std::string& t : query_tokens) {
            std::size_t at = token_hash(t.data(), t.size(), false) & mask_;
            while (table_[at] != kEmpty && names_[table_[at]] != t) at = (at + 1) & mask_;
            if (table_[at] == kEmpty) {
                table_[at] = static_cast<std::uint32_t>(names_.size());
                names_.push_back(t);
            }
            order_.push_back(table_[at]);
        }
    }
    std::size_t size() const noexcept { return names_.size(); }
    // The query's tokens as slots, in order, repeats included.
    const std::vector<std::uint32_t>& order() const noexcept { return order_; }
    // The slot of a token, or kEmpty.
    std::uint32_t find(const Token& t) const noexcept {
        for (std::size_t at = t.hash & mask_;; at = (at + 1) & mask_) {
            const std::uint32_t s = table_[at];
            if (s == kEmpty || names_[s] == t.text) return s;
        }
    }
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

private:
    std::vector<std::uint32_t> table_;
    std::size_t mask_ = 0;
    std::vector<std::string> names_;
    std::vector<std::uint32_t> order_;
};

// BM25 of every candidate, in input order. Only the query's own tokens are counted: a document frequency or a
// term frequency of any other token never enters a score.
std::vector<double> bm25_scores(std::string_view query, std::span<const Candidate> candidates) {
    const std::size_t n = candidates.size();
    std::vector<double> out(n, 0.0);

    const QuerySlots query_slots(tokenize(query));
    const std::size_t slots = query_slots.size();

    // Per candidate: its length, and the (slot, count) pairs of the query tokens it holds.
    std::vector<std::uint64_t> dl(n, 0);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> hits;
    std::vector<std::size_t> hits_begin(n + 1, 0);
    std::vector<std::uint64_t> df(slots, 0);
    std::vector<std::uint32_t> counts(slots, 0);
    std::vector<std::uint32_t> touched;
    std::uint64_t total = 0;
    TokenScanner scanner;
    for (std::size_t j = 0; j < n; ++j) {
        const std::vector<Token>& tokens = scanner.scan(candidates[j].text);
        dl[j] = tokens.size();
        total += tokens.size();
        if (slots != 0) {
            for (const Token& t : tokens) {
                const std::uint32_t s = query_slots.find(t);
                if (s == QuerySlots::kEmpty) continue;
                if (counts[s]++ == 0) touched.push_back(s);
            }
        }
        for (std::uint32_t s : touched) {
            ++df[s];
            hits.emplace_back(s, counts[s]);
            counts[s] = 0;
        }
        touched.clear();
        hits_begin[j + 1] = hits.size();
    }
    if (query_slots.order().empty()) return out;

    const double docs = static_cast<double>(n);
    const double avgdl = static_cast<double>(total) / docs;
    std::vector<double> idf(slots);
    for (std::size_t s = 0; s < slots; ++s) {
        const double d = static_cast<double>(df[s]);
        idf[s] = std::log((docs - d + 0.5) / (d + 0.5) + 1.0);
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (dl[j] == 0 || hits_begin[j] == hits_begin[j + 1]) continue;
        for (std::size_t h = hits_begin[j]; h < hits_begin[j + 1]; ++h) counts[hits[h].first] = hits[h].second;
        const double k = ((static_cast<double>(dl[j]) * kB) / avgdl + kOneMinusB) * kK1;
        double score = 0.0;
        for (std::uint32_t s : query_slots.order()) {
            const std::uint32_t tf = counts[s];
            if (tf == 0) continue;
            const double f = static_cast<double>(tf);
            score += (f * kK1PlusOne / (k + f)) * idf[s];
        }
        out[j] = score;
        for (std::size_t h = hits_begin[j]; h < hits_begin[j + 1]; ++h) counts[hits[h].first] = 0;
    }
    return out;
}

// Greater scores first. NaN is "equal to everything" in the plain comparison, which is no order at all (and
// undefined behaviour for std::sort), so it is placed after every number instead.
inline bool score_before(double x, double y) noexcept {
    if (std::isnan(x)) return false;
    if (std::isnan(y)) return true;
    return x > y;
}

// A sort key that puts scores in score_before order: greater numbers first, equal numbers (0 and -0 included)
// on one key, every NaN on the last key.
std::uint64_t descending_key(double x) noexcept {
    if (std::isnan(x)) return ~std::uint64_t{0};
    if (x == 0.0) x = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t ascending = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
    return ~ascending;  // the largest number (+inf) gets the smallest key, below the NaN key
}

}  // namespace

const json::Record<Candidate>& json_schema(json::For<Candidate>) {
    static const json::Record<Candidate> r{"Candidate",
                                           json::field("id", &Candidate::id),
                                           json::field("text", &Candidate::text),
                                           json::field("embedding", &Candidate::embedding),
                                           json::field("timestamp", &Candidate::timestamp),
                                           json::optional("source", &Candidate::source)};
    return r;
}

const json::Record<RankedResult>& json_schema(json::For<RankedResult>) {
    static const json::Record<RankedResult> r{
        "RankedResult",
        json::field("id", &RankedResult::id),
        json::field("text", &RankedResult::text),
        json::field("score", &RankedResult::score),
        json::field("bm25_score", &RankedResult::bm25_score),
        json::field("cosine_score", &RankedResult::cosine_score),
        json::field("timestamp", &RankedResult::timestamp),
        json::field("source_weight", &RankedResult::source_weight).omit_if(source_weight_is_one)};
    return r;
}

Result<std::vector<Candidate>> read_candidates(std::string_view json) {
    return json::read<std::vector<Candidate>>(json);
}

std::string write_ranked_results(const std::vector<RankedResult>& results) {
    return json::write(results);
}

double source_weight_of(MemorySource source) noexcept {
    switch (source) {
        case MemorySource::User: return 1.0;
        case MemorySource::UserInferred: return 0.95;
        case MemorySource::Derived:
        case MemorySource::External:
        case MemorySource::Assistant: return 0.85;
    }
    return kLegacyClaimFallbackWeight;
}

std::vector<std::string> tokenize(std::string_view text) {
    TokenScanner scanner;
    std::vector<std::string> out;
    for (const Token& t : scanner.scan(text)) out.emplace_back(t.text);
    return out;
}

std::vector<std::uint64_t> compute_ranks(std::span<const double> scores) {
    const std::size_t n = scores.size();
    std::vector<std::uint64_t> ranks(n, 0);
    if (n == 0) return ranks;
    // Sorted by (key, index): the order of a stable sort by score_before, with plain integer comparisons.
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed(n);
    for (std::size_t j = 0; j < n; ++j) keyed[j] = {descending_key(scores[j]), j};
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::size_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = keyed[k].second;
    std::uint64_t rank = 1;
    ranks[order[0]] = rank;
    for (std::size_t k = 1; k < n; ++k) {
        const double s = scores[order[k]];
        const double p = scores[order[k - 1]];
        if (!std::isnan(s) && !std::isnan(p) && s != p) rank = k + 1;
        ranks[order[k]] = rank;
    }
    return ranks;
}

double cosine_similarity(std::span<const float> a, std::span<const float> b) noexcept {
    return qm::cosine_similarity(a, b);
}

CosineBatch::CosineBatch(std::span<const float> query_embedding) : query_(query_embedding.size()) {
    double qq = 0.0;
    for (std::size_t i = 0; i < query_.size(); ++i) {
        query_[i] = static_cast<double>(query_embedding[i]);
        qq += query_[i] * query_[i];
    }
    norm_ = std::sqrt(qq);
}

void CosineBatch::add(std::size_t j, std::span<const float> embedding, std::vector<double>& out) {
    // An empty query gives 0 for every candidate; another length (an empty embedding included) gives 0.
    if (query_.empty() || embedding.size() != query_.size()) return;
    lanes_[filled_] = embedding.data();
    index_[filled_] = j;
    if (++filled_ == kLanes) finish(out);
}

void CosineBatch::finish(std::vector<double>& out) {
    if (filled_ == 0) return;
    static const DotsFn dots_fn = pick_dots();
    // Unused lanes repeat the first one; their results are ignored.
    for (std::size_t l = filled_; l < kLanes; ++l) lanes_[l] = lanes_[0];
    double dots[kLanes];
    double squares[kLanes];
    dots_fn(query_.data(), lanes_, query_.size(), dots, squares);
    for (std::size_t l = 0; l < filled_; ++l) out[index_[l]] = cosine_from(dots[l], norm_, squares[l]);
    filled_ = 0;
}

Result<std::vector<RankedResult>> rerank_with_config(std::string_view query, std::span<const float> query_embedding,
                                                     std::span<const Candidate> candidates, std::uint64_t top_k,
                                                     const RerankConfig& config) {
    // Cosine of every candidate with the query, in input order.
    std::vector<double> cosine(candidates.size(), 0.0);
    CosineBatch batch(query_embedding);
    for (std::size_t j = 0; j < candidates.size(); ++j) batch.add(j, candidates[j].embedding, cosine);
    batch.finish(cosine);
    return rerank_with_cosines(query, candidates, cosine, top_k, config);
}

Result<std::vector<RankedResult>> rerank_with_cosines(std::string_view query, std::span<const Candidate> candidates,
                                                      const std::vector<double>& cosine, std::uint64_t top_k,
                                                      const RerankConfig& config) {
    const std::size_t n = candidates.size();
    if (n == 0) return std::vector<RankedResult>{};

    const std::vector<double> bm25 = bm25_scores(query, candidates);
    const std::vector<std::uint64_t> bm25_rank = compute_ranks(bm25);
    const std::vector<std::uint64_t> cosine_rank = compute_ranks(cosine);

    std::vector<double> score(n);
    std::vector<double> weight(n);
    for (std::size_t j = 0; j < n; ++j) {
        double c = cosine[j];
        if (c < 0.0) c = 0.0;
        else if (c > 1.0) c = 1.0;
        const double w_bm25 = config.bm25_weight ? *config.bm25_weight : (1.0 - c) * kWeightSpan + kWeightBase;
        const double w_cos = config.cosine_weight ? *config.cosine_weight : c * kWeightSpan + kWeightBase;
        double sw = 1.0;
        if (config.apply_source_weights) {
            const auto& source = candidates[j].source;
            sw = source ? source_weight_of(*source) : kLegacyClaimFallbackWeight;
        }
        weight[j] = sw;
        score[j] = (w_bm25 * (1.0 / (static_cast<double>(bm25_rank[j]) + kRrfK)) +
                    w_cos * (1.0 / (static_cast<double>(cosine_rank[j]) + kRrfK))) *
                   sw;
    }

    // Best score first; equal scores by id in byte order, then input order. NaN scores go after every number
    // (among themselves by id, then input order), so the comparison is a strict weak order.
    // The order is total (input order decides last), so sorting only the best top_k gives the same head.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    auto before = [&](std::size_t a, std::size_t b) {
        const double x = score[a], y = score[b];
        if (score_before(x, y)) return true;
        if (score_before(y, x)) return false;
        const int c = std::string_view(candidates[a].id).compare(candidates[b].id);
        if (c != 0) return c < 0;
        return a < b;
    };
    const std::size_t keep = top_k < n ? static_cast<std::size_t>(top_k) : n;
    if (keep < n) {
        std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(keep), order.end(), before);
    } else {
        std::sort(order.begin(), order.end(), before);
    }

    std::vector<RankedResult> results;
    results.reserve(keep);
    for (std::size_t k = 0; k < keep; ++k) {
        const std::size_t j = order[k];
        const Candidate& cand = candidates[j];
        results.push_back(RankedResult{cand.id, cand.text, score[j], bm25[j], cosine[j], cand.timestamp, weight[j]});
    }
    return results;
}

}  // namespace qm::retrieval
