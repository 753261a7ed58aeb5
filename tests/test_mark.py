"""The Mark and MarkSet classes: text forms, getters, comparison, and the
mark-set rules (rank order, exclusion, membership)."""

import pytest

from folioweave_rs import Mark
from support import ABC_DE, MODEL, load, text

S = MODEL
STRONG, EM = S.mark("strong"), S.mark("em")
LINK = S.mark("link", {"href": "a"})
LINK_B = S.mark("link", {"href": "b"})
CODE = S.mark("code")


def names(marks):
    """Mark type names, a link with its href."""
    return [m.type.name + (f"={m.attrs['href']}" if m.type.name == "link" else "") for m in marks]


def test_mark_text_forms_and_getters():
    assert (str(STRONG), repr(STRONG)) == ("strong(...)", "<Mark strong>")
    assert (STRONG.type.name, STRONG.type_.name, LINK.attrs) == ("strong", "strong", {"href": "a"})
    assert LINK.to_json() == {"type": "link", "attrs": {"href": "a"}}
    # A name the schema lacks keeps its name and takes the first mark type's index.
    stray = S.mark("nameless")
    assert (stray.type.name, stray.type.excludes(S.marks["strong"])) == ("nameless", True)


def test_mark_null_attrs_equal_empty_attrs():
    bare = S.marks["strong"].create()
    read = S.mark("strong")
    assert bare.attrs is None and read.attrs == {} and bare.to_json() == {"type": "strong", "attrs": None}
    assert bare == read and bare.eq(read) and Mark.same_set([bare], [read])


def test_mark_comparison_rules():
    assert not (STRONG == 1) and not (STRONG != 1) and not (STRONG < STRONG)
    assert STRONG != EM
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Mark'$"):
        STRONG.eq(1)
    with pytest.raises(TypeError):
        hash(STRONG)
    assert Mark.none == [] and Mark.none is Mark.none


@pytest.mark.parametrize(
    "mark, given, added, removed, member",
    [
        (STRONG, [], ["strong"], [], False),
        (STRONG, [STRONG], ["strong"], [], True),
        # rank is declaration order
        (STRONG, [EM], ["strong", "em"], ["em"], False),
        (EM, [STRONG, LINK], ["strong", "em", "link=a"], ["strong", "link=a"], False),
        # a type excludes itself: a link of other attributes takes the old one's place
        (LINK_B, [STRONG, EM, LINK], ["strong", "em", "link=b"], ["strong", "em", "link=a"], False),
        # code excludes everything; nothing enters beside it
        (CODE, [STRONG, EM], ["code"], ["strong", "em"], False),
        (STRONG, [CODE], ["code"], ["code"], False),
        # a set holding a mark twice: adding changes nothing, removing takes the first
        (EM, [EM, STRONG, EM], ["em", "strong", "em"], ["strong", "em"], True),
        (CODE, [EM, STRONG, EM], ["code"], ["em", "strong", "em"], False),
    ],
)
def test_mark_set_rules(mark, given, added, removed, member):
    assert names(mark.add_to_set(given)) == added
    assert names(mark.remove_from_set(given)) == removed
    assert mark.is_in_set(given) is member
    holder = S.text("x").mark(given)
    assert names(mark.add_to_set(holder.marks)) == added  # a MarkSet works too


def test_mark_set_argument_errors():
    with pytest.raises(ValueError, match="^Expected MarkSet or list of Mark$"):
        STRONG.is_in_set((STRONG,))
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Mark'$"):
        STRONG.add_to_set([STRONG, 1])


def test_same_set_and_set_from():
    held = load(S, text("x", "strong")).marks
    assert Mark.same_set([STRONG, EM], [STRONG, EM])
    assert not Mark.same_set([STRONG, EM], [EM, STRONG])
    assert Mark.same_set(held, [STRONG]) and not Mark.same_set(held, [])  # a MarkSet's marks are read
    assert Mark.same_set(None, (STRONG,))
    with pytest.raises(TypeError, match="^'int' object is not an instance of 'Mark'$"):
        Mark.same_set([1], [])
    assert names(Mark.set_from(S, [LINK, EM, STRONG, EM])) == ["strong", "em", "link=a"]
    assert names(Mark.set_from(S, [STRONG, CODE])) == ["code"]
    assert Mark.set_from(S, None) == [] and Mark.set_from(S, (STRONG,)) == []
    unordered = S.text("x").mark([EM, STRONG, EM]).marks
    assert names(Mark.set_from(S, unordered)) == ["strong", "em"]
    with pytest.raises(TypeError, match="argument 'schema'"):
        Mark.set_from(ABC_DE, [])


# ---------------------------------------------------------------- MarkSet


def test_markset_class():
    empty = ABC_DE.marks
    assert len(empty) == 0 and not empty and list(empty) == []
    held = load(S, text("x", "strong", "em")).marks
    first, second = list(held), list(held)
    assert len(held) == 2 and first == second and first[0] is not second[0]
    assert STRONG in held and LINK not in held
    assert held == load(S, text("y", "strong", "em")).marks and not (held != load(S, text("y", "strong", "em")).marks)
    assert held != S.text("y").mark([EM, STRONG]).marks
    assert not (held == first) and not (held != first)
    nulls = S.text("y").mark([S.marks["strong"].create(), S.marks["em"].create()]).marks
    assert nulls == held
    with pytest.raises(TypeError):
        hash(held)
    with pytest.raises(TypeError):
        held[0]
