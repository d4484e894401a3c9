"""A round trip through quillmarrow_core on a built-in sample.

Keys from a recovery phrase, facts prepared and batched into calldata, a user operation hashed and signed, a query
answered from a small in-memory stand-in for the indexer, decrypt_and_rerank, the recall context, a contradiction
resolved and logged, and a digest. Nothing leaves the process: the "indexer" is a dict of trapdoor -> facts.
"""
import json
import math
import time
import zlib

import quillmarrow_core as qc

# A sample phrase for demonstrations only: it is public, never use it for real data.
PHRASE = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"
DIMS = 16
AGENT = "demo-agent"
CHAIN_ID = 84532
ENTRYPOINT = "0x0000000071727De22E5E9d8BAf0edAc6f37da032"
# The user's smart account: it owns the facts and sends the user operations, which the key at
# derive_eoa signs. A real host takes its address from its account factory; this one is a sample.
SMART_ACCOUNT = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed"

FACTS = [
    "Maya prefers green tea in the morning",
    "The Orion project deadline moved to Friday",
    "Maya's sister lives in Lisbon",
    "Maya runs along the river on weekends",
]


def toy_embedding(text):
    """A deterministic stand-in for an embedding model: hashed content words, normalised."""
    stop = {"the", "a", "an", "in", "on", "to", "of", "is", "when", "along"}
    v = [0.0] * DIMS
    for word in "".join(c if c.isalnum() else " " for c in text.lower()).split():
        if word not in stop:
            v[zlib.crc32(word.encode()) % DIMS] += 1.0
    n = math.sqrt(sum(x * x for x in v)) or 1.0
    return [x / n for x in v]


def section(title):
    print(f"\n== {title}")


def main():
    section("keys")
    keys = qc.derive_keys_from_mnemonic(PHRASE)
    print("derived:", ", ".join(f"{k} ({len(v)} bytes)" for k, v in keys.items()))
    print("auth key hash:", qc.compute_auth_key_hash(keys["auth_key"]))
    seed = qc.derive_lsh_seed(PHRASE, keys["salt"])
    hasher = qc.LshHasher(seed, DIMS, n_tables=8, n_bits=16)
    eoa = json.loads(qc.derive_eoa(PHRASE))
    print("signing key's address:", eoa["address"])
    print("smart account:", SMART_ACCOUNT)

    section("write path")
    prepared = []
    for text in FACTS:
        p = qc.prepare_fact(text, keys["encryption_key"], keys["dedup_key"], hasher, toy_embedding(text),
                            7.0, "user", SMART_ACCOUNT, AGENT)
        prepared.append(json.loads(p))
    print(f"prepared {len(prepared)} facts; first id {prepared[0]['fact_id']}, "
          f"{len(prepared[0]['blind_indices'])} trapdoors")
    calldata = qc.build_batch_calldata_from_prepared(json.dumps(prepared))
    print(f"executeBatch calldata: {len(calldata)} bytes, selector 0x{calldata[:4].hex()}")

    userop = {
        "sender": SMART_ACCOUNT, "nonce": "0x0", "callData": "0x" + calldata.hex(),
        "callGasLimit": "0x30d40", "verificationGasLimit": "0x186a0", "preVerificationGas": "0xc350",
        "maxFeePerGas": "0x59682f00", "maxPriorityFeePerGas": "0x3b9aca00", "signature": "0x",
    }
    op_hash = qc.hash_userop(json.dumps(userop), ENTRYPOINT, CHAIN_ID)
    signature = qc.sign_userop(op_hash, bytes.fromhex(eoa["private_key"].removeprefix("0x")))
    print("user operation hash:", op_hash.hex())
    print("signature:", signature.hex()[:20] + "...", f"({len(signature)} bytes)")

    # The indexer stand-in: every stored trapdoor points at the facts that carry it.
    index = {}
    for p in prepared:
        fact = {"id": p["fact_id"], "encryptedBlob": "0x" + p["encrypted_blob_hex"],
                "encryptedEmbedding": p["encrypted_embedding"], "timestamp": p["timestamp"], "isActive": True}
        for trapdoor in p["blind_indices"]:
            index.setdefault(trapdoor, []).append(fact)

    section("read path")
    query = "when is the Orion deadline?"
    q_emb = toy_embedding(query)
    trapdoors = qc.generate_search_trapdoors(query, q_emb, hasher)
    hits = [{"id": f"{t[:8]}-{i}", "fact": f} for t in trapdoors for i, f in enumerate(index.get(t, []))]
    reply = json.dumps({"blindIndexes": hits})
    facts_json = qc.parse_search_response(reply)
    print(f"query matched {len(hits)} index entries for {len(json.loads(facts_json))} facts "
          f"(GraphQL text of {len(qc.get_search_query())} bytes)")
    ranked = json.loads(qc.decrypt_and_rerank(facts_json, query, q_emb, keys["encryption_key"], 3))
    for r in ranked:
        print(f"  {r['score']:.4f}  {r['text']}")

    section("recall context")
    now = int(time.time())
    items = [{"category": "fact", "text": r["text"], "created_at": now - 86400} for r in ranked]
    print(qc.format_recall_context(json.dumps(items), now))

    section("contradiction")
    old = {"t": "Maya prefers coffee in the morning", "c": "pref", "cf": 0.7, "i": 6, "sa": "extractor",
           "ea": "2024-01-10T08:00:00Z", "e": [{"n": "Maya", "tp": "person"}]}
    new = {"t": "Maya prefers green tea in the morning", "c": "pref", "cf": 0.9, "i": 7, "sa": "extractor",
           "ea": "2024-06-01T08:00:00Z", "e": [{"n": "Maya", "tp": "person"}]}
    old_emb, new_emb = toy_embedding(old["t"]), toy_embedding(new["t"])
    candidates = [{"claim": old, "id": "claim-old", "embedding": old_emb}]
    actions = qc.resolve_with_candidates(json.dumps(new), "claim-new", json.dumps(new_emb), json.dumps(candidates),
                                         qc.default_resolution_weights(), 0.0, 1.0, now,
                                         qc.tie_zone_score_tolerance())
    print("actions:", actions)
    entries = qc.build_decision_log_entries(actions, json.dumps(new), json.dumps({"claim-old": json.dumps(old)}),
                                            "active", now)
    log = ""
    for entry in json.loads(entries):
        log = qc.append_decision_entry(log, json.dumps(entry, separators=(",", ":")))
    print("decision log:", log.strip() or "(no decision)")

    section("digest")
    # The superseded claim drops out; the digest is built from what the knowledge graph still holds.
    decision = {"t": "Ship the Orion beta on Friday", "c": "dec", "cf": 0.95, "i": 9, "sa": "extractor",
                "ea": "2024-06-03T09:00:00Z", "e": [{"n": "Orion", "tp": "project"}]}
    digest = json.loads(qc.build_template_digest(json.dumps([new, decision]), now))
    print(digest["prompt_text"])


if __name__ == "__main__":
    main()
