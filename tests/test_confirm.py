"""Index confirmation: the ConfirmIndexed query text, the reply parser with its messages, the polling defaults."""
import inspect
import json

import pytest

import quillmarrow_core as qc

QUERY = (
    "\n"
    "  query ConfirmIndexed($id: ID!) {\n"
    "    fact(id: $id) {\n"
    "      id\n"
    "      isActive\n"
    "      blockNumber\n"
    "    }\n"
    "  }\n"
)
NOT_JSON = "confirm_indexed: response is not valid JSON ("
WRAPPED = "confirm_indexed: wrapped response missing `fact` field under `data`"
SHAPE = "confirm_indexed: response did not match either {data:{fact}} or {fact} shape: "


def test_query_text_and_defaults():
    assert qc.confirm_indexed_query() == QUERY
    assert len(QUERY.encode()) == 108
    assert qc.confirm_indexed_default_poll_ms() == 1000
    assert qc.confirm_indexed_default_timeout_ms() == 30000
    for fn in (qc.confirm_indexed_query, qc.confirm_indexed_default_poll_ms, qc.confirm_indexed_default_timeout_ms):
        assert str(inspect.signature(fn)) == "()"
        with pytest.raises(TypeError):
            fn(1)
    assert str(inspect.signature(qc.confirm_indexed_parse)) == "(response_json)"


def fact(active, **extra):
    f = {"id": "0x01", "isActive": active, "blockNumber": "123"}
    f.update(extra)
    return f


@pytest.mark.parametrize(
    "reply, expected",
    [
        ({"data": {"fact": fact(True)}}, True),
        ({"data": {"fact": fact(False)}}, False),
        ({"fact": fact(True)}, True),
        ({"fact": fact(False)}, False),
        ({"fact": None}, False),
        ({"data": {"fact": None}}, False),
        ({"data": None, "errors": [{"message": "indexer lagging"}]}, False),
        ({"data": {"fact": fact("true")}}, False),
        ({"data": {"fact": fact(1)}}, False),
        ({"data": {"fact": fact(None)}}, False),
        ({"data": {"fact": {}}}, False),
        ({"data": {"fact": 7}}, False),
        ({"data": {"fact": [fact(True)]}}, False),
        ({"fact": "active"}, False),
        ({"data": {"fact": fact(True), "other": 1}, "fact": None}, True),  # data decides when present
        ({"errors": [], "fact": fact(True)}, True),
    ],
)
def test_reply_shapes(reply, expected):
    assert qc.confirm_indexed_parse(json.dumps(reply)) is expected
    assert qc.confirm_indexed_parse(response_json=json.dumps(reply)) is expected


@pytest.mark.parametrize(
    "text, expected",
    [
        ('{"fact":{"isActive":true,"isActive":false}}', False),  # a repeated key counts with its later value
        ('{"fact":{"isActive":false,"isActive":true}}', True),
        ('{"data":null,"data":{"fact":{"isActive":true}}}', True),
        (' \n{"fact":{"isActive":true}}\t ', True),
    ],
)
def test_repeated_keys_and_white_space(text, expected):
    assert qc.confirm_indexed_parse(text) is expected


@pytest.mark.parametrize("data", [{}, 3, "x", True, [], {"facts": None}])
def test_wrapped_reply_without_fact(data):
    with pytest.raises(ValueError) as info:
        qc.confirm_indexed_parse(json.dumps({"data": data, "fact": {"isActive": True}}))
    assert str(info.value) == WRAPPED


@pytest.mark.parametrize("text", ["{}", "[]", '"fact"', '{"facts":{"isActive":true}}', "null", "42", '[{"fact":1}]'])
def test_neither_shape(text):
    with pytest.raises(ValueError) as info:
        qc.confirm_indexed_parse(text)
    assert str(info.value) == SHAPE + text


@pytest.mark.parametrize(
    "body",
    ["", "not json", '{"fact":', '{"fact":null} x', "{'fact': None}", "\u00e9" * 300, "x" * 500, "\U0001f600" * 201],
)
def test_not_json_message_and_excerpt(body):
    with pytest.raises(ValueError) as info:
        qc.confirm_indexed_parse(body)
    message = str(info.value)
    assert message.startswith(NOT_JSON)
    assert " at line " in message
    # The excerpt is the first 200 characters (not bytes), inserted as is.
    assert message.endswith("). Body: " + body[:200])


def test_long_bad_body_excerpt_lengths():
    with pytest.raises(ValueError) as info:
        qc.confirm_indexed_parse("\u00e9" * 300)
    excerpt = str(info.value).split("). Body: ", 1)[1]
    assert len(excerpt) == 200 and len(excerpt.encode()) == 400


def test_shape_excerpt_is_cut_too():
    text = json.dumps({"payload": "y" * 400})
    with pytest.raises(ValueError) as info:
        qc.confirm_indexed_parse(text)
    assert str(info.value) == SHAPE + text[:200]


def test_non_str_argument():
    with pytest.raises(TypeError) as info:
        qc.confirm_indexed_parse(b"{}")
    assert str(info.value).startswith("argument 'response_json': ")
