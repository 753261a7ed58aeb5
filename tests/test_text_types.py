"""Text that an edit makes from other text (a cut, or adjacent text joined)
is the schema's text type, named "text", whatever its sources were named: a
text node keyed under an element type's name ("mention" below) is read with
that type, and the pieces an edit makes of it must equal what the document's
saved form reads back, or later edits treat the live document and the saved
one differently."""

import json

import pytest

from folioweave_rs import Editor, Mark, Node, Schema, Slice, Step, Transform
from support import dumps, replace_step, slice_json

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
    return Step.from_json(S, replace_step(pos, pos, slice_json(node_json)))


# A merge runs without a schema: text joined at the seam can take the text
# type only from a node named "text"; two texts of other names do not merge.
@pytest.mark.parametrize("first, second, merges", [
    ({"type": "text", "text": "a"}, {"type": "text", "text": "b"}, True),
    (mention("a"), {"type": "text", "text": "b"}, True),
    ({"type": "text", "text": "a"}, mention("b"), True),
    (mention("a"), mention("b"), False),
    # Nothing joins at the seam: the nodes are kept as they are.
    (mention("a"), mention("b", "em"), True),
])
def test_a_merged_typing_step_gives_what_its_two_steps_give(first, second, merges):
    d = load(para(mention("xy")))
    a, b = typing(2, first), typing(3, second)
    merged = a.merge(b)
    assert (merged is not None) == merges
    in_turn = b.apply(a.apply(d).doc).doc
    assert in_turn.eq(saved(in_turn))
    if merged:
        once = merged.apply(d).doc
        assert once.eq(in_turn) and once.to_json() == in_turn.to_json()


def test_a_backward_merge_of_two_mentions_is_refused_too():
    d = load(para(mention("abcd")))
    later = Step.from_json(S, replace_step(3, 3, slice_json(mention("x"))))
    earlier = Step.from_json(S, replace_step(2, 3, slice_json(mention("y"))))
    assert later.merge(earlier) is None
    text_first = Step.from_json(S, replace_step(2, 3, slice_json({"type": "text", "text": "y"})))
    merged = later.merge(text_first)
    assert merged is not None
    in_turn = text_first.apply(later.apply(d).doc).doc
    assert merged.apply(d).doc.eq(in_turn)
