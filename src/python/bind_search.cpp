// Bindings of the search read path (src/retrieval/search): GraphQL texts, trapdoors, indexer replies, and
// decryption with reranking.
#include "python/args.hpp"

#include "base/secret.hpp"
#include "python/bind_lsh.hpp"
#include "retrieval/search.hpp"

namespace {

using qm::Key32;
namespace py = qm::py;
namespace retrieval = qm::retrieval;

PyObject* facts_result(qm::Result<std::vector<retrieval::SubgraphFact>>&& facts) {
    // value_or_raise raises any parse error; otherwise the facts are written back out as a JSON
    // array string.
    return py::str(retrieval::write_subgraph_facts(py::value_or_raise(std::move(facts))));
}

}  // namespace

QM_FUNCTION0(get_search_query, "get_search_query()",
             "Return the GraphQL text of the blind-index search (variables $trapdoors, $owner, $first).") {
    // Takes no arguments; the variables are filled in by the caller.
    return py::str(retrieval::search_query());
}

QM_FUNCTION0(get_broadened_search_query, "get_broadened_search_query()",
             "Return the GraphQL text of the broadened search: the owner's newest active facts, no trapdoor filter "
             "(variables $owner, $first).") {
    // Unlike the search query, this has no trapdoor variable.
    return py::str(retrieval::broadened_search_query());
}

QM_FUNCTION0(get_export_query, "get_export_query()",
             "Return the GraphQL text of one page of the owner's active facts (variables $owner, $first, $skip).") {
    // Paging goes through $skip, which the caller advances page by page.
    return py::str(retrieval::export_query());
}

QM_FUNCTION(generate_search_trapdoors, "generate_search_trapdoors(query, query_embedding, lsh_hasher)",
            "Compute a query's trapdoors: its blind indices followed by one LSH bucket hash per table.\n\n"
            "The embedding is narrowed to 32-bit floats first, exactly as when facts are stored. Returns a list of "
            "hex strings; ValueError when the embedding's length differs from the hasher's dimensions.") {
    // The text and embedding convert first; a wrong hasher type raises TypeError only after both
    // have converted.
    const std::string_view query = args.text(0);
    const std::vector<float> embedding = args.f32_list(1);
    // The hasher is borrowed from the argument object, which stays alive for this call.
    const qm::vault::LshHasher& hasher = py::lsh_hasher_arg(args, 2);
    // A length mismatch against the hasher's dimensions comes back as an error and is raised as
    // ValueError.
    return py::str_list(py::value_or_raise(retrieval::generate_search_trapdoors(query, embedding, hasher)));
}

QM_FUNCTION(generate_expansion_trapdoors, "generate_expansion_trapdoors(queries, embeddings, lsh_hasher)",
            "Compute the trapdoors of several reformulated queries, one embedding per query.\n\n"
            "Returns a list of trapdoor lists in query order; ValueError when the counts differ or any embedding "
            "has the wrong length.") {
    // Each query is taken as an owned string, one per reformulation.
    const std::vector<std::string> queries = args.text_list(0);
    const std::vector<std::vector<float>> embeddings = args.f32_list_list(1);
    const qm::vault::LshHasher& hasher = py::lsh_hasher_arg(args, 2);
    // Count or length mismatches are errors from the library, raised before any output list is
    // built.
    auto lists = py::value_or_raise(retrieval::generate_expansion_trapdoors(queries, embeddings, hasher));
    py::List out;
    // Each trapdoor list becomes its own Python list of hex strings, in query order.
    for (const auto& list : lists) out.append(py::str_list(list));
    return out.release();
}

QM_FUNCTION(parse_search_response, "parse_search_response(response_json)",
            "Read the data object of a blind-index search reply into a JSON array of facts.\n\n"
            "Rows without a fact and inactive facts are dropped; each fact id is kept once, from its first row.") {
    // Row filtering and de-duplication by id happen in the parser; this wrapper only serialises
    // the result or raises.
    return facts_result(retrieval::parse_search_response(args.text(0)));
}

QM_FUNCTION(parse_broadened_response, "parse_broadened_response(response_json)",
            "Read the data object of a broadened-search or export reply into a JSON array of facts.\n\n"
            "Inactive facts are dropped; the others are kept in order.") {
    // Export replies share this parser because they have the same row shape as broadened-search
    // replies.
    return facts_result(retrieval::parse_broadened_response(args.text(0)));
}

QM_FUNCTION(hex_blob_to_base64, "hex_blob_to_base64(hex_blob)",
            "Convert a fact's hex blob (optional 0x prefix) to standard base64 text, or None when it is not hex.") {
    // An empty optional from the converter means the blob is not hex, and the function returns
    // None rather than raising.
    auto b64 = retrieval::hex_blob_to_base64(args.text(0));
    return b64 ? py::str(*b64) : py::none();
}

QM_FUNCTION(decrypt_and_rerank, "decrypt_and_rerank(facts_json, query, query_embedding, encryption_key, top_k)",
            "Decrypt indexer facts and rerank them for the query; return the best top_k as a JSON array.\n\n"
            "Facts that cannot be opened are skipped; an embedding that cannot be opened counts as empty.") {
    const std::string_view facts_json = args.text(0);
    const std::string_view query = args.text(1);
    const std::vector<float> embedding = args.f32_list(2);
    // The result is discarded: the call only checks the key's type in argument order, and its
    // length is checked by key32 after top_k.
    args.bytes(3);  // its type now; its length once every argument has converted
    const std::uint64_t top_k = args.u64(4);
    // The lambda keeps the intermediate plain value inside its own scope, so only the adopted
    // Key32 is left in this function.
    Key32 key = [&] {
        auto plain = args.key32(3);
        return Key32::adopt(plain);
    }();
    // Unopenable facts are skipped by the library; only a malformed document or another library
    // error reaches value_or_raise.
    auto results =
        py::value_or_raise(retrieval::decrypt_and_rerank_json(facts_json, query, embedding, key.span(), top_k));
    return py::str(retrieval::write_ranked_results(results));
}
