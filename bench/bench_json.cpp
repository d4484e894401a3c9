// Speed of the JSON layer on the documents bench_json.py writes: prints one line per operation,
// "<name> <bytes> <seconds per run>", then one "check.*" line per typed read that bench_json.py sets against its
// simdjson peer's (bench_json_simdjson.cpp). Built and run by bench_json.py.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/json.hpp"
#include "bench_json_harness.hpp"

namespace benchrec {
namespace json = qm::json;

// Category's six names here must match the simdjson peer's category_of table name for name, or one
// program accepts a record the other refuses and the check lines no longer agree.
enum class Category { Fact, Pref, Dec, Epi, Goal, Ctx };
inline const auto& json_schema(json::For<Category>) {
    // The schema is a function-local static, so it is built once on first use and shared by every
    // later read and write of a Category.
    static const json::Enum<Category> e{"ClaimCategory",
                                        {{Category::Fact, "fact"}, {Category::Pref, "pref"}, {Category::Dec, "dec"},
                                         {Category::Epi, "epi"}, {Category::Goal, "goal"}, {Category::Ctx, "ctx"}}};
    return e;
}
enum class EntityType { Person, Project, Tool };
inline const auto& json_schema(json::For<EntityType>) {
    static const json::Enum<EntityType> e{
        "EntityType", {{EntityType::Person, "person"}, {EntityType::Project, "project"}, {EntityType::Tool, "tool"}}};
    return e;
}
struct EntityRef {
    std::string name;
    EntityType entity_type{};
    std::optional<std::string> role;
};
// "n" and "tp" are plain fields and "r" is optional, the same split as the peer's read_entity,
// which requires only the first two keys.
inline const auto& json_schema(json::For<EntityRef>) {
    static const json::Record<EntityRef> r{"EntityRef", json::field("n", &EntityRef::name),
                                           json::field("tp", &EntityRef::entity_type),
                                           json::optional("r", &EntityRef::role)};
    return r;
}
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
// "cc" reads as 1 when absent and is left out on write when it is 1. "e" reads as an empty list
// when absent and is left out when empty. The peer requires t, c, cf, i and sa, the five keys
// declared here with no default and not as optional.
inline const auto& json_schema(json::For<Claim>) {
    static const json::Record<Claim> r{
        "Claim",
        json::field("t", &Claim::text),
        json::field("c", &Claim::category),
        json::field("cf", &Claim::confidence),
        json::field("i", &Claim::importance),
        json::field("cc", &Claim::corroboration_count).defaults_to(1).omit_if_default(),
        json::field("sa", &Claim::source_agent),
        json::optional("ea", &Claim::extracted_at),
        json::field("e", &Claim::entities).defaulted().omit_if_empty()};
    return r;
}
}  // namespace benchrec

namespace {

// The file is read in binary mode, so its bytes reach the parser unchanged. A path that does not
// open gives an empty string rather than an error.
std::string slurp(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each timed lambda stores its result here. A volatile store cannot be dropped, so the timed work
// is never discarded as unused.
volatile std::size_t sink;

}  // namespace

using benchjson::per_run;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_json RECORDS.json FLOATS.json\n");
        return 2;
    }
    namespace json = qm::json;
    const std::string records = slurp(argv[1]);
    const std::string floats = slurp(argv[2]);

    // Each document is read both typed and as a generic value before any timing. This proves that
    // each form reads, and it keeps the results that the write benchmarks and the check lines
    // reuse.
    const auto claims = json::read<std::vector<benchrec::Claim>>(records);
    const auto value = json::parse(records);
    const auto numbers = json::read<std::vector<double>>(floats);
    const auto fvalue = json::parse(floats);
    if (!claims || !value || !numbers || !fvalue) {
        std::fprintf(stderr, "bench documents do not read\n");
        return 1;
    }

    auto report = [](const char* name, std::size_t bytes, double s) {
        std::printf("%s %zu %.9f\n", name, bytes, s);
    };
    // Read and parse lines report the input's size. The write lines report the size of the text
    // they produce, so each rate is taken over the bytes that step handles.
    report("records.read_typed", records.size(), per_run([&] {
               sink = json::read<std::vector<benchrec::Claim>>(records).value().size();
           }));
    report("records.parse_value", records.size(), per_run([&] { sink = json::parse(records).value().as_array().size(); }));
    report("records.validate", records.size(), per_run([&] { sink = json::validate(records).ok(); }));
    // The output is written once outside the timer only to learn its size for the report line. The
    // timed lambda writes it again on every run.
    const std::string typed_out = json::write(claims.value());
    report("records.write_typed", typed_out.size(), per_run([&] { sink = json::write(claims.value()).size(); }));
    const std::string value_out = json::write(value.value());
    report("records.write_value", value_out.size(), per_run([&] { sink = json::write(value.value()).size(); }));
    report("floats.read_typed", floats.size(), per_run([&] {
               sink = json::read<std::vector<double>>(floats).value().size();
           }));
    report("floats.parse_value", floats.size(), per_run([&] { sink = json::parse(floats).value().as_array().size(); }));
    const std::string floats_out = json::write(numbers.value());
    report("floats.write_typed", floats_out.size(), per_run([&] { sink = json::write(numbers.value()).size(); }));
    report("floats.write_value", floats_out.size(), per_run([&] { sink = json::write(fvalue.value()).size(); }));

    // What the typed reads found, summed as the peer sums it.
    benchjson::print_checks(claims.value(), numbers.value());
    return 0;
}
