// The fuzz targets: every entry point of the module that reads text it did not write (JSON records, model
// replies, imports, encodings), called the way its Python function calls it, plus the promises each makes about
// what it returns. See harness.hpp for the input layout ("arg0 \xff arg1 \xff ...").
//
// Beyond "no crash, no sanitizer report, no hang", every target checks that each text result and each error
// message is UTF-8 (the binding turns both into Python str), that results documented as JSON are JSON, and,
// where a reader has a writer, that what the writer produced reads back to the same text.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/codec.hpp"
#include "base/json.hpp"
#include "claims/claims.hpp"
#include "claims/memory_claim_v1.hpp"
#include "claims/pins.hpp"
#include "claims/resolution.hpp"
#include "digest/debrief.hpp"
#include "digest/digest.hpp"
#include "digest/import_parsers.hpp"
#include "digest/smart_import.hpp"
#include "fuzz/harness.hpp"
#include "kg/consolidation.hpp"
#include "kg/contradiction.hpp"
#include "kg/decision_log.hpp"
#include "kg/feedback_log.hpp"
#include "kg/resolution.hpp"
#include "kg/scoring.hpp"
#include "kg/weights.hpp"
#include "retrieval/confirm.hpp"
#include "retrieval/expansion_merge.hpp"
#include "retrieval/pin_intent.hpp"
#include "retrieval/recall_context.hpp"
#include "retrieval/reranker.hpp"
#include "retrieval/search.hpp"
#include "retrieval/source_weights.hpp"
#include "vault/blind.hpp"
#include "vault/bundle.hpp"
#include "vault/calldata.hpp"
#include "vault/crypto.hpp"
#include "vault/embedding_codec.hpp"
#include "vault/fingerprint.hpp"
#include "vault/keys.hpp"
#include "vault/protobuf.hpp"
#include "vault/stemmer.hpp"
#include "vault/store.hpp"
#include "vault/userop.hpp"

using qm::fuzz::expect;
using qm::fuzz::fail;
using qm::fuzz::Input;
using qm::fuzz::json_out;
using qm::fuzz::settled;
using qm::fuzz::text_out;

namespace claims = qm::claims;
namespace digest = qm::digest;
namespace json = qm::json;
namespace kg = qm::kg;
namespace retrieval = qm::retrieval;
namespace vault = qm::vault;

namespace {

// 2024-05-01T12:00:00Z: the default "now" of the targets that take one.
constexpr std::int64_t kNow = 1714564800;
// This is the query embedding used when a target's embedding piece is missing. Its three values
// have unit length, since 0.36 + 0.64 = 1.
constexpr std::string_view kDefaultEmbedding = "[0.6,0.8,0.0]";

// The envelope key of the decryption targets: bytes 0, 1, ..., 31 (the seeds are sealed under it).
constexpr std::array<std::uint8_t, 32> kKey = [] {
    // The key is filled by an immediately invoked constexpr lambda, so it is a compile-time
    // constant. The sealed seeds open only while this loop gives the same bytes.
    std::array<std::uint8_t, 32> k{};
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
    return k;
}();

// An embedding text that does not read becomes an empty vector instead of a failure. Reranking and
// near-duplicate search therefore still run on malformed embedding text.
std::vector<float> embedding_or_empty(std::string_view json_text) {
    auto e = kg::read_embedding(json_text);
    return e ? std::move(*e) : std::vector<float>{};
}

// A result documented as JSON, as a generic value (the caller has checked it with json_out).
json::Value as_value(std::string_view text) {
    // A parse failure here breaks an invariant. fail aborts, so every caller can use the returned
    // value without a check.
    auto v = json::parse(text);
    if (!v) fail("result does not parse: " + v.error().message(), text);
    return std::move(*v);
}

// The digest's prompt text is cut to 2000 bytes at a character boundary, whichever path built it.
void check_digest(std::string_view digest_json, std::string_view where) {
    const json::Value d = as_value(digest_json);
    // find gives null for a missing key, hence the null test. The second expect dereferences
    // prompt only after the first has passed, because a failed expect aborts.
    const json::Value* prompt = d.find("prompt_text");
    expect(prompt && prompt->is_string(), std::string(where) + ": digest without prompt_text", digest_json);
    // Only the upper bound is checked. A cut at a character boundary can fall short: 700
    // three-byte characters (2100 bytes) would keep 666 of them, 1998 bytes.
    expect(prompt->as_string().size() <= 2000, std::string(where) + ": prompt_text longer than 2000 bytes", digest_json);
}

// Another function's reader must accept a function's JSON result.
template <class R>
void readable(const R& read, std::string_view where, std::string_view text) {
    // The reader has already been called on the text. The text itself is passed only so that it
    // appears in the failure report.
    if (!read) fail(std::string(where) + ": result is refused by its reader: " + read.error().message(), text);
}

// A writer's output read back by its reader and written again must give the very same text.
template <class Read, class Write>
void round_trip(std::string_view written, Read read, Write write, std::string_view where) {
    // The written text need not match the fuzz input, only be stable: reading it and writing again
    // must give it back byte for byte. The reader and writer are wrapped in lambdas at each call
    // site.
    auto again = read(written);
    if (!again) fail(std::string(where) + ": written text does not read back: " + again.error().message(), written);
    const std::string rewritten = write(*again);
    if (rewritten != written) fail(std::string(where) + ": text changes when read and written again", std::string(written) + "\n   became\n" + rewritten);
}

}  // namespace

// ---- generic JSON ----

QM_FUZZ_TARGET(json) {
    // Input splits the data on 0xFF. A piece that is not UTF-8 makes the target return -1, so
    // libFuzzer keeps the input out of the corpus.
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    // parse and validate run on the same text and are held to one direction only: whatever parse
    // reads, validate must accept. A text that validate accepts and parse refuses is not caught
    // here.
    auto value = json::parse(s);
    auto valid = json::validate(s);
    // Both error messages are checked for UTF-8 before the early return on a parse failure.
    settled(value, "json::parse");
    settled(valid, "json::validate");
    if (!value) return 0;
    expect(valid.ok(), "json::validate refuses a text json::parse reads", s);
    // The compact text must be JSON and a fixed point: parsing it and writing again reproduces it
    // exactly.
    const std::string compact = json::write(*value);
    json_out(compact, "json::write");
    round_trip(compact, [](std::string_view t) { return json::parse(t); },
               [](const json::Value& v) { return json::write(v); }, "json::write");
    // The pretty text is compared through its compact form, since the two differ only in white
    // space. A pretty text that parses to a value writing other than compact means write_pretty
    // altered the value.
    const std::string pretty = json::write_pretty(*value);
    json_out(pretty, "json::write_pretty");
    auto from_pretty = json::parse(pretty);
    expect(from_pretty.ok() && json::write(*from_pretty) == compact, "pretty text reads back differently", pretty);
    return 0;
}

// ---- encodings: base64, hex, UTF-8, RFC 3339 (raw bytes: these decoders take any bytes) ----

QM_FUZZ_TARGET(codec) {
    // The raw bytes are used with no Input split and no UTF-8 gate, since these decoders take any
    // bytes.
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    const std::span<const std::uint8_t> bytes(data, size);

    // base64: strict decoding accepts only the canonical text, so decoding then encoding gives it back.
    auto b64 = qm::base64_decode(s);
    // Decoding succeeded, so encoding the bytes must give back exactly s. Any accepted text that
    // spells the same bytes another way fails here.
    if (b64) {
        expect(qm::base64_encode(*b64) == s, "base64: decoded text does not encode back to itself", s);
    } else {
        text_out(b64.error().message(), "base64_decode (error message)");
    }
    // The buffer is one byte longer than base64_decoded_len_max allows, and every byte holds a
    // marker. A write past the bound changes the last byte, which the check further down catches.
    std::vector<std::uint8_t> buffer(qm::base64_decoded_len_max(s.size()) + 1, 0xA5);
    auto into = qm::base64_decode_into(s, buffer.data());
    // decode_into must accept and refuse exactly the texts decode does. On a refusal it must
    // report the same message.
    expect(into.ok() == b64.ok(), "base64_decode_into and base64_decode disagree", s);
    if (into) {
        // The count returned must equal decode's size, and the buffer's leading bytes must equal
        // decode's bytes.
        expect(*into == b64->size() && std::equal(b64->begin(), b64->end(), buffer.begin()),
               "base64_decode_into decodes other bytes than base64_decode", s);
        expect(buffer[qm::base64_decoded_len_max(s.size())] == 0xA5, "base64_decode_into writes past its bound", s);
    } else {
        expect(into.error().message() == b64.error().message(), "base64_decode_into reports another error",
               into.error().message() + " vs " + b64.error().message());
    }
    // This is the reverse direction: any bytes, the empty input included, come back unchanged
    // after encoding then decoding.
    auto back = qm::base64_decode(qm::base64_encode(bytes));
    expect(back && std::equal(back->begin(), back->end(), bytes.begin(), bytes.end()), "base64 round trip of bytes");

    // hex: decoding accepts either case; encoding writes lower case.
    auto hex = qm::hex_decode(s);
    if (hex) {
        // Only 'A' to 'F' are lowered, by adding 32 ('C', 67, becomes 'c', 99). An accepted
        // mixed-case text must equal the encoder's lower-case output once folded.
        std::string lower(s);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
        expect(qm::hex_encode(*hex) == lower, "hex: decoded text does not encode back to itself", s);
    } else {
        text_out(hex.error().message(), "hex_decode (error message)");
    }
    // hex_decode_exact fills a buffer of exactly half the text's length, so it is tried only on
    // even lengths. It must agree with hex_decode on acceptance and on the bytes.
    if (s.size() % 2 == 0) {
        std::vector<std::uint8_t> exact(s.size() / 2);
        expect(qm::hex_decode_exact(s, exact) == hex.ok(), "hex_decode_exact and hex_decode disagree", s);
        if (hex) expect(exact == *hex, "hex_decode_exact decodes other bytes", s);
    }
    // Any bytes, encoded to hex and decoded again, must come back unchanged.
    auto hex_back = qm::hex_decode(qm::hex_encode(bytes));
    expect(hex_back && std::equal(hex_back->begin(), hex_back->end(), bytes.begin(), bytes.end()), "hex round trip");

    // UTF-8: the reported prefix is valid, and truncation of valid text stays valid.
    if (auto bad = qm::utf8_check(s)) {
        // For invalid text, valid_up_to must fall inside s, and the prefix before it must itself
        // pass utf8_is_valid.
        expect(bad->valid_up_to < s.size() && qm::utf8_is_valid(s.substr(0, bad->valid_up_to)),
               "utf8_check: reported valid prefix is not valid", s);
        text_out(bad->message(), "utf8_check (message)");
    } else {
        // Budgets 0 to 3 test cuts inside a single character of up to four bytes. Half and one
        // short of the whole test cuts deeper in the text.
        for (std::size_t budget : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, s.size() / 2,
                                   s.size() ? s.size() - 1 : 0}) {
            std::string_view cut = qm::utf8_truncate(s, budget);
            // The cut must be a valid prefix within the budget, at most three bytes short of
            // min(budget, size). For example, a 2-byte then a 4-byte character under budget 5
            // keeps 2 bytes, and 2 + 4 > 5.
            expect(cut.size() <= budget && s.substr(0, cut.size()) == cut && qm::utf8_is_valid(cut) &&
                       cut.size() + 4 > std::min(budget, s.size()),
                   "utf8_truncate cut badly", s);
        }
    }

    // The fact-blob hex of the indexer, and RFC 3339 times.
    if (qm::utf8_is_valid(s)) {
        // A blob that converts must equal the base64 of hex_decode's bytes. A refused blob is not
        // compared.
        if (auto b = retrieval::hex_blob_to_base64(s)) {
            // substr(0, 2) on a text shorter than two bytes returns the whole text, so short
            // inputs are never taken as prefixed.
            std::string_view digits = s.substr(0, 2) == "0x" ? s.substr(2) : s;
            auto raw = qm::hex_decode(digits);
            expect(raw && qm::base64_encode(*raw) == *b, "hex_blob_to_base64 disagrees with hex_decode", s);
        }
    }
    // The fraction must stay below one second. The instant must lie within the library's bounds
    // widened by 86400 seconds, one day, on each side.
    if (auto t = qm::parse_rfc3339(s)) {
        expect(t->nanos < 1000000000u, "parse_rfc3339: fraction out of range", s);
        expect(t->unix_seconds >= qm::kRfc3339MinSeconds - 86400 && t->unix_seconds <= qm::kRfc3339MaxSeconds + 86400,
               "parse_rfc3339: instant out of range", s);
    }
    return 0;
}

// ---- embeddings ----

QM_FUZZ_TARGET(embedding) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    // A refused text has only its error message checked. The checks below run on a vector that
    // decoded.
    auto v = vault::decode_embedding_universal(s);
    if (!settled(v, "decode_embedding_universal")) return 0;
    // The round trip is tried only for all-finite vectors, since the expect that follows demands
    // the encoder accept every one of those.
    const bool finite = std::all_of(v->begin(), v->end(), [](float f) { return std::isfinite(f); });
    // 640 values are written as binary16 (a rounding step). 320 values written as binary32 fill 1280 bytes, which
    // the payload format reads as 640 binary16 values (stored payloads depend on it): no round trip for either.
    if (finite && v->size() != 640 && v->size() != 320) {
        auto encoded = vault::encode_embedding_canonical(*v);
        expect(encoded.ok(), "encode_embedding_canonical refuses a decoded finite embedding");
        auto again = vault::decode_embedding_universal(*encoded);
        // Values are compared by bit pattern through bit_cast, so 0.0 and -0.0 count as different,
        // which == would not catch.
        expect(again && std::equal(again->begin(), again->end(), v->begin(), v->end(),
                                   [](float a, float b) { return std::bit_cast<std::uint32_t>(a) ==
                                                                 std::bit_cast<std::uint32_t>(b); }),
               "embedding payload round trip changed the values", s);
    }
    // Every decoded value's plain text, non-finite ones included, must be UTF-8.
    for (float f : *v) text_out(vault::format_f32_plain(f), "format_f32_plain");
    return 0;
}

// ---- claims: the compact claim, the legacy fallback, the v1 claim ----

QM_FUZZ_TARGET(claim_compact) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    auto canonical = claims::canonicalize_claim(s);
    // A canonical claim must be a fixed point: canonicalizing it again gives the same text.
    if (settled(canonical, "canonicalize_claim")) {
        json_out(*canonical, "canonicalize_claim");
        auto twice = claims::canonicalize_claim(*canonical);
        expect(twice && *twice == *canonical, "canonicalize_claim is not idempotent", *canonical);
    }
    // The legacy reader never fails, and what it returns is itself a canonical claim.
    const std::string legacy = claims::parse_claim_or_legacy_json(s);
    json_out(legacy, "parse_claim_or_legacy");
    // The legacy output must canonicalize to itself byte for byte.
    auto legacy_canonical = claims::canonicalize_claim(legacy);
    expect(legacy_canonical && *legacy_canonical == legacy, "parse_claim_or_legacy returns a non-canonical claim",
           legacy);
    (void)claims::is_pinned_json(s);
    // Each claim of the list, written back alone, must be JSON. No round trip is demanded here.
    auto list = claims::read_claims(s);
    if (settled(list, "read_claims")) {
        for (const auto& c : *list) json_out(claims::write_claim(c), "write_claim");
    }
    return 0;
}

QM_FUZZ_TARGET(claim_v1) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    auto valid = claims::validate_memory_claim_v1(s);
    // The validated text must be JSON, and validating it again must give it unchanged.
    if (settled(valid, "validate_memory_claim_v1")) {
        json_out(*valid, "validate_memory_claim_v1");
        auto twice = claims::validate_memory_claim_v1(*valid);
        expect(twice && *twice == *valid, "validate_memory_claim_v1 is not idempotent", *valid);
    }
    // The round trip starts from the written text, not from s, so inputs that read but are spelled
    // differently are accepted.
    auto claim = claims::read_memory_claim_v1(s);
    if (settled(claim, "read_memory_claim_v1")) {
        const std::string written = claims::write_memory_claim_v1(*claim);
        round_trip(written, [](std::string_view t) { return claims::read_memory_claim_v1(t); },
                   [](const claims::MemoryClaimV1& c) { return claims::write_memory_claim_v1(c); },
                   "write_memory_claim_v1");
    }
    // Only the error side of the source reader is checked. A value that reads is not inspected.
    settled(claims::read_optional_memory_source(s), "read_optional_memory_source");
    (void)claims::is_pinned_json(s);
    return 0;
}

// ---- free text: normalisers, tokenisers, lenient enum parsers, pin intents ----

QM_FUZZ_TARGET(text) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    // The lossy parsers never fail. Whichever enumerator they pick, its name must be UTF-8.
    text_out(claims::to_string(claims::memory_type_v1_from_str_lossy(s)), "parse_memory_type_v1");
    text_out(claims::to_string(claims::memory_source_from_str_lossy(s)), "parse_memory_source");
    text_out(claims::to_string(claims::pin_status_from_str_lossy(s)), "parse_pin_status");
    text_out(claims::normalize_entity_name(s), "normalize_entity_name");
    // The id must be exactly 16 characters that hex_decode accepts, for every input including the
    // empty text.
    const std::string id = claims::deterministic_entity_id(s);
    expect(id.size() == 16 && qm::hex_decode(id).ok(), "deterministic_entity_id is not 16 hex digits", id);
    text_out(vault::normalize_text(s), "normalize_text");
    // Each blind index must be 64 characters that hex_decode accepts, however many indices the
    // text yields.
    for (const std::string& h : vault::generate_blind_indices(s))
        expect(h.size() == 64 && qm::hex_decode(h).ok(), "blind index is not 64 hex digits", h);
    // Every token, and the stem of every token, must be UTF-8.
    for (const std::string& t : vault::tokenize(s)) {
        text_out(t, "vault::tokenize");
        text_out(vault::stem(t), "stem");
    }
    for (const std::string& t : retrieval::tokenize(s)) text_out(t, "retrieval::tokenize");
    if (auto intent = retrieval::classify_pin_intent(s)) json_out(json::write(*intent), "classify_pin_intent");
    const double w = retrieval::source_weight(s);
    // The comparison is exact against three constants, so any other computed weight, such as 0.9,
    // breaks the check.
    expect(w == 1.0 || w == 0.95 || w == 0.85, "source_weight outside its table");
    return 0;
}

// ---- pins ----

QM_FUZZ_TARGET(pins) {
    // tier \xff config \xff now
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view tier = in.text(0);
    // The default config is used only when the second piece is missing. An empty second piece is
    // passed as empty text.
    const std::string_view config = in.text(1, R"({"soft_half_life_days":90,"soft_max_boost":1.5,"hard_boost":1.5})");
    settled(claims::read_pin_tier(tier), "read_pin_tier");
    auto c = claims::read_pin_config(config);
    if (settled(c, "read_pin_config")) {
        round_trip(claims::write_pin_config(*c), [](std::string_view t) { return claims::read_pin_config(t); },
                   [](const claims::PinConfig& p) { return claims::write_pin_config(p); }, "write_pin_config");
    }
    // now is read from the third piece as a whole decimal integer. Text that does not parse
    // completely, such as "12x", falls back to kNow.
    settled(retrieval::pin_boost_json(tier, in.i64(2, kNow), config), "pin_boost");
    return 0;
}

// ---- resolution actions, shadow mode, the pin check ----

QM_FUZZ_TARGET(resolution_actions) {
    // actions \xff mode \xff existing claim \xff winner \xff score_gap \xff similarity \xff tie_tolerance
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view actions = in.text(0);
    auto list = claims::read_resolution_actions(actions);
    if (settled(list, "read_resolution_actions")) {
        round_trip(claims::write_resolution_actions(*list),
                   [](std::string_view t) { return claims::read_resolution_actions(t); },
                   [](const std::vector<claims::ResolutionAction>& a) { return claims::write_resolution_actions(a); },
                   "write_resolution_actions");
    }
    // The mode defaults to "active". Whatever mode is given, a kept list must be JSON that
    // read_resolution_actions accepts.
    auto kept = kg::filter_shadow_mode_json(actions, in.text(1, "active"));
    if (settled(kept, "filter_shadow_mode")) {
        json_out(*kept, "filter_shadow_mode");
        readable(claims::read_resolution_actions(*kept), "filter_shadow_mode", *kept);
    }
    // This call returns an action, not a Result, so only its written form is checked. The ids
    // "new" and "old" are fixed. The existing claim is piece 2 and the winner piece 3. Pieces 4 to
    // 6 give the numbers, which default to 0.5, 0.7 and 0.01.
    const auto action = claims::respect_pin_in_resolution(in.text(2), "new", "old", in.text(3, "new"), in.f64(4, 0.5),
                                                          in.f64(5, 0.7), in.f64(6, 0.01));
    json_out(claims::write_resolution_action(action), "respect_pin_in_resolution");
    return 0;
}

// ---- prepared facts and their calldata; the fact payload's JSON ----

QM_FUZZ_TARGET(prepared_fact) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    auto one = vault::read_prepared_fact(s);
    if (settled(one, "read_prepared_fact")) {
        // A fact that reads must also build single calldata. A failure here breaks an invariant
        // and is not treated as an input error.
        auto calldata = vault::build_single_calldata(*one);
        expect(calldata.ok(), "build_single_calldata fails on a read fact");
        round_trip(vault::write_prepared_fact(*one), [](std::string_view t) { return vault::read_prepared_fact(t); },
                   [](const vault::PreparedFact& f) { return vault::write_prepared_fact(f); }, "write_prepared_fact");
    }
    // The same text is read as a list. Batch calldata may refuse it, and only its message is
    // checked then.
    auto many = vault::read_prepared_facts(s);
    if (settled(many, "read_prepared_facts")) settled(vault::build_batch_calldata(*many), "build_batch_calldata");
    return 0;
}

QM_FUZZ_TARGET(protobuf_json) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    // Only the error side is checked. A successful encoding is not inspected.
    settled(vault::encode_fact_protobuf_json(in.text(0)), "encode_fact_protobuf");
    return 0;
}

// ---- user operations ----

QM_FUZZ_TARGET(userop) {
    // userop JSON \xff entrypoint \xff chain id
    Input in(data, size);
    if (!in.utf8()) return -1;
    auto op = vault::read_userop_json(in.text(0));
    if (!settled(op, "read_userop_json")) return 0;
    // The entrypoint and chain id take fixed defaults when pieces 1 and 2 are missing. A chain id
    // that is not a whole unsigned decimal also falls back.
    settled(vault::hash_userop(*op, in.text(1, "0x0000000071727De22E5E9d8BAf0edAc6f37da032"), in.u64(2, 8453)),
            "hash_userop");
    return 0;
}

// ---- key bundles and addresses ----

QM_FUZZ_TARGET(bundle) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    // The wire reader runs on the same text on its own. Its result is neither compared with
    // parse_bundle_v1 nor used below.
    settled(vault::read_bundle_wire(s), "read_bundle_wire");
    auto bundle = vault::parse_bundle_v1(s);
    if (!settled(bundle, "parse_bundle_v1")) return 0;
    // A bundle that validates is written canonically, and that text validates to the same bundle.
    auto written = vault::bundle_to_json(*bundle);
    expect(written.ok(), "bundle_to_json fails on a validated bundle");
    json_out(written->view(), "bundle_to_json");
    auto again = vault::parse_bundle_v1(written->view());
    // fail is used here rather than settled: refusing the canonical text is itself the broken
    // promise, so the message is reported as a crash instead of only being checked for UTF-8.
    if (!again) fail("canonical bundle text does not validate: " + again.error().message());
    auto rewritten = vault::bundle_to_json(*again);
    expect(rewritten.ok() && rewritten->view() == written->view(), "bundle text changes when read and written again");
    return 0;
}

QM_FUZZ_TARGET(address) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    const auto parsed = vault::parse_data_edge_address(s);
    // With an empty first argument, encode_single_call_to must succeed for exactly the texts that
    // parse_data_edge_address accepts.
    auto call = vault::encode_single_call_to({}, s);
    expect(call.ok() == parsed.has_value(), "encode_single_call_to and parse_data_edge_address disagree", s);
    settled(call, "encode_single_call");
    // Each of these four validators only has its error message checked.
    settled(vault::require_valid_address(s, "address"), "require_valid_address");
    settled(vault::require_eip55_checksum(s, "address"), "require_eip55_checksum");
    settled(vault::require_bounded_provisioned_by(s), "require_bounded_provisioned_by");
    settled(vault::parse_hex32(s), "parse_hex32");
    text_out(vault::quoted_form(s), "quoted_form");
    return 0;
}

// ---- indexer replies, expansion merge, index confirmation ----

QM_FUZZ_TARGET(indexer_reply) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    auto search = retrieval::parse_search_response(s);
    if (settled(search, "parse_search_response")) {
        // A search reply that parses is written as subgraph facts. That text must be JSON that
        // read_subgraph_facts accepts.
        const std::string out = retrieval::write_subgraph_facts(*search);
        json_out(out, "parse_search_response");
        readable(retrieval::read_subgraph_facts(out), "parse_search_response", out);
    }
    auto broad = retrieval::parse_broadened_response(s);
    if (settled(broad, "parse_broadened_response"))
        json_out(retrieval::write_subgraph_facts(*broad), "parse_broadened_response");
    // Only the error side of the indexed-response parser is checked.
    settled(retrieval::parse_indexed_response(s), "confirm_indexed_parse");
    auto facts = retrieval::read_subgraph_facts(s);
    if (settled(facts, "read_subgraph_facts")) {
        round_trip(retrieval::write_subgraph_facts(*facts),
                   [](std::string_view t) { return retrieval::read_subgraph_facts(t); },
                   [](const std::vector<retrieval::SubgraphFact>& f) { return retrieval::write_subgraph_facts(f); },
                   "write_subgraph_facts");
        // Every blob that converts to base64 must give UTF-8 text. Blobs that do not convert are
        // skipped.
        for (const auto& f : *facts)
            if (auto b = retrieval::hex_blob_to_base64(f.encrypted_blob)) text_out(*b, "hex_blob_to_base64");
    }
    // The second piece is a number defaulting to 60.0. Merged output must read as subgraph facts.
    auto merged = retrieval::merge_expansion_results_json(s, in.f64(1, 60.0));
    if (settled(merged, "merge_expansion_results")) {
        json_out(*merged, "merge_expansion_results");
        readable(retrieval::read_subgraph_facts(*merged), "merge_expansion_results", *merged);
    }
    return 0;
}

// ---- reranking ----

QM_FUZZ_TARGET(rerank) {
    // candidates \xff query \xff query embedding (JSON array) \xff top_k \xff apply_source_weights (0/1)
    Input in(data, size);
    if (!in.utf8()) return -1;
    auto candidates = retrieval::read_candidates(in.text(0));
    if (!settled(candidates, "read_candidates")) return 0;
    // Piece 2, or the default, becomes the query embedding. Text that does not read gives an empty
    // vector, and reranking must still succeed with it.
    const std::vector<float> embedding = embedding_or_empty(in.text(2, kDefaultEmbedding));
    const std::uint64_t top_k = in.u64(3, 10);
    retrieval::RerankConfig config;
    // Only the exact text "1" turns source weights on. "true", "01" or a missing piece leave them
    // off.
    config.apply_source_weights = in.text(4) == "1";
    auto results = retrieval::rerank_with_config(in.text(1, "coffee"), embedding, *candidates, top_k, config);
    // Once the candidates read, reranking must succeed whatever the query, embedding or top_k, a
    // top_k of 0 included.
    expect(results.ok(), "rerank_with_config fails on read candidates");
    // The cap is the smaller of top_k and the candidate count. For example, 3 candidates with
    // top_k 10 allow at most 3 results.
    expect(results->size() <= std::min<std::uint64_t>(top_k, candidates->size()), "rerank returns too many results");
    // Every result's id must belong to some candidate. A result may not invent an id.
    for (const auto& r : *results)
        expect(std::any_of(candidates->begin(), candidates->end(), [&](const auto& c) { return c.id == r.id; }),
               "rerank returns an id no candidate has", r.id);
    json_out(retrieval::write_ranked_results(*results), "rerank");
    return 0;
}

QM_FUZZ_TARGET(decrypt_rerank) {
    // facts JSON (envelopes under kKey) \xff query \xff top_k
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view facts = in.text(0);
    // The fixed embedding holds the same three values as kDefaultEmbedding.
    const std::vector<float> embedding{0.6f, 0.8f, 0.0f};
    auto results = retrieval::decrypt_and_rerank_json(facts, in.text(1, "coffee"), embedding, kKey, in.u64(2, 5));
    if (settled(results, "decrypt_and_rerank")) {
        // top_k is parsed again from piece 2 and gives the same number the call received.
        expect(results->size() <= in.u64(2, 5), "decrypt_and_rerank returns more than top_k");
        json_out(retrieval::write_ranked_results(*results), "decrypt_and_rerank");
    }
    // The whole facts text also goes to vault::decrypt under kKey. When it opens, the plaintext
    // must be UTF-8.
    auto plain = vault::decrypt(facts, kKey);
    if (settled(plain, "decrypt")) text_out(*plain, "decrypt");
    return 0;
}

// ---- knowledge-graph logs and weights ----

QM_FUZZ_TARGET(decision_log) {
    // log \xff fact id \xff role \xff action \xff now \xff actions \xff existing claims \xff mode
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view log = in.text(0);
    const std::string_view fact_id = in.text(1, "old");
    const std::int64_t now = in.i64(4, kNow);
    if (auto c = kg::find_loser_claim_in_decision_log(fact_id, log)) text_out(*c, "find_loser_claim_in_decision_log");
    // Two roles are tried on every input: piece 2, which defaults to "winner", and "loser" always.
    for (std::string_view role : {in.text(2, "winner"), std::string_view("loser")})
        if (auto d = kg::find_decision_for_pin(fact_id, role, log)) {
            json_out(*d, "find_decision_for_pin");
            readable(kg::read_decision_entry(*d), "find_decision_for_pin", *d);
        }
    // In the same way, two actions run: piece 3, which defaults to "pin_loser", and "unpin_winner"
    // always.
    for (std::string_view action : {in.text(3, "pin_loser"), std::string_view("unpin_winner")})
        if (auto f = kg::build_feedback_from_decision(log, action, now)) {
            json_out(*f, "build_feedback_from_decision");
            readable(kg::read_feedback_entry(*f), "build_feedback_from_decision", *f);
        }
    auto entry = kg::read_decision_entry(log);
    if (settled(entry, "read_decision_entry")) {
        round_trip(kg::write_decision_entry(*entry), [](std::string_view t) { return kg::read_decision_entry(t); },
                   [](const kg::DecisionLogEntry& e) { return kg::write_decision_entry(e); }, "write_decision_entry");
    }
    // Appending always returns text, which must be UTF-8 whatever the log holds.
    text_out(kg::append_decision_entry(log, fact_id), "append_decision_entry");
    // Piece 5 falls back to the log itself, so a one-piece input serves as both log and actions.
    // The second argument is fixed at "{}".
    auto built = kg::build_decision_log_entries_json(in.text(5, log), "{}", in.text(6, "{}"), in.text(7, "active"), now);
    if (settled(built, "build_decision_log_entries")) {
        json_out(*built, "build_decision_log_entries");
        // The built entries must read back as a list of decision-log entries.
        readable(json::read_list<kg::DecisionLogEntry>(*built), "build_decision_log_entries", *built);
    }
    return 0;
}

QM_FUZZ_TARGET(feedback_log) {
    // log \xff entry \xff max_lines
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view log = in.text(0);
    // The entry defaults to the log, so a one-piece input appends the log to itself.
    const std::string_view entry = in.text(1, log);
    // read_jsonl returns a result with entries and warnings, not a Result. Its written form must
    // be JSON for any log.
    const auto read = kg::read_jsonl(log);
    json_out(kg::write_feedback_read_result(read), "read_feedback_jsonl");
    for (const std::string& w : read.warnings) text_out(w, "read_feedback_jsonl (warning)");
    // Every entry that read must survive a write, read and write again unchanged.
    for (const auto& e : read.entries)
        round_trip(kg::write_feedback_entry(e), [](std::string_view t) { return kg::read_feedback_entry(t); },
                   [](const kg::FeedbackEntry& x) { return kg::write_feedback_entry(x); }, "write_feedback_entry");
    auto appended = kg::append_feedback_json(log, entry);
    if (settled(appended, "append_feedback_to_jsonl")) {
        text_out(*appended, "append_feedback_to_jsonl");
        // A successful append must be longer than the log and end in '\n'.
        expect(appended->size() > log.size() && appended->back() == '\n', "append_feedback_to_jsonl lost the line");
    }
    const std::uint64_t max_lines = in.u64(2, 3);
    const std::string rotated = kg::rotate_if_needed(log, max_lines);
    std::uint64_t lines = 0;
    // This counts non-empty segments between newlines. min maps npos to the size, and the <= test
    // lets a last line with no newline count. For example, "a\n\nb" counts 2.
    for (std::size_t start = 0; start <= rotated.size();) {
        std::size_t end = std::min(rotated.find('\n', start), rotated.size());
        lines += end > start;
        start = end + 1;
    }
    // Either the rotated log has at most max_lines lines, or rotation returned the log unchanged.
    expect(lines <= max_lines || rotated == log, "rotate_feedback_log keeps too many lines");
    text_out(rotated, "rotate_feedback_log");
    auto counterexample = kg::feedback_to_counterexample_json(entry);
    if (settled(counterexample, "feedback_to_counterexample")) {
        json_out(*counterexample, "feedback_to_counterexample");
        // The text "null" means no counterexample. Any other text must read, and it must update
        // the default weights into readable weights.
        if (*counterexample != "null") {
            readable(kg::read_counterexample(*counterexample), "feedback_to_counterexample", *counterexample);
            auto learned = kg::apply_feedback_json(kg::default_resolution_weights_json(), *counterexample);
            readable(learned, "apply_feedback of feedback_to_counterexample", *counterexample);
        }
    }
    return 0;
}

QM_FUZZ_TARGET(weights) {
    // weights file (or weights) \xff counterexample
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    auto parsed = kg::parse_weights_file_json(s);
    if (settled(parsed, "parse_weights_file")) {
        json_out(*parsed, "parse_weights_file");
        // Parsed weights must be a fixed point: parsing the result again gives the same text.
        auto twice = kg::parse_weights_file_json(*parsed);
        expect(twice && *twice == *parsed, "parse_weights_file is not idempotent", *parsed);
    }
    auto pretty = kg::serialize_weights_file_json(s);
    if (settled(pretty, "serialize_weights_file")) {
        json_out(*pretty, "serialize_weights_file");
        auto file = kg::read_weights_file(s);
        auto back = kg::read_weights_file(*pretty);
        // Serializing succeeded, so read_weights_file must accept both the input and the pretty
        // text, and both must write to the same compact form.
        expect(file && back && kg::write_weights_file(*back) == kg::write_weights_file(*file),
               "serialize_weights_file text reads back differently", *pretty);
    }
    auto w = kg::read_resolution_weights(s);
    if (settled(w, "read_resolution_weights"))
        round_trip(kg::write_resolution_weights(*w), [](std::string_view t) { return kg::read_resolution_weights(t); },
                   [](const kg::ResolutionWeights& x) { return kg::write_resolution_weights(x); },
                   "write_resolution_weights");
    const std::string_view counterexample = in.text(1, s);
    auto c = kg::read_counterexample(counterexample);
    if (settled(c, "read_counterexample")) json_out(kg::write_counterexample(*c), "write_counterexample");
    // With two or more pieces, s is the weights to update. With one piece, the default weights are
    // updated and s serves only as the counterexample.
    auto learned = kg::apply_feedback_json(in.count() > 1 ? s : kg::default_resolution_weights_json(), counterexample);
    if (settled(learned, "apply_feedback")) {
        json_out(*learned, "apply_feedback");
        readable(kg::read_resolution_weights(*learned), "apply_feedback", *learned);
    }
    return 0;
}

// ---- scoring, contradictions, resolution against candidates, consolidation ----

QM_FUZZ_TARGET(scoring) {
    // claim a \xff weights \xff claim b \xff now
    Input in(data, size);
    if (!in.utf8()) return -1;
    // The default is held in a std::string that outlives the calls, since in.text returns a view
    // into it when piece 1 is missing.
    const std::string weights_default = kg::default_resolution_weights_json();
    const std::string_view a = in.text(0);
    const std::string_view weights = in.text(1, weights_default);
    const std::int64_t now = in.i64(3, kNow);
    auto components = kg::compute_score_components_json(a, now, weights);
    if (settled(components, "compute_score_components")) json_out(*components, "compute_score_components");
    // Claim b defaults to claim a, so a one-piece input resolves a claim against itself.
    auto outcome = kg::resolve_pair_json(a, "a", in.text(2, a), "b", now, weights);
    if (settled(outcome, "resolve_pair")) json_out(*outcome, "resolve_pair");
    return 0;
}

QM_FUZZ_TARGET(contradictions) {
    // candidates \xff new claim \xff new embedding \xff weights \xff lower \xff upper \xff now \xff tolerance
    Input in(data, size);
    if (!in.utf8()) return -1;
    // This is kept alive for the same reason as in the scoring target: the weights view may point
    // into it.
    const std::string weights_default = kg::default_resolution_weights_json();
    const std::string_view candidates = in.text(0);
    const std::string_view claim = in.text(1, R"({"t":"Alice uses Vim","c":"fact","cf":0.9,"i":7,"sa":"agent","e":[{"n":"Alice","tp":"person"}]})");
    const std::string_view embedding = in.text(2, kDefaultEmbedding);
    const double lower = in.f64(4, 0.3), upper = in.f64(5, 0.85);
    auto found = kg::detect_contradictions_json(claim, "new", embedding, candidates, lower, upper);
    if (settled(found, "detect_contradictions")) json_out(*found, "detect_contradictions");
    auto actions = kg::resolve_with_candidates_json(claim, "new", embedding, candidates, in.text(3, weights_default),
                                                    lower, upper, in.i64(6, kNow), in.f64(7, 0.01));
    if (settled(actions, "resolve_with_candidates")) {
        json_out(*actions, "resolve_with_candidates");
        auto list = claims::read_resolution_actions(*actions);
        readable(list, "resolve_with_candidates", *actions);
        auto items = kg::read_items(candidates);
        // Once resolution succeeded, the candidates must read as items, and no more actions than
        // items may come back.
        expect(items && list->size() <= items->size(), "resolve_with_candidates: more actions than candidates");
        // The actions go on to the decision-log builder with the new claim, no existing claims and
        // mode "active", which must accept them.
        readable(kg::build_decision_log_entries_json(*actions, claim, "{}", "active", kNow),
                 "build_decision_log_entries of resolve_with_candidates", *actions);
    }
    return 0;
}

QM_FUZZ_TARGET(consolidation) {
    // candidates (or existing facts) \xff new embedding \xff threshold
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view facts = in.text(0);
    const std::string_view embedding = in.text(1, kDefaultEmbedding);
    const double threshold = in.f64(2, 0.9);
    auto clusters = kg::cluster_facts(facts, threshold);
    if (settled(clusters, "cluster_facts")) {
        json_out(*clusters, "cluster_facts");
        // Every candidate lands in a group, named as its representative or a duplicate (a repeated id of the
        // representative is not listed again).
        const json::Value v = as_value(*clusters);
        std::vector<std::string> named;
        for (const json::Value& c : v.as_array()) {
            named.push_back(c.find("representative")->as_string());
            for (const json::Value& d : c.find("duplicates")->as_array()) named.push_back(d.as_string());
        }
        auto read = json::read_list<kg::ConsolidationCandidate>(facts);
        // A repeated representative id is listed once, so the count of names may fall short of the
        // facts but may never exceed it. Every read candidate's id must appear among the names.
        expect(read && named.size() <= read->size(), "cluster_facts names more facts than it was given", *clusters);
        for (const auto& c : *read)
            expect(std::find(named.begin(), named.end(), c.id) != named.end(), "cluster_facts loses a fact", c.id);
    }
    auto best = kg::find_best_near_duplicate(embedding, facts, threshold);
    // Only a found duplicate is checked. An empty result is accepted as it stands.
    if (settled(best, "find_best_near_duplicate") && *best) json_out(**best, "find_best_near_duplicate");
    // This variant takes a parsed vector, so embedding text that does not read becomes an empty
    // vector here.
    auto first = kg::find_near_duplicate(embedding_or_empty(embedding), facts, threshold);
    if (settled(first, "find_near_duplicate") && *first) text_out(**first, "find_near_duplicate");
    return 0;
}

// ---- digests and the model's replies ----

QM_FUZZ_TARGET(digest_claims) {
    // claims \xff now
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    const std::int64_t now = in.i64(1, kNow);
    auto digest = digest::build_template_digest_json(s, now);
    if (settled(digest, "build_template_digest")) {
        json_out(*digest, "build_template_digest");
        check_digest(*digest, "build_template_digest");
    }
    auto list = claims::read_claims(s);
    // The prompt is built only for a list that reads and is not empty.
    if (list && !list->empty()) text_out(digest::build_digest_prompt(*list, now), "build_digest_prompt");
    return 0;
}

QM_FUZZ_TARGET(digest_reply) {
    // model reply \xff claims \xff now
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view reply = in.text(0);
    const std::string_view claims_json = in.text(1, R"([{"t":"a","c":"fact","cf":0.9,"i":5,"sa":"x"},{"t":"b","c":"dec","cf":0.8,"i":6,"sa":"x"}])");
    const std::int64_t now = in.i64(2, kNow);
    auto parsed = digest::parse_digest_response_json(reply);
    if (settled(parsed, "parse_digest_response")) {
        json_out(*parsed, "parse_digest_response");
        auto assembled = digest::assemble_digest_from_llm_json(*parsed, claims_json, now);
        // parse_digest_response's record always reads back; only the claims or the indices may be refused.
        expect(assembled.ok() || assembled.error().message().find("ParsedDigestResponse") == std::string::npos,
               "assemble_digest_from_llm refuses parse_digest_response's output", *parsed);
        if (settled(assembled, "assemble_digest_from_llm")) {
            json_out(*assembled, "assemble_digest_from_llm");
            check_digest(*assembled, "assemble_digest_from_llm");
        }
    }
    // The raw reply also goes straight to assembly, skipping parse_digest_response, and any digest
    // it builds must pass the same prompt check.
    auto direct = digest::assemble_digest_from_llm_json(reply, claims_json, now);
    if (settled(direct, "assemble_digest_from_llm")) {
        json_out(*direct, "assemble_digest_from_llm");
        check_digest(*direct, "assemble_digest_from_llm");
    }
    return 0;
}

QM_FUZZ_TARGET(debrief_reply) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    // The parser returns a plain list with no error side, so every input reaches the checks below.
    const auto items = digest::parse_debrief_response(in.text(0));
    expect(items.size() <= digest::kDebriefMaxItems, "parse_debrief_response returns more than five items");
    for (const auto& item : items) {
        text_out(item.text, "parse_debrief_response");
        // Both bounds are inclusive: a text of exactly kDebriefMinTextBytes or
        // kDebriefMaxTextBytes bytes passes.
        expect(item.text.size() >= digest::kDebriefMinTextBytes && item.text.size() <= digest::kDebriefMaxTextBytes,
               "debrief item text outside 5..512 bytes", item.text);
        expect(item.importance >= 6 && item.importance <= 10, "debrief importance outside 6..10");
    }
    return 0;
}

QM_FUZZ_TARGET(profile_replies) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    // These three parsers return values, not Results. Each value, written out, must be JSON for
    // every input.
    json_out(digest::write_partial_profile(digest::parse_profile_batch_response(s)), "parse_profile_batch_response");
    json_out(digest::write_user_profile(digest::parse_profile_response(s)), "parse_profile_response");
    json_out(digest::write_chunk_decisions(digest::parse_triage_response(s)), "parse_triage_response");
    return 0;
}

QM_FUZZ_TARGET(smart_import_inputs) {
    // chunks / summaries / partials \xff profile \xff base prompt
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    const std::string_view profile = in.text(1, R"({"identity":"a developer","themes":["rust"],"projects":[],"stack":[],"decisions":[],"interests":[],"skip_patterns":[]})");
    auto summaries = digest::chunks_to_summaries_json(s);
    if (settled(summaries, "chunks_to_summaries")) {
        json_out(*summaries, "chunks_to_summaries");
        const json::Value list = as_value(*summaries);
        // Each summary's first and last preview may exceed kPreviewBudgetBytes by at most 3 bytes.
        for (const json::Value& sm : list.as_array())
            for (const char* key : {"first_message", "last_message"}) {
                const std::string& text = sm.find(key)->as_string();
                expect(text.size() <= digest::kPreviewBudgetBytes + 3, "chunk summary preview over its budget", text);
            }
        // A prompt built from chunks_to_summaries' own output must never be refused.
        auto prompt = digest::build_profile_batch_prompt_json(*summaries);
        expect(prompt.ok(), "build_profile_batch_prompt refuses chunks_to_summaries' output", *summaries);
        text_out(*prompt, "build_profile_batch_prompt");
        auto triage = digest::build_triage_prompt_json(profile, *summaries);
        if (settled(triage, "build_triage_prompt")) text_out(*triage, "build_triage_prompt");
    }
    // Each builder also runs on the raw first piece. The triage builder runs twice, once with s as
    // the summaries and once with s as the profile against an empty list.
    for (auto r : {digest::build_profile_batch_prompt_json(s), digest::build_profile_merge_prompt_json(s),
                   digest::build_triage_prompt_json(profile, s), digest::build_triage_prompt_json(s, "[]"),
                   digest::enrich_extraction_prompt_json(s, in.text(2, "Extract facts."))}) {
        if (settled(r, "smart-import prompt builder")) text_out(*r, "smart-import prompt builder");
    }
    return 0;
}

// ---- imports and recall ----

QM_FUZZ_TARGET(gemini) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    // The Gemini parser returns a value, and writing it must never fail.
    auto result = digest::write_parse_result(digest::parse_gemini(s));
    expect(result.ok(), "write_parse_result fails");
    json_out(*result, "parse_gemini");
    text_out(digest::clean_html_text(s), "clean_html_text");
    text_out(digest::decode_entities(s), "decode_entities");
    return 0;
}

QM_FUZZ_TARGET(recall) {
    // items \xff now
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::int64_t now = in.i64(1, kNow);
    const std::string context = retrieval::format_recall_context(in.text(0), now);
    text_out(context, "format_recall_context");
    // rfind(header, 0) == 0 tests that the context begins with the header for the same now.
    expect(context.rfind(retrieval::recall_context_header(now), 0) == 0, "recall context lost its header", context);
    return 0;
}

QM_FUZZ_TARGET(mnemonic) {
    Input in(data, size);
    if (!in.utf8()) return -1;
    const std::string_view s = in.text(0);
    const std::string_view trimmed = vault::trim_mnemonic(s);
    // The trimmed view must occur somewhere in s. It is found by content, not by position.
    expect(s.find(trimmed) != std::string_view::npos, "trim_mnemonic returns text from elsewhere");
    // Strict validation runs on the trimmed text, while lenient derivation gets the untrimmed
    // input.
    auto strict = vault::validate_mnemonic_strict(trimmed);
    if (!strict) {
        text_out(strict.error().display(), "validate_mnemonic_strict (error message)");
    }
    auto lenient = vault::derive_keys_from_mnemonic_lenient(s);
    settled(lenient, "derive_keys_from_mnemonic_lenient");
    return 0;
}
