// What bench_json.cpp and its simdjson peer (bench_json_simdjson.cpp) share, so that both are timed on one schedule
// and report what their typed reads found in one form, for bench_json.py to set side by side.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace benchjson {

// Seconds per run of f: enough runs for 0.15 s, best of three batches.
template <class F>
double per_run(F&& f) {
    using clock = std::chrono::steady_clock;
    int runs = 1;
    for (;;) {
        const auto t0 = clock::now();
        for (int i = 0; i < runs; ++i) f();
        const double s = std::chrono::duration<double>(clock::now() - t0).count();
        if (s > 0.15) break;
        runs *= 2;
    }
    double best = 1e9;
    for (int b = 0; b < 3; ++b) {
        const auto t0 = clock::now();
        for (int i = 0; i < runs; ++i) f();
        best = std::min(best, std::chrono::duration<double>(clock::now() - t0).count() / runs);
    }
    return best;
}

// The "check.*" lines: totals of the typed reads, which the two programs must agree on.
template <class Claim>
void print_checks(const std::vector<Claim>& claims, const std::vector<double>& numbers) {
    std::size_t text_bytes = 0, entities = 0, importance = 0, corroboration = 0, dated = 0;
    double confidence = 0;
    for (const Claim& c : claims) {
        text_bytes += c.text.size() + c.source_agent.size();
        entities += c.entities.size();
        importance += c.importance;
        corroboration += c.corroboration_count;
        dated += c.extracted_at.has_value();
        confidence += c.confidence;
    }
    double sum = 0;
    for (double x : numbers) sum += x;
    std::printf("check.records %zu %zu %zu %zu %zu %zu %.17g\n", claims.size(), text_bytes, entities, importance,
                corroboration, dated, confidence);
    std::printf("check.floats %zu %.17g\n", numbers.size(), sum);
}

}  // namespace benchjson
