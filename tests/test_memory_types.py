"""The memory-type registry: the six v1 types, their category keys, and the exact-match guards."""
import pytest

import quillmarrow_core as qc

TYPES = ["claim", "preference", "directive", "commitment", "episode", "summary"]
CATEGORIES = ["claim", "pref", "rule", "goal", "epi", "sum"]


def test_registered_together_in_order():
    names = list(qc.__all__)
    start = names.index("get_valid_memory_types")
    assert names[start : start + 4] == [
        "get_valid_memory_types",
        "get_type_to_category",
        "py_map_type_to_category",
        "py_is_valid_memory_type",
    ]


def test_lists_and_mapping_follow_the_type_order():
    assert qc.get_valid_memory_types() == TYPES
    mapping = qc.get_type_to_category()
    assert list(mapping) == TYPES
    assert list(mapping.values()) == CATEGORIES


def test_results_are_fresh_objects():
    types = qc.get_valid_memory_types()
    types.append("x")
    mapping = qc.get_type_to_category()
    mapping["claim"] = "changed"
    del mapping["summary"]
    assert qc.get_valid_memory_types() == TYPES
    assert qc.get_type_to_category() == dict(zip(TYPES, CATEGORIES))


@pytest.mark.parametrize(
    "value, valid, category",
    [
        ("episode", True, "epi"),
        ("directive", True, "rule"),
        ("claim", True, "claim"),  # not a ClaimCategory, kept for hosts that rely on it
        ("Episode", False, None),
        ("episode ", False, None),
        ("Summary", False, None),
        ("", False, None),
        ("pref", False, None),  # a category key is not a type
        ("fact", False, None),
        ("episode\x00", False, None),
    ],
)
def test_exact_match_only(value, valid, category):
    assert qc.py_is_valid_memory_type(value) is valid
    assert qc.py_map_type_to_category(value) == category
    assert qc.py_map_type_to_category(value=value) == category


@pytest.mark.parametrize("fn", [qc.py_is_valid_memory_type, qc.py_map_type_to_category])
def test_non_text_is_a_type_error(fn):
    with pytest.raises(TypeError, match=r"^argument 'value': 'bytes' object cannot be converted to "):
        fn(b"claim")


def test_no_argument_functions_take_none():
    with pytest.raises(TypeError):
        qc.get_valid_memory_types(1)
