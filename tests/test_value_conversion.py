"""Python values to JSON and back, as attribute values: every kind that
converts (subclasses and the number protocols included), the values that do
not and their messages, structures too deep, cyclic or too large, and
containers changed while they are read."""

import collections

import pytest

from folioweave_rs import Schema
from support import FLAGS_SPEC

EM = Schema(FLAGS_SPEC).marks["em"]


class IntSub(int):
    pass


class StrSub(str):
    pass


class Index:
    def __index__(self):
        return 7


class Floaty:
    def __float__(self):
        return 2.5


ROUND_TRIP = [
    (None, None),
    (True, True),
    (False, False),
    (0, 0),
    (-1, -1),
    (1.0, 1.0),
    (2**63 - 1, 2**63 - 1),
    # 64-bit identifiers stay ints both ways
    (2**63, 2**63),
    (2**64 - 1, 2**64 - 1),
    (-(2**63), -(2**63)),
    # beyond 64 bits: the nearest double
    (2**64, float(2**64)),
    (-(2**63) - 1, float(-(2**63) - 1)),
    ("é\U0001F600", "é\U0001F600"),
    ([1, [2.5, None], "x"], [1, [2.5, None], "x"]),
    ({"b": 1, "a": {"c": []}}, {"b": 1, "a": {"c": []}}),
    (collections.OrderedDict([("z", 1), ("a", 2)]), {"z": 1, "a": 2}),
    (collections.defaultdict(int, {"k": True}), {"k": True}),
    (IntSub(5), 5),
    (StrSub("s"), "s"),
    (Index(), 7),
    (Floaty(), 2.5),
]


def same_json(a, b):
    if type(a) is not type(b):
        return False
    if isinstance(a, dict):
        return list(a) == list(b) and all(same_json(a[k], b[k]) for k in a)
    if isinstance(a, list):
        return len(a) == len(b) and all(same_json(x, y) for x, y in zip(a, b))
    return a == b


@pytest.mark.parametrize("value, back", ROUND_TRIP)
def test_value_round_trip(value, back):
    got = EM.create({"v": value}).attrs["v"]
    assert same_json(got, back), (got, back)


@pytest.mark.parametrize(
    "value, exc, text",
    [
        (float("nan"), ValueError, "Invalid float for JSON"),
        (float("inf"), ValueError, "Invalid float for JSON"),
        (-float("inf"), ValueError, "Invalid float for JSON"),
        ((1, 2), ValueError, "Cannot convert tuple to JSON"),
        ({1}, ValueError, "Cannot convert set to JSON"),
        (b"x", ValueError, "Cannot convert bytes to JSON"),
        ([1, {"k": (2,)}], ValueError, "Cannot convert tuple to JSON"),
        (10**400, ValueError, "Cannot convert int to JSON"),
        ("\ud800", ValueError, "Cannot convert str to JSON"),
        ({1: 2}, TypeError, None),
    ],
)
def test_value_conversion_errors(value, exc, text):
    with pytest.raises(exc) as e:
        EM.create({"v": value})
    if text is not None:
        assert str(e.value) == text


def nested(depth):
    x = []
    for _ in range(depth - 1):
        x = [x]
    return x


def cyclic_list():
    x = [1]
    x.append(x)
    return x


def cyclic_dict():
    d = {}
    d["d"] = [d]
    return d


def shared_tree():
    x = [1]
    for _ in range(80):
        x = [x, x]
    return x


@pytest.mark.parametrize(
    "value, message",
    [
        # past the JSON reader's limit, in the reader's words
        (nested(128), "recursion limit exceeded"),
        (cyclic_list(), "circular reference"),
        (cyclic_dict(), "circular reference"),
        (shared_tree(), "too many values"),
    ],
)
def test_unbounded_structures_refused(value, message):
    with pytest.raises(ValueError) as e:
        EM.create(value)
    assert str(e.value) == "Cannot convert to JSON: " + message


def test_nesting_up_to_reader_limit_accepted():
    assert EM.create(nested(127)).attrs == nested(127)


class Clears:
    def __init__(self, target):
        self.target = target

    def __index__(self):
        self.target.clear()
        return 1


class Grows:
    def __init__(self, target):
        self.target = target

    def __float__(self):
        self.target["new"] = 1
        return 1.0


def test_list_changed_by_hook_raises():
    lst = [0, None, 2, 3]
    lst[1] = Clears(lst)
    with pytest.raises(RuntimeError):
        EM.create(lst)


def test_dict_changed_by_hook_raises():
    d = {"a": None, "b": 2}
    d["a"] = Grows(d)
    with pytest.raises(RuntimeError) as e:
        EM.create(d)
    assert str(e.value) == "dictionary changed size during iteration"
