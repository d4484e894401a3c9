// Clustering: the batched kernel against a plain one-at-a-time scan, and the representative rule with the
// values JSON cannot carry (NaN scores). The log records' score components, read where Python sees no message.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "kg/consolidation.hpp"
#include "kg/decision_log.hpp"
#include "kg/feedback_log.hpp"
#include "kg/weights.hpp"

using qm::kg::ConsolidationCandidate;
using qm::kg::ConsolidationCluster;

namespace {

// Cosine similarity computed in double, used as the reference for the batched kernels. An empty
// vector, vectors of different lengths, or a zero norm on either side all give 0. An infinite or
// NaN component makes the result NaN, for example inf/inf.
double naive_similarity(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.empty() || a.size() != b.size()) return 0.0;
    double dot = 0.0, sa = 0.0, sb = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += static_cast<double>(a[i]) * static_cast<double>(b[i]);
        sa += static_cast<double>(a[i]) * static_cast<double>(a[i]);
        sb += static_cast<double>(b[i]) * static_cast<double>(b[i]);
    }
    // Zero only when one side is all zeros. For a={1,0} and b={0,0}, norm is 1*0=0, so the result
    // is 0 rather than 0/0.
    double norm = std::sqrt(sa) * std::sqrt(sb);
    return norm == 0.0 ? 0.0 : dot / norm;
}

// Group membership straight from the rule; representative selection is checked separately.
std::vector<std::vector<std::string>> naive_groups(const std::vector<ConsolidationCandidate>& c, double t) {
    // A greedy single pass. Each candidate is tested only against the first member of each
    // existing group, in the order the groups were created. It joins the first group whose leader
    // reaches t, or else starts a new group. Both the groups and their members keep input order.
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < c.size(); ++i) {
        bool joined = false;
        for (auto& g : groups) {
            // A NaN similarity fails >= for every t. A candidate with a non-finite component
            // therefore never joins a group, and any later candidate compared with it as leader
            // never joins it either.
            if (naive_similarity(c[i].embedding, c[g.front()].embedding) >= t) {
                g.push_back(i);
                joined = true;
                break;
            }
        }
        if (!joined) groups.push_back({i});
    }
    std::vector<std::vector<std::string>> ids;
    for (auto& g : groups) {
        ids.emplace_back();
        for (std::size_t i : g) ids.back().push_back(c[i].id);
    }
    return ids;
}

// With decay scores and times all equal and empty texts, the representative is the first member.
std::vector<std::vector<std::string>> groups_of(const std::vector<ConsolidationCluster>& clusters) {
    std::vector<std::vector<std::string>> ids;
    for (const auto& c : clusters) {
        ids.push_back({c.representative});
        ids.back().insert(ids.back().end(), c.duplicates.begin(), c.duplicates.end());
    }
    return ids;
}

// Draws `centres` standard-normal base vectors, then gives each candidate a centre chosen by rng()
// % centres plus noise times a Gaussian per component. Ids are "f0".."f(n-1)". A fixed seed makes
// each batch reproducible, and noise 0 yields exact copies of the centres.
std::vector<ConsolidationCandidate> random_batch(std::size_t n, std::size_t dim, std::size_t centres, double noise,
                                                 unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<std::vector<double>> base(centres, std::vector<double>(dim));
    for (auto& b : base)
        for (auto& x : b) x = g(rng);
    std::vector<ConsolidationCandidate> c(n);
    for (std::size_t i = 0; i < n; ++i) {
        c[i].id = "f" + std::to_string(i);
        const auto& b = base[rng() % centres];
        for (std::size_t d = 0; d < dim; ++d) c[i].embedding.push_back(static_cast<float>(b[d] + noise * g(rng)));
    }
    return c;
}

}  // namespace

TEST(KgConsolidation, BatchedGroupingMatchesPlainScan) {
    using qm::kg::detail::ClusterKernel;
    struct Case {
        std::size_t n, dim, centres;
        double noise;
    };
    for (ClusterKernel kernel : {ClusterKernel::Auto, ClusterKernel::Avx512, ClusterKernel::Avx2, ClusterKernel::Generic}) {
        // Kernels the machine cannot run are skipped, so the set checked depends on the CPU.
        if (!qm::kg::detail::cluster_kernel_supported(kernel)) continue;
        for (Case k : {Case{400, 17, 30, 0.4}, Case{300, 64, 300, 1.0}, Case{257, 5, 3, 0.2},
                       Case{90, 768, 10, 0.05}, Case{33, 1, 2, 0.0}}) {
            // The seed is derived from n and dim, so each case gets its own fixed batch.
            // Case{33,1,2,0.0} has one-component exact copies, where similarities are exactly ±1.
            auto c = random_batch(k.n, k.dim, k.centres, k.noise, static_cast<unsigned>(k.n * 31 + k.dim));
            // Thresholds -1.0 and 1.0 sit on the extremes of cosine, so the batched kernel must
            // round exactly like the double reference at those boundaries.
            for (double t : {-1.0, 0.0, 0.3, 0.8, 0.95, 0.999, 1.0}) {
                EXPECT_EQ(groups_of(qm::kg::detail::cluster_candidates_with(c, t, kernel)), naive_groups(c, t))
                    << "kernel=" << static_cast<int>(kernel) << " n=" << k.n << " dim=" << k.dim << " t=" << t;
            }
        }
    }
}

TEST(KgConsolidation, NonFiniteComponentsNeverJoin) {
    // One centre and no noise make all 40 embeddings identical. At t=-2 every finite candidate
    // joins f0's group. The two poisoned ones stay alone, which gives exactly three groups in
    // input order: f0's, f3, f7.
    auto c = random_batch(40, 8, 1, 0.0, 5);
    c[3].embedding[2] = std::numeric_limits<float>::infinity();
    c[7].embedding[0] = std::numeric_limits<float>::quiet_NaN();
    auto groups = groups_of(qm::kg::cluster_candidates(c, -2.0));
    EXPECT_EQ(groups, naive_groups(c, -2.0));
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1], std::vector<std::string>{"f3"});
    EXPECT_EQ(groups[2], std::vector<std::string>{"f7"});
}

// Both candidates share the embedding {1,1}, so they form one cluster at 0.5. The later, longer
// text and later created_at do not let a NaN score take over. A NaN on the first member also does
// not lose to 0.9.
TEST(KgConsolidation, NanDecayScoreNeverWinsAndNeverLosesFirstPlace) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto make = [](std::string id, double decay, std::int64_t created, std::string text) {
        ConsolidationCandidate c;
        c.id = std::move(id);
        c.decay_score = decay;
        c.created_at = created;
        c.text = std::move(text);
        c.embedding = {1.0f, 1.0f};
        return c;
    };
    std::vector<ConsolidationCandidate> later_nan = {make("a", 0.1, 1, "x"), make("b", nan, 9, "long text")};
    EXPECT_EQ(qm::kg::cluster_candidates(later_nan, 0.5).at(0).representative, "a");
    std::vector<ConsolidationCandidate> first_nan = {make("a", nan, 1, "x"), make("b", 0.9, 9, "long text")};
    EXPECT_EQ(qm::kg::cluster_candidates(first_nan, 0.5).at(0).representative, "a");
}

TEST(KgConsolidation, SimilarityRule) {
    // An empty pair, a zero vector and a length mismatch all give 0. Opposite directions give
    // exactly -1.
    EXPECT_EQ(qm::kg::embedding_similarity({}, {}), 0.0);
    std::vector<float> a{1.0f, 0.0f}, b{0.0f, 0.0f}, c{1.0f, 0.0f, 0.0f}, d{-2.0f, 0.0f};
    EXPECT_EQ(qm::kg::embedding_similarity(a, b), 0.0);
    EXPECT_EQ(qm::kg::embedding_similarity(a, c), 0.0);
    EXPECT_EQ(qm::kg::embedding_similarity(a, d), -1.0);
    // A NaN first argument never supersedes, while equal values 0.5 and 0.5 do.
    EXPECT_FALSE(qm::kg::should_supersede(std::nan(""), 0.0));
    EXPECT_TRUE(qm::kg::should_supersede(0.5, 0.5));
}

// Each record carries one six-element array where five elements are expected. The error column
// points at that array's closing bracket. In the counterexample, `{"formula_winner":[1,2,3,4,5,6]`
// puts the ']' at column 31.
TEST(KgLogs, ScoreComponentsSurplusIsCountedInEveryRecord) {
    // A decision-log entry that does not read is skipped by the searches, so only its reader shows the message.
    const std::string six = "[1,2,3,4,5,6]", five = "[1,2,3,4,5]";
    const std::string decision = R"({"ts":1,"entity_id":"e","new_claim_id":"n","existing_claim_id":"x",)"
                                 R"("similarity":0.5,"action":"supersede_existing","winner_components":)" +
                                 six + R"(,"loser_components":)" + five + R"(,"mode":"active"})";
    const std::string feedback = R"({"ts":1,"claim_a_id":"a","claim_b_id":"b","formula_winner":"b",)"
                                 R"("user_decision":"pin_a","winner_components":)" +
                                 five + R"(,"loser_components":)" + six + "}";
    const std::string counterexample =
        R"({"formula_winner":)" + six + R"(,"formula_loser":)" + five + R"(,"user_pinned":"loser"})";
    const std::string want = "invalid length 6, expected 5 elements in sequence at line 1 column ";
    auto message = [](const auto& result) { return result.ok() ? std::string("ok") : result.error().message(); };
    EXPECT_EQ(message(qm::kg::read_decision_entry(decision)), want + "147");
    EXPECT_EQ(message(qm::kg::read_feedback_entry(feedback)), want + "151");
    EXPECT_EQ(message(qm::kg::read_counterexample(counterexample)), want + "31");
}
