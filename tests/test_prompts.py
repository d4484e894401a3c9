"""The three system prompts: the verbatim lines, headings and reply templates the host and the model rely on, and
the shape rules of a constant prompt text (no tab, carriage return, trailing blank or final line break)."""
import inspect
import re

import pytest

import quillmarrow_core as qc

BANNER = "\u2550" * 63
SCOPES = "work | personal | health | family | creative | finance | misc | unspecified"
ENTITY_TYPES = "- type \u2208 {person, project, tool, company, concept, place}"
CLOSING = 'If nothing worth extracting: {"topics": [], "facts": []}'


def template(reasoning_gap):
    return [
        "{",
        '  "topics": ["topic 1", "topic 2"],',
        '  "facts": [',
        "    {",
        '      "text": "...",',
        '      "type": "claim|preference|directive|commitment|episode",',
        '      "source": "user|user-inferred|assistant",',
        '      "scope": "work|personal|health|...",',
        '      "importance": N,',
        '      "confidence": 0.9,',
        '      "action": "ADD",',
        '      "reasoning": "...",' + " " * reasoning_gap + "// optional, only for claim+decision",
        '      "entities": [{"name": "...", "type": "tool"}]',
        "    }",
        "  ]",
        "}",
    ]


PROMPTS = {
    "get_debrief_system_prompt": qc.get_debrief_system_prompt,
    "get_extraction_system_prompt": qc.get_extraction_system_prompt,
    "get_compaction_system_prompt": qc.get_compaction_system_prompt,
}


def test_registration_and_signatures():
    assert qc.__all__[17:21] == ["parse_debrief_response", *PROMPTS]
    for name, fn in PROMPTS.items():
        assert str(inspect.signature(fn)) == "()"
        with pytest.raises(TypeError):
            fn(1)
        with pytest.raises(TypeError):
            fn(x=1)


@pytest.mark.parametrize("name", PROMPTS)
def test_shape(name):
    text = PROMPTS[name]()
    assert text == PROMPTS[name]()
    assert "\t" not in text and "\r" not in text
    assert not text.endswith("\n") and not text.startswith("\n")
    assert all(line == line.rstrip() for line in text.split("\n"))
    assert "\n\n\n" not in text


def sections(text):
    """Banner sections as {heading: body lines up to the next banner, trailing blank lines dropped}, in order."""
    lines = text.split("\n")
    starts = [k for k in range(len(lines) - 2) if lines[k] == BANNER and lines[k + 2] == BANNER]
    out = {}
    for n, k in enumerate(starts):
        end = starts[n + 1] if n + 1 < len(starts) else len(lines)
        body = lines[k + 3:end]
        while body and body[-1] == "":
            body.pop()
        out[lines[k + 1]] = body
    return out


def test_debrief_prompt():
    text = qc.get_debrief_system_prompt()
    lines = text.split("\n")
    assert lines[2:5] == ["", "{already_stored_facts}", ""]
    assert re.findall(r"\{[A-Za-z_]+\}", text) == ["{already_stored_facts}"]
    assert text.count("\u2014") == 5
    start = lines.index("Your job is to capture what turn-by-turn extraction MISSED. Focus on:")
    assert lines[start + 1] == ""
    points = lines[start + 2:start + 9]
    headings = ["**Broader context**", "**Outcomes & conclusions**", "**What was attempted**", "**Relationships**",
                "**Open threads**"]
    numbered = [p for p in points if not p.startswith("   ")]
    assert [p.split(" \u2014 ")[0] for p in numbered] == [f"{n}. {h}" for n, h in enumerate(headings, 1)]
    # Points 1 and 4 wrap onto a line indented by three spaces.
    assert [k for k, p in enumerate(points) if p.startswith("   ")] == [1, 5]
    assert points[1][3] != " " and points[5][3] != " "
    tail = lines[lines.index("Return a JSON array (no markdown, no code fences):"):]
    assert tail == [
        "Return a JSON array (no markdown, no code fences):",
        '[{"text": "...", "type": "summary|context", "importance": N}]',
        "",
        '- Use type "summary" for conclusions, outcomes, and decisions-of-the-session',
        '- Use type "context" for broader project context, open threads, and what-was-tried',
        "- Importance 7-8 for most debrief items (they are high-value by definition)",
        "- Maximum 5 items (debriefs should be concise, not exhaustive)",
        "- Each item should be 1-3 sentences, self-contained",
        "",
        "If the conversation was too short or trivial to warrant a debrief, return: []",
    ]
    # The reply the prompt asks for is what the debrief reader accepts.
    assert qc.parse_debrief_response('[{"text": "The session settled on Postgres.", "type": "summary", '
                                     '"importance": 8}]')[0]["type"] == "summary"


@pytest.mark.parametrize("name, heads, gap, phase2", [
    ("get_extraction_system_prompt",
     ["TYPE (6 values)", "SOURCE (provenance, CRITICAL)", "SCOPE (life domain)", "ENTITIES",
      "REASONING (only for claims that are decisions)", "OUTPUT FORMAT (no markdown, no code fences)"],
     5, "PHASE 2 \u2014 Fact extraction anchored to those topics."),
    ("get_compaction_system_prompt",
     ["TYPE (6 values)", "SOURCE (provenance, CRITICAL)", "SCOPE", "ENTITIES",
      "REASONING (only for claims that are decisions)", "FORMAT-AGNOSTIC PARSING (IMPORTANT)",
      "OUTPUT FORMAT (no markdown, no code fences)"],
     4, "PHASE 2 \u2014 Fact extraction anchored to those topics (plus preserve active context)."),
])
def test_extraction_prompts(name, heads, gap, phase2):
    text = PROMPTS[name]()
    lines = text.split("\n")
    assert "QuillMarrow" in text
    assert "{already_stored_facts}" not in text
    assert "PHASE 1 \u2014 Topic identification." in lines and phase2 in lines
    assert lines.index("PHASE 1 \u2014 Topic identification.") < lines.index(phase2)
    for heading_line in ("PHASE 1 \u2014 Topic identification.", phase2, "Rules:"):
        assert lines[lines.index(heading_line) - 1] == ""
    assert lines[-2:] == ["", CLOSING]

    rules = lines[lines.index("Rules:") + 1:]
    rules = rules[:rules.index("")]
    assert [r.split(".")[0] for r in rules if not r.startswith("   ")] == ["1", "2", "3", "4", "5", "6"]
    meta = rules[5:]
    assert meta[0].startswith("6. ") and all(r.startswith("   ") and r[3] != " " for r in meta[1:])
    assert len(meta) == (7 if name == "get_extraction_system_prompt" else 6)
    assert '"set up QuillMarrow"' in "\n".join(meta)

    found = sections(text)
    assert list(found) == heads
    assert text.count(BANNER) == 2 * len(heads)
    types = [b.split(":")[0][2:] for b in found["TYPE (6 values)"] if b.startswith("- ")]
    assert types == qc.get_valid_memory_types()
    sources = found["SOURCE (provenance, CRITICAL)"]
    assert [s.split(":")[0][2:] for s in sources if s.startswith("- ")] == \
        ["user", "user-inferred", "assistant", "external, derived"]
    assert any("[user]:" in s for s in sources) and any("[assistant]:" in s and "\u2192 source:assistant" in s
                                                       for s in sources)
    assert found[heads[2]] == [SCOPES]
    assert found["ENTITIES"][0] == ENTITY_TYPES and len(found["ENTITIES"]) == 3
    assert found["OUTPUT FORMAT (no markdown, no code fences)"] == template(gap) + ["", CLOSING]


def test_extraction_rubric():
    lines = qc.get_extraction_system_prompt().split("\n")
    k = lines.index("Importance rubric (use FULL 1-10 range):")
    assert [line.split(":")[0] for line in lines[k + 1:k + 7]] == ["- 10", "- 9", "- 8", "- 7", "- 6", "- 5 or below"]
    assert lines[k + 7:k + 9] == ["", "DO NOT cluster everything at 7-8-9."]


def test_compaction_rubric_and_parsing_section():
    text = qc.get_compaction_system_prompt()
    lines = text.split("\n")
    k = lines.index("Importance rubric (full 1-10 range, NOT just 7-8):")
    assert [line.split(":")[0] for line in lines[k + 1:k + 8]] == \
        ["- 10", "- 9", "- 8", "- 7", "- 6", "- 5", "- 4 or below"]
    assert lines[k + 8] == ""
    assert "cluster" not in text
    assert "Work in TWO explicit phases within one response:" in lines
    assert "(5+ = worth storing during compaction)" in text
    parsing = "\n".join(sections(text)["FORMAT-AGNOSTIC PARSING (IMPORTANT)"])
    for hint in ("Context \u2192 claim", "Decisions \u2192 claim with reasoning", "Learnings \u2192 directive",
                 "Open Questions \u2192 commitment"):
        assert hint in parsing
