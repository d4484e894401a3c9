// Resolution actions and skip reasons: their JSON forms and factories.
#include "claims/resolution.hpp"

#include <array>
#include <limits>
#include <utility>
#include <variant>

namespace qm::claims {

// The JSON strings for SkipReason are defined only here; to_string gets its text from this table
// through json::enum_string.
const json::Enum<SkipReason>& json_schema(json::For<SkipReason>) {
    static const json::Enum<SkipReason> e{"SkipReason",
                                          {{SkipReason::ExistingPinned, "existing_pinned"},
                                           {SkipReason::ExistingWins, "existing_wins"},
                                           {SkipReason::BelowThreshold, "below_threshold"}}};
    return e;
}

std::string_view to_string(SkipReason r) noexcept { return json::enum_string(r); }

std::string_view debug_name(SkipReason r) noexcept {
    // Indexed by the enumerator's value, so every SkipReason needs an entry here in declaration
    // order: ExistingPinned 0, ExistingWins 1, BelowThreshold 2.
    static constexpr std::array<std::string_view, 3> kNames = {"ExistingPinned", "ExistingWins", "BelowThreshold"};
    return kNames[static_cast<std::size_t>(r)];
}

std::string_view to_string(ResolutionAction::Type t) noexcept {
    // Indexed by the value of Type, so the order must match the enum: NoContradiction 0,
    // SupersedeExisting 1, SkipNew 2, TieLeaveBoth 3.
    static constexpr std::array<std::string_view, 4> kTags = {"no_contradiction", "supersede_existing", "skip_new",
                                                              "tie_leave_both"};
    return kTags[static_cast<std::size_t>(t)];
}

// A default-constructed action has type NoContradiction, empty ids and no optional member set.
ResolutionAction ResolutionAction::no_contradiction() { return {}; }

ResolutionAction ResolutionAction::supersede_existing(std::string existing_id, std::string new_id, double similarity,
                                                      double score_gap) {
    ResolutionAction a;
    a.type = Type::SupersedeExisting;
    a.existing_id = std::move(existing_id);
    a.new_id = std::move(new_id);
    a.similarity = similarity;
    a.score_gap = score_gap;
    return a;
}

ResolutionAction ResolutionAction::tie_leave_both(std::string existing_id, std::string new_id, double similarity,
                                                  double score_gap) {
    // Built through supersede_existing, with only the type changed afterwards, so the two variants
    // always carry the same four members.
    ResolutionAction a = supersede_existing(std::move(existing_id), std::move(new_id), similarity, score_gap);
    a.type = Type::TieLeaveBoth;
    return a;
}

ResolutionAction ResolutionAction::skip_new(SkipReason reason, std::string existing_id, std::string new_id) {
    // similarity stays unset and score_gap stays 0, because the skip_new wire shape has no
    // score_gap and an optional similarity.
    ResolutionAction a;
    a.type = Type::SkipNew;
    a.reason = reason;
    a.existing_id = std::move(existing_id);
    a.new_id = std::move(new_id);
    return a;
}

namespace {

// The wire shape of each variant. The new claim won (K = 0: supersede, K = 1: tie): similarity and score_gap
// are required numbers.
template <int K>
struct Won {
    std::string existing_id;
    std::string new_id;
    // A plain double here rather than an optional, which is how the wire form makes similarity
    // required for the two won variants.
    double similarity = 0.0;
    double score_gap = 0.0;
    std::optional<std::string> entity_id;
    std::optional<double> winner_score;
    std::optional<double> loser_score;
    std::optional<ScoreComponents> winner_components;
    std::optional<ScoreComponents> loser_components;
};

// The new claim is dropped: no score_gap, similarity optional.
struct Skipped {
    SkipReason reason = SkipReason::ExistingWins;
    std::string existing_id;
    std::string new_id;
    std::optional<std::string> entity_id;
    std::optional<double> similarity;
    std::optional<double> winner_score;
    std::optional<double> loser_score;
    std::optional<ScoreComponents> winner_components;
    std::optional<ScoreComponents> loser_components;
};

// Unit is the empty alternative for no_contradiction. Wire's alternatives sit at indexes 0 to 3 in
// the same order as ResolutionAction::Type, and from_wire switches on those indexes.
struct Unit {};

using Wire = std::variant<Unit, Won<0>, Skipped, Won<1>>;

template <int K>
auto won_case(std::string_view tag) {
    using W = Won<K>;
    // Supersede and tie share this description and differ only in tag. The field order here is the
    // key order the writer emits.
    return json::alternative<W>(tag,
                                json::field("existing_id", &W::existing_id),
                                json::field("new_id", &W::new_id),
                                json::field("similarity", &W::similarity),
                                json::field("score_gap", &W::score_gap),
                                json::optional("entity_id", &W::entity_id),
                                json::optional("winner_score", &W::winner_score),
                                json::optional("loser_score", &W::loser_score),
                                json::optional("winner_components", &W::winner_components),
                                json::optional("loser_components", &W::loser_components));
}

const json::Tagged<Wire>& wire_schema() {
    using S = Skipped;
    // Tagged by "type", with the alternatives listed in Wire's order. Built once and shared by the
    // read and write paths.
    static const json::Tagged<Wire> t{
        "ResolutionAction",
        "type",
        json::alternative<Unit>("no_contradiction"),
        won_case<0>("supersede_existing"),
        json::alternative<S>("skip_new",
                             json::field("reason", &S::reason),
                             json::field("existing_id", &S::existing_id),
                             json::field("new_id", &S::new_id),
                             json::optional("entity_id", &S::entity_id),
                             json::optional("similarity", &S::similarity),
                             json::optional("winner_score", &S::winner_score),
                             json::optional("loser_score", &S::loser_score),
                             json::optional("winner_components", &S::winner_components),
                             json::optional("loser_components", &S::loser_components)),
        won_case<1>("tie_leave_both"),
    };
    return t;
}

template <int K>
Won<K> to_won(const ResolutionAction& a) {
    // A missing similarity cannot come from the factories; NaN writes it as null, like any non-finite float.
    return Won<K>{a.existing_id,
                  a.new_id,
                  a.similarity.value_or(std::numeric_limits<double>::quiet_NaN()),
                  a.score_gap,
                  a.entity_id,
                  a.winner_score,
                  a.loser_score,
                  a.winner_components,
                  a.loser_components};
}

Wire to_wire(const ResolutionAction& a) {
    // SkipNew breaks out of the switch so that the Skipped form is built below.
    switch (a.type) {
        case ResolutionAction::Type::NoContradiction: return Unit{};
        case ResolutionAction::Type::SupersedeExisting: return to_won<0>(a);
        case ResolutionAction::Type::TieLeaveBoth: return to_won<1>(a);
        case ResolutionAction::Type::SkipNew: break;
    }
    // score_gap is not carried over, and similarity goes across as an optional, so an unset
    // similarity is left out of the output.
    return Skipped{a.reason,      a.existing_id,  a.new_id,           a.entity_id,       a.similarity,
                   a.winner_score, a.loser_score, a.winner_components, a.loser_components};
}

template <int K>
ResolutionAction from_won(Won<K>&& w, ResolutionAction::Type type) {
    // The wire's required similarity becomes a set optional here, which keeps the invariant that
    // won variants always have similarity.
    ResolutionAction a;
    a.type = type;
    a.existing_id = std::move(w.existing_id);
    a.new_id = std::move(w.new_id);
    a.similarity = w.similarity;
    a.score_gap = w.score_gap;
    a.entity_id = std::move(w.entity_id);
    a.winner_score = w.winner_score;
    a.loser_score = w.loser_score;
    a.winner_components = w.winner_components;
    a.loser_components = w.loser_components;
    return a;
}

ResolutionAction from_wire(Wire&& w) {
    // Index 1 is supersede, 3 is tie and 2 is skip. The default case covers index 0, the Unit
    // alternative, and gives no_contradiction.
    switch (w.index()) {
        case 1: return from_won(std::get<1>(std::move(w)), ResolutionAction::Type::SupersedeExisting);
        case 3: return from_won(std::get<3>(std::move(w)), ResolutionAction::Type::TieLeaveBoth);
        case 2: {
            // Moved out of the variant, so its strings transfer without copying.
            Skipped s = std::get<2>(std::move(w));
            ResolutionAction a;
            a.type = ResolutionAction::Type::SkipNew;
            a.reason = s.reason;
            a.existing_id = std::move(s.existing_id);
            a.new_id = std::move(s.new_id);
            a.entity_id = std::move(s.entity_id);
            a.similarity = s.similarity;
            a.winner_score = s.winner_score;
            a.loser_score = s.loser_score;
            a.winner_components = s.winner_components;
            a.loser_components = s.loser_components;
            return a;
        }
        default: return ResolutionAction::no_contradiction();
    }
}

}  // namespace

void ResolutionActionSchema::read(json::Reader& r, ResolutionAction& out) const {
    // The whole record is read into the wire union first and then converted, so out is replaced
    // entirely. Members the read variant lacks are left at their defaults.
    Wire w;
    wire_schema().read(r, w);
    out = from_wire(std::move(w));
}

void ResolutionActionSchema::write(json::Writer& w, const ResolutionAction& v) const {
    // Converting first means members a variant lacks, such as score_gap on skip_new, never reach
    // the writer.
    wire_schema().write(w, to_wire(v));
}

// The function-local singleton that json::write, json::read_list and nesting records find through
// this json_schema overload.
const ResolutionActionSchema& json_schema(json::For<ResolutionAction>) {
    static const ResolutionActionSchema s;
    return s;
}

std::string write_resolution_action(const ResolutionAction& action) { return json::write(action); }

// Appends to out by building a separate string first, leaving out's existing contents untouched.
void write_resolution_action(const ResolutionAction& action, std::string& out) { out += json::write(action); }

std::string write_resolution_actions(const std::vector<ResolutionAction>& actions) { return json::write(actions); }

Result<std::vector<ResolutionAction>> read_resolution_actions(std::string_view json) {
    // Each element goes through ResolutionActionSchema::read, so object and array element forms
    // follow the same per-variant rules.
    return json::read_list<ResolutionAction>(json);
}

}  // namespace qm::claims
