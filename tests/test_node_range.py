"""The NodeRange class: its getters, depths beyond its positions, and the
object rules. Ranges made by ResolvedPos.block_range: test_resolved_pos.py."""

import pytest

from folioweave_rs import NodeRange
from support import ABC_DE, QUOTED_AB_CD

FLAT = ABC_DE  # paragraphs at 0 and 5; content size 9
QUOTE = QUOTED_AB_CD  # content size 10


@pytest.mark.parametrize(
    "a, b, depth, expected",
    [
        # In the text of one paragraph: the paragraph's depth, the positions themselves.
        (FLAT.resolve(2), FLAT.resolve(3), None, (1, 2, 3, 0, 1, "paragraph")),
        (FLAT.resolve(1), FLAT.resolve(4), None, (1, 1, 4, 0, 1, "paragraph")),
        # Just before and just after the second paragraph.
        (FLAT.resolve(5), FLAT.resolve(9), None, (0, 5, 9, 1, 2, "doc")),
        (QUOTE.resolve(2), QUOTE.resolve(7), 1, (1, 1, 9, 0, 2, "blockquote")),
        # `to` from a longer document: only its number is kept, past the end here.
        (FLAT.resolve(0), QUOTE.resolve(10), 0, (0, 0, 0, 0, 0, "doc")),
    ],
)
def test_node_range_getters(a, b, depth, expected):
    rng = NodeRange(a, b, depth)
    got = (rng.depth, rng.start, rng.end, rng.start_index, rng.end_index, rng.parent.type.name)
    assert got == expected
    assert (rng.from_pos, rng.to_pos) == (a.pos, b.pos)


def test_node_range_depth_beyond_positions():
    rng = NodeRange(FLAT.resolve(2), FLAT.resolve(3), 5)
    assert (rng.depth, rng.from_pos, rng.to_pos, rng.from_.pos, rng.to.pos) == (5, 2, 3, 2, 3)
    for name in ("start", "end", "parent", "start_index", "end_index"):
        with pytest.raises(ValueError, match=r"^Depth 5 out of range \(at most 1\)$"):
            getattr(rng, name)


def test_node_range_object_rules():
    backwards = NodeRange(**{"from": FLAT.resolve(7), "to": FLAT.resolve(2), "depth": None})
    assert (backwards.from_pos, backwards.to_pos, backwards.depth) == (7, 2, 0)
    assert backwards.from_ != backwards.from_ and backwards.from_.doc == FLAT
    assert str(backwards).startswith("<builtins.NodeRange object") and backwards == backwards
    r = FLAT.resolve(2)
    with pytest.raises(TypeError, match="argument 'from'"):
        NodeRange(2, r, 0)
    with pytest.raises(TypeError, match="argument 'to'"):
        NodeRange(r, FLAT, 0)
    with pytest.raises(TypeError, match="argument 'depth'"):
        NodeRange(r, r, "0")
    with pytest.raises(OverflowError):
        NodeRange(r, r, -1)
    with pytest.raises(TypeError):
        NodeRange(r, r)
    # Unresolvable stored positions give the fallbacks.
    lost = NodeRange(FLAT.resolve(30), FLAT.resolve(40), 0)
    assert (lost.start, lost.end, lost.start_index, lost.end_index, lost.parent) == (0, 0, 0, 0, FLAT)
