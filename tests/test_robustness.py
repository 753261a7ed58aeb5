"""Hostile use of the Python classes: random methods with random arguments
(positions near 0 and near 2^64, wrong types, objects of another schema,
callbacks that raise or call back into the receiver). Whatever the call does,
it raises only an argument or value error (or the callback's own exception),
and it changes no value object; Transform and Mapping change only when the
call succeeds."""

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import folioweave_rs as fw
from folioweave_rs import Mapping, Schema, Step, StepMap, Transform
from support import CALLS_SPEC, FEW_TYPES_SPEC, check_replay, text

# B has fewer node types, in another order: indices of A's types are out of range there.
A, B = Schema(CALLS_SPEC), Schema(FEW_TYPES_SPEC)

DOC_A = A.node_from_json({"type": "doc", "content": [
    {"type": "paragraph", "content": [text("hé😀", "em"), {"type": "image", "attrs": {"src": "s"}}, text("lo", "strong")]},
    {"type": "blockquote", "content": [{"type": "heading", "content": [text("x\ny")]}, {"type": "hr"}]},
    {"type": "bullet_list", "content": [{"type": "list_item", "content": [
        {"type": "paragraph", "content": [text("item", {"type": "link", "attrs": {"href": "u"}})]}]}]},
    {"type": "code_block", "content": [text("co\nde")]},
]})
DOC_B = B.node_from_json({"type": "doc", "content": [{"type": "item", "content": [text("bb")]}] * 2})

VALUE_CLASSES = ("Node", "Fragment", "Slice", "Mark", "ResolvedPos", "NodeRange", "ContentMatch",
                 "NodeType", "MarkType", "Step", "StepMap", "MapResult", "StepResult", "Schema")
CLASSES = VALUE_CLASSES + ("Transform", "Mapping")
METHODS = {
    name: sorted(m for m in dir(getattr(fw, name)) if not m.startswith("_")) + ["__repr__", "__str__", "__eq__"]
    for name in CLASSES
}
MODULE_FUNCTIONS = ["can_join", "can_split", "drop_point", "find_wrapping", "insert_point", "join_point", "lift_target"]
STATICS = [(fw.Node, "from_json"), (fw.Fragment, "from_"), (fw.Fragment, "from_array"), (fw.Mark, "same_set"),
           (fw.Mark, "set_from"), (fw.ContentMatch, "parse"), (Step, "from_json"), (Step, "add_mark"),
           (Step, "remove_mark"), (Step, "replace"), (fw.Slice, None), (StepMap, None), (Mapping, None),
           (Transform, None), (fw.NodeRange, None)] + [(fw, f) for f in MODULE_FUNCTIONS]


class Boom(Exception):
    """Raised by the test's own callbacks."""


def initial_pool():
    pool = [DOC_A, DOC_B, DOC_A.child(0), DOC_A.child(1), DOC_A.child(0).child(0), DOC_A.content, DOC_B.content,
            DOC_A.slice(2, 12), DOC_A.slice(0, 5, True), DOC_B.slice(1, 3), A, B,
            A.mark("link", {"href": "x"}), A.mark("em"), B.mark("b"),
            DOC_A.resolve(3), DOC_A.resolve(10), DOC_B.resolve(2),
            StepMap([1, 2, 3]), StepMap([0, 0, 4, 10, 3, 0]), Mapping([StepMap([2, 0, 1])]),
            Transform(DOC_A), Transform(DOC_B),
            Step.from_json(A, {"stepType": "replace", "from": 1, "to": 3, "slice": {"content": [text("q")]}}),
            Step.from_json(A, {"stepType": "addMark", "from": 1, "to": 6, "mark": {"type": "strong"}}),
            Step.from_json(B, {"stepType": "replaceAround", "from": 0, "to": 8, "gapFrom": 1, "gapTo": 7,
                               "insert": 1, "slice": {"content": [{"type": "item"}]}, "structure": True})]
    for schema in (A, B):
        for t in schema.nodes.values():
            pool += [t, t.content_match]
        pool += list(schema.marks.values())
    rng = DOC_A.resolve(9).block_range(DOC_A.resolve(14))
    if rng is not None:
        pool.append(rng)
    return pool


POSITIONS = st.one_of(st.integers(0, 40), st.sampled_from([2**31, 2**32, 2**63 - 1, 2**63, 2**64 - 1, 2**64, -1]))


class Session:
    """One example: a pool of objects and the strategies that draw arguments from it."""

    def __init__(self, data):
        self.data = data
        self.pool = initial_pool()
        self.receiver = None

    def draw(self, strategy):
        return self.data.draw(strategy)

    def of(self, *classes):
        found = [o for o in self.pool if type(o).__name__ in classes]
        return self.draw(st.sampled_from(found)) if found else None

    def callback(self):
        kind = self.draw(st.sampled_from(["true", "false", "none", "raise", "reenter", "attrs"]))
        session = self

        def f(*args):
            if kind == "raise":
                raise Boom()
            if kind == "reenter" and session.receiver is not None:
                # Read the receiver again from inside its own call.
                repr(session.receiver)
                if type(session.receiver).__name__ == "Transform":
                    session.receiver.doc.to_json()
            return {"true": True, "false": False, "attrs": {"level": 2}}.get(kind)

        return f

    def argument(self, name):
        d = self.draw
        if self.draw(st.integers(0, 9)) == 0:  # anything at all
            return d(st.sampled_from([None, True, 1.5, "", "em", [], {}, object(), -1, 2**64]))
        if name in ("index", "pos", "from_", "to", "from", "start", "end", "n", "m", "pos_a", "pos_b",
                    "start_pos", "node_start", "start_index", "depth", "target"):
            return d(POSITIONS)
        if name in ("assoc", "dir"):
            return d(st.sampled_from([-1, 1, 0, 2**31 - 1, -2**31]))
        if name in ("open_start", "open_end"):
            return d(st.sampled_from([0, 1, 2, 5, 2**32]))
        if name == "f":
            return self.callback()
        if name in ("other", "doc", "node", "replacement"):
            return self.of("Node", "Fragment", "ResolvedPos", "Mark")
        if name in ("fragment", "content", "input"):
            shape = d(st.sampled_from(["object", "list", "none"]))
            return None if shape == "none" else [self.of("Node")] if shape == "list" else self.of("Fragment", "Node")
        if name == "nodes":
            return [self.of("Node") for _ in range(d(st.integers(0, 3)))]
        if name in ("slice",):
            return self.of("Slice")
        if name in ("node_type", "type_"):
            return self.of("NodeType")
        if name == "mark_type":
            return self.of("MarkType")
        if name in ("mark",):
            return self.of("Mark", "MarkType")
        if name in ("marks", "set", "a", "b"):
            return [self.of("Mark") for _ in range(d(st.integers(0, 3)))]
        if name == "attrs":
            if d(st.booleans()):
                return self.callback()
            return d(st.sampled_from([None, {}, {"href": "x"}, {"level": 3}, {"align": [1, {"a": None}]}]))
        if name in ("schema", "node_types"):
            s = self.of("Schema")
            return s.nodes if name == "node_types" else s
        if name == "step":
            return self.of("Step")
        if name == "map":
            return self.of("StepMap")
        if name == "mapping":
            return self.of("Mapping")
        if name == "maps":
            return [self.of("StepMap") for _ in range(d(st.integers(0, 2)))]
        if name == "range":
            return self.of("NodeRange")
        if name in ("wrappers", "types_after"):
            if name == "types_after" and d(st.booleans()):
                return None
            return [self.of("NodeType") if d(st.booleans()) else {"type": self.of("NodeType"), "attrs": {}}
                    for _ in range(d(st.integers(0, 2)))]
        if name == "ranges":
            return d(st.lists(st.integers(0, 20), max_size=6))
        if name == "json":
            return d(st.sampled_from([{"type": "paragraph", "content": [text("j")]}, {"type": "em"},
                                      {"stepType": "replace", "from": 1, "to": 2},
                                      {"stepType": "addNodeMark", "pos": 0, "mark": {"type": "em"}}]))
        if name in ("type_name", "expr", "group", "attr", "text", "block_separator", "leaf_text"):
            return d(st.sampled_from(["paragraph", "text", "em", "block", "item+", "(", "align", "", "é😀"]))
        if name in ("to_end", "include_parents", "structure", "clear_newlines"):
            return d(st.booleans())
        return d(st.sampled_from([None, 0, 3, "x", {"a": 1}]))


def parameters(f):
    sig = getattr(f, "__text_signature__", None) or "()"
    names = [p.strip().split("=")[0] for p in sig.strip("()").split(",")]
    return [n for n in names if n and n not in ("$self", "/")]


def snapshot(o):
    kind = type(o).__name__
    if kind == "Transform":
        return (o.doc.to_json(), [s.to_json() for s in o.steps], [d.to_json() for d in o.docs],
                snapshot(o.mapping), o.doc_changed())
    if kind == "Mapping":
        return [m.ranges for m in o.maps], [o.get_mirror(i) for i in range(len(o.maps))]
    if kind == "Node":
        return o.to_json(), repr(o)
    if kind in ("Step",):
        return o.to_json()
    if kind == "StepMap":
        return o.ranges, o.map(3), o.map(3, -1)
    if kind == "ResolvedPos":
        return o.pos, o.depth, o.doc.to_json()
    if kind in ("NodeRange",):
        return o.from_pos, o.to_pos, o.depth
    if kind == "ContentMatch":
        return o.valid_end, o.edge_count
    if kind in ("NodeType", "MarkType"):
        return o.name
    return repr(o)


def kept_a_prefix(before, after):
    """Whether a Transform's state `after` only adds steps to `before`."""
    _, steps, docs, (maps, mirrors), _ = before
    _, steps2, docs2, (maps2, mirrors2), _ = after
    n = len(steps)
    return steps2[:n] == steps and docs2[:n] == docs and maps2[:n] == maps and mirrors2[:n] == mirrors


ALLOWED = (TypeError, ValueError, OverflowError, Boom)


@settings(suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large], deadline=None)
@given(st.data())
def test_random_calls_raise_cleanly_and_a_failed_call_keeps_only_what_its_rules_keep(data):
    """Every call returns or raises one of the allowed errors; one that raises
    leaves its receiver as it was, whole state compared, but for the callable
    form of set_block_type, which keeps the blocks it did before its callable
    raised: there the old steps, docs and maps stay a prefix of the new."""
    s = Session(data)
    for _ in range(data.draw(st.integers(1, 12))):
        if data.draw(st.integers(0, 7)) == 0:
            owner, name = data.draw(st.sampled_from(STATICS))
            receiver, f = None, getattr(owner, name) if name else owner
        else:
            receiver = data.draw(st.sampled_from(s.pool))
            name = data.draw(st.sampled_from(METHODS[type(receiver).__name__]))
            f = getattr(receiver, name)
            if not callable(f):
                if type(f).__name__ in CLASSES:
                    s.pool.append(f)
                continue
        args = [s.argument(p) for p in parameters(f)]
        if name in ("__eq__",):
            args = [s.of(*CLASSES)]
        args = args[:data.draw(st.integers(0, len(args)))] if data.draw(st.integers(0, 4)) == 0 else args
        s.receiver = receiver
        before = snapshot(receiver) if receiver is not None else None
        try:
            result = f(*args)
        except (*ALLOWED, RuntimeError) as e:
            # A borrow conflict only where the receiver is its own argument
            # (a Transform or Mapping appended to itself).
            assert not isinstance(e, RuntimeError) or any(x is receiver for x in args), (name, e)
            if receiver is None:
                continue
            if isinstance(e, Boom) and name == "set_block_type":
                assert kept_a_prefix(before, snapshot(receiver)), (name, args, e)
            else:
                assert snapshot(receiver) == before, (name, args, e)
            continue
        finally:
            s.receiver = None
        if receiver is not None and type(receiver).__name__ in VALUE_CLASSES:
            assert snapshot(receiver) == before, (name, args)
        for r in result if isinstance(result, list) else [result]:
            if type(r).__name__ in CLASSES and len(s.pool) < 200:
                s.pool.append(r)
    # Every transform's history still replays to its document (which, from
    # steps of any kind, may be one its schema refuses, with inverses that
    # are not exact).
    for tr in (o for o in s.pool if isinstance(o, Transform)):
        check_replay(tr, valid=False, undo=False)
