"""The Step and StepResult classes: every kind of step applied (through
the Editor as JSON text and through Step objects alike), step failures and
their debug texts, the static constructors and argument rules, inversion,
merging, mapping through a Mapping, and the step map of each kind. The step
JSON forms: test_step_json.py."""

import json

import pytest
from hypothesis import given
from hypothesis import strategies as st

from folioweave_rs import Fragment, Mapping, Node, Schema, Slice, Step, StepMap
from support import DECLARED_ATTRS, DECLARED_ATTRS_SPEC, NODE_MARKS_SPEC, bq, doc, editor, filled, h, img, load, node, p
from support import step, text
from support import around_step as around
from support import attr_step as attr
from support import mark_step
from support import node_mark_step as node_mark
from support import replace_step as replace
from support import slice_json as sl
from support import text as t

# Apply, errors, invert, merge and map run on NODE_MARKS (node marks on
# blocks); the class's own part and the random inversions on A, whose
# declared attributes are all written out.
S = Schema(NODE_MARKS_SPEC)
A = DECLARED_ATTRS
U64_MAX = 2**64 - 1


# Paragraph "ab" spans 0..4 (text 1..3), paragraph "cd" spans 4..8 (text 5..7).
AB_CD = doc(p(t("ab")), p(t("cd")))
# "a" at 1..2, the image at 2..3, then "cd" in the second paragraph at 5..7.
WITH_IMAGE = doc(p(t("a"), img("em", src="")), p(t("cd")))


# ---------------------------------------------------------------- applying each kind


APPLY_CASES = [
    ("insert text", AB_CD, replace(2, 2, sl(t("x"))), doc(p(t("axb")), p(t("cd")))),
    ("join paragraphs", AB_CD, replace(3, 5), doc(p(t("abcd")))),
    ("structure join", AB_CD, replace(3, 5, structure=True), doc(p(t("abcd")))),
    ("delete across", AB_CD, replace(2, 6), doc(p(t("ad")))),
    (
        "split paragraph",
        AB_CD,
        replace(2, 2, sl(p(), p(), open_start=1, open_end=1)),
        doc(p(t("a")), p(t("b")), p(t("cd"))),
    ),
    (
        "equal marks join at the seams",
        doc(p(t("a", "em"), t("b"))),
        replace(2, 2, sl(t("x", "em"))),
        doc(p(t("ax", "em"), t("b"))),
    ),
    (
        "wrap in blockquote",
        AB_CD,
        around(0, 4, 0, 4, 1, sl(bq()), structure=True),
        doc(bq(p(t("ab"))), p(t("cd"))),
    ),
    (
        "lift out of blockquote",
        doc(bq(p(t("ab"))), p(t("cd"))),
        around(0, 6, 1, 5, 0, structure=True),
        AB_CD,
    ),
    (
        "paragraph to heading",
        AB_CD,
        around(0, 4, 1, 3, 1, sl(h(level=2)), structure=True),
        doc(h(t("ab"), level=2), p(t("cd"))),
    ),
    ("add mark", AB_CD, mark_step("addMark", 1, 3, "em"), doc(p(t("ab", "em")), p(t("cd")))),
    (
        "add mark across blocks",
        AB_CD,
        mark_step("addMark", 2, 6, "strong"),
        doc(p(t("a"), t("b", "strong")), p(t("c", "strong"), t("d"))),
    ),
    (
        "add mark in a nested paragraph",
        doc(bq(p(t("ab"))), p(t("cd"))),
        mark_step("addMark", 0, 10, "em"),
        doc(bq(p(t("ab", "em"))), p(t("cd", "em"))),
    ),
    (
        "parent refusing the mark leaves text unmarked",
        doc(h(t("ab")), p(t("cd"))),
        mark_step("addMark", 1, 7, "em"),
        doc(h(t("ab")), p(t("cd", "em"))),
    ),
    (
        "excluding mark replaces",
        doc(p(t("ab", "em"))),
        mark_step("addMark", 1, 3, "code"),
        doc(p(t("ab", "code"))),
    ),
    (
        "mark attributes kept",
        AB_CD,
        mark_step("addMark", 1, 2, {"type": "link", "attrs": {"href": "x"}}),
        doc(p(t("a", {"type": "link", "attrs": {"href": "x"}}), t("b")), p(t("cd"))),
    ),
    (
        "remove mark joins neighbours",
        doc(p(t("x"), t("ab", "em"), t("y"))),
        mark_step("removeMark", 2, 4, "em"),
        doc(p(t("xaby"))),
    ),
    ("remove absent mark", AB_CD, mark_step("removeMark", 1, 7, "em"), AB_CD),
    ("empty mark range", AB_CD, mark_step("addMark", 2, 2, "em"), AB_CD),
    (
        "node mark on a leaf",
        WITH_IMAGE,
        node_mark("addNodeMark", 2, "strong"),
        doc(p(t("a"), img("em", "strong", src="")), p(t("cd"))),
    ),
    (
        "node mark on a paragraph keeps content",
        AB_CD,
        node_mark("addNodeMark", 4, "strong"),
        doc(p(t("ab")), node("paragraph", t("cd"), marks=["strong"])),
    ),
    (
        "remove node mark",
        WITH_IMAGE,
        node_mark("removeNodeMark", 2, "em"),
        doc(p(t("a"), img(src="")), p(t("cd"))),
    ),
    ("attr on heading", doc(h(t("ab"), level=1)), attr(0, "level", 3), doc(h(t("ab"), level=3))),
    (
        "undeclared attr appended",
        doc(h(t("ab"), level=1)),
        attr(0, "id", "x"),
        doc(h(t("ab"), level=1, id="x")),
    ),
    ("attr in nested node", doc(bq(p(t("ab")))), attr(1, "v", [1]), doc(bq(p(t("ab"), v=[1])))),
    ("attr null value", doc(h(t("ab"), level=1)), attr(0, "level", None), doc(h(t("ab"), level=None))),
    ("doc attr", AB_CD, {"stepType": "docAttr", "attr": "v", "value": {"k": 1}}, doc(p(t("ab")), p(t("cd")), v={"k": 1})),
]


@pytest.mark.parametrize("start,step_json,want", [c[1:] for c in APPLY_CASES], ids=[c[0] for c in APPLY_CASES])
def test_apply_through_editor(start, step_json, want):
    ed = editor(NODE_MARKS_SPEC, start)
    assert ed.apply_step(json.dumps(step_json)) is True
    assert json.loads(ed.doc_json()) == want


# (id, document, step, debug text of the failure)
ERROR_CASES = [
    ("structure over content", AB_CD, replace(4, 6, structure=True), "WouldOverwrite"),
    ("structure reversed", AB_CD, replace(5, 3, structure=True), "WouldOverwrite"),
    # The text a structure step would cut into is content, also in a last child.
    ("structure inside last text", AB_CD, replace(2, 3, structure=True), "WouldOverwrite"),
    ("gap structure inside text", AB_CD, around(2, 8, 4, 8, 0, structure=True), "GapWouldOverwrite"),
    ("structure beyond", AB_CD, replace(40, 40, structure=True), "Resolve(RangeError { pos: 40 })"),
    ("from beyond", AB_CD, replace(40, 40), "Replace(Resolve(RangeError { pos: 40 }))"),
    ("to beyond", AB_CD, replace(1, 100), "Replace(Resolve(RangeError { pos: 10 }))"),
    ("reversed range", AB_CD, replace(3, 1), "Replace(Resolve(RangeError { pos: 1 }))"),
    ("reversed with from beyond", AB_CD, replace(50, 1), "Replace(Resolve(RangeError { pos: 50 }))"),
    (
        "reversed insertion",
        AB_CD,
        replace(6, 2, sl(t("x"))),
        "Replace(Resolve(RangeError { pos: 2 }))",
    ),
    (
        "inconsistent depths",
        AB_CD,
        replace(2, 4),
        "Replace(InconsistentOpenDepths { from_depth: 1, open_start: 0, to_depth: 0, open_end: 0 })",
    ),
    ("too deep", AB_CD, replace(0, 0, sl(p(), open_start=1)), "Replace(InsertTooDeep)"),
    (
        "cannot join",
        doc(p(t("ab")), bq(p(t("cd")))),
        replace(3, 5),
        "Replace(CannotJoin(DynamicNodeType { idx: 3 }, DynamicNodeType { idx: 1 }))",
    ),
    (
        "invalid content",
        AB_CD,
        replace(1, 1, sl(p())),
        "Replace(InvalidContent(DynamicNodeType { idx: 1 }))",
    ),
    ("gap structure", AB_CD, around(0, 8, 2, 8, 0, structure=True), "GapWouldOverwrite"),
    ("gap not flat", AB_CD, around(0, 8, 2, 6, 0), "GapNotFlat"),
    ("gap reversed", AB_CD, around(0, 4, 3, 1, 1, sl(bq())), "GapNotFlat"),
    ("gap before range", AB_CD, around(1, 4, 0, 3, 1, sl(bq())), "GapNotFlat"),
    ("gap after range", AB_CD, around(0, 3, 1, 4, 1, sl(bq())), "GapNotFlat"),
    ("around reversed", AB_CD, around(4, 0, 4, 0, 1, sl(bq())), "Replace(Resolve(RangeError { pos: 0 }))"),
    ("gap beyond", AB_CD, around(0, 30, 1, 20, 0), "Slice(Resolve(RangeError { pos: 10 }))"),
    ("gap does not fit", AB_CD, around(0, 4, 0, 4, 1, sl(h())), "GapNotFit"),
    ("insert beyond slice", AB_CD, around(0, 4, 0, 4, 5, sl(bq())), "Insert(Index(OutOfBounds(5)))"),
    (
        # insert + open start must not wrap around to a small distance
        "insert near 2^64",
        AB_CD,
        around(0, 4, 1, 3, U64_MAX, sl(h(), open_start=1)),
        f"Insert(Index(OutOfBounds({U64_MAX})))",
    ),
    ("mark range beyond", AB_CD, mark_step("addMark", 1, 9, "em"), "Slice(Resolve(RangeError { pos: 9 }))"),
    ("mark from beyond", AB_CD, mark_step("removeMark", 40, 50, "em"), "Slice(Resolve(RangeError { pos: 40 }))"),
    ("mark reversed", AB_CD, mark_step("addMark", 3, 1, "em"), "Replace(Resolve(RangeError { pos: 1 }))"),
    ("remove mark reversed", AB_CD, mark_step("removeMark", 6, 2, "em"), "Replace(Resolve(RangeError { pos: 2 }))"),
    ("node mark at content end", AB_CD, node_mark("addNodeMark", 3, "em"), "NoNodeAtPosition"),
    ("node mark beyond", AB_CD, node_mark("removeNodeMark", 40, "em"), "NoNodeAtPosition"),
    # a text node cannot be rebuilt as a node of its own: refused, not cut
    ("node mark on text start", AB_CD, node_mark("addNodeMark", 1, "em"), "NoNodeAtPosition"),
    ("node mark inside text", AB_CD, node_mark("removeNodeMark", 2, "em"), "NoNodeAtPosition"),
    ("attr on text", AB_CD, attr(1, "x", 1), "NoNodeAtPosition"),
    ("attr inside text", AB_CD, attr(6, "x", 1), "NoNodeAtPosition"),
    ("attr at content end", AB_CD, attr(8, "x", 1), "NoNodeAtPosition"),
    ("attr near 2^64", AB_CD, attr(U64_MAX, "x", 1), "NoNodeAtPosition"),
    ("from near 2^64", AB_CD, replace(U64_MAX, U64_MAX), f"Replace(Resolve(RangeError {{ pos: {U64_MAX} }}))"),
]


def test_a_failure_names_a_node_type_by_its_place_in_the_schemas_declaration():
    # Declared text first and the top node last: the index counts the types
    # in the order the schema declares them, as `list(schema.nodes)` does.
    schema = Schema({"nodes": {"text": {}, "paragraph": {"content": "text*"}, "note": {"content": "paragraph"},
                               "doc": {"content": "note+"}}})
    d = Node.from_json(schema, doc(node("note", p("ab"))))
    failed = Step.from_json(schema, replace(1, 1, sl(p()))).apply(d).failed
    assert failed == "Replace(InvalidContent(DynamicNodeType { idx: 2 }))"
    assert list(schema.nodes)[2] == "note"


@pytest.mark.parametrize("start,step_json,debug", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_failing_step_leaves_editor_unchanged(start, step_json, debug):
    ed = editor(NODE_MARKS_SPEC, start)
    before = ed.doc_json()
    assert ed.apply_step(json.dumps(step_json)) is False
    assert ed.doc_json() == before
    assert ed.version == 0


@pytest.mark.parametrize("start,step_json,debug", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_step_error_debug_text(start, step_json, debug):
    res = step(S, step_json).apply(load(S, start))
    assert res.doc is None
    assert res.failed == debug


def test_step_result_of_success():
    d = load(S, AB_CD)
    res = step(S, replace(3, 5)).apply(d)
    assert res.failed is None
    assert res.doc.to_json() == doc(p(t("abcd")))
    assert res.doc == res.doc and res.doc is not res.doc
    # the document applied to is untouched
    assert d.to_json() == AB_CD


def test_structure_check_looks_past_node_boundaries_only():
    d = load(S, AB_CD)
    # only the end of one paragraph and the start of the next lie in 3..5
    assert step(S, replace(3, 5, structure=True)).apply(d).failed is None
    # a leaf between blocks is content
    d2 = load(S, doc(p(t("ab")), p(img()), p(t("cd"))))
    assert step(S, replace(3, 9, structure=True)).apply(d2).failed == "WouldOverwrite"


def test_adding_a_mark_already_there_changes_nothing():
    ed = editor(NODE_MARKS_SPEC, doc(p(t("ab", "em"))))
    assert ed.apply_step(json.dumps(mark_step("addMark", 1, 3, "em")))
    assert json.loads(ed.doc_json()) == doc(p(t("ab", "em")))


# ---------------------------------------------------------------- the class: constructors, arguments, type context


def fill(j):
    """Node JSON with every declared attribute of A written out, so that an
    attribute step and its inverse leave the same JSON behind."""
    return filled(A, j)


# doc(p("hello"), p("ab", img)): "hello" spans 1..6, the second paragraph
# opens at 7, "ab" spans 8..10, the image sits at 10; content size 12.
BASE = fill(doc(p(text("hello")), p(text("ab"), img(src="x.png"))))
AROUND = {"stepType": "replaceAround", "from": 0, "to": 7, "gapFrom": 0, "gapTo": 7,
          "slice": {"content": [bq()], "openStart": 0, "openEnd": 0}, "insert": 1, "structure": True}


DOC_ATTR = {"stepType": "docAttr", "attr": "a", "value": 1}


def test_static_constructors():
    d = load(A, BASE)
    built = Step.replace(2, 4, d.slice(1, 3), True)
    assert built.to_json() == {
        "stepType": "replace", "from": 2, "to": 4,
        "slice": {"content": [text("he")], "openStart": 0, "openEnd": 0}, "structure": True,
    }
    # None: the empty slice and no structure; nothing is checked
    assert Step.replace(**{"from": 9, "to": 3, "slice": None, "structure": None}).to_json() == {
        "stepType": "replace", "from": 9, "to": 3, "slice": {"content": [], "openStart": 0, "openEnd": 0},
        "structure": False,
    }
    # open depths are copied with the content: the two open paragraphs split the one at 3
    split = Step.replace(3, 3, Slice(Fragment.from_array([load(A, fill(p())), load(A, fill(p()))]), 1, 1), False)
    assert split.to_json()["slice"] == {"content": [fill(p()), fill(p())], "openStart": 1, "openEnd": 1}
    assert split.apply(d).doc.to_json() == fill(doc(p(text("he")), p(text("llo")), p(text("ab"), img(src="x.png"))))

    link = A.mark("link", {"href": "/x"})
    mark_json = {"type": "link", "attrs": {"href": "/x"}}
    assert Step.add_mark(1, 3, link).to_json() == {"stepType": "addMark", "from": 1, "to": 3, "mark": mark_json}
    assert Step.remove_mark(0, 2**64 - 1, mark=link).to_json() == {
        "stepType": "removeMark", "from": 0, "to": 2**64 - 1, "mark": mark_json,
    }


@pytest.mark.parametrize(
    "call,exc,msg",
    [
        (lambda: Step.replace(1, 2, None, 1), TypeError, "argument 'structure': 'int' object is not an instance of 'bool'"),
        (lambda: Step.replace(1, 2, "x", False), TypeError, "argument 'slice': 'str' object is not an instance of 'Slice'"),
        (lambda: Step.replace(-1, 2, None, False), OverflowError, None),
        (lambda: Step.replace(1, 2**64, None, False), OverflowError, None),
        (lambda: Step.replace(1, 2, None), TypeError, "replace() missing 1 required positional argument: 'structure'"),
        (lambda: Step.add_mark(1, 2, "em"), TypeError, "argument 'mark': 'str' object is not an instance of 'Mark'"),
        (lambda: Step.remove_mark(1, 2, None), TypeError, "argument 'mark': 'NoneType' object is not an instance of 'Mark'"),
        (lambda: Step.from_json(DECLARED_ATTRS_SPEC, {}), TypeError, "argument 'schema': 'dict' object is not an instance of 'Schema'"),
        (lambda: step(A, DOC_ATTR).apply(BASE), TypeError, "argument 'doc': 'dict' object is not an instance of 'Node'"),
        (lambda: step(A, DOC_ATTR).invert(None), TypeError, "argument 'doc': 'NoneType' object is not an instance of 'Node'"),
        (lambda: step(A, DOC_ATTR).map(StepMap([])), TypeError, "argument 'mapping': 'StepMap' object is not an instance of 'Mapping'"),
        (lambda: step(A, DOC_ATTR).merge(1), TypeError, "argument 'other': 'int' object is not an instance of 'Step'"),
    ],
)
def test_argument_errors(call, exc, msg):
    with pytest.raises(exc) as e:
        call()
    if msg is not None:
        assert msg in str(e.value)


def test_merge_with_itself():
    # two shared borrows of one object
    s = step(A, {"stepType": "addMark", "from": 1, "to": 3, "mark": {"type": "em"}})
    assert s.merge(s).to_json() == s.to_json()
    r = step(A, {"stepType": "replace", "from": 2, "to": 2})
    assert r.merge(r).to_json() == r.to_json()


def test_step_applies_in_the_type_context_of_the_document():
    # Read with A, applied to a document of a schema whose paragraphs
    # allow no marks: the document's own rules decide.
    spec = {**DECLARED_ATTRS_SPEC, "nodes": {**DECLARED_ATTRS_SPEC["nodes"],
                                           "paragraph": {**DECLARED_ATTRS_SPEC["nodes"]["paragraph"], "marks": ""}}}
    other_schema = Schema(spec)
    other = other_schema.node_from_json(BASE)
    s = step(A, {"stepType": "addMark", "from": 1, "to": 3, "mark": {"type": "em"}})
    r = s.apply(other)
    assert r.doc.to_json() == BASE
    assert s.apply(load(A, BASE)).doc.to_json() == fill(doc(
        p(text("he", "em"), text("llo")), p(text("ab"), img(src="x.png"))
    ))
    # the result stays bound to the document's schema
    em = A.marks["em"]
    assert not r.doc.child(0).type.allows_mark_type(em)
    assert load(A, BASE).child(0).type.allows_mark_type(em)


def nested(levels):
    v = 0
    for _ in range(levels):
        v = [v]
    return v


@pytest.mark.parametrize(
    "make,ok_levels",
    [
        # doc object 1, its "attrs" 2, then the value
        (lambda v: {"stepType": "docAttr", "attr": "version", "value": v}, 125),
        # doc 1, "content" 2, paragraph 3, its "attrs" 4
        (lambda v: {"stepType": "attr", "pos": 0, "attr": "align", "value": v}, 123),
    ],
    ids=["docAttr", "attr"],
)
def test_attribute_value_too_deep_to_read_back_is_refused(make, ok_levels):
    before = load(A, BASE)
    ok = step(A, make(nested(ok_levels))).apply(before)
    assert ok.failed is None
    assert load(A, ok.doc.to_json()) == ok.doc
    r = step(A, make(nested(ok_levels + 1))).apply(before)
    assert r.doc is None
    assert r.failed == 'InvalidAttr("node tree too deep: its JSON form would nest beyond the reader\'s limit")'


def test_steps_compare_and_hash_by_identity():
    s = step(A, {"stepType": "docAttr", "attr": "a", "value": 1})
    assert s != step(A, {"stepType": "docAttr", "attr": "a", "value": 1})
    assert s == s and hash(s) == hash(s)


# ---------------------------------------------------------------- inversion


@pytest.mark.parametrize(
    "start,step_json",
    [
        (AB_CD, replace(2, 2, sl(t("xyz")))),
        (AB_CD, replace(2, 6)),
        (AB_CD, replace(1, 7, sl(t("q", "em")))),
        (AB_CD, replace(2, 2, sl(p(), p(), open_start=1, open_end=1))),
        (AB_CD, around(0, 4, 0, 4, 1, sl(bq()), structure=True)),
        (doc(bq(p(t("ab"))), p(t("cd"))), around(0, 6, 1, 5, 0, structure=True)),
        (AB_CD, around(0, 4, 1, 3, 1, sl(h(level=2)), structure=True)),
        (AB_CD, mark_step("addMark", 2, 6, "strong")),
        (doc(p(t("ab", "em"))), mark_step("removeMark", 1, 2, "em")),
        (WITH_IMAGE, node_mark("addNodeMark", 2, "strong")),
        (WITH_IMAGE, node_mark("removeNodeMark", 2, "em")),
        (doc(h(t("ab"), level=2)), attr(0, "level", 5)),
        (doc(p(t("ab")), v=1), {"stepType": "docAttr", "attr": "v", "value": 2}),
    ],
)
def test_inverse_undoes_the_step(start, step_json):
    d = load(S, start)
    s = step(S, step_json)
    after = s.apply(d).doc
    assert after is not None
    back = s.invert(d).apply(after).doc
    assert back is not None
    assert back.to_json() == d.to_json()


@pytest.mark.parametrize(
    "start,step_json,inverse",
    [
        # the slice of a range beyond the document is empty
        (AB_CD, replace(30, 40, sl(t("xyz"))), replace(30, 33, sl(open_start=0, open_end=0), False)),
        (AB_CD, replace(2, 6), replace(2, 2, sl(p(t("b")), p(t("c")), open_start=1, open_end=1), False)),
        (AB_CD, mark_step("addMark", 1, 3, "em"), mark_step("removeMark", 1, 3, "em")),
        (AB_CD, mark_step("removeMark", 5, 1, "em"), mark_step("addMark", 5, 1, "em")),
        (WITH_IMAGE, node_mark("addNodeMark", 2, "em"), node_mark("addNodeMark", 2, "em")),
        (WITH_IMAGE, node_mark("addNodeMark", 2, "code"), node_mark("addNodeMark", 2, "em")),
        (WITH_IMAGE, node_mark("addNodeMark", 2, "strong"), node_mark("removeNodeMark", 2, "strong")),
        (WITH_IMAGE, node_mark("removeNodeMark", 2, "strong"), node_mark("removeNodeMark", 2, "strong")),
        (WITH_IMAGE, node_mark("addNodeMark", 40, "em"), node_mark("removeNodeMark", 40, "em")),
        # an attribute the node lacks is set back to null, not removed
        (WITH_IMAGE, attr(2, "alt", "x"), attr(2, "alt", None)),
        # no node there: read from the document node
        (doc(p(t("ab")), v=7), attr(40, "v", 1), attr(40, "v", 7)),
        (AB_CD, {"stepType": "docAttr", "attr": "v", "value": 1}, {"stepType": "docAttr", "attr": "v", "value": None}),
    ],
)
def test_inverse_step(start, step_json, inverse):
    got = step(S, step_json).invert(load(S, start)).to_json()
    assert got == step(S, inverse).to_json()


@given(data=st.data())
def test_replace_then_inverse_restores_the_document(data):
    d = load(S, doc(p(t("ab"), t("cd", "em")), bq(p(t("ef")), h(t("gh"))), p(img(), t("ij"))))
    size = d.node_size - 2
    frm = data.draw(st.integers(0, size))
    to = data.draw(st.integers(frm, size))
    a = data.draw(st.integers(0, size))
    b = data.draw(st.integers(a, size))
    s = Step.replace(frm, to, d.slice(a, b), False)
    res = s.apply(d)
    if res.doc is None:
        return
    back = s.invert(d).apply(res.doc)
    assert back.doc is not None
    assert back.doc.to_json() == d.to_json()


@pytest.mark.parametrize(
    "step_json",
    [
        replace(1, 1, sl(open_start=1)),
        around(0, 2, 1, 1, 0, sl(open_start=1, open_end=1)),
    ],
)
def test_slice_without_size(step_json):
    s = step(S, step_json)
    d = load(S, AB_CD)
    for op in (s.get_map, lambda: s.invert(d)):
        with pytest.raises(ValueError, match="^invalid slice open depth$"):
            op()
    assert s.apply(d).failed is not None


@pytest.mark.parametrize(
    "step_json,message",
    [
        # to = from + slice size would not fit 64 bits
        (replace(U64_MAX - 1, U64_MAX - 1, sl(t("xy"))), f"Position {U64_MAX - 1} out of range"),
        # a step whose gap is reversed never applies and has no inverse
        (around(0, 4, 3, 1, 1, sl(bq())), "Gap is not a flat range"),
        (around(2, 4, 0, 4, 1, sl(bq())), "Gap is not a flat range"),
    ],
)
def test_invert_refuses(step_json, message):
    with pytest.raises(ValueError) as e:
        step(S, step_json).invert(load(S, AB_CD))
    assert str(e.value) == message


# At random: steps that undo exactly, on generated documents of A.

MARKS = [{"type": "em"}, {"type": "strong"}, {"type": "link", "attrs": {"href": "/a"}},
         {"type": "link", "attrs": {"href": "/b"}}]


RANK = {"em": 0, "strong": 1, "link": 2}


def mark_key(m):
    return (m["type"], m.get("attrs", {}).get("href"))


@st.composite
def mark_sets(draw):
    chosen = draw(st.lists(st.sampled_from(MARKS), max_size=3))
    out, types = [], set()
    for m in chosen:  # one mark per type
        if m["type"] not in types:
            types.add(m["type"])
            out.append(m)
    return sorted(out, key=lambda m: RANK[m["type"]])  # the order a mark set keeps


@st.composite
def inline_content(draw):
    items = draw(st.lists(
        st.one_of(
            st.tuples(st.just("text"), st.text("abcxy ", min_size=1, max_size=4), mark_sets()),
            st.tuples(st.just("image"), st.sampled_from(["a.png", "b.png"]), mark_sets()),
        ),
        max_size=4,
    ))
    out = []
    for kind, value, marks in items:
        n = {"type": "text", "text": value} if kind == "text" else {"type": "image", "attrs": {"src": value, "alt": ""}}
        if marks:
            n["marks"] = marks
        prev = out[-1] if out else None
        # adjacent text with the same marks is one node in a normalised document
        if (kind == "text" and prev is not None and prev["type"] == "text"
                and sorted(map(mark_key, prev.get("marks", []))) == sorted(map(mark_key, marks))):
            prev["text"] += value
        else:
            out.append(n)
    return out


def blocks(depth):
    leaf_blocks = st.one_of(
        st.builds(lambda c, a: {"type": "paragraph", "attrs": {"align": a}, "content": c},
                  inline_content(), st.sampled_from(["left", "center"])),
        st.builds(lambda c, lv: {"type": "heading", "attrs": {"level": lv}, "content": c},
                  inline_content(), st.integers(1, 3)),
        st.just({"type": "horizontal_rule"}),
    )
    if depth == 0:
        return leaf_blocks
    return st.one_of(
        leaf_blocks,
        st.builds(lambda c: {"type": "blockquote", "content": c}, st.lists(blocks(depth - 1), min_size=1, max_size=2)),
    )


def strip_empty(n):
    if "content" in n:
        n["content"] = [strip_empty(c) for c in n["content"]]
        if not n["content"]:
            del n["content"]
    return n


# Every declared attribute written out: nodes a step creates carry theirs.
docs = st.builds(lambda c, v: fill(strip_empty({"type": "doc", "attrs": {"version": v}, "content": c})),
                 st.lists(blocks(2), min_size=1, max_size=4), st.integers(0, 3))


LEAVES = {"image", "horizontal_rule"}


def size_of(n):
    if n["type"] == "text":
        return len(n["text"])
    if n["type"] in LEAVES:
        return 1
    return 2 + sum(size_of(c) for c in n.get("content", []))


def walk(n, pos, out):
    """(start, json) of every node inside `n`, whose content starts at `pos`."""
    for c in n.get("content", []):
        out.append((pos, c))
        if "content" in c:
            walk(c, pos + 1, out)
        pos += size_of(c)
    return out


def inline_overlapping(doc, frm, to):
    return [c for p, c in walk(doc, 0, []) if c["type"] in ("text", "image") and p < to and p + size_of(c) > frm]


def has_type(c, m):
    return any(x["type"] == m["type"] for x in c.get("marks", []))


def has_mark(c, m):
    return any(mark_key(x) == mark_key(m) for x in c.get("marks", []))


@st.composite
def valid_steps(draw, doc):
    """A step of every kind over generated documents: mark steps over ranges
    marked wholly, partly or not at all, attribute steps on declared
    attributes only."""
    size = size_of(doc) - 2
    nodes = walk(doc, 0, [])
    pos = st.integers(0, size)
    kind = draw(st.sampled_from(["replace", "replaceAround", "wrap", "addMark", "removeMark",
                                 "addNodeMark", "removeNodeMark", "attr", "docAttr"]))
    if kind == "replace":
        a, b = sorted((draw(pos), draw(pos)))
        src = load(A, draw(docs))
        c, d = sorted((draw(st.integers(0, src.content.size)), draw(st.integers(0, src.content.size))))
        return Step.replace(a, b, src.slice(c, d), draw(st.booleans()))
    if kind == "replaceAround":
        a, b, c, d = sorted(draw(pos) for _ in range(4))
        content = draw(st.sampled_from([[], [bq()], [h(level=2)], [p(align="center")]]))
        insert = draw(st.integers(0, 2))
        # A structure step may only add the markup around the gap: a step
        # that puts a node beside the gap has an inverse that refuses to
        # remove it as content.
        structure = insert == len(content) and draw(st.booleans())
        return step(A, {"stepType": "replaceAround", "from": a, "to": d, "gapFrom": b, "gapTo": c,
                     "slice": {"content": content, "openStart": 0, "openEnd": 0},
                     "insert": insert, "structure": structure})
    if kind == "wrap":
        # top-level blocks i..j into a blockquote, or a top-level node's markup changed
        tops, at = [], 0
        for c in doc["content"]:
            tops.append((at, c))
            at += size_of(c)
        i = draw(st.integers(0, len(tops) - 1))
        j = draw(st.integers(i, len(tops) - 1))
        frm, to = tops[i][0], tops[j][0] + size_of(tops[j][1])
        if draw(st.booleans()):
            return step(A, {**AROUND, "from": frm, "to": to, "gapFrom": frm, "gapTo": to})
        if tops[i][1]["type"] == "horizontal_rule":
            return None
        new = draw(st.sampled_from([h(level=3), p(align="center"), bq()]))
        end = frm + size_of(tops[i][1])
        return step(A, {**AROUND, "from": frm, "to": end, "gapFrom": frm + 1, "gapTo": end - 1,
                     "slice": {"content": [new], "openStart": 0, "openEnd": 0}})
    if kind in ("addMark", "removeMark"):
        # Mostly inside one inline node (a mark it has, for a removal), else
        # anywhere: over nodes that have the mark, others that lack it, or both.
        inline = [(at, c) for at, c in nodes if c["type"] in ("text", "image")]
        m = draw(st.sampled_from(MARKS))
        if inline and draw(st.booleans()):
            at, c = draw(st.sampled_from(inline))
            if kind == "removeMark" and c.get("marks"):
                m = draw(st.sampled_from(c["marks"]))
            pos = st.integers(at, at + size_of(c))
        a, b = sorted((draw(pos), draw(pos)))
        return step(A, {"stepType": kind, "from": a, "to": b, "mark": m})
    elements = [(at, c) for at, c in nodes if c["type"] != "text"]
    if kind in ("addNodeMark", "removeNodeMark"):
        at, c = draw(st.sampled_from(elements))
        return step(A, {"stepType": kind, "pos": at, "mark": draw(st.sampled_from(MARKS))})
    if kind == "attr":
        with_attrs = [(at, c) for at, c in elements if c.get("attrs")]
        if not with_attrs:
            return None
        at, c = draw(st.sampled_from(with_attrs))
        attr = draw(st.sampled_from(sorted(c["attrs"])))
        return step(A, {"stepType": "attr", "pos": at, "attr": attr,
                     "value": draw(st.one_of(st.none(), st.integers(-5, 5), st.text("ab", max_size=2)))})
    return step(A, {"stepType": "docAttr", "attr": "version", "value": draw(st.integers(0, 9))})


def undone_mark_step(d, s):
    """What a mark step's inverse gives back after the step on `d`. The
    README: the inverse of an addMark step over a range that partly had the
    mark removes it from the whole range (with the marks of its type it
    pushed out: link marks exclude each other); that of a removeMark step
    over a range that partly lacked it adds it to the whole range."""
    j = s.to_json()
    if j["stepType"] == "removeMark":
        return step(A, {**j, "stepType": "addMark"}).apply(d).doc
    for m in MARKS:
        if m["type"] == j["mark"]["type"]:
            d = step(A, {**j, "stepType": "removeMark", "mark": m}).apply(d).doc
    return d


@given(data=st.data(), j=docs)
def test_an_inverted_step_gives_back_the_document_and_a_mark_steps_its_range_marked_alike(data, j):
    d = load(A, j)
    assert d.to_json() == j
    assert size_of(j) - 2 == d.content.size
    s = data.draw(valid_steps(j))
    if s is None:
        return
    r = s.apply(d)
    if r.failed is not None:
        assert r.doc is None
        return
    inv = s.invert(d)
    back = inv.apply(r.doc)
    sj = s.to_json()
    assert back.failed is None, (sj, inv.to_json(), back.failed)
    want = j
    if sj["stepType"] in ("addMark", "removeMark"):
        want = undone_mark_step(d, s).to_json()
        # Where the range was marked alike throughout, that is the document.
        kind, m = sj["stepType"], sj["mark"]
        over = inline_overlapping(j, sj["from"], sj["to"])
        if all(has_mark(x, m) if kind == "removeMark" else not has_type(x, m) for x in over):
            assert want == j
    assert back.doc.to_json() == want, (sj, inv.to_json())


# ---------------------------------------------------------------- merging


@pytest.mark.parametrize(
    "first,second,merged",
    [
        # typing a then b
        (replace(1, 1, sl(t("a"))), replace(2, 2, sl(t("b"))), replace(1, 1, sl(t("ab"), open_start=0, open_end=0), False)),
        # backspacing: the second deletion ends where the first began
        (replace(5, 6), replace(4, 5), replace(4, 6, sl(open_start=0, open_end=0), False)),
        # forward delete at the same place
        (replace(2, 3), replace(2, 3), replace(2, 4, sl(open_start=0, open_end=0), False)),
        # deletions over two positions or more, backward and forward
        (replace(4, 6), replace(2, 4), replace(2, 6, sl(open_start=0, open_end=0), False)),
        (replace(2, 4), replace(2, 3), replace(2, 5, sl(open_start=0, open_end=0), False)),
        # An empty text node in either slice, at any depth, merges with
        # none: the merged step may stand it where the two steps in turn
        # dropped it (the first two, in the doc, which takes no text).
        (replace(0, 2, sl(p())), replace(0, 0, sl(t(""))), None),
        (replace(0, 0, sl(t(""))), replace(0, 2, sl(p())), None),
        (replace(0, 2, sl(p(t("")))), replace(2, 2, sl(p())), None),
        (replace(1, 1, sl(t("a"))), replace(3, 3, sl(t("b"))), None),
        (replace(1, 1, sl(t("a")), True), replace(2, 2, sl(t("b"))), None),
        (replace(1, 1, sl(t("a"))), replace(2, 2, sl(t("b")), True), None),
        (replace(1, 1, sl(t("a"))), mark_step("addMark", 1, 2, "em"), None),
        # this from + size must equal the other's from exactly, without wrapping
        (replace(U64_MAX - 1, U64_MAX - 1, sl(t("xy"))), replace(0, 0, sl(t("z"))), None),
        (mark_step("addMark", 1, 3, "em"), mark_step("addMark", 3, 5, "em"), mark_step("addMark", 1, 5, "em")),
        (mark_step("addMark", 3, 5, "em"), mark_step("addMark", 1, 4, "em"), mark_step("addMark", 1, 5, "em")),
        (mark_step("addMark", 1, 3, "em"), mark_step("addMark", 4, 6, "em"), None),
        (mark_step("addMark", 1, 3, "em"), mark_step("addMark", 2, 6, "strong"), None),
        (mark_step("addMark", 1, 3, "em"), mark_step("removeMark", 1, 3, "em"), None),
        (
            mark_step("addMark", 1, 3, {"type": "link", "attrs": {"href": None}}),
            mark_step("addMark", 2, 5, {"type": "link", "attrs": {"href": None}}),
            mark_step("addMark", 1, 5, {"type": "link", "attrs": {"href": None}}),
        ),
        (mark_step("removeMark", 1, 3, "em"), mark_step("removeMark", 0, 1, "em"), mark_step("removeMark", 0, 3, "em")),
        (around(0, 4, 1, 3, 1, sl(h())), around(0, 4, 1, 3, 1, sl(h())), None),
        (node_mark("addNodeMark", 0, "em"), node_mark("addNodeMark", 0, "em"), None),
        (attr(0, "a", 1), attr(0, "a", 1), None),
    ],
)
def test_merge(first, second, merged):
    got = step(S, first).merge(step(S, second))
    if merged is None:
        assert got is None
    else:
        assert got.to_json() == step(S, merged).to_json()


# Paragraph "one two" spans 0..9 (text 1..8), "three four" 9..21 (text 10..20).
TWO_BLOCKS = doc(p(t("one two")), p(t("three four")))


def typing(at, s):
    return [replace(at + i, at + i, sl(t(ch))) for i, ch in enumerate(s)]


@pytest.mark.parametrize("steps", [
    # backspaces within a block, and across the boundary of two (8..10)
    [replace(8 - i - 1, 8 - i) for i in range(5)],
    [replace(11, 12), replace(10, 11), replace(8, 10), replace(7, 8)],
    # forward deletes within a block, and across the boundary
    [replace(5, 6) for _ in range(3)],
    [replace(7, 8), replace(7, 9), replace(7, 8)],
    # a word deleted, then typing
    [replace(5, 8)] + typing(5, "xyz"),
    # a deletion across two blocks, then typing
    [replace(6, 12)] + typing(6, "xy"),
    # backward deletion by ranges: 3..5, then 1..3
    [replace(3, 5), replace(1, 3)],
    # typing over a selection
    [replace(5, 8, sl(t("x")))] + typing(6, "yz"),
    # backspaces, then typing
    [replace(4 - i - 1, 4 - i) for i in range(3)] + typing(1, "ab"),
], ids=["backspaces", "backspaces across blocks", "deletes", "deletes across blocks", "word deleted then typing",
        "deletion across blocks then typing", "backward deletion", "typing over a selection",
        "backspaces then typing"])
def test_ordinary_edits_fold_to_one_step_that_gives_what_they_gave(steps):
    # Folded left to right as an undo history folds them: the merge sees no
    # document, so it is what the rules give even where a step crosses a
    # block boundary.
    d = load(S, TWO_BLOCKS)
    steps = [step(S, s) for s in steps]
    want = d
    for s in steps:
        r = s.apply(want)
        assert r.failed is None, r.failed
        want = r.doc
    folded = steps[0]
    for s in steps[1:]:
        folded = folded.merge(s)
        assert folded is not None, s.to_json()
    got = folded.apply(d)
    assert got.failed is None, got.failed
    assert got.doc == want and got.doc.eq(want)


def test_merged_typing_applies_where_the_two_steps_did():
    # The merge joins the two typed texts without a type context: the joined
    # text keeps the text type of the two it joins.
    d = load(S, doc(p(t("ab"))))
    merged = step(S, replace(2, 2, sl(t("x")))).merge(step(S, replace(3, 3, sl(t("y")))))
    result = merged.apply(d)
    assert result.failed is None, result.failed
    assert result.doc.to_json() == doc(p(t("axyb")))


def test_merge_measures_slices():
    bad = step(S, replace(1, 1, sl(open_start=1)))
    good = step(S, replace(1, 1, sl(t("x"))))
    with pytest.raises(ValueError, match="^invalid slice open depth$"):
        bad.merge(good)


def test_null_and_empty_mark_attrs_merge():
    a = Step.from_json(S, {"stepType": "addMark", "from": 1, "to": 3, "mark": {"type": "em", "attrs": None}})
    b = Step.from_json(S, {"stepType": "addMark", "from": 3, "to": 4, "mark": {"type": "em", "attrs": {}}})
    assert a.merge(b).to_json()["to"] == 4


# ---------------------------------------------------------------- mapping steps and step maps


def mapping(*ranges):
    return Mapping([StepMap(r) for r in ranges])


DEL_3_5 = [3, 2, 0]


INS_AT_3 = [3, 0, 2]


@pytest.mark.parametrize(
    "step_json,maps,want",
    [
        (replace(3, 5), [DEL_3_5], None),  # both ends deleted
        (replace(5, 7), [DEL_3_5], replace(3, 5, sl(), False)),  # deletion ended at from
        (replace(4, 6), [DEL_3_5], replace(3, 4, sl(), False)),
        (replace(2, 2, sl(t("x")), True), [INS_AT_3], replace(2, 2, sl(t("x")), True)),
        # a to mapped before its from collapses to an empty range at from
        (replace(3, 3, sl(t("x"))), [INS_AT_3], replace(5, 5, sl(t("x")), False)),
        (around(2, 10, 4, 8, 1), [DEL_3_5], around(2, 8, 3, 6, 1, sl(), False)),
        # the gap start maps before the mapped from
        (around(1, 10, 2, 8, 1), [[0, 3, 5]], None),
        (mark_step("addMark", 3, 5, "em"), [DEL_3_5], None),
        (mark_step("addMark", 4, 7, "em"), [DEL_3_5], mark_step("addMark", 3, 5, "em")),
        (mark_step("removeMark", 2, 2, "em"), [INS_AT_3], mark_step("removeMark", 2, 2, "em")),
        (mark_step("removeMark", 1, 4, "em"), [[0, 5, 0]], None),
        (node_mark("addNodeMark", 3, "em"), [DEL_3_5], None),  # deletion starts at pos
        (node_mark("removeNodeMark", 5, "em"), [DEL_3_5], node_mark("removeNodeMark", 3, "em")),
        (node_mark("addNodeMark", 3, "em"), [INS_AT_3], None),  # insertion at pos
        (node_mark("addNodeMark", 4, "em"), [[2, 4, 0]], None),  # inside a deletion
        (attr(3, "a", 1), [DEL_3_5], None),
        (attr(5, "a", 1), [DEL_3_5], attr(3, "a", 1)),
        (attr(9, "a", 1), [DEL_3_5, INS_AT_3], attr(9, "a", 1)),
        ({"stepType": "docAttr", "attr": "a", "value": 1}, [[0, 100, 0]], {"stepType": "docAttr", "attr": "a", "value": 1}),
    ],
)
def test_map(step_json, maps, want):
    got = step(S, step_json).map(mapping(*maps))
    if want is None:
        assert got is None
    else:
        assert got.to_json() == step(S, want).to_json()


def test_map_through_empty_mapping_copies():
    s = step(S, around(0, 4, 1, 3, 1, sl(h(level=2)), True))
    m = s.map(mapping())
    assert m is not s
    assert m.to_json() == s.to_json()


@pytest.mark.parametrize(
    "step_json,ranges",
    [
        (replace(2, 5, sl(t("x"))), [2, 3, 1]),
        (replace(2, 2, sl(p(), p(), open_start=1, open_end=1)), [2, 0, 2]),
        # a plain difference: negative when to lies before from
        (replace(5, 2), [5, 2**64 - 3, 0]),
        (around(5, 11, 6, 10, 1, sl(p())), [5, 1, 1, 10, 1, 1]),
        (mark_step("addMark", 1, 3, "em"), []),
        (node_mark("addNodeMark", 1, "em"), []),
        (attr(1, "a", 1), []),
    ],
)
def test_get_map(step_json, ranges):
    m = step(S, step_json).get_map()
    assert m.ranges == ranges
    assert m == StepMap(ranges)
