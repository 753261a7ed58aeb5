"""The Python Transform class: its argument rules, error messages, the
values it hands out, and the Python-side logic (step application, changed
range, mark-type removal, the callable form of set_block_type, wrapper and
types_after reading, range conversion). What the core operations do with a
document is covered by test_transform_ops.py, the structure functions by
test_structure_functions.py."""

import pytest
from hypothesis import given
from hypothesis import strategies as st

import folioweave_rs as fw
from folioweave_rs import Fragment, Node, NodeRange, Slice, Step, StepMap, Transform
from support import DECLARED_ATTRS, MANY_TYPES, WithType, block_range, bq, check_replay, doc, h, img, link, p
from support import text as t

S = DECLARED_ATTRS
NT = S.nodes


def filled_doc(*content, **attrs):
    """A document of S (a Node) with every declared attribute written out,
    as the nodes the transform creates carry theirs."""
    return doc(*content, schema=S, fill=True, **attrs)


def same(node, expected):
    """Compares by JSON (attributes included); a str is the debug form."""
    if isinstance(expected, str):
        return str(node) == expected
    return node.to_json() == expected.to_json()


DOC = filled_doc(p("abc"), p("de"))  # paragraphs at 0 and 5, size 9
LONG = filled_doc(p("abcdefgh"))


def transform(d=DOC):
    return Transform(d)


def test_compares_and_hashes_by_identity():
    a, b = transform(), transform()
    assert a != b and a == a and hash(a) == hash(a)


# ---------------------------------------------------------------- object and getters


def test_new_transform():
    tr = Transform(DOC)
    assert tr.doc_changed() is False
    assert tr.steps == [] and tr.docs == []
    assert tr.mapping.maps == [] and tr.changed_range() is None
    assert tr.before is DOC
    assert tr.doc == DOC and tr.doc is not DOC and tr.doc is not tr.doc


def test_cycle_through_before_is_collected():
    import gc
    import weakref

    class Holder:
        pass

    node = DOC.copy(DOC.content)
    holder = Holder()
    node.tr = Transform(node)
    node.holder = holder
    gone = weakref.ref(holder)
    del node, holder
    gc.collect()
    assert gone() is None


def test_doc_by_keyword_and_wrong_types():
    assert Transform(doc=DOC).before is DOC
    with pytest.raises(TypeError, match="argument 'doc'"):
        Transform(DOC.to_json())
    with pytest.raises(TypeError):
        Transform()


def test_getters_hand_out_independent_copies():
    tr = transform().insert(1, S.text("xy"))
    steps, docs, mapping = tr.steps, tr.docs, tr.mapping
    tr.insert(1, S.text("z"))
    assert len(steps) == 1 and len(docs) == 1 and len(mapping.maps) == 1
    for got in (tr.mapping, tr.copy_mapping()):
        got.append_map(StepMap([0, 0, 5]))
        assert len(tr.mapping.maps) == 2
    assert tr.steps[0] is not tr.steps[0]
    assert [d.to_json() for d in tr.docs] == [DOC.to_json(), filled_doc(p("xyabc"), p("de")).to_json()]
    assert same(tr.doc, filled_doc(p("zxyabc"), p("de")))


def test_step_applies_and_returns_self():
    tr = transform()
    step = Step.replace(1, 1, DOC.slice(6, 8), False)
    assert tr.step(step) is tr
    assert same(tr.doc, filled_doc(p("deabc"), p("de")))
    assert [s.to_json() for s in tr.steps] == [step.to_json()]
    assert tr.docs == [DOC] and tr.doc_changed()
    assert tr.maybe_step(Step.replace(0, 0, None, False)) is None
    assert len(tr.steps) == 2


@pytest.mark.parametrize(
    "step, text",
    [
        (Step.replace(50, 60, None, False), "Invalid resolve"),
        (Step.replace(1, 3, None, True), "Structure replace would overwrite content"),
        (Step.from_json(S, {"stepType": "attr", "pos": 2, "attr": "a", "value": 1}), "No node at the step's position"),
    ],
)
def test_failing_step(step, text):
    tr = transform().insert(1, S.text("q"))
    before = (tr.doc.to_json(), len(tr.steps), len(tr.docs), tr.mapping.maps)
    assert tr.maybe_step(step) == text
    with pytest.raises(ValueError) as err:
        tr.step(step)
    assert err.value.args == (f'ApplyFailed("{text}")',)
    assert (tr.doc.to_json(), len(tr.steps), len(tr.docs), tr.mapping.maps) == before


@pytest.mark.parametrize("name", ["step", "maybe_step"])
def test_step_argument_must_be_a_step(name):
    tr = transform()
    with pytest.raises(TypeError, match="argument 'step'"):
        getattr(tr, name)({"stepType": "replace", "from": 1, "to": 1})
    assert tr.steps == []


@pytest.mark.parametrize(
    "edit, expected",
    [
        (lambda tr: tr.insert(1, S.text("xy")), {"from": 1, "to": 3}),
        # The first range 1..3 is carried through the deletion's map unchanged,
        # which adds 5..5.
        (lambda tr: tr.insert(1, S.text("xy")).delete(5, 7), {"from": 1, "to": 5}),
        # A later insertion before the first range moves it.
        (lambda tr: tr.delete(5, 7).insert(1, S.text("xy")), {"from": 1, "to": 7}),
        (lambda tr: tr.delete(2, 4), {"from": 2, "to": 2}),
        # Maps without ranges neither set nor move the bounds.
        (lambda tr: tr.add_mark(1, 3, S.mark("em")).insert(2, S.text("x")), {"from": 2, "to": 3}),
        (lambda tr: tr.add_mark(1, 3, S.mark("em")), None),
        (lambda tr: tr.set_node_attribute(0, "align", "right").set_doc_attribute("version", 2), None),
    ],
)
def test_changed_range(edit, expected):
    tr = edit(Transform(LONG))
    assert tr.doc_changed()
    got = tr.changed_range()
    assert got == expected
    if got is not None:
        assert list(got) == ["from", "to"]


# ---------------------------------------------------------------- argument rules of the edit methods

OTHER_NT = MANY_TYPES.nodes["n15"]  # index beyond S's node-type table
RANGE = block_range(DOC, 1, 3)


class Raising:
    @property
    def type(self):
        raise KeyError("nope")


@pytest.mark.parametrize(
    "call, exc, message",
    [
        # positions
        (lambda tr: tr.replace("1", 2, None), TypeError, "argument 'from'"),
        (lambda tr: tr.replace(1, "2", None), TypeError, "argument 'to'"),
        (lambda tr: tr.replace(-1, 2, None), OverflowError, None),
        (lambda tr: tr.replace(1, 2**64, None), OverflowError, None),
        (lambda tr: tr.insert(1.0, None), TypeError, "argument 'pos'"),
        (lambda tr: tr.delete(1, None), TypeError, "argument 'to'"),
        (lambda tr: tr.delete_range(-1, 2), OverflowError, None),
        (lambda tr: tr.add_node_mark("0", S.mark("em")), TypeError, "argument 'pos'"),
        (lambda tr: tr.join(None), TypeError, "argument 'pos'"),
        (lambda tr: tr.join(5, -1), OverflowError, None),
        (lambda tr: tr.split(2, "1"), TypeError, "argument 'depth'"),
        (lambda tr: tr.lift(RANGE, -1), OverflowError, None),
        (lambda tr: tr.lift(RANGE, "0"), TypeError, "argument 'target'"),
        # missing and surplus arguments
        (lambda tr: tr.replace(1, 2), TypeError, "slice"),
        (lambda tr: tr.delete(1, 2, 3), TypeError, None),
        (lambda tr: tr.insert(pos=1, content=None, x=1), TypeError, None),
        # slices, nodes, content
        (lambda tr: tr.replace(1, 2, "x"), TypeError, "argument 'slice'"),
        (lambda tr: tr.replace_range(1, 2, None), TypeError, "argument 'slice'"),
        (lambda tr: tr.replace_range_with(1, 2, DOC.to_json()), TypeError, "argument 'node'"),
        (lambda tr: tr.insert(1, "text"), ValueError, "^Expected Fragment, list of Node, or Node$"),
        (lambda tr: tr.replace_with(1, 2, {"type": "text"}), ValueError, "^Expected Fragment, list of Node, or Node$"),
        (lambda tr: tr.insert(1, [S.text("a"), 1]), TypeError, "^'int' object is not an instance of 'Node'$"),
        # marks and attributes
        (lambda tr: tr.add_mark(1, 2, NT["paragraph"]), TypeError, "argument 'mark'"),
        (lambda tr: tr.add_node_mark(0, None), TypeError, "argument 'mark'"),
        (lambda tr: tr.remove_mark(1, 2, "em"), ValueError, "^mark must be a Mark or MarkType$"),
        (lambda tr: tr.remove_node_mark(0, None), ValueError, "^mark must be a Mark or MarkType$"),
        (lambda tr: tr.remove_node_mark(0, 1), ValueError, "^mark must be a Mark or MarkType$"),
        (lambda tr: tr.set_node_attribute(0, 1, 2), TypeError, "argument 'attr'"),
        (lambda tr: tr.set_node_attribute(0, "a", (1,)), ValueError, "^Cannot convert tuple to JSON$"),
        (lambda tr: tr.set_node_attribute(0, "a", {1: 2}), TypeError, None),
        (lambda tr: tr.set_doc_attribute("a", float("nan")), ValueError, "^Invalid float for JSON$"),
        (lambda tr: tr.set_doc_attribute(None, 1), TypeError, "argument 'attr'"),
        # ranges
        (lambda tr: tr.lift(DOC, 0), TypeError, "argument 'range'"),
        (lambda tr: tr.wrap(None, []), TypeError, "argument 'range'"),
        (lambda tr: tr.lift(NodeRange(DOC.resolve(1), DOC.resolve(20), 0), 0), ValueError, "^Position 20 out of range$"),
        (lambda tr: tr.lift(NodeRange(DOC.resolve(7), DOC.resolve(2), 0), 0), ValueError, None),
        (lambda tr: tr.lift(NodeRange(DOC.resolve(2), DOC.resolve(7), 1), 0), ValueError, None),
        # wrappers
        (lambda tr: tr.wrap(RANGE, (NT["blockquote"],)), TypeError, "argument 'wrappers'"),
        (lambda tr: tr.wrap(RANGE, [{"attrs": {}}]), ValueError, "^wrapper missing 'type'$"),
        (lambda tr: tr.wrap(RANGE, [object()]), ValueError, "^wrapper missing 'type'$"),
        (lambda tr: tr.wrap(RANGE, [Raising()]), ValueError, "^wrapper missing 'type'$"),
        (lambda tr: tr.wrap(RANGE, [{"type": "blockquote"}]), TypeError, "^'str' object is not an instance of 'NodeType'$"),
        (lambda tr: tr.wrap(RANGE, [NT["blockquote"], 3]), ValueError, "^wrapper missing 'type'$"),
        # a wrapper error comes before the range's own
        (lambda tr: tr.wrap(NodeRange(DOC.resolve(1), DOC.resolve(30), 0), [{}]), ValueError, "^wrapper missing 'type'$"),
        # types_after
        (lambda tr: tr.split(2, 1, (NT["heading"],)), TypeError, "argument 'types_after'"),
        (
            lambda tr: tr.split(2, 1, [{"type": NT["heading"]}]),
            ValueError,
            "^types_after items must be NodeType or NodeTypeWithAttrs: AttributeError: 'dict' object has no attribute 'type'$",
        ),
        (
            lambda tr: tr.split(2, 1, [Raising()]),
            ValueError,
            "^types_after items must be NodeType or NodeTypeWithAttrs: KeyError: 'nope'$",
        ),
        (
            lambda tr: tr.split(2, 1, [WithType("heading")]),
            ValueError,
            "^types_after items must be NodeType or NodeTypeWithAttrs: 'str' object is not an instance of 'NodeType'$",
        ),
        # node types
        (lambda tr: tr.set_block_type(1, 2, "heading"), TypeError, "argument 'node_type'"),
        (lambda tr: tr.set_block_type(1, 2, NT["heading"], (1,)), ValueError, "^Cannot convert tuple to JSON$"),
        (lambda tr: tr.set_block_type(1, 2, NT["heading"], lambda n: {1, 2}), ValueError, "^Cannot convert set to JSON$"),
        (lambda tr: tr.set_node_markup(0, "heading"), TypeError, "argument 'node_type'"),
        (lambda tr: tr.set_node_markup(0, None, None, (S.mark("em"),)), TypeError, "argument 'marks'"),
        (lambda tr: tr.set_node_markup(0, None, None, [S.mark("em"), "em"]), TypeError, "^'str' object is not an instance of 'Mark'$"),
        (lambda tr: tr.set_node_markup(0, None, (1,)), ValueError, "^Cannot convert tuple to JSON$"),
        (lambda tr: tr.clear_incompatible(0, NT["heading"], 1), TypeError, "argument 'clear_newlines'"),
        (lambda tr: tr.clear_incompatible(0, None, True), TypeError, "argument 'node_type'"),
        # node types whose index lies beyond the transform's table
        (lambda tr: tr.wrap(RANGE, [OTHER_NT]), ValueError, "index 15"),
        (lambda tr: tr.wrap(RANGE, [{"type": OTHER_NT}]), ValueError, "index 15"),
        (lambda tr: tr.split(2, 1, [OTHER_NT]), ValueError, "index 15"),
        (lambda tr: tr.set_block_type(0, 9, OTHER_NT), ValueError, "index 15"),
        (lambda tr: tr.set_node_markup(0, OTHER_NT), ValueError, "index 15"),
        (lambda tr: tr.clear_incompatible(0, OTHER_NT, False), ValueError, "index 15"),
    ],
)
def test_argument_errors_leave_the_transform_unchanged(call, exc, message):
    tr = transform()
    with pytest.raises(exc, match=message):
        call(tr)
    assert tr.steps == [] and tr.doc == DOC


# ---------------------------------------------------------------- every edit returns the transform

RETURNS_SELF = [
    # calls that change nothing
    lambda tr: tr.replace(1, None, None),
    lambda tr: tr.replace(1, 1, None),
    lambda tr: tr.delete(3, 3),
    lambda tr: tr.insert(1, []),
    lambda tr: tr.insert(1, None),
    lambda tr: tr.replace_with(2, 2, Fragment()),
    lambda tr: tr.replace(100, 200, None),
    lambda tr: tr.delete_range(100, 200),
    lambda tr: tr.replace_range(100, 200, DOC.slice(1, 2)),
    lambda tr: tr.replace_range_with(100, 100, S.node("horizontal_rule")),
    lambda tr: tr.add_mark(4, 6, S.mark("em")),
    lambda tr: tr.remove_mark(1, 3, S.marks["link"]),
    lambda tr: tr.add_node_mark(2, S.mark("em")),
    lambda tr: tr.remove_node_mark(0, S.marks["em"]),
    lambda tr: tr.set_node_attribute(2, "a", 1),
    lambda tr: tr.wrap(RANGE, [NT["list_item"]]),
    lambda tr: tr.join(1),
    lambda tr: tr.join(200, None),
    lambda tr: tr.set_node_markup(99),
    lambda tr: tr.clear_incompatible(99, NT["paragraph"], True),
]


@pytest.mark.parametrize("call", RETURNS_SELF)
def test_edit_that_changes_nothing_returns_the_transform(call):
    tr = transform()
    assert call(tr) is tr
    assert tr.steps == [] and tr.doc == DOC


@pytest.mark.parametrize(
    "call, expected",
    [
        (lambda tr: tr.replace(1, None, DOC.slice(6, 8)), filled_doc(p("deabc"), p("de"))),
        (lambda tr: tr.replace(1, 2, DOC.slice(6, 8)), filled_doc(p("debc"), p("de"))),
        # the list's text nodes stay apart
        (lambda tr: tr.replace_with(1, 2, [S.text("x"), S.text("y")]), 'doc(paragraph("x", "ybc"), paragraph("de"))'),
        (lambda tr: tr.insert(4, S.text("x")), filled_doc(p("abcx"), p("de"))),
        (lambda tr: tr.set_node_attribute(5, "align", "right"), filled_doc(p("abc"), p("de", align="right"))),
        (lambda tr: tr.set_node_attribute(0, "align", None), filled_doc(p("abc", align=None), p("de"))),
        (lambda tr: tr.set_doc_attribute("version", [1, {"a": None}]), filled_doc(p("abc"), p("de"), version=[1, {"a": None}])),
        (lambda tr: tr.join(5, None), filled_doc(p("abcde"))),
        (lambda tr: tr.split(2, None, None), filled_doc(p("a"), p("bc"), p("de"))),
        (lambda tr: tr.split(2, 1, [NT["heading"]]), filled_doc(p("a"), h("bc"), p("de"))),
        # only the `type` attribute of an item is read: the heading gets its defaults
        (lambda tr: tr.split(2, 1, [WithType(NT["heading"], {"level": 3})]), filled_doc(p("a"), h("bc"), p("de"))),
        (lambda tr: tr.wrap(RANGE, [NT["blockquote"]]), filled_doc(bq(p("abc")), p("de"))),
        (lambda tr: tr.wrap(RANGE, [{"type": NT["blockquote"], "attrs": {"cite": "x"}}]), filled_doc(bq(p("abc"), cite="x"), p("de"))),
        (lambda tr: tr.wrap(RANGE, [WithType(NT["blockquote"], {"cite": "y"})]), filled_doc(bq(p("abc"), cite="y"), p("de"))),
        # attributes that do not convert are dropped: the defaults
        (lambda tr: tr.wrap(RANGE, [{"type": NT["blockquote"], "attrs": (1,)}]), filled_doc(bq(p("abc")), p("de"))),
        (lambda tr: tr.wrap(RANGE, [{"type": NT["blockquote"], "attrs": 5}]), filled_doc(bq(p("abc")), p("de"))),
        (lambda tr: tr.set_block_type(0, 3, NT["heading"], {"level": 2}), filled_doc(h("abc", level=2), p("de"))),
        (lambda tr: tr.set_node_markup(5, NT["heading"], {"level": 3}), filled_doc(p("abc"), h("de", level=3))),
    ],
)
def test_edit_result(call, expected):
    tr = transform()
    assert call(tr) is tr
    assert same(tr.doc, expected)


def test_insert_forms_give_the_same_step():
    one = S.node("horizontal_rule")
    results = [transform().insert(5, c) for c in (one, [one], Fragment.from_array([one]))]
    assert len({str(r.doc) for r in results}) == 1
    assert {len(r.steps) for r in results} == {1}
    assert len({str(r.steps[0].to_json()) for r in results}) == 1


def test_range_of_another_document_is_resolved_in_that_document():
    # Positions 2..3 of DOC are a range at depth 1 there; in a transform of a
    # document with the same shape they address the first paragraph.
    other = filled_doc(p("xyz"), p("uv"))
    tr = Transform(other).wrap(block_range(DOC, 2), [NT["blockquote"]])
    assert same(tr.doc, filled_doc(bq(p("xyz")), p("uv")))


def test_range_with_indices_beyond_the_schema_is_answered():
    # Objects of two schemas mixed: the range's nodes have indices S lacks.
    d = Node.from_json(MANY_TYPES, {"type": "n0", "content": [{"type": "n19"}]})
    foreign = NodeRange(d.resolve(0), d.resolve(1), 0)
    tr = transform()
    assert tr.lift(foreign, 0).wrap(foreign, [NT["blockquote"]]) is tr
    assert isinstance(fw.lift_target(foreign), (int, type(None)))
    assert isinstance(fw.find_wrapping(foreign, NT["blockquote"]), (list, type(None)))


def test_slice_without_a_size_is_answered():
    no_size = Slice(Fragment.from_array([S.text("x")]), 1, 1)
    assert isinstance(fw.drop_point(DOC, 2, no_size), (int, type(None)))
    tr = transform().replace(1, 2, no_size).replace_range(1, 2, no_size)
    assert tr.steps == []


# ---------------------------------------------------------------- split failures


@pytest.mark.parametrize(
    "args, message",
    [
        ((99,), 'ApplyFailed("RangeError { pos: 99 }")'),
        ((2, 1, [NT["bullet_list"]]), 'ApplyFailed("Invalid resolve")'),
    ],
)
def test_split_failure_raises_and_keeps_earlier_steps(args, message):
    tr = transform().insert(1, S.text("q"))
    with pytest.raises(ValueError) as err:
        tr.split(*args)
    assert err.value.args == (message,)
    assert len(tr.steps) == 1


# ---------------------------------------------------------------- remove_mark


MARKED = filled_doc(p(t("ab", link("a")), t("cd", link("b"), "em"), t("ef", "strong")), p(t("g", link("c"))))


@pytest.mark.parametrize(
    "mark, expected, steps",
    [
        (None, filled_doc(p("abcdef"), p(t("g", link("c")))), 4),
        (S.marks["link"], filled_doc(p("ab", t("cd", "em"), t("ef", "strong")), p(t("g", link("c")))), 2),
        (S.mark("link", {"href": "b"}), filled_doc(p(t("ab", link("a")), t("cd", "em"), t("ef", "strong")), p(t("g", link("c")))), 1),
        (S.marks["em"], filled_doc(p(t("ab", link("a")), t("cd", link("b")), t("ef", "strong")), p(t("g", link("c")))), 1),
    ],
)
def test_remove_mark(mark, expected, steps):
    tr = Transform(MARKED).remove_mark(1, 7, mark)
    assert same(tr.doc, expected)
    assert len(tr.steps) == steps


def test_remove_mark_type_absent_from_the_range_records_nothing():
    assert Transform(MARKED).remove_mark(7, 11, S.marks["em"]).steps == []


def test_remove_node_mark_by_type_and_by_mark():
    d = filled_doc(p(img(link("a"), "em")))
    tr = Transform(d).remove_node_mark(1, S.marks["link"])
    assert same(tr.doc, filled_doc(p(img("em"))))
    tr.remove_node_mark(1, S.mark("em")).add_node_mark(1, S.mark("strong")).add_node_mark(1, S.mark("strong"))
    assert same(tr.doc, filled_doc(p(img("strong"))))
    assert len(tr.steps) == 3


# ---------------------------------------------------------------- set_block_type with a callable


THREE = filled_doc(p("a"), h("b", level=3), p("c"))  # blocks at 0, 3, 6


def test_callable_is_called_per_textblock_in_order():
    seen = []

    def attrs(node):
        seen.append((type(node), node.type.name, node.text_content))
        return {"level": 2} if node.text_content == "a" else None

    tr = Transform(THREE).set_block_type(0, 9, NT["heading"], attrs)
    assert seen == [(Node, "paragraph", "a"), (Node, "heading", "b"), (Node, "paragraph", "c")]
    assert same(tr.doc, filled_doc(h("a", level=2), h("b"), h("c")))
    assert len(tr.steps) == 3


def test_callable_only_sees_blocks_in_the_range():
    seen = []
    Transform(THREE).set_block_type(4, 5, NT["heading"], lambda n: seen.append(n.text_content))
    assert seen == ["b"]


def test_callable_positions_are_mapped_only_through_this_calls_steps():
    tr = Transform(THREE).insert(1, S.text("zz"))
    tr.set_block_type(0, 11, NT["heading"], lambda n: None)
    assert same(tr.doc, filled_doc(h("zza"), h("b"), h("c")))


def test_callable_may_change_the_transform():
    tr = Transform(THREE)

    def attrs(node):
        if node.text_content == "a":
            tr.insert(1, S.text("Q"))
        assert tr.doc_changed()
        return None

    tr.set_block_type(0, 9, NT["heading"], attrs)
    assert same(tr.doc, filled_doc(h("Qa"), h("b"), h("c")))


def test_callable_error_keeps_earlier_blocks_changed():
    calls = []

    def attrs(node):
        calls.append(node.text_content)
        if len(calls) == 2:
            raise LookupError("stop")
        return {}

    tr = Transform(THREE)
    with pytest.raises(LookupError, match="stop"):
        tr.set_block_type(0, 9, NT["heading"], attrs)
    assert calls == ["a", "b"]
    assert same(tr.doc, filled_doc(h("a"), h("b", level=3), p("c")))
    assert len(tr.steps) == 1


def test_callable_block_the_type_cannot_hold_stays():
    d = filled_doc(p("a"), p("b"))
    tr = Transform(d).set_block_type(0, 6, NT["bullet_list"], lambda n: None)
    assert same(tr.doc, d)
    assert tr.steps == []


def test_argument_hooks_run_before_the_transform_is_borrowed():
    tr = transform()

    class Peek:
        @property
        def type(self):
            return NT["blockquote"] if tr.steps == [] else None

    assert tr.wrap(RANGE, [Peek()]) is tr
    assert same(tr.doc, filled_doc(bq(p("abc")), p("de")))


# ---------------------------------------------------------------- set_node_markup and clear_incompatible


MARKUP = filled_doc(h("x", level=3, id="a"), p("y"))


@pytest.mark.parametrize(
    "kwargs, expected",
    [
        ({}, filled_doc(h("x", level=3, id="a"), p("y"))),
        ({"attrs": {}}, filled_doc(h("x"), p("y"))),
        ({"attrs": {"id": "b"}}, filled_doc(h("x", id="b"), p("y"))),
    ],
)
def test_set_node_markup(kwargs, expected):
    tr = Transform(MARKUP).set_node_markup(0, **kwargs)
    assert same(tr.doc, expected)
    assert len(tr.steps) == 1


def test_set_node_markup_marks():
    d = filled_doc(p(img("em")))
    tr = Transform(d).set_node_markup(1, None, None, [S.mark("strong"), S.mark("em"), S.mark("strong")])
    assert [m.type.name for m in tr.doc.child(0).child(0).marks] == ["em", "strong"]
    tr.set_node_markup(1, marks=[])
    assert list(tr.doc.child(0).child(0).marks) == []


# ---------------------------------------------------------------- recorded history


# Edits driven with unchecked positions, ranges and targets (the random
# edits of the operation tests only pass ranges the queries approve).
EDITS = [
    lambda tr, a, b: tr.insert(a, S.text("x")),
    lambda tr, a, b: tr.step(Step.replace(a, b, None, False)) if a <= b else tr.maybe_step(Step.replace(b, a, None, False)),
    lambda tr, a, b: tr.add_mark(min(a, b), max(a, b), S.mark("link", {"href": str(a % 2)})),
    lambda tr, a, b: tr.remove_mark(min(a, b), max(a, b), S.marks["link"]),
    lambda tr, a, b: tr.add_node_mark(a, S.mark("em")),
    lambda tr, a, b: tr.remove_node_mark(a, S.marks["em"]),
    lambda tr, a, b: tr.set_node_attribute(a, "align", b),
    lambda tr, a, b: tr.set_doc_attribute("version", a),
    lambda tr, a, b: tr.split(a, b % 3, [NT["heading"]] if b % 2 else None),
    lambda tr, a, b: tr.wrap(block_range(tr.doc, a, b) or RANGE, [NT["blockquote"]]),
    lambda tr, a, b: tr.wrap(NodeRange(tr.doc.resolve(min(a, b)), tr.doc.resolve(max(a, b)), b % 3), [NT["bullet_list"], {"type": NT["list_item"]}]),
    lambda tr, a, b: tr.lift(block_range(tr.doc, a, b) or RANGE, b % 3),
    lambda tr, a, b: tr.set_block_type(min(a, b), max(a, b), NT["heading"], lambda n: {"level": a}),
    lambda tr, a, b: tr.set_node_markup(a, NT["paragraph"], None, [S.mark("strong")]),
]


@given(st.lists(st.tuples(st.sampled_from(range(len(EDITS))), st.integers(0, 25), st.integers(0, 25)), max_size=12))
def test_history_replays_to_the_document(ops):
    start = filled_doc(p("abc"), bq(p(t("de", "em")), p("f")), p("gh"))
    tr = Transform(start)
    for i, a, b in ops:
        try:
            EDITS[i](tr, a, b)
        except ValueError as e:  # step and split raise; a range may not convert
            assert str(e).startswith(("ApplyFailed(", "Position ", "Invalid node range"))
    assert tr.doc_changed() == bool(tr.steps)
    # Unchecked edits may leave an attribute a node does not declare, which
    # the schema refuses and whose inverse cannot take away again.
    check_replay(tr, valid=False, undo=False)
