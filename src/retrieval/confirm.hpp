// Index confirmation: the pieces of the host's "has the indexer seen my write yet?" loop.
//
// After a fact goes on chain the host polls the indexer with the ConfirmIndexed query for that one fact until
// the reply says it is indexed and active, or the timeout passes. The module supplies the query text, the reply
// parser and the shared defaults; the loop, the waiting and the timing stay with the host.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace qm::retrieval {

inline constexpr std::uint64_t kConfirmIndexedDefaultPollMs = 1000;
inline constexpr std::uint64_t kConfirmIndexedDefaultTimeoutMs = 30000;

// ConfirmIndexed($id: ID!): the fact's id, isActive and blockNumber. Begins with a line feed and ends with one
// after the closing brace (108 bytes).
std::string_view confirm_indexed_query() noexcept;

// Whether the reply ({"data":{"fact":...}} or {"fact":...}) shows the fact indexed and active: true only for a
// fact object whose isActive is JSON true. A null data or null fact is false (not yet indexed). Parse errors:
//   "confirm_indexed: response is not valid JSON ({reader message}). Body: {excerpt}"
//   "confirm_indexed: wrapped response missing `fact` field under `data`"
//   "confirm_indexed: response did not match either {data:{fact}} or {fact} shape: {excerpt}"
// where the excerpt is the first 200 characters (code points) of the reply as given.
Result<bool> parse_indexed_response(std::string_view response_json);

}  // namespace qm::retrieval
