"""Content checks over wide child lists.

Children are stored in blocks of 64, and blocks of blocks; content checks
read what a node type's content automaton does across whole blocks from a
record kept with each block. Every answer must still be the one a plain walk
over the children gives: the walk here reads the automaton through
ContentMatch.match_type into a table once, then steps child by child.
Documents of widths on both sides of the block edges (and of a second and
third tree level) are checked fresh, after edits that leave most blocks
shared, with the same blocks under several automata and schemas, and from
several threads."""

import random
import threading

import pytest
from hypothesis import given
from hypothesis import strategies as st

import folioweave_rs as fw
from support import text

NODES = {
    "doc": {"content": "head? (para | quote | rule para)+ tail?", "marks": "em"},
    # the same children, another automaton; no marks allowed on them
    "box": {"content": "(head | para | quote | rule | tail)*"},
    "head": {"content": "text*", "group": "block"},
    "para": {"content": "(text | image)*", "group": "block", "marks": "em"},
    "quote": {"content": "para+", "group": "block"},
    "rule": {"group": "block"},
    "tail": {"content": "text*", "group": "block"},
    "text": {"group": "inline"},
    "image": {"inline": True, "group": "inline"},
}
MARKS = {"em": {}, "strong": {}}


def spec(doc_content):
    return {"nodes": {**NODES, "doc": {**NODES["doc"], "content": doc_content}}, "marks": MARKS}


SCHEMA = fw.Schema(spec(NODES["doc"]["content"]))
# Other automata for the same children, type indices unchanged.
OTHER_DOCS = ["(head | para | quote | rule | tail)+", "head? (para | quote | rule)* tail", "(para | quote)*"]
WIDTHS = [63, 64, 65, 127, 129, 4095, 4096, 4097] + random.Random(16).sample(range(66, 9000), 3)
EDGES = [0, 1, 62, 63, 64, 65, 127, 128, 4095, 4096, 4097, 4160]


def em():
    return {"type": "em"}


def block(kind, i, marks=()):
    node = {"type": kind}
    if kind in ("head", "para", "tail"):
        node["content"] = [text("b%d" % i)] + ([{"type": "image"}, text("x")] if kind == "para" and i % 7 == 0 else [])
    elif kind == "quote":
        node["content"] = [{"type": "para", "content": [text("q%d" % i)]}]
    if marks:
        node["marks"] = list(marks)
    return node


def doc_children(n, rng):
    """n children that mostly follow the doc's expression, with a few out
    of place (types where they cannot go, marks the doc does not allow)."""
    out = [block("head", 0)] if rng.random() < 0.5 else []
    while len(out) < n:
        r = rng.random()
        i = len(out)
        if r < 0.12 and len(out) < n - 1:
            out += [block("rule", i), block("para", i + 1)]
        elif r < 0.25:
            out.append(block("quote", i))
        else:
            out.append(block("para", i, [em()] if r > 0.9 else []))
    if rng.random() < 0.5:
        out[-1] = block("tail", n - 1)
    for _ in range(rng.choice([0, 0, 1, 2])):
        k = rng.randrange(n)
        out[k] = rng.choice([block("head", k), block("tail", k), block("rule", k), {"type": "image"},
                             block("para", k, [{"type": "strong"}])])
    return out


# ---------------------------------------------------------------- the plain walk


def sig(m, depth=2):
    """What a match does, to a few steps: equal for states that act alike."""
    if m is None:
        return None
    edges = [(m.edge_type(k).name, sig(m.edge_match(k), depth - 1) if depth else None) for k in range(m.edge_count)]
    return (m.valid_end, tuple(edges))


class Automaton:
    """A node type's content automaton as a table: state -> type name -> state."""

    def __init__(self, node_type):
        self.names = [t.name for t in node_type.schema.nodes.values()]
        self.types = list(node_type.schema.nodes.values())
        self.ids, self.sigs, self.delta, self.valid = {}, [], [], []
        todo = []
        self.start = self.state(node_type.content_match, todo)
        while todo:
            sid, m = todo.pop()
            for t in self.types:
                self.delta[sid][t.name] = self.state(m.match_type(t), todo)
        self.allows = node_type.allows_mark_type

    def state(self, m, todo):
        if m is None:
            return None
        s = sig(m)
        if s not in self.ids:
            self.ids[s] = len(self.sigs)
            self.sigs.append(s)
            self.delta.append({})
            self.valid.append(m.valid_end)
            todo.append((self.ids[s], m))
        return self.ids[s]

    def run(self, sid, names):
        for name in names:
            if sid is None:
                return None
            sid = self.delta[sid].get(name)
        return sid


def marks_of(node):
    return [m.type for m in node.marks]


class Oracle:
    """Answers for one container over one child list, from the walk."""

    def __init__(self, node_type, children):
        self.a = Automaton(node_type)
        self.children = children
        self.names = [c.type.name for c in children]
        self.bad_marks = [not all(self.a.allows(m) for m in marks_of(c)) for c in children]
        n = len(children)
        self.pre = [self.a.start]
        for name in self.names:
            self.pre.append(self.a.run(self.pre[-1], [name]))
        # ok[i]: states from which children i.. reach a valid end
        self.ok = [None] * (n + 1)
        self.ok[n] = {s for s in range(len(self.a.valid)) if self.a.valid[s]}
        for i in range(n - 1, -1, -1):
            self.ok[i] = {s for s in range(len(self.a.valid)) if self.a.delta[s].get(self.names[i]) in self.ok[i + 1]}

    def valid(self):
        return self.pre[-1] is not None and self.a.valid[self.pre[-1]] and not any(self.bad_marks)

    def match_at(self, i):
        return self.pre[min(i, len(self.children))]

    def replace_ok(self, f, t, repl=(), start=0, end=None):
        s = self.match_at(f)
        if s is None:
            return False
        end = len(repl) if end is None else min(end, len(repl))
        if end < start:
            return False
        repl = list(repl)[start:end]
        s = self.a.run(s, [c.type.name for c in repl])
        if s is None or t > len(self.children):
            return False
        return s in self.ok[t] and all(self.a.allows(m) for c in repl for m in marks_of(c))

    def replace_with_ok(self, f, t, type_name):
        s = self.match_at(f)
        s = self.a.run(s, [type_name]) if s is not None else None
        return s is not None and t <= len(self.children) and s in self.ok[t]


def check_message(node):
    try:
        node.check()
    except ValueError as e:
        return str(e)
    return None


PARA = fw.Node.from_json(SCHEMA, block("para", 0))


def assert_content_answers(node, oracle, rng, queries):
    n = len(oracle.children)
    pool = oracle.children or [PARA]
    name = node.type.name
    expect_valid = oracle.valid()
    assert check_message(node) == (None if expect_valid else "Invalid content for node " + name)
    assert node.type.valid_content(node.content) == expect_valid
    indices = [i for i in EDGES if i <= n] + [n] + [rng.randrange(n + 1) for _ in range(queries)]
    for i in indices:
        want = oracle.match_at(i)
        if want is None:
            with pytest.raises(ValueError, match="^Called contentMatchAt on a node with invalid content$"):
                node.content_match_at(i)
        else:
            assert sig(node.content_match_at(i)) == oracle.a.sigs[want], i
    types = list(SCHEMA.nodes.values())
    for _ in range(queries):
        f = rng.randrange(n + 1)
        t = min(n + 1, f + rng.choice([0, 0, 1, 2, 70, rng.randrange(n + 2)]))
        frag = fw.Fragment.from_([rng.choice(pool) for _ in range(rng.choice([0, 1, 2, 3, 80]))])
        repl = [frag.child(k) for k in range(frag.child_count)]  # texts of equal marks are one
        start, end = (0, None) if rng.random() < 0.6 else (rng.randrange(len(repl) + 1), rng.randrange(len(repl) + 2))
        want = oracle.replace_ok(f, t, repl, start, end)
        assert node.can_replace(f, t, frag, start, end) == want, (f, t, len(repl), start, end)
        typ = rng.choice(types)
        assert node.can_replace_with(f, t, typ) == oracle.replace_with_ok(f, t, typ.name), (f, t, typ.name)
    tail = [rng.choice(pool) for _ in range(rng.choice([1, 3, 70]))]
    other = node.copy(fw.Fragment.from_(tail))
    s = oracle.a.run(oracle.pre[-1], [c.type.name for c in tail]) if oracle.pre[-1] is not None else None
    assert node.can_append(other) == (s is not None and oracle.a.valid[s])


def starts_of(children):
    pos, out = 0, []
    for c in children:
        out.append(pos)
        pos += c.node_size
    return out + [pos]


def assert_structure_answers(d, oracle, rng, queries):
    """The structure queries at and just inside the doc's top-level
    boundaries, where they come down to the doc's own content checks."""
    children, n = oracle.children, len(oracle.children)
    starts = starts_of(children)
    picks = sorted({min(i, n) for i in EDGES} | {rng.randrange(n + 1) for _ in range(queries)})
    types = [SCHEMA.nodes[k] for k in ("head", "para", "quote", "rule", "tail")]
    for i in picks:
        pos = starts[i]
        typ = rng.choice(types)
        assert fw.insert_point(d, pos, typ) == (pos if oracle.replace_with_ok(i, i, typ.name) else None), (i, typ.name)
        before = children[i - 1] if i > 0 else None
        after = children[i] if i < n else None
        removable = 0 < i < n and oracle.match_at(i) is not None and oracle.match_at(i) in oracle.ok[i + 1]
        joinable = (before is not None and after is not None and not before.is_leaf
                    and before.type.compatible_content(after.type))
        assert fw.can_join(d, pos) == (joinable and removable), i
        for direction in (-1, 1):
            want = pos if joinable and removable and not before.is_textblock else None
            assert fw.join_point(d, pos, direction) == want, (i, direction)
        if after is not None and after.is_textblock:
            # inside the block: the split leaves a second block of its type after it
            assert fw.can_split(d, pos + 1, None, None) == oracle.replace_with_ok(i + 1, i + 1, after.type.name), i


# ---------------------------------------------------------------- documents

_DOCS = {}
_CHECKED = set()


def doc_of_width(n):
    """The doc of width n (built once), its children and its oracle."""
    if n not in _DOCS:
        rng = random.Random(n)
        d = fw.Node.from_json(SCHEMA, {"type": "doc", "content": doc_children(n, rng)})
        children = [d.child(i) for i in range(n)]
        _DOCS[n] = (d, children, Oracle(SCHEMA.nodes["doc"], children))
    return _DOCS[n]


@pytest.mark.parametrize("n", WIDTHS)
def test_content_checks_of_a_wide_doc_match_the_walk(n):
    d, children, oracle = doc_of_width(n)
    rng = random.Random(n + 1)
    assert_content_answers(d, oracle, rng, 40)
    assert_structure_answers(d, oracle, rng, 40)
    # the same children under the box's automaton, whose records sit in the
    # same blocks next to the doc's
    box = SCHEMA.nodes["box"].create(None, d.content)
    assert_content_answers(box, Oracle(SCHEMA.nodes["box"], children), rng, 20)


@pytest.mark.parametrize("n", [65, 4097])
@given(data=st.data())
def test_edits_of_a_wide_doc_answer_as_the_walk(n, data):
    # An edit makes new blocks along its path and shares the rest: the
    # checks of the result combine fresh records with those kept from
    # before (the original is checked first, so it has them).
    d, children, oracle = doc_of_width(n)
    if n not in _CHECKED:
        assert_content_answers(d, oracle, random.Random(0), 5)
        _CHECKED.add(n)
    starts = starts_of(children)
    i = data.draw(st.integers(0, n), label="from")
    j = data.draw(st.integers(i, min(n, i + data.draw(st.sampled_from([0, 1, 3, 64, 200, n])))), label="to")
    k = data.draw(st.sampled_from([0, 1, 2, 65]), label="inserted")
    seed = data.draw(st.integers(0, 2**16), label="seed")
    rng = random.Random(seed)
    new = [children[rng.randrange(n)] for _ in range(k)]
    result = children[:i] + new + children[j:]
    want = Oracle(SCHEMA.nodes["doc"], result)
    slice_ = fw.Slice(fw.Fragment.from_(new) if new else fw.Fragment.from_(None), 0, 0)
    if not want.valid():
        with pytest.raises(ValueError, match=r"^Replace failed: Invalid content for node DynamicNodeType \{ idx: 0 \}$"):
            d.replace(starts[i], starts[j], slice_)
        # the same children, unchecked, to ask the queries of
        inner = d.cut(0, starts[i]).content.append(slice_.content).append(d.cut(starts[j]).content)
        edited = SCHEMA.nodes["doc"].create(None, inner)
    else:
        edited = d.replace(starts[i], starts[j], slice_)
    assert edited.child_count == len(result)
    assert_content_answers(edited, want, rng, 8)
    assert_structure_answers(edited, want, rng, 8)


def test_inline_children_beyond_a_block_are_checked_for_marks():
    # A paragraph of a few hundred inline children: one of them carrying a
    # mark the paragraph does not allow makes its content invalid, wherever
    # it sits; the automaton itself accepts every order.
    base = []
    for i in range(300):
        base.append(text("t%d" % i, em()) if i % 3 == 0 else text("t%d" % i) if i % 2 else {"type": "image"})
    for bad in (None, 0, 63, 64, 65, 200, 299):
        content = list(base)
        if bad is not None:
            strong = {"type": "strong"}
            content[bad] = text("bad", strong) if bad % 2 else {"type": "image", "marks": [strong]}
        p = fw.Node.from_json(SCHEMA, {"type": "para", "content": content})
        children = [p.child(i) for i in range(p.child_count)]
        oracle = Oracle(SCHEMA.nodes["para"], children)
        assert oracle.valid() == (bad is None)
        assert_content_answers(p, oracle, random.Random(str(bad)), 10)
        # the children as a replacement for themselves: only the part between
        # start and end is put in, and judged
        n = p.child_count
        assert p.can_replace(0, n, p.content) == (bad is None)
        if bad is not None:
            assert p.can_replace(0, n, p.content, bad, n) is False
            assert p.can_replace(0, n, p.content, bad + 1, n) is True
            assert p.can_replace(0, n, p.content, 0, bad) is True


def test_fill_searches_read_wide_content():
    d, children, oracle = doc_of_width(4097)
    doc_type = SCHEMA.nodes["doc"]
    valid = [c for c in children if c.type.name in ("para", "quote") and not c.marks]
    filled = doc_type.create_and_fill(None, fw.Fragment.from_(valid))
    assert filled.eq(doc_type.create(None, fw.Fragment.from_(valid)))
    # ending after a rule: a paragraph is put after it
    rule = fw.Node.from_json(SCHEMA, block("rule", 0))
    filled = doc_type.create_and_fill(None, fw.Fragment.from_(valid + [rule]))
    assert filled.child_count == len(valid) + 2 and filled.child(len(valid) + 1).type.name == "para"
    # a head in the middle: nothing put before the content can help
    head = fw.Node.from_json(SCHEMA, block("head", 0))
    assert doc_type.create_and_fill(None, fw.Fragment.from_(valid[:2000] + [head] + valid[2000:])) is None


def test_the_same_blocks_under_several_schemas():
    # One child list under five automata (more than a block keeps records
    # for) of three schemas, checks interleaved.
    d, children, _ = doc_of_width(4096)
    schemas = [SCHEMA] + [fw.Schema(spec(c)) for c in OTHER_DOCS]
    nodes = [s.nodes[t].create(None, d.content) for s in schemas for t in ("doc", "box")][:6]
    oracles = [Oracle(node.type, children) for node in nodes]
    rng = random.Random(5)
    for _ in range(3):
        for node, oracle in zip(nodes, oracles):
            assert_content_answers(node, oracle, rng, 5)


def test_a_schema_made_after_another_is_dropped():
    # Schemas that accept and refuse the same children alternate, each
    # dropped before the next is made (so it may take the freed memory): no
    # answer may come from the dropped one's records.
    frag = fw.Node.from_json(SCHEMA, {"type": "doc", "content": [block("para", i) for i in range(3000)]}).content
    for round_ in range(8):
        accepts = round_ % 2 == 0
        s = fw.Schema(spec("para+" if accepts else "para para? head"))
        node = s.nodes["doc"].create(None, frag)
        assert check_message(node) == (None if accepts else "Invalid content for node doc"), round_
        if accepts:
            assert node.content_match_at(2000).valid_end
        else:
            with pytest.raises(ValueError):
                node.content_match_at(2000)
        del s, node


def test_threads_checking_the_same_blocks():
    _, children, _ = doc_of_width(4097)
    # the same children in blocks no check has seen yet
    frag = fw.Node.from_json(SCHEMA, {"type": "doc", "content": doc_children(4097, random.Random(4097))}).content
    work = [(SCHEMA.nodes[t].create(None, frag), random.Random(k)) for k, t in enumerate(["doc", "box"] * 3)]
    oracles = {t: Oracle(SCHEMA.nodes[t], children) for t in ("doc", "box")}
    failures = []

    def run(node, rng):
        try:
            assert_content_answers(node, oracles[node.type.name], rng, 10)
        except BaseException as e:  # reported by the main thread
            failures.append(e)

    threads = [threading.Thread(target=run, args=w) for w in work]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures, failures[0]
