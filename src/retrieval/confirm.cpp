/*
 * Supplies the fixed ConfirmIndexed GraphQL query and turns an indexer reply into whether one fact
 * is indexed and active. Replies are accepted either wrapped under data or as a bare fact.
 * Unparsable JSON or any other shape becomes a parse error that carries a code-point-bounded
 * excerpt of the body.
 */
#include "retrieval/confirm.hpp"

#include <string>

#include "base/json.hpp"
#include "base/unicode.hpp"

namespace qm::retrieval {

namespace {

constexpr std::string_view kConfirmIndexedQuery =
    "\n"
    "  query ConfirmIndexed($id: ID!) {\n"
    "    fact(id: $id) {\n"
    "      id\n"
    "      isActive\n"
    "      blockNumber\n"
    "    }\n"
    "  }\n";
// This pins the exact query text: any edit to the string, including its whitespace, must also
// update 108.
static_assert(kConfirmIndexedQuery.size() == 108);

// The first 200 code points, cut on a character boundary so a multi-byte character is never split.
std::string_view body_excerpt(std::string_view body) noexcept {
    std::size_t pos = 0;
    // The loop counts code points, not bytes. A body of 300 two-byte characters yields 400 bytes,
    // and a body shorter than 200 code points is returned whole.
    for (int count = 0; count < 200 && pos < body.size(); ++count) utf8_next(body, pos);
    return body.substr(0, pos);
}

bool fact_is_active(const json::Value& fact) noexcept {
    const json::Value* active = fact.find("isActive");  // nullptr when fact is not an object
    // Only a JSON boolean true counts: a string "true", the number 1, null or a missing key all
    // give false.
    return active && active->is_bool() && active->as_bool();
}

}  // namespace

std::string_view confirm_indexed_query() noexcept { return kConfirmIndexedQuery; }

Result<bool> parse_indexed_response(std::string_view response_json) {
    Result<json::Value> parsed = json::parse(response_json);
    if (!parsed) {
        std::string message = "confirm_indexed: response is not valid JSON (";
        message += parsed.error().message();
        message += "). Body: ";
        message += body_excerpt(response_json);
        return Error::parse(std::move(message));
    }
    const json::Value& reply = *parsed;

    if (const json::Value* data = reply.find("data")) {
        // A null data means not yet indexed. A non-object data has no findable fact, so it falls
        // through to the missing-field error.
        if (data->is_null()) return false;
        const json::Value* fact = data->find("fact");
        if (!fact) return Error::parse("confirm_indexed: wrapped response missing `fact` field under `data`");
        return fact_is_active(*fact);
    }
    // The bare {fact} shape is tried only when there is no data key, so data wins when a reply has
    // both.
    if (const json::Value* fact = reply.find("fact")) return fact_is_active(*fact);
    return Error::parse("confirm_indexed: response did not match either {data:{fact}} or {fact} shape: " +
                        std::string(body_excerpt(response_json)));
}

}  // namespace qm::retrieval
