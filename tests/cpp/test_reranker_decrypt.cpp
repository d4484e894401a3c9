// Decryption before reranking: the span entry point and the streaming JSON entry point give the same ranking.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/codec.hpp"
#include "retrieval/search.hpp"
#include "vault/crypto.hpp"

namespace {

using namespace qm::retrieval;

// Fills the 32 bytes with consecutive values from first, so key_of(0) and key_of(1) differ in
// every byte.
std::array<std::uint8_t, 32> key_of(std::uint8_t first) {
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
    return k;
}

SubgraphFact sealed_fact(std::string id, std::string_view text, const std::vector<float>& embedding,
                         const std::array<std::uint8_t, 32>& key) {
    SubgraphFact f;
    f.id = std::move(id);
    // The text is sealed inside a small JSON record under the given key and stored as 0x-prefixed
    // hex.
    auto envelope = qm::vault::seal_envelope("{\"a\":\"x\",\"s\":\"user\",\"t\":" + qm::json::quote(text) + "}", key);
    f.encrypted_blob = "0x" + qm::hex_encode(*envelope);
    // The embedding's raw float bytes are base64-encoded and then encrypted under the same key.
    const std::string payload = qm::base64_encode(embedding.data(), embedding.size() * sizeof(float));
    f.encrypted_embedding = *qm::vault::encrypt(payload, key);
    // A timestamp derived from the id lets the test confirm that results carry their fact's
    // timestamp.
    f.timestamp = "ts-" + f.id;
    return f;
}

TEST(DecryptRerank, SpanAndJsonEntryPointsAgree) {
    const auto key = key_of(0);
    const auto other = key_of(1);
    std::vector<SubgraphFact> facts{
        sealed_fact("a", "green tea every morning", {1.0f, 0.0f, 0.5f}, key),
        sealed_fact("b", "black tea", {0.0f, 1.0f, 0.0f}, key),
        sealed_fact("c", "green tea", {1.0f, 0.0f, 0.5f}, other),  // another key: skipped
        sealed_fact("d", "coffee with a friend", {0.2f, 0.1f, 0.9f}, key),
    };
    // Fact d loses its embedding yet remains among the three results, so a missing embedding does
    // not drop a fact.
    facts[3].encrypted_embedding.reset();
    const std::vector<float> query{1.0f, 0.2f, 0.3f};
    auto from_span = decrypt_and_rerank_with_key(facts, "green tea", query, key, 10);
    // The JSON entry point receives the same facts serialised, so agreement covers parsing as well
    // as ranking.
    auto from_json = decrypt_and_rerank_json(write_subgraph_facts(facts), "green tea", query, key, 10);
    ASSERT_TRUE(from_span.ok() && from_json.ok());
    const std::string text = write_ranked_results(*from_span);
    EXPECT_EQ(text, write_ranked_results(*from_json));
    ASSERT_EQ(from_span->size(), 3u);
    EXPECT_EQ((*from_span)[0].id, "a");
    EXPECT_EQ((*from_span)[0].timestamp, "ts-a");
    for (const RankedResult& r : *from_span) EXPECT_NE(r.id, "c");
}

TEST(DecryptRerank, JsonErrorsCarryTheirPrefix) {
    const auto key = key_of(0);
    auto r = decrypt_and_rerank_json("[{\"id\":\"a\"}]", "q", {}, key, 1);
    ASSERT_FALSE(r.ok());
    // Column 11 is the closing brace of the object, where the absent encryptedBlob field is
    // noticed.
    EXPECT_EQ(r.error().display(), "Invalid SubgraphFact array JSON: missing field `encryptedBlob` at line 1 column 11");
    // Whitespace around an empty array is accepted and yields no results.
    auto empty = decrypt_and_rerank_json(" [ ] ", "q", {}, key, 1);
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

}  // namespace
