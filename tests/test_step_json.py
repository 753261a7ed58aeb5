"""Steps as JSON: the writer's form and key order of every kind, what the
reader accepts, its messages (with the position after the whole step when
read from text), arrays of steps, and values that do not convert."""

import json

import pytest

from folioweave_rs import Schema, Step
from support import NODE_MARKS_SPEC, bq, doc, editor, h, img, p, step
from support import around_step as around
from support import attr_step as attr
from support import mark_step
from support import node_mark_step as node_mark
from support import replace_step as replace
from support import slice_json as sl
from support import text as t

S = Schema(NODE_MARKS_SPEC)
U64_MAX = 2**64 - 1
# Paragraph "ab" spans 0..4 (text 1..3), paragraph "cd" spans 4..8 (text 5..7).
AB_CD = doc(p(t("ab")), p(t("cd")))


WRITER_CASES = [
    (
        replace(1, 1),
        {
            "stepType": "replace",
            "from": 1,
            "to": 1,
            "slice": {"content": [], "openStart": 0, "openEnd": 0},
            "structure": False,
        },
    ),
    (
        around(0, 4, 1, 3, 1, sl(h(level=2)), True),
        {
            "stepType": "replaceAround",
            "from": 0,
            "to": 4,
            "gapFrom": 1,
            "gapTo": 3,
            "slice": {"content": [h(level=2)], "openStart": 0, "openEnd": 0},
            "insert": 1,
            "structure": True,
        },
    ),
    (mark_step("addMark", 1, 2, "em"), {"stepType": "addMark", "from": 1, "to": 2, "mark": {"type": "em"}}),
    (
        mark_step("removeMark", 1, 2, {"type": "link", "attrs": {"href": "x"}}),
        {"stepType": "removeMark", "from": 1, "to": 2, "mark": {"type": "link", "attrs": {"href": "x"}}},
    ),
    (["addNodeMark", 3, {"type": "em"}], {"stepType": "addNodeMark", "pos": 3, "mark": {"type": "em"}}),
    (["removeNodeMark", 3, {"type": "em"}], {"stepType": "removeNodeMark", "pos": 3, "mark": {"type": "em"}}),
    (["attr", 4, "level", None], {"stepType": "attr", "pos": 4, "attr": "level", "value": None}),
    (["docAttr", "a", [1, {"b": 2}]], {"stepType": "docAttr", "attr": "a", "value": [1, {"b": 2}]}),
]


@pytest.mark.parametrize("given_json,written", WRITER_CASES)
def test_writer_form_and_key_order(given_json, written):
    out = step(S, given_json).to_json()
    assert out == written
    assert list(out) == list(written)
    assert list(out.get("slice", {})) == list(written.get("slice", {}))
    # and it reads back as the same step
    assert step(S, out).to_json() == written


def test_reader_accepts_variants():
    base = step(S, replace(3, 5)).to_json()
    # the tag may come last; unknown keys are ignored everywhere
    assert step(S, {"from": 3, "to": 5, "client": {"id": 1}, "stepType": "replace"}).to_json() == base
    assert step(S, replace(3, 5, {"content": [], "size": 9})).to_json() == base
    # the positional slice form, with the open depths defaulted
    assert step(S, replace(3, 5, [[]])).to_json() == base
    assert step(S, replace(3, 5, [[t("x")], 0, 0])).to_json()["slice"]["content"] == [t("x")]
    # the largest unsigned position reads
    assert step(S, replace(U64_MAX, U64_MAX)).to_json()["from"] == U64_MAX


def test_slice_text_nodes_are_not_joined_when_read():
    s = step(S, replace(1, 1, sl(t("a"), t("b"))))
    assert s.to_json()["slice"]["content"] == [t("a"), t("b")]


def test_from_json_conversion_errors_pass_unchanged():
    with pytest.raises(ValueError) as e:
        step(S, {"stepType": "docAttr", "attr": "a", "value": {1, 2}})
    assert str(e.value).startswith("Cannot convert")
    with pytest.raises(TypeError):
        step(S, {"stepType": "docAttr", "attr": "a", "value": {1: 2}})


def test_reader_messages_without_position():
    for bad, msg in [
        ({"stepType": "replace", "from": 3}, "missing field `to`"),
        ("replace", "invalid type: string \"replace\", expected internally tagged enum Step"),
        ({"stepType": "replace", "from": 1, "to": 2, "slice": {"content": [], "openStart": 1.5}},
         "invalid type: floating point `1.5`, expected usize"),
    ]:
        with pytest.raises(ValueError) as e:
            Step.from_json(S, bad)
        assert str(e.value) == "Invalid step JSON: " + msg


ALL_TAGS = "one of `replace`, `replaceAround`, `addMark`, `removeMark`, `addNodeMark`, `removeNodeMark`, `attr`, `docAttr`"


# Messages about a step's body carry the position after the whole step.
BODY_MESSAGES = [
    ('{"stepType":"replace","from":3}', "missing field `to`"),
    ('{"stepType":"replace","to":3}', "missing field `from`"),
    ('{"stepType":"replaceAround","from":0,"to":4}', "missing field `gapFrom`"),
    ('{"stepType":"replaceAround","gapFrom":0,"gapTo":4,"insert":1,"to":4}', "missing field `from`"),
    ('{"stepType":"addMark","to":4}', "missing field `mark`"),
    ('{"stepType":"removeNodeMark","mark":{"type":"em"}}', "missing field `pos`"),
    ('{"stepType":"attr","pos":0,"attr":"level"}', "missing field `value`"),
    ('{"stepType":"docAttr","value":1}', "missing field `attr`"),
    # from and to are read after every other key
    ('{"stepType":"replace","slice":{"openStart":1},"from":"x","to":1}', "missing field `content`"),
    ('{"stepType":"replace","from":"x","to":1}', 'invalid type: string "x", expected u64'),
    ('{"stepType":"replace","from":1,"to":1,"structure":null}', "invalid type: null, expected a boolean"),
    ('{"stepType":"replace","from":-1,"to":1}', "invalid value: integer `-1`, expected u64"),
    ('{"stepType":"replace","from":2.0,"to":1}', "invalid type: floating point `2.0`, expected u64"),
    ('{"stepType":"replaceAround","from":0,"to":1,"gapFrom":0,"gapTo":1,"insert":true}',
     "invalid type: boolean `true`, expected u64"),
    ('["replace",1,2]', "invalid type: sequence, expected struct ReplaceStep"),
    ('["addMark",1,2,{"type":"em"}]', "invalid type: sequence, expected struct AddMarkStep"),
    ('["attr",4,"level"]', "invalid length 2, expected struct AttrStep with 3 elements"),
    ('["docAttr"]', "invalid length 0, expected struct DocAttrStep with 2 elements"),
    ('["addNodeMark",1,{"type":"em"},5]', "invalid length 3, expected 2 elements in sequence"),
    ('{"stepType":"attr","pos":1,"attr":5,"value":1}', "invalid type: integer `5`, expected a string"),
    ('{"stepType":"addMark","from":1,"to":2,"mark":{"type":"nope"}}', "Unknown mark type: nope"),
    ('{"stepType":"replace","from":1,"to":2,"slice":[]}', "invalid length 0, expected struct Slice with 3 elements"),
    ('{"stepType":"replace","from":1,"to":2,"slice":[[],0,0,0]}', "invalid length 4, expected 3 elements in sequence"),
    ('{"stepType":"replace","from":1,"to":2,"slice":5}', "invalid type: integer `5`, expected struct Slice"),
    ('{"stepType":"replace","from":1,"to":2,"slice":{"openStart":0}}', "missing field `content`"),
    ('{"stepType":"replace","from":1,"to":2,"slice":{"content":{}}}', "invalid type: map, expected a sequence"),
    ('{"stepType":"replace","from":1,"to":2,"slice":{"content":[],"openStart":-1}}',
     "invalid value: integer `-1`, expected usize"),
    ('{"stepType":"replace","from":1,"to":2,"slice":{"content":[],"openEnd":null}}',
     "invalid type: null, expected usize"),
    ('{"stepType":"replace","from":1,"from":2,"to":3}', "duplicate field `from`"),
    ('{"stepType":"replace","from":1,"to":2,"slice":{"content":[],"content":[]}}', "duplicate field `content`"),
    ('["attr",1,"a",{"k":1}]', None),  # reads
]


@pytest.mark.parametrize("text,msg", BODY_MESSAGES)
def test_reader_messages_from_text(text, msg):
    ed = editor(NODE_MARKS_SPEC, AB_CD)
    if msg is None:
        assert ed.apply_step(text) is False  # position 1 is text
        return
    with pytest.raises(ValueError) as e:
        ed.apply_step(text)
    assert str(e.value) == f"Invalid step JSON: {msg} at line 1 column {len(text)}"
    assert ed.version == 0


@pytest.mark.parametrize(
    "text,msg,column",
    [
        ("5", "invalid type: integer `5`, expected internally tagged enum Step", 1),
        ('{"from":1}', "missing field `stepType`", 10),
        ("[]", "missing field `stepType`", 2),
        ('{"stepType":5}', "invalid type: integer `5`, expected variant identifier", 13),
        ('{"stepType":"bogus","from":1}', f"unknown variant `bogus`, expected {ALL_TAGS}", 19),
        ('{"stepType":"Replace"}', f"unknown variant `Replace`, expected {ALL_TAGS}", 21),
        ('{"stepType":"replace","stepType":"replace","from":1,"to":1}', "duplicate field `stepType`", 32),
    ],
)
def test_tag_messages_from_text(text, msg, column):
    ed = editor(NODE_MARKS_SPEC, AB_CD)
    with pytest.raises(ValueError) as e:
        ed.apply_step(text)
    assert str(e.value) == f"Invalid step JSON: {msg} at line 1 column {column}"


def test_message_position_counts_lines():
    ed = editor(NODE_MARKS_SPEC, AB_CD)
    with pytest.raises(ValueError) as e:
        ed.apply_step('{"stepType": "replace",\n  "from": 1}')
    assert str(e.value) == "Invalid step JSON: missing field `to` at line 2 column 12"


def test_array_of_steps_reports_the_failing_element():
    ed = editor(NODE_MARKS_SPEC, AB_CD)
    text = '[{"stepType":"replace","from":1,"to":1},{"stepType":"replace","from":3}]'
    with pytest.raises(ValueError) as e:
        ed.apply_steps_json(text)
    assert str(e.value) == f"Invalid steps JSON: missing field `to` at line 1 column {len(text)}"
    assert ed.version == 0


def test_every_kind_in_one_batch():
    ed = editor(NODE_MARKS_SPEC, doc(h(t("ab"), level=1), p(t("cd"), img())))
    steps = [
        mark_step("addMark", 5, 7, "em"),
        mark_step("removeMark", 5, 6, "em"),
        node_mark("addNodeMark", 7, "strong"),
        node_mark("removeNodeMark", 7, "strong"),
        attr(0, "level", 2),
        ["docAttr", "rev", 3],
        replace(1, 1, sl(t("x"))),
        around(5, 10, 5, 10, 1, sl(bq()), True),
    ]
    assert ed.apply_steps_json(json.dumps(steps)) is True
    assert ed.version == len(steps)
    assert json.loads(ed.doc_json()) == doc(
        h(t("xab"), level=2), bq(p(t("c"), t("d", "em"), img(src=""))), rev=3
    )
