"""Writes the seed corpora of the fuzz targets into tests/data/fuzz/<target>/.

Small valid and near-valid inputs, drawn from the test suite's cases. The arguments of one call are joined by the
byte 0xFF (see fuzz/harness.hpp). A few seeds need material only the module can make (a key bundle whose address
matches its key, envelopes under the harness key): run with the module importable, e.g.

    PYTHONPATH=build/dev .venv/bin/python fuzz/make_seeds.py

Re-running rewrites the files of every target it knows and leaves other files alone.
"""
from __future__ import annotations

import base64
import hashlib
import json
import pathlib
import struct

import quillmarrow_core as qc

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "tests" / "data" / "fuzz"
SEP = b"\xff"
KEY = bytes(range(32))  # the harness's envelope key
PHRASE = "abandon " * 11 + "about"


def args(*parts) -> bytes:
    return SEP.join(p.encode() if isinstance(p, str) else p for p in parts)


def dumps(v) -> str:
    return json.dumps(v, separators=(",", ":"), ensure_ascii=False)


def claim(**kw):
    c = {"t": "likes tea", "c": "pref", "cf": 0.9, "i": 7, "sa": "agent-1"}
    c.update(kw)
    return c


CLAIM = dumps(claim())
CLAIM_FULL = dumps(claim(cc=3, sc="chat", ea="2024-01-01T00:00:00Z", e=[{"n": "Ann", "tp": "person", "r": "owner"}],
                         sup="old", sby="new", vf="v", st="p"))
V1 = {"id": "0190f2a0-0000-7000-8000-000000000000", "text": "Prefers dark roast", "type": "preference",
      "source": "user", "created_at": "2024-05-01T12:00:00Z", "schema_version": "1.0"}
V1_FULL = dict(V1, scope="personal", volatility="stable", entities=[{"name": "Ann", "type": "person", "role": "me"}],
               reasoning="said so", expires_at="2025-01-01T00:00:00Z", importance=8, confidence=0.9,
               superseded_by="x", pin_status="pinned",
               metadata={"subtype": "s", "session_id": "q", "key_outcomes": ["a"], "topics_discussed": ["b"]})


def comps(c=0.5, co=1.0, r=0.5, v=0.7, t=0.6):
    return {"confidence": c, "corroboration": co, "recency": r, "validation": v, "weighted_total": t}


WIN, LOSE = comps(c=0.9, t=0.8), comps(c=0.2, t=0.4)
ACTIONS = [
    {"type": "supersede_existing", "existing_id": "E1", "new_id": "N1", "similarity": 0.7, "score_gap": 0.2,
     "entity_id": "ent", "winner_score": 0.8, "loser_score": 0.6, "winner_components": WIN, "loser_components": LOSE},
    {"type": "skip_new", "reason": "existing_pinned", "existing_id": "E2", "new_id": "N1", "similarity": 0.5},
    {"type": "tie_leave_both", "existing_id": "E3", "new_id": "N1", "similarity": 0.6, "score_gap": 0.001},
    {"type": "no_contradiction"},
]
DECISION = {"ts": 7, "entity_id": "ent", "new_claim_id": "N", "existing_claim_id": "E", "similarity": 0.5,
            "action": "supersede_existing", "reason": "new_wins", "winner_score": 0.8, "loser_score": 0.4,
            "winner_components": WIN, "loser_components": LOSE, "loser_claim_json": CLAIM, "mode": "active"}
FEEDBACK = {"ts": 1, "claim_a_id": "A", "claim_b_id": "B", "formula_winner": "b", "user_decision": "pin_a",
            "winner_components": WIN, "loser_components": LOSE}
WEIGHTS = {"confidence": 0.25, "corroboration": 0.15, "recency": 0.4, "validation": 0.2}
WEIGHTS_FILE = {"version": 1, "updated_at": 0, "weights": WEIGHTS, "threshold_lower": 0.3, "threshold_upper": 0.85,
                "feedback_count": 0, "last_tuning_ts": 0}
COUNTEREXAMPLE = {"formula_winner": WIN, "formula_loser": LOSE, "user_pinned": "loser"}
ENTITY_CLAIM = claim(t="Alice uses Vim", c="fact", e=[{"n": "Alice", "tp": "person"}], ea="2024-04-01T00:00:00Z")


def fact(id_, active=None, **extra):
    f = {"id": id_, "encryptedBlob": "0x" + id_.encode().hex(), **extra}
    if active is not None:
        f["isActive"] = active
    return f


def f32_payload(values) -> str:
    return base64.b64encode(struct.pack(f"<{len(values)}f", *values)).decode()


def seeds() -> dict[str, list[bytes]]:
    s: dict[str, list[bytes]] = {}

    s["json"] = [args(t) for t in [
        '{"a":[1,-0,2.5e-3,true,null,"x\\u00e9\\ud83d\\ude00"],"b":{"c":{}}}', "[]", '""', "-0", "1e400",
        '[1,2,]', '{"a":1,"a":2}', '"\\ud800"', "[" * 130 + "]" * 130, "18446744073709551616", "-9223372036854775809",
        ' \t\n{"k" : [ 0.1 , 1E+2 ]}\r\n', '{"a":"b"} x']]

    s["codec"] = [b"", b"AAEC", b"aGVsbG8=", b"aGVsbA==", b"aGVsbG9=", b"a===", b"A", b"AB=C", b"00ff", b"0G",
                  b"0xDEADbeef", b"abc", "caf\u00e9".encode(), b"\xc3\x28", b"\xed\xa0\x80", b"\xf4\x90\x80\x80",
                  b"2024-05-01T12:00:00Z", b"2024-02-29t23:59:60.123456789+05:30", b"0000-01-01 00:00:00-23:59",
                  b"2023-02-29T00:00:00Z"]

    s["embedding"] = [args(t) for t in [
        "[0.1,-2.5,3e38,1e-45]", "[]", "  [1, 2, 3]\n", "[1e39]", "[1,\"x\"]", "", f32_payload([0.5, -1.0, 3.25]),
        base64.b64encode(b"\0\x3c" * 640).decode(), base64.b64encode(b"\0\0\0").decode(), "AAAA=", "not base64!"]]

    s["claim_compact"] = [args(t) for t in [
        CLAIM, CLAIM_FULL, '["a","fact",0.5,1,2,"s",null,"e",[],null,null,"v","p"]',
        '{"t":"a","c":"fact","cf":-0,"i":0,"sa":"x"}', '{"t":"a","c":"fact","cf":1,"i":256,"sa":"s"}',
        '{"t":"a","t":"a","c":"fact","cf":1,"i":1,"sa":"s"}', '{"a":"agent","s":"chat","t":"legacy text"}',
        '{"text":"legacy","metadata":{"source":"import"}}', '"just a string"', "plain decrypted text",
        '{"t":"a","c":{"dec":null},"cf":1,"i":1,"sa":"s","st":{"p":null}}', "[" + CLAIM + "," + CLAIM_FULL + "]"]]

    s["claim_v1"] = [args(t) for t in [
        dumps(V1), dumps(V1_FULL), dumps(dict(V1, schema_version="2.0")), dumps({k: v for k, v in V1.items()
                                                                                 if k != "text"}),
        dumps(dict(V1, type="Preference")), '"user"', "null", '{"user":null}', dumps(dict(V1, metadata={}))]]

    s["text"] = [args(t) for t in [
        "  Preference ", "USER_inferred", "user inferred", "Pinned", "  Dr. \u0130stanbul\u00a0 Caf\u00e9  ",
        "remember this: I love running and ran quickly", "make that a hard pin", "unpin that", "\u1e9e\u03a3\u03a3",
        "e\u0301\u0301 \ufb03 \U0001f600 relational conditional hopefulness", "external", "\t\n\u2028"]]

    s["pins"] = [args('{"tier":"soft","pinned_at":1700000000}', '{"soft_half_life_days":90,"soft_max_boost":1.5,'
                      '"hard_boost":1.5}', "1714564800"),
                 args('{"tier":"hard"}'), args('{"tier":"none"}'), args('["soft",1000]'),
                 args('{"tier":"soft"}', '{"soft_half_life_days":0,"soft_max_boost":3.0,"hard_boost":1}', "0"),
                 args('{"tier":"soft","pinned_at":-9223372036854775808}', '[1,1e308,-2.5]', "9223372036854775807")]

    s["resolution_actions"] = [args(dumps(ACTIONS), "active", CLAIM, "new", "0.5", "0.7", "0.01"),
                               args(dumps(ACTIONS[:2]), "shadow", dumps(claim(st="p")), "old"),
                               args('[["skip_new","existing_wins","E","N"]]', "active", dumps(dict(V1, pin_status="pinned")),
                                    "x", "nan", "inf", "-0"),
                               args('[{"type":"supersede_existing","existing_id":"E","new_id":"N","score_gap":1}]'),
                               args('[{"type":"Skip"}]')]

    prepared = {"fact_id": "0190f2a0-0000-7000-8000-000000000000", "timestamp": "2024-05-01T12:00:00.000Z",
                "owner": "0x" + "ab" * 20, "encrypted_blob_hex": "00ff" * 8, "blind_indices": ["aa" * 32, "bb" * 32],
                "decay_score": 0.7, "source": "auto_extraction", "content_fp": "cc" * 32, "agent_id": "agent",
                "encrypted_embedding": "AAAA", "protobuf_bytes": [10, 1, 97, 255, 0]}
    s["prepared_fact"] = [args(dumps(prepared)), args(dumps([prepared, dict(prepared, encrypted_embedding=None)])),
                          args(dumps(list(prepared.values()))), args(dumps([["", "", "", "", [], 0, "", "", "", None, [1]]] * 31)),
                          args(dumps(dict(prepared, protobuf_bytes=[256]))), args("[]")]

    payload = {"id": "f1", "timestamp": "2024-05-01T12:00:00Z", "owner": "0x" + "ab" * 20,
               "encrypted_blob_hex": "00FFab", "blind_indices": ["a", 1, "b"], "decay_score": -0.0,
               "source": "s", "content_fp": "fp", "agent_id": "ag", "encrypted_embedding": "e", "version": 4}
    s["protobuf_json"] = [args(dumps(payload)), args('{"version":18446744073709551615,"decay_score":"x"}'),
                          args('{"encrypted_blob_hex":"abc","version":-1}'), args("[]"), args("{}")]

    base_op = {"sender": "0x" + "ab" * 20, "nonce": "0x1", "callData": "0xb61d27f6" + "00" * 60 + "ff",
               "callGasLimit": "0x30d40", "verificationGasLimit": "0x186a0", "preVerificationGas": "0xc350",
               "maxFeePerGas": "0x59682f00", "maxPriorityFeePerGas": "0x3b9aca00", "signature": "0x"}
    full_op = dict(base_op, factory="0x" + "fa" * 20, factoryData="0x5fbfb9cf" + "11" * 32,
                   paymaster="0x" + "9a" * 20, paymasterVerificationGasLimit="0x7a120", paymasterPostOpGasLimit="0x1",
                   paymasterData="0xdead")
    s["userop"] = [args(dumps(base_op), "0x0000000071727De22E5E9d8BAf0edAc6f37da032", "8453"),
                   args(dumps(full_op)), args(dumps(dict(base_op, nonce="0x" + "ff" * 32, callData="0xabc"))),
                   args(dumps(dict(base_op, callGasLimit="+0x0x1f", sender="0x1234"))),
                   args(dumps(base_op), "0xzz"), args(dumps(base_op), "0x123"),
                   args(dumps(list(full_op.values())))]

    bundle = qc.derive_bundle_from_mnemonic(PHRASE, 8453, "cli-1", "0x" + "ab" * 20)
    doc = json.loads(bundle)
    session = json.loads(bundle)
    session["signing"]["kind"] = "session-key"
    session["signing"]["grant"] = {"account": doc["account"]["smart_account"], "signer": doc["signing"]["address"],
                                   "domain": {"chainId": 8453}}
    s["bundle"] = [args(bundle), args(dumps(session)), args(bundle.replace('"version":2', '"version":3')),
                   args(bundle.replace("cli-1", "CLI_1")), args(bundle.replace(doc["signing"]["address"],
                                                                              doc["signing"]["address"].lower())),
                   args(dumps(dict(doc, extra=1)))]

    s["address"] = [args(t) for t in [
        "0x00000000000000000000000000000000Da7aed6E", "0x0000000071727De22E5E9d8BAf0edAc6f37da032",
        "0x5aaeb6053f3e94c9b9a09f33669435e7ef1beaed", "5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed", "0X12",
        "cli-1", "a" * 33, "ab" * 32, "AB" * 32, "0x" + "ab" * 32, "tab\there\u00e9"]]

    s["indexer_reply"] = [
        args(dumps({"blindIndexes": [{"id": "r0", "fact": fact("A", timestamp="1")}, {"id": "r1"},
                                     {"id": "r2", "fact": None}, {"id": "r3", "fact": fact("B", False)},
                                     {"id": "r4", "fact": fact("A", True, decayScore="0.5", encryptedEmbedding="x",
                                                               createdAt="2", contentFp="fp")}]})),
        args(dumps({"facts": [fact("A"), fact("B", False), fact("C", True)]})),
        args('{"data":{"fact":{"id":"f","isActive":true,"blockNumber":"12"}}}'), args('{"fact":null}'),
        args('{"data":null}'), args(dumps([[fact("A"), fact("B")], [fact("B"), fact("C")]]), "60"),
        args(dumps([fact("A")])), args('[["i","b",null,null,null,null,true,null]]'), args("not json \u00e9" * 30)]

    cands = [{"id": "a", "text": "I drink coffee every morning", "embedding": [0.6, 0.8, 0.0], "timestamp": "t1",
              "source": "user"},
             {"id": "b", "text": "Coffee beans from Ethiopia", "embedding": [1, 0, 0], "timestamp": "t2",
              "source": "derived"},
             {"id": "c", "text": "tea", "embedding": [], "timestamp": "t3"}]
    s["rerank"] = [args(dumps(cands), "coffee", "[0.6,0.8,0.0]", "10", "1"), args(dumps(cands), "", "[]", "0"),
                   args('[["i","t",[1,2],"ts","external"]]', "t"), args('[{"id":"i","text":"t","embedding":[]}]'),
                   args(dumps(cands), "coffee morning", "[1e39,-1e39,0]", "2", "1")]

    def sealed_fact(id_, text, emb):
        doc_hex = base64.b64decode(qc.encrypt(dumps({"a": "agent", "s": "chat", "t": text}), KEY)).hex()
        return {"id": id_, "encryptedBlob": "0x" + doc_hex, "encryptedEmbedding": qc.encrypt(f32_payload(emb), KEY),
                "decayScore": "0.8", "timestamp": "1714564800", "isActive": True}
    sealed = [sealed_fact("f1", "I drink coffee every morning", [0.6, 0.8, 0.0]),
              sealed_fact("f2", "Tea in the afternoon", [0.0, 1.0, 0.0]),
              {"id": "f3", "encryptedBlob": "0xdeadbeef"}]
    s["decrypt_rerank"] = [args(dumps(sealed), "coffee", "5"), args(dumps(sealed[:1]), "", "0"),
                           args(qc.encrypt("plain text \u00e9", KEY)), args(qc.encrypt("", KEY)), args("AAAA"),
                           args("[]")]

    s["decision_log"] = [
        args(dumps(DECISION) + "\n" + dumps(dict(DECISION, ts=8, new_claim_id="E", existing_claim_id="N")) + "\n",
             "E", "winner", "pin_loser", "1714564800", dumps(ACTIONS), dumps({"E1": CLAIM, "E2": CLAIM_FULL}),
             "active"),
        args(dumps(DECISION), "N", "loser", "unpin_winner"),
        args(dumps(list(DECISION.values()))), args("garbage\n\n" + dumps(DECISION) + "\r\n", "E"),
        args(dumps(DECISION), "E", "winner", "pin_loser", "0", dumps(ACTIONS[1:]), "{}", "shadow")]

    s["feedback_log"] = [args(dumps(FEEDBACK) + "\n\n" + dumps(dict(FEEDBACK, user_decision="unpin")) + "\nbad\n",
                              dumps(FEEDBACK), "1"),
                         args("", dumps(dict(FEEDBACK, formula_winner="a", user_decision="pin_b")), "0"),
                         args("a\nb\r\n \nc", dumps(dict(FEEDBACK, user_decision="pin_both")), "2"),
                         args(dumps(list(FEEDBACK.values())))]

    s["weights"] = [args(dumps(WEIGHTS_FILE)), args(dumps(dict(WEIGHTS_FILE, version=2))),
                    args(dumps(WEIGHTS), dumps(COUNTEREXAMPLE)),
                    args(dumps(WEIGHTS), dumps(dict(COUNTEREXAMPLE, user_pinned="both"))),
                    args(dumps({k: v for k, v in WEIGHTS_FILE.items() if k != "last_tuning_ts"})),
                    args("[0.6,0.6,0.6,0.6]", dumps(COUNTEREXAMPLE)), args(dumps(COUNTEREXAMPLE))]

    s["scoring"] = [args(dumps(ENTITY_CLAIM), dumps(WEIGHTS), CLAIM_FULL, "1714564800"),
                    args(dumps(claim(sa="quillmarrow_remember", cc=9, ea="2024-05-01T11:00:00+01:00"))),
                    args(dumps(claim(cf=-1, ea="not a time")), "[1,1,1,1]", dumps(claim(cf=2)), "-9223372036854775808"),
                    args(CLAIM, dumps(WEIGHTS), CLAIM, "9223372036854775807")]

    def item(id_, emb, **kw):
        return {"claim": dict(ENTITY_CLAIM, **kw), "id": id_, "embedding": emb}
    items = [item("e1", [0.6, 0.7, 0.1]), item("e2", [0.6, 0.8, 0.0], st="p"), item("e3", []),
             item("new", [0.6, 0.7, 0.1]), item("e1", [0.5, 0.7, 0.1], cf=0.1)]
    s["contradictions"] = [args(dumps(items)), args(dumps(items), dumps(ENTITY_CLAIM), "[0.6,0.8,0.0]", dumps(WEIGHTS),
                                                    "0.3", "0.99", "1714564800", "0.01"),
                           args(dumps(items), CLAIM), args('[{"claim":{},"id":"f","embedding":[]}]'),
                           args(dumps(items), dumps(ENTITY_CLAIM), "[]"), args(dumps(items), dumps(ENTITY_CLAIM),
                                                                                "[0.6,0.8,0.0]", dumps(WEIGHTS), "nan")]

    cons = [{"id": "a", "text": "x", "embedding": [1, 0, 0], "importance": 0.5, "decay_score": 0.5, "created_at": 1},
            {"id": "b", "text": "xy", "embedding": [0.99, 0.1, 0], "importance": 0.5, "decay_score": 0.5,
             "created_at": 1, "version": 2},
            {"id": "c", "text": "z", "embedding": [0, 1, 0], "importance": 0.5, "decay_score": 0.9, "created_at": 3}]
    s["consolidation"] = [args(dumps(cons), "[1,0,0]", "0.9"),
                          args(dumps([{"id": c["id"], "embedding": c["embedding"]} for c in cons]), "[1,0,0]", "0.5"),
                          args(dumps(cons), "[0,0,0]", "-1"), args('[{"id":"a","embedding":[]}]', "[]", "nan")]

    dclaims = [claim(t="Uses Postgres", c="dec", ea="2024-04-30T00:00:00Z", e=[{"n": "Billing", "tp": "project"}]),
               claim(t="Name is Ann", c="fact", i=9, ea="2023-01-01T00:00:00Z"),
               claim(t="Working on \u00e9clair", c="goal", e=[{"n": "\u00c9clair", "tp": "project"},
                                                              {"n": "eclair", "tp": "project"}])]
    s["digest_claims"] = [args(dumps(dclaims), "1714564800"), args("[]"), args(dumps(dclaims), "-1"),
                          args(dumps([claim(t="x\u00e9" * 700)]), "0"), args('[{"t":1}]')]

    reply = {"identity": "A developer", "top_claim_indices": [1, 2], "recent_decision_indices": [1],
             "active_project_names": ["Billing", ""]}
    s["digest_reply"] = [args(dumps(reply)), args("```json\n" + dumps(reply) + "\n```"), args(dumps(reply),
                                                                                            dumps(dclaims), "0"),
                         args(dumps(dict(reply, top_claim_indices=[0]))), args(dumps(dict(reply, top_claim_indices=[-0.0]))),
                         args(dumps(dict(reply, top_claim_indices=[9]))), args("[1,2]"), args("Sure! " + dumps(reply))]

    items_reply = [{"text": "The user is migrating billing to Postgres", "type": "summary", "importance": 8},
                   {"text": "  ctx  ", "importance": 3}, {"text": "Decided on weekly releases", "importance": 12},
                   {"text": "x" * 600, "type": "context", "importance": -0.0}, {"importance": 9}]
    s["debrief_reply"] = [args(dumps(items_reply)), args("```json\n" + dumps(items_reply * 2) + "\n```"),
                          args("Here you go: " + dumps(items_reply) + " hope it helps"), args("{}"), args("[]"),
                          args(dumps([{"text": "\u00e9" * 300, "importance": 7}]))]

    profile = {"identity": "A backend developer", "themes": ["databases"], "projects": ["billing"],
               "stack": ["rust", ""], "decisions": [], "interests": ["chess"], "skip_patterns": ["weather"]}
    triage = [{"chunk_index": 0, "decision": "EXTRACT", "reason": "work"}, {"chunk_index": 1, "decision": "SKIP"},
              {"chunk_index": "2", "decision": "skip"}, {"decision": "EXTRACT"}, {"chunk_index": -1}]
    s["profile_replies"] = [args(dumps(profile)), args("```\n" + dumps(profile) + "\n```"), args(dumps(triage)),
                            args("Profile: " + dumps({"identity": None, "themes": "x"}) + " end"),
                            args("text [" + dumps(triage) + "] more ]"), args("{}"), args("")]

    chunks = [{"index": 0, "title": "T\u00e9", "messages": [{"role": "user", "content": "  hi  "},
                                                             {"role": "assistant", "content": "hello " * 80}],
               "timestamp": "2024-05-01"},
              {"index": 1, "messages": []}]
    summaries = [{"index": 0, "title": "T", "first_message": "hi", "last_message": "bye", "message_count": 2,
                  "timestamp": None}]
    s["smart_import_inputs"] = [args(dumps(chunks), dumps(profile), "Extract facts."), args(dumps(summaries)),
                                args(dumps([{"identity": None, "themes": None}, {"themes": ["x"]}])),
                                args(dumps(profile)), args("[]", "{}", ""), args('[{"index":-1,"messages":[]}]')]

    gem = ROOT / "tests" / "data" / "gemini"
    s["gemini"] = [(gem / name).read_bytes() for name in sorted(p.name for p in gem.iterdir())] + [
        args(t) for t in ['<p>a &amp;lt;b&amp;gt; &#39;q&#39;<br>c</p>\n\n\n\nd &nbsp;', "Saved info:\n- one\n* two",
                          '[{"header":"Gemini Apps","title":"Prompted hi","time":"2025-03-04T10:15:30Z"}]', "",
                          "<div>Prompted Hi<br>12 Jan 2025, 14:10:00 CET<br></div>"]]

    recall_items = [{"category": "pref", "text": "likes tea", "created_at": 1714564800}, {"text": "no date"},
                    ["fact", "array form", 1], {"category": "x", "created_at": 253402300800}]
    s["recall"] = [args(dumps(recall_items), "1714564800"), args("[]", "0"), args("{}"),
                   args(dumps(recall_items), "-9223372036854775808"), args('[{"text":"a","text":"b"}]')]

    s["mnemonic"] = [args(t) for t in [
        PHRASE, "  " + PHRASE + "\u3000", " ".join(["zoo"] * 23 + ["wrong"]), " ".join(["abandon"] * 24),
        PHRASE.replace("about", "abandon"), "abandon  abandon", "ABANDON " * 11 + "about", "\u00e9cole " * 12,
        "legal winner thank year wave sausage worth useful legal winner thank yellow"]]
    return s


def main() -> None:
    for target, items in seeds().items():
        folder = OUT / target
        folder.mkdir(parents=True, exist_ok=True)
        for data in items:
            name = hashlib.sha1(data).hexdigest()[:16]
            (folder / name).write_bytes(data)
        print(f"{target}: {len(items)} seeds")


if __name__ == "__main__":
    main()
