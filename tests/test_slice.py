"""The Slice class: its getters, size and open depths, text forms and
comparison. Slices cut from nodes: test_node.py."""

import pytest

from folioweave_rs import Fragment, Node, Slice
from support import ABC_DE, MODEL


def test_slice_class():
    s = Slice(ABC_DE.content, 1, 1)
    assert (s.open_start, s.open_end, s.size) == (1, 1, 7)
    assert str(s) == '<paragraph("abc"), paragraph("de")>(1,1)'
    assert repr(s) == '<Slice <paragraph("abc"), paragraph("de")>(1,1)>'
    assert s.content == ABC_DE.content and s.content is not s.content
    assert Slice(content=Fragment(), open_start=0, open_end=0).size == 0
    broken = Slice(Fragment(), 1, 0)
    assert str(broken) == "<>(1,0)"
    with pytest.raises(ValueError, match="^invalid slice open depth$"):
        broken.size
    assert Slice(Fragment.from_(ABC_DE.child(0)), 3, 3).open_end == 3
    with pytest.raises(ValueError, match="^invalid slice open depth$"):
        Slice(Fragment.from_(ABC_DE.child(0)), 3, 3).size


def test_slice_comparison_and_errors():
    other = Node.from_json(MODEL, ABC_DE.to_json())
    assert Slice(ABC_DE.content, 1, 1) == Slice(other.content, 1, 1)
    assert Slice(ABC_DE.content, 1, 1) != Slice(ABC_DE.content, 1, 0)
    s = Slice(ABC_DE.content, 0, 0)
    assert not (s == s.content) and not (s != s.content)
    with pytest.raises(TypeError, match="^'Fragment' object is not an instance of 'Slice'$"):
        s.eq(s.content)
    assert s.eq(Slice(ABC_DE.content, 0, 0))
    with pytest.raises(TypeError):
        hash(s)
    with pytest.raises(TypeError, match="argument 'content'"):
        Slice(ABC_DE, 0, 0)
    with pytest.raises(OverflowError):
        Slice(Fragment(), -1, 0)
    with pytest.raises(TypeError):
        Slice(Fragment(), 0)
