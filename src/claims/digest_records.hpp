// The memory digest and its claim lines. Written only: the digest builders fill them, nothing reads them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "claims/claims.hpp"

namespace qm::claims {

struct DigestClaim {
    std::string text;
    ClaimCategory category = ClaimCategory::Fact;
    double confidence = 0.0;
    std::string age;
    friend bool operator==(const DigestClaim&, const DigestClaim&) = default;
};

struct Digest {
    std::uint64_t version = 0;
    std::string compiled_at;
    std::uint32_t fact_count = 0;
    std::uint32_t entity_count = 0;
    std::uint32_t contradiction_count = 0;
    std::string identity;
    std::vector<DigestClaim> top_claims;
    std::vector<DigestClaim> recent_decisions;
    std::vector<std::string> active_projects;
    std::uint32_t active_contradictions = 0;
    std::string prompt_text;
    friend bool operator==(const Digest&, const Digest&) = default;
};

const json::Record<DigestClaim>& json_schema(json::For<DigestClaim>);
const json::Record<Digest>& json_schema(json::For<Digest>);

// Compact JSON, every member always written, in member order; a non-finite confidence is written as null.
std::string write_digest(const Digest& digest);

}  // namespace qm::claims
