// The five scores of one claim, as the contradiction resolver computes them and as resolution outcomes, decision
// logs, feedback logs and counterexamples carry them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace qm::claims {

struct ScoreComponents {
    double confidence = 0.0;
    double corroboration = 0.0;
    double recency = 0.0;
    double validation = 0.0;
    double weighted_total = 0.0;

    friend bool operator==(const ScoreComponents&, const ScoreComponents&) = default;
};

// The record's JSON descriptor: five required numbers ("f64"), any order, other keys ignored; or an array of the
// five in member order. Nest it in other records with a plain json::field / json::optional.
const json::Record<ScoreComponents>& json_schema(json::For<ScoreComponents>);

// Compact object, the five keys in member order, floats in shortest round-trip form (non-finite as null).
std::string write_score_components(const ScoreComponents& s);
void write_score_components(const ScoreComponents& s, std::string& out);
// `"name":` followed by the object, or null when absent. Appends to `out`; never fails.
void write_optional_score_components(std::string_view name, const std::optional<ScoreComponents>& s,
                                     std::string& out);
// One object with all five keys (or an array of five numbers), white space around it allowed. The error is the
// JSON reader's message with its position.
Result<ScoreComponents> read_score_components(std::string_view json);

}  // namespace qm::claims
