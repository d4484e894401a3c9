#include "retrieval/expansion_merge.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>

namespace qm::retrieval {

namespace {

struct Fused {
    const SubgraphFact* fact;  // first copy met
    double score;
};

// The fused order as pointers into the sets (two or more sets).
std::vector<const SubgraphFact*> fused_order(std::span<const std::vector<SubgraphFact>> fact_sets, double rrf_k) {
    std::size_t total = 0;
    for (const auto& set : fact_sets) total += set.size();
    std::vector<Fused> fused;
    fused.reserve(total);
    std::unordered_map<std::string_view, std::size_t> slot_of;
    slot_of.reserve(total);

    for (const auto& set : fact_sets) {
        std::size_t rank = 0;
        for (const SubgraphFact& fact : set) {
            ++rank;
            const double term = 1.0 / (rrf_k + static_cast<double>(rank));
            auto [it, inserted] = slot_of.try_emplace(fact.id, fused.size());
            if (inserted) fused.push_back({&fact, 0.0});
            fused[it->second].score += term;
        }
    }

    auto by_id = [](const Fused& a, const Fused& b) { return a.fact->id < b.fact->id; };
    if (std::isnan(rrf_k)) {
        // Every score is NaN: only the ids can order them.
        std::sort(fused.begin(), fused.end(), by_id);
    } else {
        // With rrf_k not NaN no score can be NaN (a term is NaN only through rrf_k, and no two terms are
        // infinities of opposite sign), so this is a strict total order over the unique ids.
        std::sort(fused.begin(), fused.end(), [&](const Fused& a, const Fused& b) {
            if (a.score > b.score) return true;
            if (a.score < b.score) return false;
            return by_id(a, b);
        });
    }

    std::vector<const SubgraphFact*> order;
    order.reserve(fused.size());
    for (const Fused& f : fused) order.push_back(f.fact);
    return order;
}

}  // namespace

std::vector<SubgraphFact> merge_expansion_results(std::span<const std::vector<SubgraphFact>> fact_sets,
                                                  double rrf_k) {
    if (fact_sets.empty()) return {};
    if (fact_sets.size() == 1) return fact_sets.front();
    std::vector<SubgraphFact> out;
    for (const SubgraphFact* f : fused_order(fact_sets, rrf_k)) out.push_back(*f);
    return out;
}

Result<std::string> merge_expansion_results_json(std::string_view fact_sets_json, double rrf_k) {
    Result<std::vector<std::vector<SubgraphFact>>> sets = json::read<std::vector<std::vector<SubgraphFact>>>(fact_sets_json);
    if (!sets) return Error::parse("Invalid fact_sets JSON: " + sets.error().message());
    if (sets->size() < 2) return write_subgraph_facts(sets->empty() ? std::span<const SubgraphFact>{} : sets->front());
    // Written straight from the sets: the facts are not copied on the way out.
    json::Writer w;
    w.reserve(fact_sets_json.size());
    w.begin_array();
    for (const SubgraphFact* f : fused_order(*sets, rrf_k)) w.value(*f);
    w.end_array();
    return w.take();
}

}  // namespace qm::retrieval
