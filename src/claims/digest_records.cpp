// Digest JSON: every member always written, in member order.
#include "claims/digest_records.hpp"

namespace qm::claims {

// The descriptor is a function-local static, built on the first call and reused by every later
// write. json::Codec finds it through argument-dependent lookup when a Digest nests its
// DigestClaim lists. The category goes through ClaimCategory's own descriptor, so it is written as
// "fact", "dec" and so on.
const json::Record<DigestClaim>& json_schema(json::For<DigestClaim>) {
    static const json::Record<DigestClaim> r{"DigestClaim",
                                             json::field("text", &DigestClaim::text),
                                             json::field("category", &DigestClaim::category),
                                             json::field("confidence", &DigestClaim::confidence),
                                             json::field("age", &DigestClaim::age)};
    return r;
}

// Every entry is a plain json::field with no default or omission rule, so empty strings, zero
// counts and empty lists are all still written. Keeping the list in member order keeps the written
// keys in member order.
const json::Record<Digest>& json_schema(json::For<Digest>) {
    static const json::Record<Digest> r{"Digest",
                                        json::field("version", &Digest::version),
                                        json::field("compiled_at", &Digest::compiled_at),
                                        json::field("fact_count", &Digest::fact_count),
                                        json::field("entity_count", &Digest::entity_count),
                                        json::field("contradiction_count", &Digest::contradiction_count),
                                        json::field("identity", &Digest::identity),
                                        json::field("top_claims", &Digest::top_claims),
                                        json::field("recent_decisions", &Digest::recent_decisions),
                                        json::field("active_projects", &Digest::active_projects),
                                        json::field("active_contradictions", &Digest::active_contradictions),
                                        json::field("prompt_text", &Digest::prompt_text)};
    return r;
}

// json::write picks up the Digest descriptor above, so a renamed key here changes only the written
// text.
std::string write_digest(const Digest& digest) { return json::write(digest); }

}  // namespace qm::claims
