"""Exceptions raised by the caller's own objects where the module drops or
rewraps an error (a conversion hook, an attribute or key lookup, a length, a
message's text): an error of the value keeps the module's message or
fallback, while MemoryError and what is not an Exception at all
(KeyboardInterrupt, SystemExit, any other BaseException) reach the caller as
they were raised."""

import pytest

from folioweave_rs import Schema, StepMap, Transform
from support import DECLARED_ATTRS, FLAGS_SPEC, block_range, doc, p

NT = DECLARED_ATTRS.nodes
DOC = doc(p("abc"), p("de"), schema=DECLARED_ATTRS, fill=True)
RANGE = block_range(DOC, 1, 3)
EM = Schema(FLAGS_SPEC).marks["em"]


class Halt(BaseException):
    """Neither an Exception nor one of the interpreter's own."""


class Raiser:
    """Raises a new `exc("hook")` at each call and keeps the last one raised."""

    def __init__(self, exc):
        self.exc = exc
        self.raised = None

    def __call__(self, *args):
        self.raised = self.exc("hook")
        raise self.raised


class Hook:
    """An object whose hook calls `fail` (a Raiser)."""

    def __init__(self, fail):
        self.fail = fail


class FloatHook(Hook):
    def __float__(self):
        self.fail()


class IndexHook(Hook):
    def __index__(self):
        self.fail()


class TypeHook(Hook):
    """A node-type description whose `type` lookup raises."""

    @property
    def type(self):
        self.fail()


class AttrsHook(Hook):
    """A wrapper with a usable type whose `attrs` lookup raises."""

    type = NT["blockquote"]

    @property
    def attrs(self):
        self.fail()


class TypeKey(Hook):
    """A dict key that collides with "type" and raises when compared."""

    def __hash__(self):
        return hash("type")

    def __eq__(self, other):
        self.fail()


class LenHook(Hook):
    """A sequence of 0, 1, 2 whose length raises."""

    def __len__(self):
        self.fail()

    def __getitem__(self, i):
        if i < 3:
            return i
        raise IndexError(i)


class Unprintable(Exception):
    def __init__(self, fail):
        super().__init__()
        self.fail = fail

    def __str__(self):
        self.fail()


class UnprintableType(Hook):
    """A node-type description whose lookup raises an error that cannot be shown."""

    @property
    def type(self):
        raise Unprintable(self.fail)


def wrapped_in_default_quote(tr):
    quote = tr.doc.child(0)
    return quote.type.name == "blockquote" and quote.attrs == {"cite": ""}


TYPES_AFTER = "types_after items must be NodeType or NodeTypeWithAttrs: "

# Each site: the call, given the callable its hook runs; an error of the value
# to raise there; and what the call then does (an exception and its message,
# or a check of its result).
SITES = {
    "float hook of a value": (lambda f: EM.create({"v": FloatHook(f)}), ValueError,
                              (ValueError, "Cannot convert FloatHook to JSON")),
    "index hook of a value": (lambda f: EM.create([1, IndexHook(f)]), ValueError,
                              (ValueError, "Cannot convert IndexHook to JSON")),
    "wrapper type attribute": (lambda f: Transform(DOC).wrap(RANGE, [TypeHook(f)]), KeyError,
                               (ValueError, "wrapper missing 'type'")),
    "wrapper type key": (lambda f: Transform(DOC).wrap(RANGE, [{TypeKey(f): 1}]), ValueError,
                         (ValueError, "wrapper missing 'type'")),
    "wrapper attrs attribute": (lambda f: Transform(DOC).wrap(RANGE, [AttrsHook(f)]), AttributeError,
                                wrapped_in_default_quote),
    "wrapper attrs value": (lambda f: Transform(DOC).wrap(RANGE, [{"type": NT["blockquote"], "attrs": {"cite": FloatHook(f)}}]),
                            ValueError, wrapped_in_default_quote),
    "types_after type attribute": (lambda f: Transform(DOC).split(2, 1, [TypeHook(f)]), ValueError,
                                   (ValueError, TYPES_AFTER + "ValueError: hook")),
    "types_after error text": (lambda f: Transform(DOC).split(2, 1, [UnprintableType(f)]), ValueError,
                               (ValueError, TYPES_AFTER + "Unprintable: ")),
    # a length is only a hint: an error of the value means none
    "length hint": (lambda f: StepMap(LenHook(f)), ValueError, lambda m: m.ranges == [0, 1, 2]),
    "argument conversion": (lambda f: StepMap([1, 2, 3]).map(IndexHook(f)), TypeError,
                            (TypeError, "argument 'pos': hook")),
    "walk callback": (lambda f: DOC.descendants(f), ValueError, (ValueError, "hook")),
}


@pytest.mark.parametrize("exc", [MemoryError, KeyboardInterrupt, SystemExit, Halt])
@pytest.mark.parametrize("site", SITES)
def test_exception_not_of_the_value_passes_through(site, exc):
    call = SITES[site][0]
    fail = Raiser(exc)
    with pytest.raises(exc) as e:
        call(fail)
    assert e.value is fail.raised


@pytest.mark.parametrize("site", SITES)
def test_error_of_the_value_keeps_the_module_answer(site):
    call, exc, outcome = SITES[site]
    if callable(outcome):
        assert outcome(call(Raiser(exc)))
        return
    with pytest.raises(outcome[0]) as e:
        call(Raiser(exc))
    assert str(e.value) == outcome[1]
