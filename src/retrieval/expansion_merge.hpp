// Fusion of the fact lists that a query and its reformulations brought back, by reciprocal-rank fusion.
//
// The fusion looks at fact ids and list positions only, never inside a fact, so it runs before decryption.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "retrieval/search.hpp"

namespace qm::retrieval {

// One list of facts per query, best first. No sets give an empty list; one set is returned unchanged (repeats
// included). Two or more: every fact at 1-based position r of a set adds 1 / (rrf_k + r) to its id's score
// (repeats within a set each add a term); ids are ordered by score, highest first, equal or NaN scores by id
// byte order; each id appears once, as the first copy met. rrf_k is taken as given (60.0 is the usual value).
std::vector<SubgraphFact> merge_expansion_results(std::span<const std::vector<SubgraphFact>> fact_sets,
                                                  double rrf_k);

// The same over JSON: a JSON array of arrays of facts in, the merged compact JSON array out.
// Parse error "Invalid fact_sets JSON: {reader message}".
Result<std::string> merge_expansion_results_json(std::string_view fact_sets_json, double rrf_k);

}  // namespace qm::retrieval
