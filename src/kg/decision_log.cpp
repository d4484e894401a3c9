#include "kg/decision_log.hpp"

#include "kg/feedback_log.hpp"

namespace qm::kg {

const json::Record<DecisionLogEntry>& json_schema(json::For<DecisionLogEntry>) {
    using E = DecisionLogEntry;
    // The array form lists all thirteen values, so the optional members are required there too.
    static const json::Record<E> r{
        "DecisionLogEntry",
        json::field("ts", &E::ts),
        json::field("entity_id", &E::entity_id),
        json::field("new_claim_id", &E::new_claim_id),
        json::field("existing_claim_id", &E::existing_claim_id),
        json::field("similarity", &E::similarity),
        json::field("action", &E::action),
        json::optional("reason", &E::reason).required_in_array(),
        json::optional("winner_score", &E::winner_score).required_in_array(),
        json::optional("loser_score", &E::loser_score).required_in_array(),
        json::field("winner_components", &E::winner_components).required_in_array(),
        json::field("loser_components", &E::loser_components).required_in_array(),
        json::optional("loser_claim_json", &E::loser_claim_json).required_in_array(),
        json::field("mode", &E::mode)};
    return r;
}

std::string write_decision_entry(const DecisionLogEntry& e) { return json::write(e); }
Result<DecisionLogEntry> read_decision_entry(std::string_view text) { return json::read<DecisionLogEntry>(text); }

std::vector<DecisionLogEntry> build_decision_log_entries(std::span<const claims::ResolutionAction> actions,
                                                         std::string_view /*new_claim_json*/,
                                                         const ExistingClaims& existing_claims,
                                                         std::string_view mode, std::int64_t now_unix) {
    using Type = claims::ResolutionAction::Type;
    const bool shadow = mode == "shadow";
    std::vector<DecisionLogEntry> entries;
    for (const auto& a : actions) {
        if (a.type == Type::NoContradiction) continue;
        DecisionLogEntry e;
        e.ts = now_unix;
        e.entity_id = a.entity_id.value_or(std::string());
        e.new_claim_id = a.new_id;
        e.existing_claim_id = a.existing_id;
        e.similarity = a.similarity.value_or(0.0);
        e.winner_score = a.winner_score;
        e.loser_score = a.loser_score;
        e.winner_components = a.winner_components;
        e.loser_components = a.loser_components;
        e.mode = std::string(mode);
        switch (a.type) {
            case Type::SupersedeExisting: {
                e.action = shadow ? "shadow" : "supersede_existing";
                e.reason = "new_wins";
                auto it = existing_claims.find(a.existing_id);
                if (it != existing_claims.end()) e.loser_claim_json = it->second;
                break;
            }
            case Type::SkipNew:
                e.action = shadow ? "shadow" : "skip_new";
                e.reason = std::string(claims::to_string(a.reason));
                break;
            case Type::TieLeaveBoth:
                // Ties change nothing, so they are logged as ties in every mode.
                e.action = "tie_leave_both";
                e.reason = "tie_below_tolerance";
                break;
            case Type::NoContradiction:
                break;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::string append_decision_entry(std::string_view existing_content, std::string_view entry_json) {
    return append_line(existing_content, entry_json);
}

namespace {

constexpr std::string_view kSupersede = "supersede_existing";

// Cheap necessary conditions for a line to hold a supersede entry whose `id_key` member is fact_id; a line
// they cannot rule out goes to the full read.
//
// In a line without a backslash every string is written as its own bytes, so both texts must appear in it
// literally (and an id that JSON must escape cannot appear at all).
bool may_name_literally(std::string_view line, std::string_view fact_id) {
    if (line.find(kSupersede) == std::string_view::npos) return false;
    for (unsigned char c : fact_id) {
        if (c == '"' || c == '\\' || c < 0x20) return false;
    }
    return line.find(fact_id) != std::string_view::npos;
}

// Lines with escapes (stored claim JSON always has some) are scanned for the two members alone, the rest
// skipped unbuilt. A line that fails this scan cannot read as an entry either; the array form is left to
// the full read.
bool may_name_scanned(std::string_view line, std::string_view fact_id, std::string_view id_key) {
    auto scanned = json::read_with(line, [&](json::Reader& r) -> bool {
        if (r.peek() != json::Reader::Next::Object) {
            r.skip();
            return true;
        }
        bool action_matches = false;
        bool id_matches = false;
        std::string_view key;
        r.begin_object();
        while (r.next_key(key)) {
            if (key == "action") {
                action_matches = r.string_ref() == kSupersede;
            } else if (key == id_key) {
                id_matches = r.string_ref() == fact_id;
            } else {
                r.skip();
            }
        }
        r.end_object();
        return action_matches && id_matches;
    });
    return scanned.ok() && *scanned;
}

bool may_name(std::string_view line, std::string_view fact_id, std::string_view id_key) {
    if (line.find('\\') == std::string_view::npos) return may_name_literally(line, fact_id);
    return may_name_scanned(line, fact_id, id_key);
}

// Visits the non-empty lines from the last to the first, reading each supersede entry whose `id_key` member
// may be fact_id; stops at the first entry for which accept() returns true. Lines that do not read are
// skipped.
template <class Accept>
std::optional<DecisionLogEntry> newest_supersede(std::string_view log, std::string_view fact_id,
                                                 std::string_view id_key, Accept accept) {
    std::size_t end = log.size();
    while (end > 0) {
        std::size_t lf = log.rfind('\n', end - 1);
        std::size_t start = lf == std::string_view::npos ? 0 : lf + 1;
        std::string_view piece = log.substr(start, end - start);
        if (!piece.empty() && may_name(piece, fact_id, id_key)) {
            auto entry = read_decision_entry(piece);
            if (entry && entry->action == kSupersede && accept(*entry)) return std::move(entry).value();
        }
        if (lf == std::string_view::npos) break;
        end = lf;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_decision_for_pin(std::string_view fact_id, std::string_view role,
                                                 std::string_view log_content) {
    const bool winner = role == "winner";
    if (!winner && role != "loser") return std::nullopt;
    auto found = newest_supersede(log_content, fact_id, winner ? "new_claim_id" : "existing_claim_id",
                                  [&](const DecisionLogEntry& e) {
        if (!e.winner_components || !e.loser_components) return false;
        return (winner ? e.new_claim_id : e.existing_claim_id) == fact_id;
    });
    if (!found) return std::nullopt;
    return write_decision_entry(*found);
}

std::optional<std::string> find_loser_claim_in_decision_log(std::string_view fact_id,
                                                            std::string_view log_content) {
    auto found = newest_supersede(log_content, fact_id, "existing_claim_id", [&](const DecisionLogEntry& e) {
        return e.existing_claim_id == fact_id && e.loser_claim_json && !e.loser_claim_json->empty();
    });
    if (!found) return std::nullopt;
    return std::move(*found->loser_claim_json);
}

std::optional<std::string> build_feedback_from_decision(std::string_view decision_json, std::string_view action,
                                                        std::int64_t now_unix) {
    auto decision = read_decision_entry(decision_json);
    if (!decision || !decision->winner_components || !decision->loser_components) return std::nullopt;
    // The formula made the new claim (b) the winner; pinning the loser sides with the existing claim (a).
    UserDecision user_decision;
    if (action == "pin_loser") {
        user_decision = UserDecision::PinA;
    } else if (action == "unpin_winner") {
        user_decision = UserDecision::PinB;
    } else {
        return std::nullopt;
    }
    FeedbackEntry entry;
    entry.ts = now_unix;
    entry.claim_a_id = std::move(decision->existing_claim_id);
    entry.claim_b_id = std::move(decision->new_claim_id);
    entry.formula_winner = FormulaWinner::B;
    entry.user_decision = user_decision;
    entry.winner_components = *decision->winner_components;
    entry.loser_components = *decision->loser_components;
    return write_feedback_entry(entry);
}

Result<std::string> build_decision_log_entries_json(std::string_view actions_json, std::string_view new_claim_json,
                                                    std::string_view existing_claims_json, std::string_view mode,
                                                    std::int64_t now_unix) {
    auto actions = claims::read_resolution_actions(actions_json);
    if (!actions) return Error::parse("invalid actions JSON: " + actions.error().message());
    auto existing = json::read<ExistingClaims>(existing_claims_json);
    if (!existing) return Error::parse("invalid existing_claims JSON: " + existing.error().message());
    return json::write(build_decision_log_entries(*actions, new_claim_json, *existing, mode, now_unix));
}

}  // namespace qm::kg
