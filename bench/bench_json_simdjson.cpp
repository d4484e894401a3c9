// The C++ peer of bench_json.cpp: simdjson on the same two documents, one line per operation in the same form,
// "<name> <bytes> <seconds per run>", then one "check.*" line per typed read for bench_json.py to compare with ours.
// Built by bench_json.py with -march=native, as simdjson's On-Demand front end takes its SIMD kernels from the
// compiler's target (its DOM parser, in the shared library, picks them at run time).
//
// What each operation does here:
//   read_typed   On-Demand into the same structs as ours: every key matched after unescaping, unknown and
//                duplicate keys refused, required fields checked, enumerations mapped, integers range-checked.
//   parse_value  The DOM parser (one parser reused, as simdjson is meant to be used) building its tape.
//   validate     The same DOM parse: simdjson has no pass that only validates.
//   write_*      simdjson::to_string of its parsed DOM: simdjson has no writer for typed data.
#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_json_harness.hpp"

namespace {

namespace od = simdjson::ondemand;
using simdjson::error_code;

enum class Category { Fact, Pref, Dec, Epi, Goal, Ctx };
enum class EntityType { Person, Project, Tool };

struct EntityRef {
    std::string name;
    EntityType entity_type{};
    std::optional<std::string> role;
};

struct Claim {
    std::string text;
    Category category{};
    double confidence = 0;
    std::uint8_t importance = 0;
    std::uint32_t corroboration_count = 1;
    std::string source_agent;
    std::optional<std::string> extracted_at;
    std::vector<EntityRef> entities;
};

std::optional<Category> category_of(std::string_view s) {
    static constexpr std::pair<std::string_view, Category> names[] = {
        {"fact", Category::Fact}, {"pref", Category::Pref}, {"dec", Category::Dec},
        {"epi", Category::Epi},   {"goal", Category::Goal}, {"ctx", Category::Ctx}};
    for (const auto& [name, value] : names)
        if (s == name) return value;
    return std::nullopt;
}

std::optional<EntityType> entity_type_of(std::string_view s) {
    if (s == "person") return EntityType::Person;
    if (s == "project") return EntityType::Project;
    if (s == "tool") return EntityType::Tool;
    return std::nullopt;
}

// Marks field `bit` as seen; false when it was seen already.
bool first_time(unsigned& seen, unsigned bit) {
    if (seen & (1u << bit)) return false;
    seen |= 1u << bit;
    return true;
}

error_code read_string(od::value v, std::string& out) {
    std::string_view s;
    if (auto e = v.get_string().get(s)) return e;
    out.assign(s);
    return simdjson::SUCCESS;
}

error_code read_entity(od::value v, EntityRef& out) {
    od::object obj;
    if (auto e = v.get_object().get(obj)) return e;
    unsigned seen = 0;
    for (auto field : obj) {
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return e;
        od::value value;
        if (auto e = field.value().get(value)) return e;
        if (key == "n") {
            if (!first_time(seen, 0)) return simdjson::TAPE_ERROR;
            if (auto e = read_string(value, out.name)) return e;
        } else if (key == "tp") {
            if (!first_time(seen, 1)) return simdjson::TAPE_ERROR;
            std::string_view s;
            if (auto e = value.get_string().get(s)) return e;
            const auto t = entity_type_of(s);
            if (!t) return simdjson::INCORRECT_TYPE;
            out.entity_type = *t;
        } else if (key == "r") {
            if (!first_time(seen, 2)) return simdjson::TAPE_ERROR;
            if (auto e = read_string(value, out.role.emplace())) return e;
        } else {
            return simdjson::NO_SUCH_FIELD;
        }
    }
    return (seen & 3u) == 3u ? simdjson::SUCCESS : simdjson::NO_SUCH_FIELD;
}

error_code read_claim(od::value v, Claim& out) {
    od::object obj;
    if (auto e = v.get_object().get(obj)) return e;
    unsigned seen = 0;
    for (auto field : obj) {
        std::string_view key;
        if (auto e = field.unescaped_key().get(key)) return e;
        od::value value;
        if (auto e = field.value().get(value)) return e;
        if (key == "t") {
            if (!first_time(seen, 0)) return simdjson::TAPE_ERROR;
            if (auto e = read_string(value, out.text)) return e;
        } else if (key == "c") {
            if (!first_time(seen, 1)) return simdjson::TAPE_ERROR;
            std::string_view s;
            if (auto e = value.get_string().get(s)) return e;
            const auto c = category_of(s);
            if (!c) return simdjson::INCORRECT_TYPE;
            out.category = *c;
        } else if (key == "cf") {
            if (!first_time(seen, 2)) return simdjson::TAPE_ERROR;
            if (auto e = value.get_double().get(out.confidence)) return e;
        } else if (key == "i") {
            if (!first_time(seen, 3)) return simdjson::TAPE_ERROR;
            std::uint64_t i;
            if (auto e = value.get_uint64().get(i)) return e;
            if (i > 255) return simdjson::NUMBER_OUT_OF_RANGE;
            out.importance = static_cast<std::uint8_t>(i);
        } else if (key == "cc") {
            if (!first_time(seen, 4)) return simdjson::TAPE_ERROR;
            std::uint64_t cc;
            if (auto e = value.get_uint64().get(cc)) return e;
            if (cc > UINT32_MAX) return simdjson::NUMBER_OUT_OF_RANGE;
            out.corroboration_count = static_cast<std::uint32_t>(cc);
        } else if (key == "sa") {
            if (!first_time(seen, 5)) return simdjson::TAPE_ERROR;
            if (auto e = read_string(value, out.source_agent)) return e;
        } else if (key == "ea") {
            if (!first_time(seen, 6)) return simdjson::TAPE_ERROR;
            if (auto e = read_string(value, out.extracted_at.emplace())) return e;
        } else if (key == "e") {
            if (!first_time(seen, 7)) return simdjson::TAPE_ERROR;
            od::array entities;
            if (auto e = value.get_array().get(entities)) return e;
            for (auto item : entities) {
                od::value ev;
                if (auto e = item.get(ev)) return e;
                if (auto e = read_entity(ev, out.entities.emplace_back())) return e;
            }
        } else {
            return simdjson::NO_SUCH_FIELD;
        }
    }
    constexpr unsigned required = 1u << 0 | 1u << 1 | 1u << 2 | 1u << 3 | 1u << 5;
    return (seen & required) == required ? simdjson::SUCCESS : simdjson::NO_SUCH_FIELD;
}

// Nothing but white space after the root array: past it, the document has no location left.
error_code at_end(od::document& doc) {
    return doc.current_location().error() == simdjson::OUT_OF_BOUNDS ? simdjson::SUCCESS : simdjson::TRAILING_CONTENT;
}

// The whole document as claims; the parser is reused from run to run.
error_code read_claims(od::parser& parser, const simdjson::padded_string& text, std::vector<Claim>& out) {
    out.clear();
    od::document doc;
    if (auto e = parser.iterate(text).get(doc)) return e;
    od::array items;
    if (auto e = doc.get_array().get(items)) return e;
    for (auto item : items) {
        od::value v;
        if (auto e = item.get(v)) return e;
        if (auto e = read_claim(v, out.emplace_back())) return e;
    }
    return at_end(doc);
}

error_code read_doubles(od::parser& parser, const simdjson::padded_string& text, std::vector<double>& out) {
    out.clear();
    od::document doc;
    if (auto e = parser.iterate(text).get(doc)) return e;
    od::array items;
    if (auto e = doc.get_array().get(items)) return e;
    for (auto item : items) {
        double x;
        if (auto e = item.get_double().get(x)) return e;
        out.push_back(x);
    }
    return at_end(doc);
}

volatile std::size_t sink;

void fail(const char* what, error_code e) {
    std::fprintf(stderr, "simdjson: %s: %s\n", what, simdjson::error_message(e));
    std::exit(1);
}

}  // namespace

using benchjson::per_run;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_json_simdjson RECORDS.json FLOATS.json\n");
        return 2;
    }
    simdjson::padded_string records, floats;
    if (auto e = simdjson::padded_string::load(argv[1]).get(records)) fail("records", e);
    if (auto e = simdjson::padded_string::load(argv[2]).get(floats)) fail("floats", e);

    od::parser od_parser;
    simdjson::dom::parser dom_parser;
    std::vector<Claim> claims;
    std::vector<double> numbers;
    if (auto e = read_claims(od_parser, records, claims)) fail("records, typed", e);
    if (auto e = read_doubles(od_parser, floats, numbers)) fail("floats, typed", e);
    // Documents kept parsed for the writes, each in a parser of its own.
    simdjson::dom::parser records_holder, floats_holder;
    simdjson::dom::element records_dom, floats_dom;
    if (auto e = records_holder.parse(records).get(records_dom)) fail("records, DOM", e);
    if (auto e = floats_holder.parse(floats).get(floats_dom)) fail("floats, DOM", e);

    auto report = [](const char* name, std::size_t bytes, double s) { std::printf("%s %zu %.9f\n", name, bytes, s); };
    auto dom_parse = [&](const simdjson::padded_string& text) {
        simdjson::dom::element el;
        if (auto e = dom_parser.parse(text).get(el)) fail("DOM parse", e);
        sink = el.is_array();
    };
    report("records.read_typed", records.size(), per_run([&] {
               if (auto e = read_claims(od_parser, records, claims)) fail("records, typed", e);
               sink = claims.size();
           }));
    report("records.parse_value", records.size(), per_run([&] { dom_parse(records); }));
    report("records.validate", records.size(), per_run([&] { dom_parse(records); }));
    const std::size_t records_out = simdjson::to_string(records_dom).size();
    report("records.write_typed", records_out, per_run([&] { sink = simdjson::to_string(records_dom).size(); }));
    report("records.write_value", records_out, per_run([&] { sink = simdjson::to_string(records_dom).size(); }));
    report("floats.read_typed", floats.size(), per_run([&] {
               if (auto e = read_doubles(od_parser, floats, numbers)) fail("floats, typed", e);
               sink = numbers.size();
           }));
    report("floats.parse_value", floats.size(), per_run([&] { dom_parse(floats); }));
    const std::size_t floats_out = simdjson::to_string(floats_dom).size();
    report("floats.write_typed", floats_out, per_run([&] { sink = simdjson::to_string(floats_dom).size(); }));
    report("floats.write_value", floats_out, per_run([&] { sink = simdjson::to_string(floats_dom).size(); }));

    // What the typed reads found, for bench_json.py to set against ours.
    benchjson::print_checks(claims, numbers);
    return 0;
}
