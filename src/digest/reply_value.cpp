// GCC 12 reports moves of the std::variant inside json::Value as maybe-uninitialized; they are not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "digest/reply_value.hpp"

#include <string>

namespace qm::digest {

namespace {

json::Value read_value(json::Reader& r) {
    switch (r.peek()) {
        case json::Reader::Next::Number: {
            const json::Number n = r.number();
            if (n.cls == json::NumberClass::I64 && n.i == 0) return json::Value(-0.0);  // the token "-0"
            return json::Value(n);
        }
        case json::Reader::Next::Array: {
            json::Array items;
            r.begin_array();
            while (r.next_element()) items.push_back(read_value(r));
            r.end_array();
            return json::Value(std::move(items));
        }
        case json::Reader::Next::Object: {
            json::Object members;
            r.begin_object();
            std::string_view key;
            while (r.next_key(key)) {
                std::string k(key);  // the key view dies with the next read
                members.insert_or_assign(std::move(k), read_value(r));  // a repeated key keeps its last value
            }
            r.end_object();
            return json::Value(std::move(members));
        }
        default:
            // Scalars, and the errors for a missing or malformed value, as json::parse gives them.
            return r.value();
    }
}

}  // namespace

Result<json::Value> parse_reply_value(std::string_view text) {
    return json::read_with(text, [](json::Reader& r) { return read_value(r); });
}

}  // namespace qm::digest

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
