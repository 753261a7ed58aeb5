"""The StepMap, MapResult and Mapping classes: positions mapped across
changes (association, deletion flags, recovery values), inversion, mirror
pairs and windows of a mapping, and the classes' argument rules, copies
and identity."""

import pytest
from hypothesis import given, strategies as st

from folioweave_rs import Mapping, StepMap

U64 = 2**64


def flags(r):
    return (r.deleted, r.deleted_before, r.deleted_after, r.deleted_across)


# (ranges, pos, assoc, mapped pos, (deleted, before, after, across), recover)
MAP_CASES = [
    ([], 7, 1, 7, (False, False, False, False), None),
    ([2, 3, 1], 0, 1, 0, (False, False, False, False), None),
    ([2, 3, 1], 2, -1, 2, (False, False, True, False), None),
    ([2, 3, 1], 2, 1, 2, (True, False, True, False), 0),
    ([2, 3, 1], 3, 1, 3, (True, True, True, True), 65536),
    ([2, 3, 1], 5, -1, 3, (True, True, False, False), 196608),
    ([2, 3, 1], 5, 1, 3, (False, True, False, False), None),
    ([2, 3, 1], 7, 1, 5, (False, False, False, False), None),
    # an insertion: both sides report "after", assoc picks the side
    ([4, 0, 2], 4, -1, 4, (False, False, True, False), None),
    ([4, 0, 2], 4, 1, 6, (False, False, True, False), None),
    # association 0 sticks to the content after the position
    ([4, 0, 2], 4, 0, 6, (False, False, True, False), None),
    ([2, 3, 1], 5, 0, 3, (False, True, False, False), None),
    # the second range is reached through the first one's size change
    ([2, 3, 1, 10, 0, 4], 10, 1, 12, (False, False, True, False), None),
    ([2, 3, 1, 10, 2, 0], 11, -1, 8, (True, True, True, True), 65537),
    # an incomplete trailing group takes no part
    ([1, 1, 1, 9], 20, 1, 20, (False, False, False, False), None),
]


@pytest.mark.parametrize("ranges,pos,assoc,want,want_flags,recover", MAP_CASES)
def test_step_map_map_result(ranges, pos, assoc, want, want_flags, recover):
    m = StepMap(ranges)
    r = m.map_result(pos, assoc)
    assert r.pos == want
    assert flags(r) == want_flags
    assert r.recover == recover
    assert m.map(pos, assoc) == want


def test_default_assoc_is_one():
    m = StepMap([4, 0, 2])
    assert m.map(4) == 6
    assert m.map_result(4).pos == 6


@pytest.mark.parametrize(
    "pos,assoc,want",
    [(3, 1, 5), (2, -1, 2), (2, 1, 2), (3, -1, 5), (0, 1, 0), (6, 1, 8)],
)
def test_inverted_map(pos, assoc, want):
    assert StepMap([2, 3, 1]).invert().map(pos, assoc) == want


def test_inverted_map_reads_later_starts_in_new_coordinates():
    # forward: 2..5 becomes one position, then 10..10 gains four
    inv = StepMap([2, 3, 1, 10, 0, 4]).invert()
    # in the changed document the second range starts at 8 and spans 8..12
    assert inv.map(12, 1) == 10
    assert inv.map(13, 1) == 11
    assert inv.map(7, 1) == 9


@pytest.mark.parametrize(
    "ranges,inverted,value,want",
    [
        ([2, 3, 1], False, 65536, 3),
        ([2, 3, 1], True, 65536, 3),
        ([2, 3, 1], False, 65537, None),  # range 1 of a one-range map
        ([2, 3, 1], False, 4 << 16, None),  # offset beyond both sizes
        ([2, 3, 1], False, 3 << 16, 5),
        ([2, 3, 1, 10, 2, 0], False, (1 << 16) + 1, 9),
        ([1, 2], False, 0, None),
        ([1, 1, 1, 9], False, 0, None),
        ([2, 3, 1], False, U64 - 1, None),
        # values that are negative when read as signed never recover
        ([2**63, 1, 1], False, 1 << 16, None),
        ([0, 2**63, 0, 10, 1, 1], False, (1 << 16) + 1, None),
        ([0, 0, 2**63, 10, 1, 1], False, (1 << 16) + 1, None),
        # sums that would overflow never recover
        ([2**63 - 1, 2, 2], False, 1 << 16, None),
        ([0, 0, 2**63 - 1, 0, 0, 2**63 - 1, 10, 1, 1], False, (1 << 16) + 2, None),
        # an inverted map ignores the sizes of the earlier ranges
        ([0, 0, 2**63, 10, 1, 1], True, (1 << 16) + 1, 11),
    ],
)
def test_recover(ranges, inverted, value, want):
    m = StepMap(ranges)
    if inverted:
        m = m.invert()
    assert m.recover(value) == want


def test_positions_near_the_top_of_the_range_wrap_without_failing():
    # a start that reads as -1 lies before every non-negative position
    m = StepMap([U64 - 1, 5, 0])
    assert m.map(10) == 5
    assert m.map(U64 - 1) == U64 - 1
    assert StepMap([0, 0, 1]).map(U64 - 1, 1) == U64 - 1


def test_for_each():
    seen = []
    StepMap([2, 3, 1, 10, 0, 4]).for_each(lambda *a: seen.append(a))
    assert seen == [(2, 5, 2, 3), (10, 10, 8, 12)]
    seen.clear()
    StepMap([2, 2, 0, 10, 0, 3]).invert().for_each(lambda *a: seen.append(a))
    assert seen == [(2, 2, 2, 4), (8, 11, 10, 10)]
    seen.clear()
    StepMap([2, 3, 1, 7]).for_each(lambda *a: seen.append(a))
    assert seen == [(2, 5, 2, 3)]


def test_for_each_stops_at_the_first_exception():
    seen = []

    def f(*a):
        seen.append(a)
        raise KeyError("stop")

    with pytest.raises(KeyError):
        StepMap([2, 3, 1, 10, 0, 4]).for_each(f)
    assert len(seen) == 1
    StepMap([]).for_each(None)  # never called on a map without ranges


def test_step_map_equality_and_ranges():
    a = StepMap([1, 2, 3])
    assert a == StepMap((1, 2, 3))
    assert a != a.invert()
    assert not (a != 0)
    assert a.ranges == [1, 2, 3]
    assert a.invert().ranges == [1, 2, 3]
    with pytest.raises(TypeError):
        StepMap("123")


def mirrored(ranges):
    m = Mapping()
    m.append_map(StepMap(ranges))
    m.append_map(StepMap(ranges).invert(), 0)
    return m


def test_mirror_pair_recovers_the_exact_position():
    m = mirrored([2, 3, 0])
    r = m.map_result(3, 1)
    assert (r.pos, flags(r), r.recover) == (3, (False, False, False, False), None)
    assert m.map(3, 1) == 3


def test_without_mirror_pair_positions_collapse():
    m = Mapping([StepMap([2, 3, 0]), StepMap([2, 3, 0]).invert()])
    r = m.map_result(3, 1)
    assert r.pos == 5
    assert flags(r) == (True, True, True, True)
    assert m.map(3, 1) == 5


def test_mapping_result_never_carries_recover():
    r = Mapping([StepMap([2, 3, 1])]).map_result(3, 1)
    assert r.recover is None
    assert r.deleted_across


def test_mapping_collects_flags_of_all_maps():
    # first map: position 4 is the start of a deletion; second: inside one
    m = Mapping([StepMap([4, 2, 0]), StepMap([2, 4, 0])])
    r = m.map_result(4, -1)
    assert r.pos == 2
    assert flags(r) == (True, True, True, True)


@given(
    start=st.integers(0, 50),
    old=st.integers(0, 20),
    new=st.integers(0, 20),
    pos=st.integers(0, 100),
    assoc=st.sampled_from([-1, 0, 1]),
)
def test_a_map_followed_by_its_mirrored_inverse_is_the_identity(start, old, new, pos, assoc):
    m = mirrored([start, old, new])
    assert m.map(pos, assoc) == pos
    assert m.map_result(pos, assoc).pos == pos


def test_get_mirror_and_set_mirror():
    m = Mapping([StepMap([1, 1, 0])])
    assert m.get_mirror(0) is None
    m.append_map(StepMap([1, 0, 1]), 0)
    assert (m.get_mirror(0), m.get_mirror(1), m.get_mirror(2)) == (1, 0, None)
    m.set_mirror(5, 7)
    m.set_mirror(0, 9)  # the first pair holding 0 wins
    assert (m.get_mirror(7), m.get_mirror(0)) == (5, 1)


def test_invert_reverses_maps_and_mirror_pairs():
    m = mirrored([2, 3, 0])
    inv = m.invert()
    maps = m.maps
    assert inv.maps == [maps[1].invert(), maps[0].invert()]
    assert (inv.get_mirror(1), inv.get_mirror(0)) == (0, 1)
    # the original is untouched
    assert m.maps == maps


def test_append_mapping_shifts_mirror_pairs():
    two = mirrored([2, 3, 0])
    m = Mapping([StepMap([1, 1, 1])])
    m.append_mapping(two)
    assert len(m.maps) == 3
    assert m.maps[1:] == two.maps
    assert (m.get_mirror(2), m.get_mirror(1)) == (1, 2)
    assert m.get_mirror(0) is None


def test_append_mapping_inverted():
    two = mirrored([2, 3, 0])
    m = Mapping([StepMap([1, 1, 1])])
    m.append_mapping_inverted(two)
    assert m.maps[1:] == [two.maps[1].invert(), two.maps[0].invert()]
    assert (m.get_mirror(1), m.get_mirror(2)) == (2, 1)


def test_append_mapping_to_itself_is_refused():
    m = Mapping([StepMap([1, 1, 1])])
    for op in (m.append_mapping, m.append_mapping_inverted):
        with pytest.raises(RuntimeError, match="Already mutably borrowed"):
            op(m)
    assert len(m.maps) == 1


@pytest.mark.parametrize(
    "frm,to,pos,want",
    [
        (0, None, 10, 6),
        (1, None, 10, 8),  # only the second map
        (0, 1, 10, 8),  # only the first map
        (0, 100, 10, 6),  # a window past the end stops at the last map
        (2, None, 10, 10),  # an empty window is the identity
        (2, 1, 10, 10),  # from after to is the identity
    ],
)
def test_slice_window(frm, to, pos, want):
    m = Mapping([StepMap([1, 2, 0]), StepMap([3, 2, 0])])
    assert m.slice(frm, to).map(pos) == want
    # the full list of maps is kept whatever the window
    assert len(m.slice(frm, to).maps) == 2


def test_append_widens_a_narrowed_window():
    m = Mapping([StepMap([1, 2, 0]), StepMap([3, 2, 0])]).slice(1, 1)
    assert m.map(10) == 10
    m.append_map(StepMap([0, 0, 1]))
    # window is now 1..3
    assert m.map(10) == 9


@pytest.mark.parametrize(
    "call",
    [
        lambda m: m.append_mapping(Mapping()),
        lambda m: m.append_mapping_inverted(Mapping()),
        lambda m: m.set_mirror(0, 2),
    ],
    ids=["append_mapping", "append_mapping_inverted", "set_mirror"],
)
def test_a_change_that_appends_no_map_keeps_the_window(call):
    m = Mapping([StepMap([0, 0, 5]), StepMap([0, 0, 7]), StepMap([0, 0, 11])]).slice(0, 1)
    assert m.map(0) == 5
    call(m)
    assert m.map(0) == 5


def test_mirror_outside_the_window_is_not_used():
    m = mirrored([2, 3, 0])
    assert m.slice(0, 1).map(3, 1) == 2


def test_copies_are_independent():
    src = [StepMap([1, 1, 0])]
    m = Mapping(src)
    c = m.copy()
    c.append_map(StepMap([0, 0, 5]))
    assert len(m.maps) == 1 and len(c.maps) == 2
    assert m.map(3) == 2 and c.map(3) == 7


# ---------------------------------------------------------------- the classes: arguments, copies, identity


def test_maps_compare_by_value_mappings_by_identity():
    with pytest.raises(TypeError):
        hash(StepMap([1, 2, 3]))
    m = Mapping()
    assert hash(m) == hash(m)
    assert m == m and m != Mapping()


@pytest.mark.parametrize(
    "ranges,exc,msg",
    [
        ("123", TypeError, "argument 'ranges': Can't extract `str` to `Vec`"),
        (5, TypeError, "argument 'ranges': 'int' object cannot be converted to 'Sequence'"),
        (iter([1, 2, 3]), TypeError, "argument 'ranges': 'list_iterator' object cannot be converted to 'Sequence'"),
        ({1: 2}, TypeError, "argument 'ranges': 'dict' object cannot be converted to 'Sequence'"),
        ([1, "2", 3], TypeError, "argument 'ranges': 'str' object cannot be interpreted as an integer"),
        ([1, -1, 3], OverflowError, None),
        ([1, 2**64, 3], OverflowError, None),
    ],
)
def test_step_map_refuses_bad_ranges(ranges, exc, msg):
    with pytest.raises(exc) as e:
        StepMap(ranges)
    if msg is not None:
        assert str(e.value) == msg


def test_step_map_takes_any_sequence_of_ints():
    assert StepMap(range(2, 5)).ranges == [2, 3, 4]
    assert StepMap([]).ranges == []
    assert StepMap([2**64 - 1]).ranges == [2**64 - 1]
    assert StepMap(ranges=(1, 2, 3)) == StepMap([1, 2, 3])


@pytest.mark.parametrize("obj", [StepMap([2, 3, 1]), Mapping([StepMap([2, 3, 1])])], ids=["StepMap", "Mapping"])
def test_position_and_assoc_arguments(obj):
    assert obj.map(pos=5, assoc=-1) == 3
    assert obj.map_result(5, assoc=-(2**31)).pos == 3
    assert obj.map(5, 2**31 - 1) == 3
    for pos, assoc in [(-1, 1), (2**64, 1), (5, 2**31), (5, -(2**31) - 1)]:
        with pytest.raises(OverflowError):
            obj.map(pos, assoc)
        with pytest.raises(OverflowError):
            obj.map_result(pos, assoc)
    with pytest.raises(TypeError, match=r"^argument 'pos': "):
        obj.map("5")
    with pytest.raises(TypeError, match=r"^argument 'assoc': "):
        obj.map(5, 1.0)
    with pytest.raises(TypeError):
        obj.map()


def test_map_result_is_read_only():
    r = StepMap([2, 3, 1]).map_result(3)
    assert type(r.pos) is int and type(r.recover) is int and type(r.deleted_across) is bool
    for name in ("pos", "deleted", "recover"):
        with pytest.raises(AttributeError):
            setattr(r, name, 1)


def test_for_each_callback_may_use_the_same_map():
    m = StepMap([2, 3, 1, 10, 0, 4])
    seen = []
    m.for_each(lambda a, b, c, d: seen.append((a, b, c, d, m.map(b), len(m.ranges))))
    assert seen == [(2, 5, 2, 3, 3, 6), (10, 10, 8, 12, 12, 6)]
    with pytest.raises(TypeError):
        m.for_each(5)  # not callable: refused at the first range


def test_mapping_constructor():
    assert Mapping().maps == [] and Mapping(None).maps == []
    assert Mapping(maps=None).map(7) == 7

    class MapList(list):
        pass

    m = Mapping(MapList([StepMap([1, 1, 0]), StepMap([0, 0, 2])]))
    assert m.maps == [StepMap([1, 1, 0]), StepMap([0, 0, 2])]
    assert m.map(5) == 6
    # the window covers every map given
    assert m.slice(0, None).map(5) == 6


@pytest.mark.parametrize(
    "maps,msg",
    [
        ((StepMap([1, 1, 0]),), "argument 'maps': 'tuple' object cannot be converted to 'list'"),
        (StepMap([1, 1, 0]), "argument 'maps': 'StepMap' object cannot be converted to 'list'"),
        ([StepMap([1, 1, 0]), 3], "'int' object is not an instance of 'StepMap'"),
        ([Mapping()], "'Mapping' object is not an instance of 'StepMap'"),
    ],
)
def test_mapping_constructor_refuses(maps, msg):
    with pytest.raises(TypeError) as e:
        Mapping(maps)
    assert str(e.value) == msg


def state(m):
    return m.maps, [m.get_mirror(i) for i in range(4)], m.map(10), m.map(2, -1)


@pytest.mark.parametrize(
    "call,exc,msg",
    [
        (lambda m: m.append_map(Mapping()), TypeError, "argument 'map': 'Mapping' object is not an instance of 'StepMap'"),
        (lambda m: m.append_map([1, 1, 0]), TypeError, "argument 'map': 'list' object is not an instance of 'StepMap'"),
        (lambda m: m.append_map(StepMap([0, 0, 1]), -1), OverflowError, None),
        (lambda m: m.append_map(StepMap([0, 0, 1]), "0"), TypeError, None),
        (lambda m: m.set_mirror(0, -1), OverflowError, None),
        (lambda m: m.append_mapping(StepMap([1, 1, 1])), TypeError, "argument 'mapping': 'StepMap' object is not an instance of 'Mapping'"),
        (lambda m: m.append_mapping_inverted(None), TypeError, "argument 'mapping': 'NoneType' object is not an instance of 'Mapping'"),
        (lambda m: m.slice(0), TypeError, None),
    ],
)
def test_refused_changes_leave_the_mapping_as_it_was(call, exc, msg):
    m = Mapping([StepMap([1, 2, 0]), StepMap([3, 0, 1])])
    m.set_mirror(0, 1)
    before = state(m)
    with pytest.raises(exc) as e:
        call(m)
    if msg is not None:
        assert str(e.value) == msg
    assert state(m) == before
    # and it is free again afterwards
    m.append_map(StepMap([0, 0, 1]))
    assert len(m.maps) == 3


def test_maps_getter_gives_fresh_copies():
    m = Mapping([StepMap([1, 2, 0])])
    a, b = m.maps[0], m.maps[0]
    assert a == b and a is not b
    other = Mapping()
    other.append_map(a)
    other.append_map(a, mirrors=None)
    assert other.maps == [a, a] and other.get_mirror(0) is None
