"""Edits of wide content: paragraphs of many inline children and blocks of
many children, whose fragments are joined, split and compared by their
shared blocks rather than child by child. Each result is checked against the
node built from scratch from lists of children."""

import json
import random

import pytest
from hypothesis import given
from hypothesis import strategies as st

from folioweave_rs import Schema, Transform
from support import MODEL_SPEC, bq, check_replay, check_saved_forms, doc, editor, load, node, p, saved_form, step
from support import replace_step as replace
from support import slice_json as sl
from support import text as t

S = Schema(MODEL_SPEC)

# Widths around the block boundaries: one block (64), two levels, three.
WIDTHS = [1, 2, 63, 64, 65, 130, 4097]
MARKS = [(), ("em",), ("strong",)]


def runs(rng, n, joinable_pairs):
    """n inline children as (text, marks); with `joinable_pairs`, equal
    marks side by side now and then (read from JSON, they stay unjoined)."""
    out = []
    for _ in range(n):
        text = rng.choice(["a", "bc", "d\u00e9", "\U0001f600"])
        if out and joinable_pairs and rng.random() < 0.05:
            marks = out[-1][1]
        else:
            marks = rng.choice([m for m in MARKS if not out or m != out[-1][1]])
        out.append((text, marks))
    return out


def units(s):
    return len(s.encode("utf-16-le")) // 2


def cut(children, frm, to):
    """The children between two offsets (UTF-16 units), text cut at the edges."""
    out, pos = [], 0
    for text, marks in children:
        end = pos + units(text)
        a, b = max(frm, pos), min(to, end)
        if a < b:
            piece = text.encode("utf-16-le")[2 * (a - pos):2 * (b - pos)].decode("utf-16-le")
            out.append((piece, marks))
        pos = end
    return out


def join_all(children):
    """Adjacent children of equal marks as one."""
    out = []
    for text, marks in children:
        if out and out[-1][1] == marks:
            out[-1] = (out[-1][0] + text, marks)
        else:
            out.append((text, marks))
    return out


def join_seams(*parts):
    """The parts in turn, joined only where one part meets the next."""
    out = []
    for part in parts:
        for k, (text, marks) in enumerate(part):
            if k == 0 and out and out[-1][1] == marks:
                out[-1] = (out[-1][0] + text, marks)
            else:
                out.append((text, marks))
    return out


def para(children):
    return p(*[t(text, *marks) for text, marks in children])


def size(children):
    return sum(units(text) for text, _ in children)


def char_boundary(children, rng):
    """An offset inside the children that falls between whole characters."""
    offsets = [0]
    for text, _ in children:
        for ch in text:
            offsets.append(offsets[-1] + units(ch))
    return rng.choice(offsets)


@st.composite
def wide_pair(draw):
    rng = random.Random(draw(st.integers(0, 2**32)))
    joinable_pairs = draw(st.booleans())
    a = runs(rng, draw(st.sampled_from(WIDTHS)), joinable_pairs)
    b = runs(rng, draw(st.sampled_from(WIDTHS)), joinable_pairs)
    return rng, a, b


def applied(d, step_json):
    result = step(S, step_json).apply(load(S, d))
    assert result.failed is None, result.failed
    result.doc.check()
    return result.doc


@given(wide_pair())
def test_joining_two_wide_paragraphs_joins_their_text_runs(case):
    _, a, b = case
    end_a = 1 + size(a)
    got = applied(doc(para(a), para(b)), replace(end_a, end_a + 2, structure=True))
    want = load(S, doc(para(join_all(a + b))))
    assert got.to_json() == want.to_json()
    assert got.eq(want)


@given(wide_pair())
def test_splitting_a_wide_paragraph_gives_the_two_halves(case):
    rng, a, b = case
    at = char_boundary(a, rng)
    enter = replace(1 + at, 1 + at, sl(p(), p(), open_start=1, open_end=1))
    got = applied(doc(para(a), para(b)), enter)
    want = load(S, doc(para(join_all(cut(a, 0, at))), para(join_all(cut(a, at, size(a)))), para(b)))
    assert got.to_json() == want.to_json()
    assert got.eq(want)


@given(wide_pair(), st.sampled_from(MARKS))
def test_typing_into_a_wide_paragraph_joins_at_the_seams_only(case, marks):
    rng, a, b = case
    at = char_boundary(a, rng)
    got = applied(doc(para(a), para(b)), replace(1 + at, 1 + at, sl(t("xy", *marks))))
    want = load(S, doc(para(join_seams(cut(a, 0, at), [("xy", marks)], cut(a, at, size(a)))), para(b)))
    assert got.to_json() == want.to_json()
    assert got.eq(want)


@given(wide_pair())
def test_deleting_in_a_wide_paragraph_joins_what_is_left(case):
    rng, a, b = case
    frm, to = sorted([char_boundary(a, rng), char_boundary(a, rng)])
    got = applied(doc(para(a), para(b)), replace(1 + frm, 1 + to))
    # Every text child the replace copies goes through the joining rule.
    want = load(S, doc(para(join_all(cut(a, 0, frm) + cut(a, to, size(a)))), para(b)))
    assert got.to_json() == want.to_json()
    assert got.eq(want)


@given(wide_pair())
def test_a_block_type_change_that_clears_nothing_keeps_the_children(case):
    _, a, b = case
    tr = Transform(load(S, doc(para(a), para(b))))
    tr.set_block_type(1, 1, S.nodes["heading"])
    want = load(S, doc(node("heading", *[t(x, *m) for x, m in a]), para(b)), fill=True)
    assert tr.doc.to_json() == want.to_json()
    assert tr.doc.eq(want)


@pytest.mark.parametrize("n", [65, 4097])
@pytest.mark.parametrize("where", [0, 0.5, 1])
def test_a_newline_anywhere_in_a_wide_paragraph_is_cleared(n, where):
    # The summaries that say "no newline here" must not hide the one there is.
    rng = random.Random(n)
    a = runs(rng, n, False)
    i = min(int(where * n), n - 1)
    a[i] = ("x\n", ())
    for k in (i - 1, i + 1):
        if 0 <= k < n and a[k][1] == ():
            a[k] = (a[k][0], ("em",))
    d = doc(para(a))
    tr = Transform(load(S, d))
    tr.set_block_type(1, 1, S.nodes["heading"])
    a[i] = ("x ", ())
    assert tr.doc.to_json() == load(S, doc(node("heading", *[t(x, *m) for x, m in a])), fill=True).to_json()
    tr = Transform(load(S, doc(p(t("ab", "strong")), para(a[:i] + [("x\n", ())] + a[i + 1:]))))
    tr.join(4)
    assert tr.doc.to_json() == doc(para(join_all([("ab", ("strong",))] + a)))


@given(wide_pair())
def test_joining_wide_paragraphs_with_transform_join(case):
    _, a, b = case
    tr = Transform(load(S, doc(para(a), para(b))))
    tr.join(1 + size(a) + 1)
    assert tr.doc.to_json() == doc(para(join_all(a + b)))


@pytest.mark.parametrize("n", [128, 4096, 4160])
def test_text_that_joins_across_block_seams_is_joined(n):
    # Equal marks meet only where the reader's blocks of 64 children meet:
    # no block holds a joinable pair of its own, the blocks above do.
    a = [("ab", ("em",) if (k - k // 64) % 2 == 0 else ()) for k in range(n)]
    got = applied(doc(p(t("x", "strong")), para(a)), replace(2, 4, structure=True))
    assert got.to_json() == doc(para(join_all([("x", ("strong",))] + a)))


def test_a_join_shares_nothing_that_must_be_joined():
    # Equal marks meet at every block seam of both paragraphs: each one is
    # joined, whichever blocks the two fragments share.
    a = [("ab", ())] * 4097
    b = [("cd", ("em",)), ("ef", ())] * 100
    end_a = 1 + size(a)
    got = applied(doc(para(a), para(b)), replace(end_a, end_a + 2, structure=True))
    assert got.to_json() == doc(para(join_all(a + b)))


# ---------------------------------------------------------------- equality


@given(st.integers(0, 2**32), st.sampled_from([65, 130, 4097, 5000]), st.booleans())
def test_wide_fragments_equal_exactly_when_every_child_does(seed, n, same):
    rng = random.Random(seed)
    kids = [p(t("b%d" % k)) for k in range(n)]
    d = load(S, doc(bq(*kids)))
    i = rng.randrange(n)
    new_text = "b%d" % i if same else "b%dx" % i
    changed = d.child(0).content.replace_child(i, load(S, p(t(new_text))))
    rebuilt = load(S, doc(bq(*kids[:i], p(t(new_text)), *kids[i + 1:]))).child(0).content
    assert changed.eq(d.child(0).content) is same
    assert changed.eq(rebuilt) and rebuilt.eq(changed)
    quote = d.child(0)
    assert (quote.copy(changed).to_json() == quote.to_json()) is same


@pytest.mark.parametrize("n", [65, 4097])
def test_an_edit_below_a_wide_node_changes_that_child_only(n):
    kids = [p(t("b%d" % k)) for k in range(n)]
    d = load(S, doc(bq(*kids)))
    last = 1 + sum(2 + len("b%d" % k) for k in range(n - 1)) + 2
    got = applied(doc(bq(*kids)), replace(last, last, sl(t("x"))))
    want = load(S, doc(bq(*kids[:-1], p(t("bx%d" % (n - 1))))))
    assert got.eq(want) and not got.eq(d)


@pytest.mark.parametrize("n", [65, 4097])
@pytest.mark.parametrize("wide", ["d\u00e9", "\u4e2d", "\U0001f600"])
def test_wider_text_typed_below_a_wide_node_is_written_and_cleared_again(n, wide):
    # The blocks along the path carry the new child's text width up without
    # reading their other entries, and read them all again once it is
    # deleted (the invariant checks compare both with every entry's).
    kids = [p(t("b%d" % k)) for k in range(n)]
    e = editor(MODEL_SPEC, doc(bq(*kids)))
    e.doc_json()
    k = n - 2
    at = 1 + sum(2 + len("b%d" % j) for j in range(k)) + 1
    assert e.apply_step(json.dumps(replace(at, at, sl(t(wide)))))
    assert json.loads(e.doc_json()) == doc(bq(*kids[:k], p(t(wide + "b%d" % k)), *kids[k + 1:]))
    assert e.apply_step(json.dumps(replace(at, at + units(wide))))
    d = load(S, json.loads(e.doc_json()))
    assert d.eq(load(S, doc(bq(*kids))))
    quote = d.child(0)
    assert quote.eq(load(S, doc(bq(*kids))).child(0))


# ---------------------------------------------------------------- keyed text


def keyed_runs(rng, children):
    """The children as node JSON, some of them text keyed under "image" (an
    inline type that a heading and a code block do not take), as clients
    send it: the reader makes that a text node of type image."""
    out = []
    for text, marks in children:
        n = t(text, *marks)
        if rng.random() < 0.3:
            n["type"] = "image"
        out.append(n)
    return out


@pytest.mark.properties
@given(wide_pair(), st.sampled_from(["heading", "code_block", "paragraph"]))
def test_a_wide_paragraph_of_keyed_text_cut_and_retyped_is_its_saved_form(case, target):
    # A cut makes text, and a block type change clears what the new type
    # does not take one node at a time: every document on the way is the one
    # its JSON reads back as, and each two steps in a row that merge give
    # what the two gave in turn.
    rng, a, _ = case
    d = load(S, doc(p(*keyed_runs(rng, a))))
    frm, to = sorted([char_boundary(a, rng), char_boundary(a, rng)])
    tr = Transform(d)
    tr.delete(1 + frm, 1 + to)
    tr.set_block_type(1, 1, S.nodes[target])
    # The saved forms of a few documents on the way (each one is a walk of
    # the whole paragraph) and of the last.
    each = check_saved_forms(S)
    for i in sorted(rng.sample(range(len(tr.steps)), min(3, len(tr.steps)))):
        after = tr.docs[i + 1] if i + 1 < len(tr.docs) else tr.doc
        each(tr.steps[i], tr.docs[i], after)
    saved_form(S, tr.doc)
    check_replay(tr, undo=False)
    docs = tr.docs + [tr.doc]
    for i in range(len(tr.steps) - 1):
        merged = tr.steps[i].merge(tr.steps[i + 1])
        if merged is None:
            continue
        result = merged.apply(docs[i])
        assert result.failed is None, (i, merged.to_json(), result.failed)
        assert result.doc.eq(docs[i + 2]), (i, merged.to_json())
