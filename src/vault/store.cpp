/*
 * Builds the prepared form of a fact that goes on chain and turns prepared facts into JSON and
 * calldata. prepare seals a JSON document of the agent id, source and text, then adds blind
 * indices from the words, LSH buckets from the embedding, a content fingerprint and the sealed
 * embedding, and encodes all of these as the protobuf payload. The two public prepare functions
 * differ only in how they get the decay score: importance divided by ten, or a given score; both
 * are clamped to 0..1. A failing step returns its error, and no partly built fact comes back.
 */
#include "vault/store.hpp"

#include <bit>
#include <cstring>
#include <stdexcept>

#include "base/clock.hpp"
#include "base/codec.hpp"
#include "base/uuid7.hpp"
#include "vault/blind.hpp"
#include "vault/calldata.hpp"
#include "vault/crypto.hpp"
#include "vault/fingerprint.hpp"
#include "vault/protobuf.hpp"

namespace qm::vault {
namespace {

// The embedding is sealed as the floats' raw bytes, so its format relies on little-endian byte
// order.
static_assert(std::endian::native == std::endian::little, "embedding payload is the floats' native bytes");

std::string current_timestamp() {
    const std::optional<std::string> t = format_rfc3339_millis_z(now_unix_millis());
    // Only a clock set outside the years 0000..9999 gets here.
    if (!t) throw std::runtime_error("system clock outside the RFC 3339 year range");
    return *t;
}

Result<PreparedFact> prepare(std::string_view text, KeyRef encryption_key, KeyRef dedup_key, const LshHasher& hasher,
                             std::span<const float> embedding, double decay_score, std::string_view source,
                             std::string_view owner, std::string_view agent_id) {
    PreparedFact fact;
    // A fresh UUIDv7, written as text, gives each prepared fact its own id.
    fact.fact_id = uuid_to_string(new_uuid7());
    // A second reading of the clock: the id's millisecond may have been advanced by its counter.
    fact.timestamp = current_timestamp();

    // The sealed blob holds the JSON document of agent id, source and text, not the bare text.
    const std::string document = json::write(FactDocument{std::string(agent_id), std::string(source), std::string(text)});
    Result<std::vector<std::uint8_t>> envelope = seal_envelope(document, encryption_key);
    if (!envelope) return std::move(envelope).error();
    fact.encrypted_blob_hex = hex_encode(*envelope);

    // Word indices come first and the embedding's buckets follow; field 5 is written in this
    // order.
    fact.blind_indices = generate_blind_indices(text);
    Result<std::vector<std::string>> buckets = hasher.hash(embedding);
    if (!buckets) return std::move(buckets).error();
    fact.blind_indices.reserve(fact.blind_indices.size() + buckets->size());
    for (std::string& b : *buckets) fact.blind_indices.push_back(std::move(b));

    // Computed from the bare text under the dedup key, not the encryption key.
    fact.content_fp = generate_content_fingerprint(text, dedup_key);

    Result<std::string> sealed_embedding = encrypt_embedding(embedding, encryption_key);
    if (!sealed_embedding) return std::move(sealed_embedding).error();
    fact.encrypted_embedding = std::move(*sealed_embedding);

    fact.decay_score = decay_score;

    // payload only views fact's strings, so it is encoded before fact is returned.
    FactPayload payload;
    payload.id = fact.fact_id;
    payload.timestamp = fact.timestamp;
    payload.owner = owner;
    payload.encrypted_blob_hex = fact.encrypted_blob_hex;
    payload.blind_indices.assign(fact.blind_indices.begin(), fact.blind_indices.end());
    payload.decay_score = fact.decay_score;
    payload.content_fp = fact.content_fp;
    payload.encrypted_embedding = *fact.encrypted_embedding;
    payload.version = kPreparedFactVersion;
    fact.protobuf_bytes = encode_fact_protobuf(payload);

    // Copied into the prepared fact after encoding; of these three, only owner goes into the
    // payload.
    fact.owner = owner;
    fact.source = source;
    fact.agent_id = agent_id;
    return fact;
}

// "0," .. "255," laid out four bytes apiece, with the text's length in the fourth byte where it is free.
struct ByteTexts {
    char text[256][4];
    std::uint8_t len[256];
    // Runs at compile time. For example, 7 becomes "7," with length 2, 42 becomes "42," with
    // length 3, and 255 becomes "255," with length 4, which leaves no spare byte.
    constexpr ByteTexts() : text{}, len{} {
        for (int b = 0; b < 256; ++b) {
            int n = 0;
            if (b >= 100) text[b][n++] = static_cast<char>('0' + b / 100);
            if (b >= 10) text[b][n++] = static_cast<char>('0' + b / 10 % 10);
            text[b][n++] = static_cast<char>('0' + b % 10);
            text[b][n] = ',';
            len[b] = static_cast<std::uint8_t>(n + 1);
        }
    }
};
constexpr ByteTexts kByteTexts;

}  // namespace

void write_byte_array(json::Writer& w, const std::vector<std::uint8_t>& bytes) {
    // Room for the two brackets and up to four characters per byte; three bytes fit in at most 14.
    std::string text(1 + 4 * bytes.size() + 1, '\0');
    char* p = text.data();
    *p++ = '[';
    for (std::uint8_t b : bytes) {
        std::memcpy(p, kByteTexts.text[b], 4);  // a fixed-size copy; the spare bytes are overwritten next
        p += kByteTexts.len[b];
    }
    // Example: bytes {1, 2} give "[1,2,", then the comma is dropped and the bracket added for
    // "[1,2]"; empty input gives "[]".
    if (!bytes.empty()) --p;  // the last comma
    *p++ = ']';
    text.resize(static_cast<std::size_t>(p - text.data()));
    // Written unescaped, since the text holds only digits, commas and brackets.
    w.raw(text);
}

double clamp_decay_score(double decay_score) noexcept {
    // Written as two comparisons so that a NaN fails both and passes through, and -0.0 is not below 0.
    if (decay_score < 0.0) return 0.0;
    if (decay_score > 1.0) return 1.0;
    return decay_score;
}

// Importance 7 gives 0.7, 15 gives 1.0, -3 gives 0.0, and NaN passes through unchanged.
double decay_score_from_importance(double importance) noexcept { return clamp_decay_score(importance / 10.0); }

Result<std::string> encrypt_embedding(std::span<const float> embedding, KeyRef encryption_key) {
    // Four bytes per float go through base64 and then encryption; 384 floats make 1536 bytes and
    // 2048 base64 characters.
    const std::string payload = base64_encode(embedding.data(), embedding.size() * sizeof(float));
    return encrypt(payload, encryption_key);
}

Result<PreparedFact> prepare_fact(std::string_view text, KeyRef encryption_key, KeyRef dedup_key,
                                  const LshHasher& hasher, std::span<const float> embedding, double importance,
                                  std::string_view source, std::string_view owner, std::string_view agent_id) {
    return prepare(text, encryption_key, dedup_key, hasher, embedding, decay_score_from_importance(importance), source,
                   owner, agent_id);
}

Result<PreparedFact> prepare_fact_with_decay_score(std::string_view text, KeyRef encryption_key, KeyRef dedup_key,
                                                   const LshHasher& hasher, std::span<const float> embedding,
                                                   double decay_score, std::string_view source,
                                                   std::string_view owner, std::string_view agent_id) {
    return prepare(text, encryption_key, dedup_key, hasher, embedding, clamp_decay_score(decay_score), source, owner,
                   agent_id);
}

std::string write_prepared_fact(const PreparedFact& fact) { return json::write(fact); }

Result<PreparedFact> read_prepared_fact(std::string_view json_text) { return json::read<PreparedFact>(json_text); }

Result<std::vector<PreparedFact>> read_prepared_facts(std::string_view json_text) {
    return json::read<std::vector<PreparedFact>>(json_text);
}

Result<std::vector<std::uint8_t>> build_single_calldata(const PreparedFact& fact) {
    // The calldata carries only the protobuf payload and targets the fixed address constant.
    return encode_single_call_to(fact.protobuf_bytes, kDataEdgeAddress);
}

Result<std::vector<std::uint8_t>> build_batch_calldata(std::span<const PreparedFact> facts) {
    std::vector<Payload> payloads;
    payloads.reserve(facts.size());
    // The payloads keep the facts' order in the batch.
    for (const PreparedFact& f : facts) payloads.emplace_back(f.protobuf_bytes);
    return encode_batch_call_to(payloads, kDataEdgeAddress);
}

}  // namespace qm::vault
