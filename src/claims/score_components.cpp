// ScoreComponents' JSON form.
#include "claims/score_components.hpp"

namespace qm::claims {

const json::Record<ScoreComponents>& json_schema(json::For<ScoreComponents>) {
    // Surplus values in the array form are refused by their count wherever the record is read (inside a
    // resolution action as inside a counterexample, a feedback entry or a decision-log entry).
    static const json::Record<ScoreComponents> record{
        "ScoreComponents",
        json::CountSurplusElements,
        json::field("confidence", &ScoreComponents::confidence),
        json::field("corroboration", &ScoreComponents::corroboration),
        json::field("recency", &ScoreComponents::recency),
        json::field("validation", &ScoreComponents::validation),
        json::field("weighted_total", &ScoreComponents::weighted_total),
    };
    return record;
}

std::string write_score_components(const ScoreComponents& s) { return json::write(s); }

void write_score_components(const ScoreComponents& s, std::string& out) { out += json::write(s); }

void write_optional_score_components(std::string_view name, const std::optional<ScoreComponents>& s,
                                     std::string& out) {
    json::append_quoted(out, name);
    out += ':';
    if (s) {
        out += json::write(*s);
    } else {
        out += "null";
    }
}

Result<ScoreComponents> read_score_components(std::string_view json) { return json::read<ScoreComponents>(json); }

}  // namespace qm::claims
