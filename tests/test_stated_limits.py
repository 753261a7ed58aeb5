"""What the README's "What it does not do" says of joining text and of
undoing, and the two places where docs/design.md lets a node's name and its
type part, each shown as stated: which ways in keep adjacent text of equal
marks apart, that Transform edits undo exactly over partly marked ranges,
excluding marks and node marks, and what an undo gives back where the
README admits a limit."""

import json

import pytest

import folioweave_rs as fw
from folioweave_rs import Editor, Fragment, Node, Step, Transform
from support import BR, HR, KEYED_TEXT_SPEC, MODEL, QUOTES, QUOTES_SPEC, UNDO_FAILS_BESIDE_KEYED_OR_EMPTY_TEXT
from support import UNDO_FAILS_WHERE_TEXT_COUNTS, bq, doc
from support import h, img, li, link, load, mark_step, node, node_mark_step, p, replace_step, slice_json
from support import text as t
from support import ul

# Every mark rule an undo meets: em and strong exclude themselves only,
# link too (so a link takes another's place), code excludes every mark, and
# note excludes nothing, so that one node may hold several notes; sup ranks
# after note. Blocks in the document and in quotes take node marks. Every
# attribute has a default, so that documents read with `fill` are what the
# transform's own nodes look like.
UNDO_SPEC = {
    "nodes": {
        "doc": {"content": "block+", "attrs": {"version": {"default": 0}}, "marks": "_"},
        "paragraph": {"content": "inline*", "group": "block", "attrs": {"align": {"default": "left"}}},
        "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}}, "defining": True},
        "blockquote": {"content": "block+", "group": "block", "marks": "_"},
        "bullet_list": {"content": "list_item+", "group": "block"},
        "list_item": {"content": "paragraph block*", "defining": True},
        "code_block": {"content": "text*", "group": "block", "code": True, "marks": ""},
        "horizontal_rule": {"group": "block"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {"default": ""}}},
        "hard_break": {"inline": True, "group": "inline", "linebreakReplacement": True},
        "text": {"group": "inline"},
    },
    "marks": {
        "strong": {}, "em": {}, "link": {"attrs": {"href": {}}, "inclusive": False},
        "code": {"excludes": "_"}, "note": {"attrs": {"id": {}}, "excludes": ""}, "sup": {},
    },
}
U = fw.Schema(UNDO_SPEC)


def mark(name, **attrs):
    return U.marks[name].create(attrs or None)


def note(i):
    return {"type": "note", "attrs": {"id": i}}


def undo_doc(*content):
    return load(U, doc(*content), fill=True)


# Positions: the first paragraph at 0 holds em "ab" 1, "cd" 3, strong em
# "ef" 5, an image marked em 7, a link "gh" 8, a break 10, code "kl" 11; the
# quote at 14 holds a paragraph (em "mn" at 16) and a heading at 19 ("op"
# 20); the list at 24 has items at 25 (strong "qr" 27) and 31 (paragraphs
# "st" at 32 and "uv" at 36); the code block at 42 ("wx\ny"), the rule at
# 48, and a paragraph at 49 with an image at 50 marked with two notes.
# Content size 52.
DOC = undo_doc(
    p(t("ab", "em"), "cd", t("ef", "strong", "em"), img("em"), t("gh", link("x")), BR, t("kl", "code")),
    bq(p(t("mn", "em")), h("op")),
    ul(li(p(t("qr", "strong"))), li(p("st"), p("uv"))),
    node("code_block", "wx\ny"),
    HR,
    p(img(note(1), note(2))),
)


def undone(tr):
    """The transform's first document as its steps' inverses give it back,
    each applied in reverse order; the failure where one does not apply."""
    d = tr.doc
    for step_, before in reversed(list(zip(tr.steps, tr.docs))):
        result = step_.invert(before).apply(d)
        if result.failed is not None:
            return result.failed
        d = result.doc
    return d


def block_range(d, a, b):
    return d.resolve(a).block_range(d.resolve(b))


@pytest.mark.parametrize(
    "edit",
    [
        # Marks over a range that partly has them: added or taken only where
        # they lack or are; marks that the added one excludes taken first.
        lambda tr: tr.add_mark(2, 10, mark("em")),
        lambda tr: tr.add_mark(1, 13, mark("code")),
        lambda tr: tr.add_mark(4, 10, mark("link", href="y")),
        lambda tr: tr.add_mark(1, 38, mark("strong")),
        lambda tr: tr.remove_mark(2, 17, mark("em")),
        lambda tr: tr.remove_mark(0, 49, None),
        lambda tr: tr.remove_mark(1, 13, U.marks["strong"]),
        # Node marks that push nothing out, and their removal.
        lambda tr: tr.add_node_mark(7, mark("strong")),
        lambda tr: tr.add_node_mark(14, mark("note", id=1)),
        lambda tr: tr.add_node_mark(7, mark("link", href="y")),
        lambda tr: tr.remove_node_mark(7, mark("em")),
        lambda tr: tr.remove_node_mark(7, U.marks["em"]),
        # Several marks of one type, taken last first.
        lambda tr: tr.remove_node_mark(50, U.marks["note"]),
        # Attributes and markup.
        lambda tr: tr.set_node_attribute(19, "level", 3),
        lambda tr: tr.set_doc_attribute("version", 2),
        lambda tr: tr.set_node_markup(19, U.nodes["paragraph"], None, [mark("em")]),
        lambda tr: tr.set_node_markup(7, None, {"src": "z"}, [mark("code")]),
        # Block types: a code block strips marks, turns a break into a newline
        # and drops the image; a heading takes attributes.
        lambda tr: tr.set_block_type(0, 49, U.nodes["code_block"], None),
        lambda tr: tr.set_block_type(15, 22, U.nodes["heading"], {"level": 2}),
        lambda tr: tr.set_block_type(42, 46, U.nodes["paragraph"], None),
        lambda tr: tr.clear_incompatible(0, U.nodes["code_block"], True),
        # Replacing, across blocks and with open slices.
        lambda tr: tr.delete(2, 17),
        lambda tr: tr.replace(3, 3, DOC.slice(16, 38)),
        lambda tr: tr.insert(9, U.nodes["image"].create(None, None, [mark("em")])),
        lambda tr: tr.replace_with(1, 3, U.text("Z", [mark("strong")])),
        lambda tr: tr.replace_range(20, 34, DOC.slice(1, 5)),
        lambda tr: tr.replace_range_with(14, 24, U.nodes["horizontal_rule"].create()),
        lambda tr: tr.delete_range(17, 36),
        # Structure.
        lambda tr: tr.lift(block_range(DOC, 16, 21), 0),
        lambda tr: tr.lift(block_range(DOC, 37, 38), 0),
        lambda tr: tr.wrap(block_range(DOC, 1, 20), [U.nodes["blockquote"]]),
        lambda tr: tr.split(4),
        lambda tr: tr.split(34, 2),
        lambda tr: tr.join(36),
        lambda tr: tr.join(31),
    ],
)
def test_a_transform_edit_undoes_exactly(edit):
    tr = Transform(DOC)
    edit(tr)
    assert tr.doc_changed()
    back = undone(tr)
    assert isinstance(back, Node), back
    assert back.eq(DOC) and back.to_json() == DOC.to_json()


def step_edit(step_json):
    return lambda tr: tr.step(Step.from_json(U, step_json))


@pytest.mark.parametrize(
    "start, edit, expected",
    [
        # A mark step's inverse covers its whole range.
        (p(t("a", "em"), "b"), step_edit(mark_step("addMark", 1, 3, "em")), p("ab")),
        (p(t("a", "em"), "b"), step_edit(mark_step("removeMark", 1, 3, "em")), p(t("ab", "em"))),
        # Marks an added mark pushed out do not come back.
        (p(t("ab", link("x"))), step_edit(mark_step("addMark", 1, 3, link("y"))), p("ab")),
        (p(img("em")), step_edit(node_mark_step("addNodeMark", 1, "code")), p(img("code"))),
        (p(img("strong", "em")), step_edit(node_mark_step("addNodeMark", 1, "code")), p(img())),
        # ... nor after the Transform's own edit, one step.
        (p(img("em")), lambda tr: tr.add_node_mark(1, mark("code")), p(img("code"))),
        # A mark put back comes after the others of its type.
        (p(t("ab", note(1), note(2), "sup")), lambda tr: tr.remove_mark(1, 3, U.marks["note"]),
         p(t("ab", note(2), note(1), "sup"))),
        (p(img(note(1), note(2))), lambda tr: tr.remove_node_mark(1, mark("note", id=1)), p(img(note(2), note(1)))),
        (p(t("ab", note(1), note(2))), lambda tr: tr.add_mark(1, 3, mark("code")), p(t("ab", note(2), note(1)))),
        # Text the document holds unjoined comes back joined.
        (p(t("ab", "em"), t("cd", "em")), lambda tr: tr.delete(2, 3), p(t("abcd", "em"))),
        (p("ab", t(""), "cd"), lambda tr: tr.add_mark(1, 5, mark("strong")), p("abcd")),
    ],
)
def test_an_undo_gives_back_what_the_readme_says(start, edit, expected):
    tr = Transform(undo_doc(start))
    edit(tr)
    back = undone(tr)
    assert back.to_json() == undo_doc(expected).to_json()


BOX_SPEC = {"nodes": {"doc": {"content": "block+"}, "paragraph": {"content": "inline*", "group": "block"},
                      "box": {"inline": True, "group": "inline", "content": "text*"}, "text": {"group": "inline"}},
            "marks": {"em": {}}}


@pytest.mark.parametrize("box_text, ranges, undone_box_text", [
    # The box's content lacks em: a second step over it, and an exact undo.
    (t("bc"), [(1, 2), (2, 6), (3, 5), (6, 7)], t("bc")),
    # It has em already: no second step, and the undo of the step over the
    # box takes em off its content too.
    (t("bc", "em"), [(1, 2), (2, 6), (6, 7)], t("bc")),
])
def test_add_mark_over_an_inline_node_that_holds_content(box_text, ranges, undone_box_text):
    s = fw.Schema(BOX_SPEC)
    start = doc(p("a", node("box", box_text), "d"))
    tr = Transform(load(s, start))
    tr.add_mark(1, 7, s.marks["em"].create())
    assert [(st.to_json()["from"], st.to_json()["to"]) for st in tr.steps] == ranges
    assert undone(tr).to_json() == doc(p("a", node("box", undone_box_text), "d"))


@pytest.mark.parametrize("start, edit", [
    (doc(p("a", node("box", "bc", marks=["em"]))), lambda tr, s: tr.set_block_type(0, 6, s.nodes["plain"])),
    (doc(p("a", node("box", "bc", marks=["em"]))), lambda tr, s: tr.clear_incompatible(0, s.nodes["plain"], True)),
    (doc(node("plain", "x"), p("a", node("box", "bc", marks=["em"]))), lambda tr, s: tr.join(3)),
])
def test_a_mark_cleared_off_an_inline_node_that_holds_content_undoes_onto_that_content(start, edit):
    # plain takes no marks: the box loses em, in a step over its content too.
    s = fw.Schema({**BOX_SPEC, "nodes": {**BOX_SPEC["nodes"],
                                         "plain": {"content": "inline*", "group": "block", "marks": ""}}})
    tr = Transform(load(s, start))
    edit(tr, s)
    assert not tr.doc.child(tr.doc.child_count - 1).child(1).marks
    back = undone(tr).to_json()
    assert back == {**start, "content": [*start["content"][:-1], p("a", node("box", t("bc", "em"), marks=["em"]))]}


def test_an_undo_sets_an_attribute_left_out_to_null():
    # Node JSON that leaves out a declared attribute, and one never declared.
    d = load(U, doc(p("ab")))
    tr = Transform(d)
    tr.set_node_attribute(0, "align", "right")
    tr.set_node_attribute(0, "size", 2)
    tr.set_doc_attribute("version", 1)
    back = undone(tr)
    assert back.to_json() == {"type": "doc", "attrs": {"version": None},
                              "content": [{"type": "paragraph", "attrs": {"align": None, "size": None},
                                           "content": [{"type": "text", "text": "ab"}]}]}


@pytest.mark.parametrize("edit", [
    # Removing a mark the paragraph lacks changes no mark.
    step_edit(node_mark_step("removeNodeMark", 0, "em")),
    step_edit(node_mark_step("addNodeMark", 0, "em")),
    lambda tr: tr.add_node_mark(0, mark("strong")),
])
def test_an_undone_node_mark_step_writes_out_the_attributes_left_out(edit):
    d = load(U, doc(p("ab")))
    tr = Transform(d)
    edit(tr)
    assert undone(tr).to_json() == {"type": "doc", "content": [
        {"type": "paragraph", "attrs": {"align": "left"}, "content": [{"type": "text", "text": "ab"}]}]}


@pytest.mark.parametrize("spec, content, step_json, failed",
                         UNDO_FAILS_BESIDE_KEYED_OR_EMPTY_TEXT + UNDO_FAILS_WHERE_TEXT_COUNTS)
def test_an_undo_beside_keyed_or_empty_text_or_where_text_counts_may_fail_to_apply_and_changes_nothing(
        spec, content, step_json, failed):
    # The step applies; its inverse fails as the README says, and an Editor
    # that took the step refuses the inverse and keeps its document.
    schema = fw.Schema(spec)
    d = doc(*content, schema=schema)
    d.check()
    step = Step.from_json(schema, step_json)
    new = step.apply(d).doc
    new.check()
    inverse = step.invert(d)
    assert inverse.apply(new).failed == failed
    ed = Editor(json.dumps(schema.spec), json.dumps(d.to_json()))
    assert ed.apply_step(json.dumps(step.to_json())) is True
    assert ed.apply_step(json.dumps(inverse.to_json())) is False
    assert json.loads(ed.doc_json()) == new.to_json() and ed.version == 1


# ---------------------------------------------------------------- joining text

EM_AB = load(MODEL, t("ab", "em"))
EM_CD = load(MODEL, t("cd", "em"))
UNJOINED = load(MODEL, doc(p(t("ab", "em"), t("cd", "em"))))
PARA = MODEL.nodes["paragraph"]
BASE = load(MODEL, doc(p("xy")))


def inserted(edit):
    """The paragraph's content after an edit of BASE."""
    tr = Transform(BASE)
    edit(tr)
    return tr.doc.child(0).content


@pytest.mark.parametrize(
    "content",
    [
        lambda: UNJOINED.child(0).content,
        lambda: PARA.create(None, [EM_AB, EM_CD]).content,
        lambda: PARA.create_checked(None, [EM_AB, EM_CD]).content,
        lambda: PARA.create_and_fill(None, [EM_AB, EM_CD]).content,
        lambda: PARA.create(None, UNJOINED.child(0).content).content,
        lambda: UNJOINED.child(0).copy(UNJOINED.child(0).content).content,
        lambda: Fragment.from_(UNJOINED.child(0).content),
        lambda: Fragment.from_array([EM_AB, load(MODEL, t("x"))]).replace_child(1, EM_CD),
        lambda: inserted(lambda tr: tr.insert(2, [EM_AB, EM_CD])),
        lambda: inserted(lambda tr: tr.replace_with(2, 2, [EM_AB, EM_CD])),
    ],
)
def test_adjacent_text_of_equal_marks_stays_apart(content):
    frag = content()
    texts = [frag.child(i).to_json() for i in range(frag.child_count) if frag.child(i).text in ("ab", "cd")]
    assert texts == [t("ab", "em"), t("cd", "em")]


# Unjoined em "a" and em "b", then plain "c"; em "d" and em "e" apart too.
APART = load(MODEL, doc(p(t("a", "em"), t("b", "em"), "c"), p(t("d", "em"), t("e", "em"))))


@pytest.mark.parametrize(
    "step_json, expected",
    [
        # A closed slice goes straight in: only its edges join.
        ({"stepType": "replace", "from": 3, "to": 3, "slice": {"content": [t("x", "em"), t("y", "em")]}},
         'doc(paragraph(em("a"), em("bx"), em("y"), "c"), paragraph(em("d"), em("e")))'),
        # A deletion, or an open slice, builds the children one by one.
        ({"stepType": "replace", "from": 3, "to": 4},
         'doc(paragraph(em("ab")), paragraph(em("d"), em("e")))'),
        # So does a replace that changes nothing.
        ({"stepType": "replace", "from": 3, "to": 3},
         'doc(paragraph(em("ab"), "c"), paragraph(em("d"), em("e")))'),
        ({"stepType": "replace", "from": 2, "to": 2, "slice": {
            "content": [p(t("x", "em"), t("y", "em")), p(t("z", "em"), t("w", "em"))], "openStart": 1, "openEnd": 1}},
         'doc(paragraph(em("axy")), paragraph(em("zwb"), "c"), paragraph(em("d"), em("e")))'),
        # A mark step within one block, and across two.
        (mark_step("addMark", 3, 4, "em"), 'doc(paragraph(em("a"), em("bc")), paragraph(em("d"), em("e")))'),
        (mark_step("addMark", 3, 7, "strong"),
         'doc(paragraph(em("ab"), strong("c")), paragraph(strong(em("d")), em("e")))'),
    ],
)
def test_a_step_joins_text_where_it_builds_a_node_anew(step_json, expected):
    assert str(Step.from_json(MODEL, step_json).apply(APART).doc) == expected


def test_text_whose_marks_a_replace_strips_stays_apart():
    src = load(MODEL, doc(p(t("a", "em"), t("b", "strong"))))
    tr = Transform(load(MODEL, doc(node("code_block", "xy"))))
    tr.replace(2, 2, src.slice(1, 3))
    assert str(tr.doc) == 'doc(code_block("xa", "by"))'


def test_the_editor_keeps_adjacent_text_apart():
    from support import MODEL_SPEC

    text = json.dumps(UNJOINED.to_json())
    ed = Editor(json.dumps(MODEL_SPEC), text)
    assert json.loads(ed.doc_json()) == UNJOINED.to_json()
    ed.reset(text)
    assert json.loads(ed.doc_json()) == UNJOINED.to_json()


# ---------------------------------------------------------------- where a name and a type part


def test_a_name_the_schema_lacks_reads_as_type_0():
    k = fw.Schema(KEYED_TEXT_SPEC)  # type 0 is the inline "mention"
    for value in ({"type": "bogus"}, {"type": "bogus", "text": "b"}):
        n = Node.from_json(k, value)
        assert n.type.name == "bogus" and n.to_json() == value
        assert n.is_inline and n.type.spec == k.nodes["mention"].spec
    d = Node.from_json(k, doc(p({"type": "bogus", "text": "b"})))
    d.check()
    assert Node.from_json(k, d.to_json()) == d


# image is type 0, so an undeclared name reads as an image
IMAGE_FIRST_SPEC = {"nodes": {"image": {"inline": True, "group": "inline"}, "doc": {"content": "block+"},
                              "paragraph": {"content": "inline*", "group": "block"}, "text": {"group": "inline"}}}
BOGUS_IN_P = doc(p("ab", {"type": "bogus"}))


@pytest.mark.parametrize("step_json, expected", [
    (replace_step(3, 4, slice_json({"type": "image"})), BOGUS_IN_P),
    (replace_step(0, 5, slice_json(p("ab", {"type": "image"}))), BOGUS_IN_P),
    # Where the step changes something else too, the image takes its place.
    (replace_step(2, 4, slice_json(t("c"), {"type": "image"})), doc(p("ac", {"type": "image"}))),
])
def test_a_step_whose_result_equals_the_document_keeps_a_name_the_schema_lacks(step_json, expected):
    # Node equality does not look at names: the step applies, and leaves the
    # document as it was.
    s = fw.Schema(IMAGE_FIRST_SPEC)
    result = Step.from_json(s, step_json).apply(load(s, BOGUS_IN_P))
    assert result.failed is None and result.doc.to_json() == expected
    ed = Editor(json.dumps(IMAGE_FIRST_SPEC), json.dumps(BOGUS_IN_P))
    assert ed.apply_step(json.dumps(step_json)) and json.loads(ed.doc_json()) == expected


def test_a_merged_step_may_keep_an_undeclared_name_its_two_steps_did_not():
    s = fw.Schema(IMAGE_FIRST_SPEC)
    d = load(s, BOGUS_IN_P)
    delete = Step.from_json(s, replace_step(3, 4))
    insert = Step.from_json(s, replace_step(3, 3, slice_json({"type": "image"})))
    assert insert.apply(delete.apply(d).doc).doc.to_json() == doc(p("ab", {"type": "image"}))
    assert delete.merge(insert).apply(d).doc.to_json() == BOGUS_IN_P


def test_a_misspelled_block_loads_as_type_0_which_check_and_steps_refuse():
    value = doc(p("a"), node("paragrap", "b"))  # QUOTES: type 0 is doc
    ed = Editor(json.dumps(QUOTES_SPEC), json.dumps(value))
    assert json.loads(ed.doc_json()) == value
    with pytest.raises(ValueError, match="^Invalid content for node doc$"):
        Node.from_json(QUOTES, value).check()
    step_json = {"stepType": "replace", "from": 3, "to": 3, "slice": {"content": [node("paragrap", "b")]}}
    assert Step.from_json(QUOTES, step_json).apply(load(QUOTES, doc(p("a")))).failed == \
        "Replace(InvalidContent(DynamicNodeType { idx: 0 }))"


def test_text_joined_in_a_default_fragment_takes_its_text_type():
    # The default schema's text is index 1, which MODEL reads as paragraph.
    joined = Fragment().add_to_end(MODEL.text("a")).append(Fragment.from_array([MODEL.text("b")]))
    para = PARA.create(None, joined)
    text = para.child(0)
    assert text.type.name == "text" and text.text == "ab"
    assert text.type.spec == MODEL.nodes["paragraph"].spec
    with pytest.raises(ValueError, match="^Invalid content for node paragraph$"):
        para.check()
    saved = Node.from_json(MODEL, para.to_json())
    saved.check()
    assert saved != para
