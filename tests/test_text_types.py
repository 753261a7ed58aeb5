"""Text that an edit makes from other text (a cut, or adjacent text joined)
is the schema's text type, named "text", whatever its sources were named: a
text node keyed under an element type's name ("mention" below) is read with
that type, and the pieces an edit makes of it must equal what the document's
saved form reads back, or later edits treat the live document and the saved
one differently."""

import json

import pytest

from folioweave_rs import Editor, Node, Schema, Slice, Step, Transform
from support import dumps, replace_step, slice_json, text

SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block"},
        "plain": {"content": "text*", "group": "block"},
        "text": {"group": "inline"},
        "mention": {"group": "inline", "inline": True},
    },
    "marks": {"em": {}},
    "topNode": "doc",
}
S = Schema(SPEC)


def mention(s, *marks):
    n = {"type": "mention", "text": s}
    if marks:
        n["marks"] = [{"type": m} for m in marks]
    return n


def para(*content):
    return {"type": "paragraph", "content": list(content)}


def load(*blocks):
    return Node.from_json(S, {"type": "doc", "content": list(blocks)})


def saved(d):
    return Node.from_json(S, d.to_json())


def retype(d):
    tr = Transform(d)
    tr.set_block_type(0, d.content.size, S.nodes["plain"], None)
    return tr.doc


EDITS = {
    "cut": lambda tr: tr.delete(1, 2),
    "cut at the end": lambda tr: tr.delete(5, 6),
    "join with new text": lambda tr: tr.insert(6, S.text("xy")),
    "join of two mentions": lambda tr: tr.delete(3, 4),
    "split by a mark": lambda tr: tr.add_mark(2, 4, S.mark("em")),
    "join by a removed mark": lambda tr: tr.remove_mark(1, 7, S.mark("em")),
}


@pytest.mark.parametrize("edit", EDITS.values(), ids=EDITS.keys())
def test_text_an_edit_makes_equals_its_saved_form(edit):
    d = load(para(mention("ab"), mention("cd", "em"), mention("ef", "em")))
    tr = Transform(d)
    edit(tr)
    live = tr.doc
    back = saved(live)
    assert live == back and live.eq(back)
    # Later edits agree: the plain block takes text only, so text of another
    # type would be deleted from the live document and kept in the saved one.
    assert retype(live).eq(retype(back))


def test_a_cut_of_a_mention_keeps_its_text_when_retyped():
    d = load(para(mention("abcde")))
    tr = Transform(d)
    tr.delete(1, 2)
    live = tr.doc
    assert live.eq(saved(live))
    assert str(retype(live)) == 'doc(plain("bcde"))'


def test_the_editor_applies_a_step_built_against_the_saved_document():
    text = dumps({"type": "doc", "content": [para(mention("abcde"))]})
    e = Editor(json.dumps(SPEC), text)
    assert e.apply_step(dumps(replace_step(1, 2)))
    back = Node.from_json(S, e.doc_json())
    tr = Transform(back)
    tr.set_block_type(0, back.content.size, S.nodes["plain"], None)
    assert tr.steps
    assert e.apply_steps([json.dumps(s.to_json()) for s in tr.steps])
    assert Node.from_json(S, e.doc_json()).eq(tr.doc)


def typing(pos, node_json):
    return replace_step(pos, pos, slice_json(node_json))


def plain(*content):
    return {"type": "plain", "content": list(content)}


# A merge sees neither the document nor the schema. Text keyed under another
# type's name that the two steps in turn cut or join is text of the type
# "text" after them, which the merged step may leave whole and keyed, in a
# block that need not take its type: no replace step whose slice holds such
# text, at any depth, merges (None). Where such text lies in the document
# only, the two merge as the rules say: the merged step gives what the two
# gave ("same"), or fails to apply ("fails").
@pytest.mark.parametrize("content, first, second, merged", [
    # Typed text cuts the mention; the merged step cuts it as the two did.
    ([para(mention("xy"))], typing(2, text("a")), typing(3, text("b")), "same"),
    ([para(mention("xy"))], typing(2, mention("a")), typing(3, text("b")), None),
    ([para(mention("xy"))], typing(2, text("a")), typing(3, mention("b")), None),
    ([para(mention("xy"))], typing(2, mention("a")), typing(3, mention("b", "em")), None),
    # The first joins the mention into the em text beside it, the second
    # cuts what they made: the merged step would leave the mention keyed in
    # a block that takes text only.
    ([plain(text("a", "em"))], typing(1, mention("a", "em")), typing(2, text("a")), None),
    # Backward: the second step ends where the first began.
    ([para(mention("abcd"))], typing(3, mention("x")), replace_step(2, 3, slice_json(text("y"))), None),
    ([para(mention("abcd"))], typing(3, text("x")), replace_step(2, 3, slice_json(text("y"))), "same"),
    # Keyed text below a block the slice brings in.
    ([para(text("x"))], typing(3, para(mention("a"))), typing(6, para(text("b"))), None),
    # The first joins the paragraph to the plain block, the mention to "x";
    # the second deletes "x", or types em text between the two, cutting the
    # mention free, where the merged step carries it into the plain block
    # whole and keyed.
    ([plain(text("x")), para(mention("mn"))], replace_step(2, 4), replace_step(1, 2), "fails"),
    ([plain(text("x")), para(mention("mn"))], replace_step(2, 4), typing(2, text("y", "em")), "fails"),
    # The first carries the cut mention's rest and the mention after it into
    # the plain block, joined; the second deletes the rest.
    ([plain(text("x", "em")), para(mention("mn"), mention("q"))], replace_step(2, 5), replace_step(2, 3), "fails"),
    # The first joins the mention to "q", the second the paragraph to the
    # plain block, cutting "q" off.
    ([plain(text("x", "em")), para(text("q"), text("z", "em"), mention("m"))], replace_step(5, 6),
     replace_step(2, 5), "fails"),
    # Deletions within the block that holds the mention.
    ([para(text("abc"), mention("m", "em"))], replace_step(2, 3), replace_step(1, 2), "same"),
])
def test_replace_steps_over_keyed_text_merge_as_the_rules_say_unless_a_slice_holds_it(
        content, first, second, merged):
    d = load(*content)
    a, b = Step.from_json(S, first), Step.from_json(S, second)
    once = a.apply(d)
    assert once.failed is None
    in_turn = b.apply(once.doc)
    assert in_turn.failed is None
    assert in_turn.doc.eq(saved(in_turn.doc))
    got = a.merge(b)
    assert (got is not None) == (merged is not None)
    if got:
        result = got.apply(d)
        if merged == "fails":
            assert result.failed.startswith("Replace(InvalidContent(") and result.doc is None
        else:
            assert result.failed is None
            assert result.doc.eq(in_turn.doc) and result.doc.to_json() == in_turn.doc.to_json()



def wide_para(n, middle=None):
    """A paragraph of n one-character texts, plain and em in turn (none
    join), with `middle` in place of the one in the middle."""
    kids = [text("ab"[k % 2], *(["em"] if k % 2 else [])) for k in range(n)]
    if middle is not None:
        kids[n // 2] = middle
    return para(*kids)


def inline(*kids):
    """A closed slice of these inline nodes, read from JSON."""
    return Slice(load(para(*kids)).child(0).content, 0, 0)


def with_edit(d, edit):
    tr = Transform(d)
    edit(tr)
    assert tr.steps
    return tr.doc


# Whether keyed text lies anywhere in a slice, which a merge asks, must hold
# of slices whose blocks an edit made or cut, not only of those read from
# JSON: here a paragraph wide enough to sit in several blocks, edited, and a
# slice cut from it around where the mention is or was.
@pytest.mark.parametrize("make, merges", [
    (lambda: load(wide_para(300, mention("m"))), False),
    # the mention deleted: nothing keyed is left
    (lambda: with_edit(load(wide_para(300, mention("m"))), lambda tr: tr.delete(151, 152)), True),
    # a mention brought in over plain text
    (lambda: with_edit(load(wide_para(300)), lambda tr: tr.replace(151, 152, inline(mention("m")))), False),
], ids=["read", "deleted", "brought in"])
def test_a_slice_an_edit_made_merges_as_the_keyed_text_in_it_asks(make, merges):
    d = make()
    piece = Slice(d.slice(101, 201).content, 0, 0)
    target = load(para(text("xyz")))
    a = Step.replace(2, 2, piece, False)
    b = Step.replace(2 + piece.size, 2 + piece.size, inline(text("q")), False)
    in_turn = b.apply(a.apply(target).doc)
    assert in_turn.failed is None
    merged = a.merge(b)
    assert (merged is not None) == merges
    if merged:
        assert merged.apply(target).doc.eq(in_turn.doc)
