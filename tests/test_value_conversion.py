"""Python values to JSON and back, as attribute values: every kind that
converts (subclasses and the number protocols included), the values that do
not and their messages, structures too deep, cyclic or expanding, large
values that convert at any size, and containers changed while they are
read."""

import collections
import os
import subprocess
import sys
import textwrap

import pytest

from folioweave_rs import Node, Schema
from support import FLAGS_SPEC, MODEL_SPEC

EM = Schema(FLAGS_SPEC).marks["em"]
MODEL = Schema(MODEL_SPEC)

# The instrumented build runs many times slower, and with the address
# sanitizer's runtime preloaded, which reserves far more address space than
# any limit set here.
SANITIZE = os.environ.get("FW_HYPOTHESIS_PROFILE") == "sanitize"
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")
slow = pytest.mark.skipif(SANITIZE, reason="a million paragraphs: too slow under the sanitizers")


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


LONG = "x" * 10**6
EXPANDS = ("lists, dicts or strs held in many places expand it to over 32 times the size of the objects it is "
           "made of (JSON writes each out in full wherever it appears); hold them in fewer places, or nest "
           "repeated containers less deeply")


@pytest.mark.parametrize(
    "value, message",
    [
        # past the JSON reader's limit, in the reader's words
        (nested(128), "recursion limit exceeded"),
        (cyclic_list(), "circular reference"),
        (cyclic_dict(), "circular reference"),
        # each list holds the next twice: 2^81 values from 81 lists
        (shared_tree(), EXPANDS),
        # 9 million values from two lists
        ([[0] * 3000] * 3000, EXPANDS),
        # a thousand copies of a 1 MB str, as a value and as a key
        ([LONG] * 1000, EXPANDS),
        ([{LONG: 1} for _ in range(1000)], EXPANDS),
    ],
    ids=["too deep", "cyclic list", "cyclic dict", "shared tree", "shared wide list", "shared str", "shared key"],
)
def test_unbounded_structures_refused(value, message):
    with pytest.raises(ValueError) as e:
        EM.create(value)
    assert str(e.value) == "Cannot convert to JSON: " + message


def test_expanding_schema_spec_refused():
    # Schema(dict) copies the dict without its callables before converting
    # it: the copy is refused as the conversion would be.
    spec = {"nodes": {"doc": {"content": "text*"}, "text": {}, "x": {"attrs": {"a": {"default": shared_tree()}}}}}
    with pytest.raises(ValueError) as e:
        Schema(spec)
    assert str(e.value) == "Cannot convert to JSON: " + EXPANDS


def test_nesting_up_to_reader_limit_accepted():
    assert EM.create(nested(127)).attrs == nested(127)


def test_small_parts_held_many_times_convert():
    # 4.5 million values from one small dict
    em = {"type": "em", "rank": 1}
    attrs = EM.create({"marks": [em] * 1_500_000, "long": [LONG] * 10}).attrs
    assert len(attrs["marks"]) == 1_500_000 and attrs["marks"][-1] == em
    assert attrs["long"] == [LONG] * 10


def paragraphs(n, marks=None):
    def text(i):
        t = {"type": "text", "text": f"line {i}"}
        if marks is not None:
            t["marks"] = marks
        return t

    return {"type": "doc", "content": [{"type": "paragraph", "content": [text(i)]} for i in range(n)]}


@pytest.mark.parametrize(
    "make",
    [
        # far past 2^22 values, sharing nothing
        pytest.param(lambda: paragraphs(1_000_000), marks=slow),
        # one marks list held by every text node
        lambda: paragraphs(300_000, [{"type": "strong"}, {"type": "em"},
                                     {"type": "link", "attrs": {"href": "https://example.com/" + "p" * 200}}]),
    ],
    ids=["1M paragraphs", "shared marks"],
)
def test_large_document_dict_converts(make):
    doc = make()
    n = Node.from_json(MODEL, doc)
    content = doc["content"]
    assert n.child_count == len(content)
    assert n.child(len(content) - 1).to_json() == content[-1]


@pytest.mark.skipif(SANITIZED, reason="the address sanitizer reserves far more address space than any limit here")
def test_expanding_value_refused_before_memory_runs_short():
    # A hundred thousand copies of a 1 MB str would be 100 GB; with 1 GiB of
    # address space to spare the refusal comes first.
    script = textwrap.dedent(
        """
        import resource
        from folioweave_rs import Schema
        em = Schema({"nodes": {"doc": {"content": "text*"}, "text": {}}, "marks": {"em": {}}}).marks["em"]
        em.create({"v": 1})
        value = ["x" * 10**6] * 100_000
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (1 << 30), resource.getrlimit(resource.RLIMIT_AS)[1]))
        try:
            em.create({"v": value})
        except BaseException as e:
            print(type(e).__name__, e)
        """
    )
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    # the last line: an editable install may report its rebuild first
    assert out.stdout.strip().splitlines()[-1:] == ["ValueError Cannot convert to JSON: " + EXPANDS], out.stderr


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
