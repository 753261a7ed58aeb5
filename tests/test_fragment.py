"""The Fragment class: construction (and the joining of text with equal
marks), text forms, comparison, children, text between positions, the
difference searches, and long child lists (the fragment tree's blocks) edited
at their edges. Walks over fragments: test_walks.py."""

import pytest

from folioweave_rs import Fragment, Node, Slice
from support import ABC_DE, MODEL, NESTED, doc, h, load, p, text

S = MODEL
GRIN, GRIN2 = "\U0001F600", "\U0001F601"  # two UTF-16 units each


def test_fragment_constructor_and_text_forms():
    f = Fragment()
    assert (f.size, f.child_count, f.content, f.first_child, f.last_child) == (0, 0, [], None, None)
    assert (str(f), repr(f)) == ("<>", "<Fragment <>>")
    assert str(ABC_DE.content) == '<paragraph("abc"), paragraph("de")>'
    assert Fragment.empty is Fragment.empty and Fragment.empty == Fragment()
    with pytest.raises(TypeError):
        Fragment(1)


def test_fragment_comparison_rules():
    assert Fragment() == Fragment() and not (Fragment() != Fragment()) and not (Fragment() < Fragment())
    assert not (Fragment() == 0) and not (Fragment() != 0)
    assert ABC_DE.content == Node.from_json(S, ABC_DE.to_json()).content
    assert ABC_DE.content != NESTED.content
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Fragment'$"):
        Fragment().eq(0)
    with pytest.raises(TypeError):
        hash(Fragment())


def test_construction_joins_text_with_equal_marks():
    a, b = S.text("ab"), S.text("cd")
    assert str(Fragment.from_([a, b])) == '<"abcd">'
    assert str(Fragment.from_array([a, b])) == '<"abcd">'
    assert str(Fragment.from_(a).append(Fragment.from_(b))) == '<"abcd">'
    # adding one node joins nothing
    assert str(Fragment.from_(a).add_to_end(b)) == '<"ab", "cd">'
    assert str(Fragment.from_(b).add_to_start(a)) == '<"ab", "cd">'
    strong = load(S, text("cd", "strong"))
    assert str(Fragment.from_([a, strong])) == '<"ab", strong("cd")>'
    # equal marks, not only none; only neighbours
    em_ab, em_c, plain = load(S, text("ab", "em")), load(S, text("c", "em")), load(S, text("d"))
    joined = Fragment.from_([em_ab, em_c])
    assert (joined.child_count, joined.size, str(joined)) == (1, 3, '<em("abc")>')
    assert Fragment.from_([em_ab, plain, em_c]).child_count == 3
    assert Fragment.from_(em_ab).append(Fragment.from_(em_c)).child(0).text == "abc"
    assert Fragment.from_(em_ab).add_to_end(em_c).child_count == 2
    assert Fragment.from_(None) == Fragment() and Fragment.from_([]) == Fragment()
    frag = Fragment.from_(ABC_DE.content)
    assert frag == ABC_DE.content and frag is not ABC_DE.content


@pytest.mark.parametrize(
    "call, error, message",
    [
        (lambda: Fragment.from_((S.text("a"),)), ValueError,
         r"^Fragment\.from_: expected Node, list of Nodes, Fragment, or None$"),
        (lambda: Fragment.from_([S.text("a"), 3]), TypeError, r"^'int' object is not an instance of 'Node'$"),
        (lambda: Fragment.from_array((S.text("a"),)), TypeError, r"^argument 'nodes': "),
        (lambda: Fragment.from_array([ABC_DE.content]), TypeError, r"^'Fragment' object is not an instance of 'Node'$"),
        (lambda: ABC_DE.content.child(2), ValueError, r"^child index 2 out of bounds$"),
        (lambda: ABC_DE.content.replace_child(2, ABC_DE), ValueError, r"^child index 2 out of bounds$"),
        (lambda: ABC_DE.content.child(-1), OverflowError, None),
        (lambda: ABC_DE.content.append(ABC_DE), TypeError, r"^argument 'other': "),
        (lambda: ABC_DE.content.add_to_end(ABC_DE.content), TypeError, r"^argument 'node': "),
        (lambda: ABC_DE.content.text_between(0, 1, 5), TypeError, r"^argument 'block_separator': "),
        (lambda: ABC_DE.content.find_diff_start(ABC_DE), TypeError, r"^argument 'other': "),
    ],
)
def test_fragment_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_fragment_children():
    f = ABC_DE.content
    assert f.maybe_child(2) is None and f.child(1) == ABC_DE.child(1)
    assert [str(c) for c in f.content] == ['paragraph("abc")', 'paragraph("de")']
    assert f.replace_child(1, ABC_DE.child(1)) == f
    replaced = f.replace_child(0, ABC_DE.child(1))
    assert str(replaced) == '<paragraph("de"), paragraph("de")>' and replaced.size == 8
    assert f.first_child == ABC_DE.child(0) and f.last_child == ABC_DE.child(1)


def test_fragment_text_between_owes_a_first_separator():
    assert ABC_DE.content.text_between(0, 9, "|") == "|abc|de"
    assert ABC_DE.text_between(0, 9, "|") == "abc|de"
    assert ABC_DE.content.text_between(0, 9) == "abcde"
    leafy = doc(p("a", {"type": "image", "attrs": {"src": "s"}}), schema=S)
    assert leafy.content.text_between(0, leafy.content.size, None, "*") == "a*"


# ---------------------------------------------------------------- difference searches


@pytest.mark.parametrize(
    "left, right, start, end",
    [
        ([p("abc"), p("de")], [p("abc"), p("de")], None, None),
        ([p("abc")], [p("abc")], None, None),
        ([p("abc"), p("de")], [], 0, {"a": 9, "b": 0}),
        ([p("abc")], [p("abd")], 3, {"a": 4, "b": 4}),
        ([text("abc")], [text("xbc")], 0, {"a": 1, "b": 1}),
        ([p("x"), p()], [p("x")], 3, {"a": 4, "b": 2}),
        # whole characters, counted in UTF-16 units as positions are, never inside a pair
        ([text(f"{GRIN}a")], [text(f"{GRIN}b")], 2, {"a": 3, "b": 3}),
        ([text(f"a{GRIN}")], [text(f"a{GRIN2}")], 1, {"a": 3, "b": 3}),
        ([text(f"{GRIN}a")], [text(f"{GRIN2}a")], 0, {"a": 2, "b": 2}),
        ([text(f"x{GRIN}")], [text(f"yy{GRIN}")], 0, {"a": 1, "b": 2}),
        ([text("\u00e9\u00e9a")], [text("\u00e9\u00e9b")], 2, {"a": 3, "b": 3}),
    ],
)
def test_find_diff(left, right, start, end):
    a = Fragment.from_([load(S, n) for n in left])
    b = Fragment.from_([load(S, n) for n in right])
    assert a.find_diff_start(b) == start
    assert a.find_diff_end(b) == end
    if start is not None:
        assert a.find_diff_start(b, 10) == start + 10
        assert a.find_diff_start(b, None) == start


def test_find_diff_end_wraps_below_zero():
    a, b = Fragment.from_(S.text("xab")), Fragment.from_(S.text("yab"))
    assert a.find_diff_end(b, 0, 1) == {"a": 2**64 - 2, "b": 2**64 - 1}


# ---------------------------------------------------------------- long child lists


@pytest.mark.parametrize("n", [63, 64, 65, 4095, 4096, 4097])
def test_wide_content_edited_at_block_edges_matches_a_list(n):
    # Long child lists are stored in blocks of 64 (and blocks of blocks):
    # cutting, inserting, replacing and appending at and around those edges
    # must agree with a plain list, and never change the original.
    def heading(level):
        return load(S, h(level=level))  # size 2

    def levels(node):
        return [c["attrs"]["level"] for c in node.to_json().get("content", [])]

    ids = list(range(n))
    d = doc(*(h(level=i) for i in ids), schema=S)
    mark = heading(-1)
    edges = sorted({k for k in (0, 1, 63, 64, 65, 127, 128, 4095, 4096, 4097, n - 1, n) if k <= n})
    for a in edges:
        for b in edges:
            if a <= b:
                cut = d.cut(2 * a, 2 * b)
                assert cut.child_count == b - a and cut.content.size == 2 * (b - a)
                if b - a <= 130:
                    assert levels(cut) == ids[a:b]
        if a < n:
            assert d.child(a).attrs["level"] == a and d.resolve(2 * a).index(0) == a
            assert levels(d.copy(d.content.replace_child(a, mark))) == ids[:a] + [-1] + ids[a + 1 :]
        inserted = d.replace(2 * a, 2 * a, Slice(Fragment.from_array([mark] * 65), 0, 0))
        assert levels(inserted) == ids[:a] + [-1] * 65 + ids[a:]
        if 0 < a < n:  # keeps the first child: the doc needs one
            removed = d.replace(2 * a, 2 * min(n, a + 65), Slice(Fragment.from_(None), 0, 0))
            assert levels(removed) == ids[:a] + ids[a + 65 :]
    for m in (1, 64, 65):
        more = Fragment.from_array([heading(n + i) for i in range(m)])
        assert levels(d.copy(d.content.append(more))) == ids + list(range(n, n + m))
    assert levels(d) == ids
