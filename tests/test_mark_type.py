"""The MarkType class: its getters and spec, exclusion rules, and set
membership and removal, names the schema lacks included."""

import copy

import pytest

import folioweave_rs as fw
from support import FLAGS_SPEC, MARK_RULES_SPEC

S = fw.Schema(copy.deepcopy(FLAGS_SPEC))
MT = S.marks
MARK_RULES = fw.Schema(MARK_RULES_SPEC)


def test_mark_type_members():
    em, strong, link = MT["em"], MT["strong"], MT["link"]
    assert em.excludes(em) and not em.excludes(strong)
    assert strong.excludes(em) and strong.excludes(strong) and not link.excludes(link)
    assert strong.spec == {"inclusive": False, "group": "emphasis loud", "attrs": {}}
    assert link.spec == {"inclusive": True, "group": None, "attrs": {"href": None, "title": None}}
    assert link.create({"x": [1]}).attrs == {"x": [1]} and link.create([1]).attrs == [1]
    assert str(em) == "em" and repr(em) == "<MarkType em>" and S.marks["em"] != S.marks["em"]

    e1, e2, st = S.mark("em", {"a": 1}), S.mark("em", {"a": 2}), S.mark("strong")
    assert em.is_in_set([st, e1, e2]).attrs == {"a": 1}
    assert em.is_in_set([]) is None
    assert em.remove_from_set([e1, st, e2]) == [st]
    stranger = S.mark("stranger")  # a name the schema lacks counts as the first mark type
    assert em.is_in_set([stranger]) == stranger and strong.is_in_set([stranger]) is None
    assert em.remove_from_set([stranger]) == [] and strong.remove_from_set([stranger]) == [stranger]
    with pytest.raises(ValueError, match="^Expected MarkSet or list of Mark$"):
        em.is_in_set((e1,))
    with pytest.raises(TypeError, match="^argument 'other'"):
        em.excludes("em")


def test_mark_type_outside_table():
    bare = fw.Schema({"nodes": {"doc": {"content": "text*"}, "text": {}}})
    t = bare.mark("any").type
    assert t.name == "any" and not t.excludes(t)
    with pytest.raises(ValueError):
        t.spec


@pytest.mark.parametrize("a, b, excluded", [
    ("em", "em", True), ("em", "strong", False),        # default: only itself
    ("strong", "strong", False),                         # "": not even itself
    ("code", "em", True), ("code", "code", True),        # "_": everything
    ("link", "sub", True), ("link", "link", True), ("link", "strong", True),
    ("link", "em", False),
])
def test_mark_exclusions(a, b, excluded):
    m = MARK_RULES.marks
    assert m[a].excludes(m[b]) is excluded


def test_remove_from_set_first_type_takes_unknown_names():
    s = MARK_RULES
    marks = [s.mark("em"), s.mark("zz"), s.mark("strong")]
    assert [m.type.name for m in s.marks["em"].remove_from_set(marks)] == ["strong"]
    assert [m.type.name for m in s.marks["strong"].remove_from_set(marks)] == ["em", "zz"]
