"""Steps: every kind applied as JSON text and through Step objects, step
errors, inversion, mapping, merging, step maps and the JSON forms."""

import json

import pytest
from hypothesis import given, strategies as st

import folioweave_rs as fw
from support import NODE_MARKS_SPEC, bq, doc, h, img, node, p
from support import editor as editor_of
from support import mark as mk
from support import text as t

U64_MAX = 2**64 - 1


# Paragraph "ab" spans 0..4 (text 1..3), paragraph "cd" spans 4..8 (text 5..7).
AB_CD = doc(p(t("ab")), p(t("cd")))
# "a" at 1..2, the image at 2..3, then "cd" in the second paragraph at 5..7.
WITH_IMAGE = doc(p(t("a"), img("em", src="")), p(t("cd")))


def sl(*content, open_start=None, open_end=None):
    s = {"content": list(content)}
    if open_start is not None:
        s["openStart"] = open_start
    if open_end is not None:
        s["openEnd"] = open_end
    return s


def replace(frm, to, slice_=None, structure=None):
    s = {"stepType": "replace", "from": frm, "to": to}
    if slice_ is not None:
        s["slice"] = slice_
    if structure is not None:
        s["structure"] = structure
    return s


def around(frm, to, gap_from, gap_to, insert, slice_=None, structure=None):
    s = {"stepType": "replaceAround", "from": frm, "to": to, "gapFrom": gap_from, "gapTo": gap_to, "insert": insert}
    if slice_ is not None:
        s["slice"] = slice_
    if structure is not None:
        s["structure"] = structure
    return s


def mark_step(kind, frm, to, mark):
    return {"stepType": kind, "from": frm, "to": to, "mark": mk(mark)}


def node_mark(kind, pos, mark):
    return {"stepType": kind, "pos": pos, "mark": mk(mark)}


def attr(pos, name, value):
    return {"stepType": "attr", "pos": pos, "attr": name, "value": value}


# ---- helpers over the Python API -------------------------------------------


def editor(d):
    return editor_of(NODE_MARKS_SPEC, d)


@pytest.fixture(scope="module")
def schema():
    return fw.Schema(NODE_MARKS_SPEC)


def load(schema, d):
    return fw.Node.from_json(schema, d)


def step(schema, s):
    return fw.Step.from_json(schema, s)


# ---- applying each kind ------------------------------------------------------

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
    ed = editor(start)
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


@pytest.mark.parametrize("start,step_json,debug", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_failing_step_leaves_editor_unchanged(start, step_json, debug):
    ed = editor(start)
    before = ed.doc_json()
    assert ed.apply_step(json.dumps(step_json)) is False
    assert ed.doc_json() == before
    assert ed.version == 0


@pytest.mark.parametrize("start,step_json,debug", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_step_error_debug_text(schema, start, step_json, debug):
    res = step(schema, step_json).apply(load(schema, start))
    assert res.doc is None
    assert res.failed == debug


def test_step_result_of_success(schema):
    d = load(schema, AB_CD)
    res = step(schema, replace(3, 5)).apply(d)
    assert res.failed is None
    assert res.doc.to_json() == doc(p(t("abcd")))
    assert res.doc == res.doc and res.doc is not res.doc
    # the document applied to is untouched
    assert d.to_json() == AB_CD


def test_structure_check_looks_past_node_boundaries_only(schema):
    d = load(schema, AB_CD)
    # only the end of one paragraph and the start of the next lie in 3..5
    assert step(schema, replace(3, 5, structure=True)).apply(d).failed is None
    # a leaf between blocks is content
    d2 = load(schema, doc(p(t("ab")), p(img()), p(t("cd"))))
    assert step(schema, replace(3, 9, structure=True)).apply(d2).failed == "WouldOverwrite"


def test_adding_a_mark_already_there_changes_nothing():
    ed = editor(doc(p(t("ab", "em"))))
    assert ed.apply_step(json.dumps(mark_step("addMark", 1, 3, "em")))
    assert json.loads(ed.doc_json()) == doc(p(t("ab", "em")))


# ---- inversion ---------------------------------------------------------------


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
def test_inverse_undoes_the_step(schema, start, step_json):
    d = load(schema, start)
    s = step(schema, step_json)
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
def test_inverse_step(schema, start, step_json, inverse):
    got = step(schema, step_json).invert(load(schema, start)).to_json()
    assert got == step(schema, inverse).to_json()


@given(data=st.data())
def test_replace_then_inverse_restores_the_document(schema, data):
    Step = fw.Step
    d = load(schema, doc(p(t("ab"), t("cd", "em")), bq(p(t("ef")), h(t("gh"))), p(img(), t("ij"))))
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
def test_slice_without_size(schema, step_json):
    s = step(schema, step_json)
    d = load(schema, AB_CD)
    for op in (s.get_map, lambda: s.invert(d)):
        with pytest.raises(ValueError, match="^invalid slice open depth$"):
            op()
    assert s.apply(d).failed is not None


def test_merge_measures_slices(schema):
    bad = step(schema, replace(1, 1, sl(open_start=1)))
    good = step(schema, replace(1, 1, sl(t("x"))))
    with pytest.raises(ValueError, match="^invalid slice open depth$"):
        bad.merge(good)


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
def test_invert_refuses(schema, step_json, message):
    with pytest.raises(ValueError) as e:
        step(schema, step_json).invert(load(schema, AB_CD))
    assert str(e.value) == message


# ---- merging -----------------------------------------------------------------


@pytest.mark.parametrize(
    "first,second,merged",
    [
        # typing a then b
        (replace(1, 1, sl(t("a"))), replace(2, 2, sl(t("b"))), replace(1, 1, sl(t("ab"), open_start=0, open_end=0), False)),
        # backspacing: the second deletion ends where the first began
        (replace(4, 6), replace(2, 4), replace(2, 6, sl(open_start=0, open_end=0), False)),
        # forward delete at the same place
        (replace(2, 4), replace(2, 3), replace(2, 5, sl(open_start=0, open_end=0), False)),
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
def test_merge(schema, first, second, merged):
    got = step(schema, first).merge(step(schema, second))
    if merged is None:
        assert got is None
    else:
        assert got.to_json() == step(schema, merged).to_json()


def test_null_and_empty_mark_attrs_merge(schema):
    a = fw.Step.from_json(schema, {"stepType": "addMark", "from": 1, "to": 3, "mark": {"type": "em", "attrs": None}})
    b = fw.Step.from_json(schema, {"stepType": "addMark", "from": 3, "to": 4, "mark": {"type": "em", "attrs": {}}})
    assert a.merge(b).to_json()["to"] == 4


# ---- mapping steps -----------------------------------------------------------


def mapping(*ranges):
    Mapping = fw.Mapping
    StepMap = fw.StepMap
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
def test_map(schema, step_json, maps, want):
    got = step(schema, step_json).map(mapping(*maps))
    if want is None:
        assert got is None
    else:
        assert got.to_json() == step(schema, want).to_json()


def test_map_through_empty_mapping_copies(schema):
    s = step(schema, around(0, 4, 1, 3, 1, sl(h(level=2)), True))
    m = s.map(mapping())
    assert m is not s
    assert m.to_json() == s.to_json()


# ---- step maps -----------------------------------------------------------------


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
def test_get_map(schema, step_json, ranges):
    m = step(schema, step_json).get_map()
    assert m.ranges == ranges
    assert m == fw.StepMap(ranges)


# ---- step JSON -----------------------------------------------------------------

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
def test_writer_form_and_key_order(schema, given_json, written):
    out = step(schema, given_json).to_json()
    assert out == written
    assert list(out) == list(written)
    assert list(out.get("slice", {})) == list(written.get("slice", {}))
    # and it reads back as the same step
    assert step(schema, out).to_json() == written


def test_reader_accepts_variants(schema):
    base = step(schema, replace(3, 5)).to_json()
    # the tag may come last; unknown keys are ignored everywhere
    assert step(schema, {"from": 3, "to": 5, "client": {"id": 1}, "stepType": "replace"}).to_json() == base
    assert step(schema, replace(3, 5, {"content": [], "size": 9})).to_json() == base
    # the positional slice form, with the open depths defaulted
    assert step(schema, replace(3, 5, [[]])).to_json() == base
    assert step(schema, replace(3, 5, [[t("x")], 0, 0])).to_json()["slice"]["content"] == [t("x")]
    # the largest unsigned position reads
    assert step(schema, replace(U64_MAX, U64_MAX)).to_json()["from"] == U64_MAX


def test_slice_text_nodes_are_not_joined_when_read(schema):
    s = step(schema, replace(1, 1, sl(t("a"), t("b"))))
    assert s.to_json()["slice"]["content"] == [t("a"), t("b")]


def test_reader_messages_without_position(schema):
    Step = fw.Step
    for bad, msg in [
        ({"stepType": "replace", "from": 3}, "missing field `to`"),
        ("replace", "invalid type: string \"replace\", expected internally tagged enum Step"),
        ({"stepType": "replace", "from": 1, "to": 2, "slice": {"content": [], "openStart": 1.5}},
         "invalid type: floating point `1.5`, expected usize"),
    ]:
        with pytest.raises(ValueError) as e:
            Step.from_json(schema, bad)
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
    ed = editor(AB_CD)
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
    ed = editor(AB_CD)
    with pytest.raises(ValueError) as e:
        ed.apply_step(text)
    assert str(e.value) == f"Invalid step JSON: {msg} at line 1 column {column}"


def test_message_position_counts_lines():
    ed = editor(AB_CD)
    with pytest.raises(ValueError) as e:
        ed.apply_step('{"stepType": "replace",\n  "from": 1}')
    assert str(e.value) == "Invalid step JSON: missing field `to` at line 2 column 12"


def test_array_of_steps_reports_the_failing_element():
    ed = editor(AB_CD)
    text = '[{"stepType":"replace","from":1,"to":1},{"stepType":"replace","from":3}]'
    with pytest.raises(ValueError) as e:
        ed.apply_steps_json(text)
    assert str(e.value) == f"Invalid steps JSON: missing field `to` at line 1 column {len(text)}"
    assert ed.version == 0


def test_every_kind_in_one_batch():
    ed = editor(doc(h(t("ab"), level=1), p(t("cd"), img())))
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
