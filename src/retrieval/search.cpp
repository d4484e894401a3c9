#include "retrieval/search.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/codec.hpp"
#include "retrieval/cosine_batch.hpp"
#include "retrieval/fact_opener.hpp"
#include "vault/blind.hpp"

namespace qm::retrieval {
namespace {

constexpr std::string_view kSearchByBlindIndex = R"(
  query SearchByBlindIndex($trapdoors: [String!]!, $owner: Bytes!, $first: Int!) {
    blindIndexes(
      where: { hash_in: $trapdoors, owner: $owner, fact_: { isActive: true } }
      first: $first
      orderBy: id
      orderDirection: desc
    ) {
      id
      fact {
        id
        encryptedBlob
        encryptedEmbedding
        decayScore
        timestamp
        createdAt
        isActive
        contentFp
      }
    }
  }
)";

constexpr std::string_view kBroadenedSearch = R"(
  query BroadenedSearch($owner: Bytes!, $first: Int!) {
    facts(
      where: { owner: $owner, isActive: true }
      first: $first
      orderBy: timestamp
      orderDirection: desc
    ) {
      id
      encryptedBlob
      encryptedEmbedding
      decayScore
      timestamp
      createdAt
      isActive
      contentFp
    }
  }
)";

constexpr std::string_view kExportFacts = R"(
  query ExportFacts($owner: Bytes!, $first: Int!, $skip: Int!) {
    facts(
      where: { owner: $owner, isActive: true }
      first: $first
      skip: $skip
      orderBy: timestamp
      orderDirection: desc
    ) {
      id
      encryptedBlob
      encryptedEmbedding
      decayScore
      timestamp
      createdAt
      isActive
    }
  }
)";

// Rows of a tombstoned fact are dropped; a fact whose activity the indexer did not report is kept.
bool marked_inactive(const SubgraphFact& f) noexcept {
    return f.is_active.has_value() && !*f.is_active;
}

// Asks for the `span` bytes of text after `from` (at most 16 KiB), one cache line at a time.
void prefetch_ahead(std::string_view text, std::size_t from, std::size_t span) noexcept {
    constexpr std::size_t kLine = 64;
    const std::size_t end = std::min({text.size(), from + span, from + std::size_t{16384}});
    for (std::size_t at = from; at < end; at += kLine) __builtin_prefetch(text.data() + at, 0, 2);
}

std::string_view strip_0x(std::string_view hex) noexcept {
    if (hex.size() >= 2 && hex[0] == '0' && hex[1] == 'x') hex.remove_prefix(2);
    return hex;
}

}  // namespace

std::string_view search_query() noexcept {
    return kSearchByBlindIndex;
}
std::string_view broadened_search_query() noexcept {
    return kBroadenedSearch;
}
std::string_view export_query() noexcept {
    return kExportFacts;
}

// ---- trapdoors ----

Result<std::vector<std::string>> generate_search_trapdoors(std::string_view query, std::span<const float> embedding,
                                                           const vault::LshHasher& hasher) {
    auto buckets = hasher.hash(embedding);
    if (!buckets) return std::move(buckets).error();
    std::vector<std::string> out = vault::generate_blind_indices(query);
    out.reserve(out.size() + buckets->size());
    for (std::string& b : *buckets) out.push_back(std::move(b));
    return out;
}

Result<std::vector<std::vector<std::string>>> generate_expansion_trapdoors(
    std::span<const std::string> queries, std::span<const std::vector<float>> embeddings,
    const vault::LshHasher& hasher) {
    if (queries.size() != embeddings.size())
        return Error::invalid_input("queries.len() (" + std::to_string(queries.size()) + ") != query_embeddings.len() (" +
                                    std::to_string(embeddings.size()) + ")");
    std::vector<std::vector<std::string>> out;
    out.reserve(queries.size());
    for (std::size_t i = 0; i < queries.size(); ++i) {
        auto one = generate_search_trapdoors(queries[i], embeddings[i], hasher);
        if (!one) return std::move(one).error();
        out.push_back(std::move(one).value());
    }
    return out;
}

// ---- indexer rows ----

const json::Record<SubgraphFact>& json_schema(json::For<SubgraphFact>) {
    static const json::Record<SubgraphFact> r{
        "SubgraphFact",
        json::field("id", &SubgraphFact::id),
        json::field("encryptedBlob", &SubgraphFact::encrypted_blob),
        json::optional("encryptedEmbedding", &SubgraphFact::encrypted_embedding).null_if_absent().required_in_array(),
        json::optional("decayScore", &SubgraphFact::decay_score).null_if_absent().required_in_array(),
        json::optional("timestamp", &SubgraphFact::timestamp).null_if_absent().required_in_array(),
        json::optional("createdAt", &SubgraphFact::created_at).null_if_absent().required_in_array(),
        json::optional("isActive", &SubgraphFact::is_active).null_if_absent().required_in_array(),
        json::optional("contentFp", &SubgraphFact::content_fp).null_if_absent().required_in_array()};
    return r;
}

const json::Record<BlindIndexEntry>& json_schema(json::For<BlindIndexEntry>) {
    static const json::Record<BlindIndexEntry> r{
        "BlindIndexEntry",
        json::field("id", &BlindIndexEntry::id),
        json::optional("fact", &BlindIndexEntry::fact).required_in_array()};
    return r;
}

const json::Record<SearchData>& json_schema(json::For<SearchData>) {
    static const json::Record<SearchData> r{
        "SearchData", json::optional("blindIndexes", &SearchData::blind_indexes).required_in_array()};
    return r;
}

const json::Record<ExportData>& json_schema(json::For<ExportData>) {
    static const json::Record<ExportData> r{"ExportData",
                                            json::optional("facts", &ExportData::facts).required_in_array()};
    return r;
}

Result<std::vector<SubgraphFact>> read_subgraph_facts(std::string_view json) {
    return json::read<std::vector<SubgraphFact>>(json);
}

std::string write_subgraph_facts(std::span<const SubgraphFact> facts) {
    json::Writer w;
    w.begin_array();
    for (const SubgraphFact& f : facts) w.value(f);
    w.end_array();
    return w.take();
}

Result<std::vector<SubgraphFact>> parse_search_response(std::string_view response_json) {
    auto data = json::read<SearchData>(response_json);
    if (!data) return Error::parse("failed to parse search response: " + data.error().message());
    std::vector<SubgraphFact> out;
    if (!data->blind_indexes) return out;
    // Only accepted facts count as seen: an inactive copy must not hide a later active one.
    std::unordered_set<std::string> seen;
    for (BlindIndexEntry& row : *data->blind_indexes) {
        if (!row.fact || marked_inactive(*row.fact)) continue;
        if (!seen.insert(row.fact->id).second) continue;
        out.push_back(std::move(*row.fact));
    }
    return out;
}

Result<std::vector<SubgraphFact>> parse_broadened_response(std::string_view response_json) {
    auto data = json::read<ExportData>(response_json);
    if (!data) return Error::parse("failed to parse broadened response: " + data.error().message());
    std::vector<SubgraphFact> out;
    if (!data->facts) return out;
    for (SubgraphFact& f : *data->facts)
        if (!marked_inactive(f)) out.push_back(std::move(f));
    return out;
}

std::optional<std::string> hex_blob_to_base64(std::string_view hex_blob) {
    auto bytes = hex_decode(strip_0x(hex_blob));
    if (!bytes) return std::nullopt;
    return base64_encode(*bytes);
}

// ---- decryption and reranking ----

std::string fact_text_from_plaintext(std::string_view plaintext) {
    // The last `t` decides, as a generic JSON object keeps the last of repeated keys.
    auto text = json::read_with(plaintext, [](json::Reader& r) -> std::optional<std::string> {
        if (r.peek() != json::Reader::Next::Object) {
            r.skip();
            return std::nullopt;
        }
        // The object is walked with the reader's own steps (what begin_object / next_key / end_object do,
        // without their stack of open containers, which this single level does not need).
        std::optional<std::string> t;
        r.enter();
        bool first = true;
        std::string_view key;
        while (r.map_next_key(first, key)) {
            const bool is_t = key == "t";
            r.map_colon();
            if (is_t && r.peek() == json::Reader::Next::String) {
                t.emplace(r.string_ref());
                continue;
            }
            if (is_t) t.reset();
            r.skip();
        }
        r.map_end();
        r.leave();
        return t;
    });
    if (text && text->has_value()) return std::move(**text);
    return std::string(plaintext);
}

std::vector<float> decrypt_embedding(std::string_view encrypted_base64, vault::KeyRef key) {
    FactOpener opener(key);
    std::vector<float> out;
    opener.open_embedding(encrypted_base64, out);
    return out;
}

namespace {

// Turns facts into reranker candidates, skipping those that do not open. The hex blob is decoded straight to
// envelope bytes, the same bytes its base64 form would decode to; both envelopes of a fact are opened in
// buffers reused from fact to fact. Each embedding is decoded into a buffer of the cosine batch and its cosine
// computed with those of the next few facts, so no candidate ever holds its embedding.
class CandidateCollector {
public:
    CandidateCollector(vault::KeyRef key, std::span<const float> query_embedding)
        : opener_(key), batch_(query_embedding) {}

    void add(const SubgraphFact& f) {
        const auto plaintext = opener_.open_hex(strip_0x(f.encrypted_blob));
        if (!plaintext) return;
        const std::size_t j = candidates_.size();
        Candidate& c = candidates_.emplace_back();
        c.id = f.id;
        c.text = fact_text_from_plaintext(*plaintext);
        if (f.timestamp) c.timestamp = *f.timestamp;
        cosine_.push_back(0.0);  // also for no embedding, one that does not open, or one of another length
        if (f.encrypted_embedding) {
            std::vector<float>& embedding = batch_.buffer();
            if (opener_.open_embedding(*f.encrypted_embedding, embedding)) batch_.add(j, embedding, cosine_);
        }
    }

    Result<std::vector<RankedResult>> rerank(std::string_view query, std::uint64_t top_k) {
        batch_.finish(cosine_);
        return rerank_with_cosines(query, candidates_, cosine_, top_k, RerankConfig{});
    }

private:
    FactOpener opener_;
    CosineBatch batch_;
    std::vector<Candidate> candidates_;
    std::vector<double> cosine_;
};

}  // namespace

Result<std::vector<RankedResult>> decrypt_and_rerank_with_key(std::span<const SubgraphFact> facts,
                                                              std::string_view query,
                                                              std::span<const float> query_embedding,
                                                              vault::KeyRef key, std::uint64_t top_k) {
    if (facts.empty()) return std::vector<RankedResult>{};
    CandidateCollector collector(key, query_embedding);
    for (const SubgraphFact& f : facts) collector.add(f);
    return collector.rerank(query, top_k);
}

Result<std::vector<RankedResult>> decrypt_and_rerank_json(std::string_view facts_json, std::string_view query,
                                                          std::span<const float> query_embedding, vault::KeyRef key,
                                                          std::uint64_t top_k) {
    // Each fact is opened as soon as it has been read, while its few kilobytes of envelope text are still in
    // cache; a malformed fact further on still fails the whole call, and opening has no effect to undo.
    CandidateCollector collector(key, query_embedding);
    std::size_t count = 0;
    auto read = json::read_with(facts_json, [&](json::Reader& r) {
        r.begin_array();
        SubgraphFact fact;
        std::size_t fact_start = r.offset();
        try {
            while (r.next_element()) {
                r.read_into(fact);
                // The next fact's text is fetched from memory while this one is being opened, which is pure
                // computation: reading it afterwards then finds it in cache instead of waiting on each line.
                prefetch_ahead(facts_json, r.offset(), r.offset() - fact_start);
                fact_start = r.offset();
                collector.add(fact);
                ++count;
            }
        } catch (json::detail::Failure& failure) {
            r.settle_after_seq(failure);
            throw;
        }
        r.end_array();
    });
    if (!read) return Error::parse("Invalid SubgraphFact array JSON: " + read.error().message());
    if (count == 0) return std::vector<RankedResult>{};
    return collector.rerank(query, top_k);
}

}  // namespace qm::retrieval
