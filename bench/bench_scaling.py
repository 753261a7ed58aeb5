"""How the cost of one edit grows with the document's width.

Run:  python bench/bench_scaling.py                 # 1k .. 1M blocks
      python bench/bench_scaling.py --quick         # fewer repetitions; never fails
      python bench/bench_scaling.py --max-blocks 100000
      python bench/bench_scaling.py --full          # adds a 10M-character text node
      python bench/bench_scaling.py --save figs.json  # also writes every pass's medians

Needs only the module (no JSON baselines).

Sections, each a function below that says what it measures:
- block documents: 1k to 1M top-level paragraphs, edits near the middle one;
- set_block_type over the whole document, per block;
- a one-character insert into one text node of 1M characters (ASCII, "é",
  emoji), each against a floor measured in the same run: a copy of that
  text's own UTF-8 bytes around one new byte into a new allocation, the
  copy the insert makes (`CopyFloor`). At 1M that copy runs at the cache's
  speed or at memory's as the text fits the cache or not, and the insert
  with it, so the insert is held to its floor, not to another text's;
- typing and mark steps on generated documents of 60 KB to 50 MB;
- three shapes of n paragraphs (flat, in one blockquote, in one list), each
  edit at random paragraphs and at one paragraph;
- edits after refused wraps and checks in a schema of many container types;
- two wide paragraphs of 1k to 100k inline children;
- markup steps at the bottom of 50 nested blockquotes.

Noise (benchlib's rule, as in every bench; `paired_passes`): the documents
of all sizes are held at once and measured in passes; in each pass every
figure is measured at every size, the sizes one after the other, so a ratio
between two figures is taken within one pass and a change in the machine's
speed cancels out. A ratio, in a
goal or a table, is the median of its per-pass ratios (`paired`); a size's
printed figure is the median of its medians, one a pass (`figure`).
Printed: the figures per size, then the goals, one a line, from one table
(`goal_table`): what is measured, the two sizes, the limit and the reason.

Exit status: a full run exits 1 when it misses a goal (a whole-document
set_block_type at 100k skipped for its estimated cost counts as missed).
--quick is a smoke run: too few repetitions to judge goals by on a shared
machine, so it prints them as indicative and always exits 0.
"""

import argparse
import gc
import json
import math
import random
import sys
import time
from typing import NamedTuple

import folioweave_rs as fw
from benchlib import (SCHEMA, SCHEMA_SPEC, Gen, Goals, Medians, Rule, figure, fmt_size, fmt_time, goal_pairs_first,
                      middle_text_pos, paired, paired_passes, step_insert, timed, to_text, typing_editors,
                      typing_figures)
from folioweave_rs import Editor, Fragment, Node, Schema, Slice, Step, Transform

S = Schema(SCHEMA_SPEC)
HEADING = S.nodes["heading"]
PARAGRAPH = S.nodes["paragraph"]

TEXT_LEN = 14                      # every block's text, in characters (ASCII)
BLOCK_SIZE = TEXT_LEN + 2          # a paragraph: open + text + close

# A node's children sit in a balanced tree of blocks of up to FANOUT
# entries, built full from JSON: n children take levels(n) levels (1k: 2,
# 10k and 100k: 3, 1M: 4). An edit at one child copies one block per level.
FANOUT = 64


def levels(n):
    """Levels of the block tree holding n children."""
    h, cap = 1, FANOUT
    while cap < n:
        cap *= FANOUT
        h += 1
    return h


# ------------------------------------------------------------ checks

def expect(value):
    def check(r):
        if r != value:
            raise RuntimeError("unexpected result %r, expected %r" % (r, value))
    return check


def steps_count(n):
    def check(tr):
        if len(tr.steps) != n:
            raise RuntimeError("%d steps, expected %d" % (len(tr.steps), n))
    return check


def failed_none(r):
    if r.failed is not None:
        raise RuntimeError("step failed: %s" % r.failed)


def node_size_is(n):
    def check(r):
        if r.node_size != n:
            raise RuntimeError("size %d, expected %d" % (r.node_size, n))
    return check


# ------------------------------------------------------------ steps as JSON

def insert_json(pos):
    return '{"stepType":"replace","from":%d,"to":%d,"slice":{"content":[{"type":"text","text":"x"}]}}' % (pos, pos)


def delete_json(pos):
    return '{"stepType":"replace","from":%d,"to":%d}' % (pos, pos + 1)


def enter_json(pos):
    """Enter: a replace with two open paragraphs."""
    return ('{"stepType":"replace","from":%d,"to":%d,"slice":{"content":[{"type":"paragraph"},'
            '{"type":"paragraph"}],"openStart":1,"openEnd":1}}' % (pos, pos))


def join_json(pos):
    """Undoes enter_json(pos): the structure replace over the two boundary tokens."""
    return '{"stepType":"replace","from":%d,"to":%d,"structure":true}' % (pos, pos + 2)


# ------------------------------------------------------------ block documents

PLAIN_P = '{"type":"paragraph","content":[{"type":"text","text":"b%07d words"}]}'
MARKED_P = ('{"type":"paragraph","content":[{"type":"text","text":"b%07d "},'
            '{"type":"text","text":"words","marks":[{"type":"em"}]}]}')


def paragraphs(n):
    """n paragraphs of size BLOCK_SIZE, every fourth with an emphasised word."""
    return ",".join((MARKED_P if i % 4 == 0 else PLAIN_P) % i for i in range(n))


def blocks_text(n):
    """A document of n paragraphs, as JSON text."""
    return '{"type":"doc","content":[' + paragraphs(n) + "]}"


def editor_and_node(text, schema=SCHEMA, s=S):
    return Editor(schema, text), Node.from_json(s, text)


def block_edits(n, docs, med):
    """Each edit near the middle block of n: Editor steps (Enter and the join
    that undoes it, a block insert and its delete, a step that fails at
    document level), one call each on a new Transform (made outside the
    timing), can_split, insert_point, Node.check; yields each figure as it
    is measured (see `paired_passes`)."""
    e, d = docs
    p = (n // 2) * BLOCK_SIZE          # before the middle block
    t = p + 1 + 4                      # inside its text
    insert = '{"stepType":"replace","from":%d,"to":%d,"slice":{"content":[{"type":"paragraph"}]}}' % (p, p)
    delete = '{"stepType":"replace","from":%d,"to":%d}' % (p, p + 2)
    yield dict(zip(("enter", "join_step"), med.of_pair(lambda: e.apply_step(enter_json(t)),
                                                       lambda: e.apply_step(join_json(t)))))
    yield dict(zip(("insert", "delete"), med.of_pair(lambda: e.apply_step(insert), lambda: e.apply_step(delete))))
    yield {"fail": med.of(lambda: e.apply_step(step_insert(p)), expect(False))}
    yield {"tr_split": med.of(lambda tr: tr.split(t), steps_count(1), setup=lambda: Transform(d))}
    yield {"tr_join": med.of(lambda tr: tr.join(p), steps_count(1), setup=lambda: Transform(d))}
    yield {"can_split": med.of(lambda: fw.can_split(d, t, None, None), expect(True))}
    yield {"insert_point": med.of(lambda: fw.insert_point(d, p, PARAGRAPH), expect(p))}
    yield {"sbt_one": med.of(lambda tr: tr.set_block_type(t, t, HEADING), steps_count(1),
                             setup=lambda: Transform(d))}
    yield {"check": med.of(lambda: d.check(), expect(None))}


# (row, key, None) for a goal in the tree's levels, or (row, key, why) for a
# figure shown for information
EDITS = [
    ("Editor Enter (paragraph split) step", "enter", None),
    ("Editor join step", "join_step", None),
    ("Editor block insert step", "insert", None),
    ("Editor block delete step", "delete", None),
    ("Editor failing step at document level", "fail", "refused before any edit"),
    ("Transform.split, one call", "tr_split", None),
    ("Transform.join, one call", "tr_join", None),
    ("can_split", "can_split", None),
    ("insert_point", "insert_point", None),
    ("set_block_type over one block", "sbt_one", "for information"),
    ("Node.check", "check", "reads the whole document by design"),
]


# set_block_type over all blocks: sizes whose one call takes longer (1M)
# are left out of the rounds that pair the sizes
ROUND_CALL_LIMIT = 3.0


def set_block_type_all(sizes, budget, reps):
    """Time per block of set_block_type over every block, paragraph to
    heading. First one call at each size, going up, skipping a size whose
    cost, extrapolated from the two before it, passes the budget. The
    smallest sizes, whose call takes under ROUND_CALL_LIMIT, are then timed
    in `reps` rounds, each a call at each of them going up, so a ratio
    between sizes is taken within a round (`paired`). Going up, no timed
    call comes right after a larger size's, whose freed memory the
    allocator takes back in the next call (a 1k call right after 100k takes
    twice as long, after 1M several times); two untimed calls at the
    smallest size open each round to pay for that. A larger size (1M, whose
    call takes seconds, so the noise rule's passes would not fit a run) is
    called `reps` times in a row when that fits the budget, else only the
    once. Returns {n: {"all": [seconds a call], "per_block": [...]}} or
    {n: {"skipped": estimate}}."""
    out, docs, first, rounds, times = {}, {}, [], [], {}

    def call(n):
        tr = Transform(docs[n])
        t, tr = timed(lambda: tr.set_block_type(0, docs[n].node_size - 2, HEADING))
        steps_count(n)(tr)
        return t

    for n in sizes:
        if len(first) >= 2:
            (n1, t1), (n2, t2) = first[-2:]
            k = min(3.0, max(1.0, math.log(t2 / t1) / math.log(n2 / n1)))
            est = t2 * (n / n2) ** k
        elif first:
            est = first[-1][1] * (n / first[-1][0]) ** 2  # assume the worst growth seen so far
        else:
            est = 0.0
        if est > budget:
            out[n] = {"skipped": est}
            continue
        docs[n] = Node.from_json(S, blocks_text(n))
        t = call(n)
        first.append((n, t))
        if len(rounds) == len(first) - 1 and t <= ROUND_CALL_LIMIT and t * reps <= budget:
            rounds.append(n)
        else:
            times[n] = [t] + [call(n) for _ in range(reps - 1 if t * reps <= budget else 0)]
            del docs[n]
    for _ in range(reps if rounds else 0):
        for _ in range(2):
            call(rounds[0])
        for n in rounds:
            times.setdefault(n, []).append(call(n))
    for n, _ in first:
        out[n] = {"all": times[n], "per_block": [t / n for t in times[n]]}
        t = figure(times[n])
        print("  set_block_type over %d blocks: %s (%s per block, %d call%s)" % (
            n, fmt_time(t), fmt_time(t / n), len(times[n]), "" if len(times[n]) == 1 else "s"), flush=True)
    docs.clear()
    gc.collect()
    return out


# ------------------------------------------------------------ one long text

# the long text's characters: 1, 2 and 4 bytes of UTF-8 each
LONG_TEXT_CHARS = (("ascii", "a"), ("é", "é"), ("emoji", "😀"))


class CopyFloor:
    """The copy an insert into a long text makes, alone: the text's last
    UTF-8 bytes in two pieces around one new byte, into one new allocation
    (bytes.join sizes it once and copies each piece), the last copy freed.
    The module's insert allocates the new text block from the same malloc
    and copies the old one's bytes around the new character, and its text
    grows by one character a call as this one does; each copies from the
    buffer the last call wrote, so both work in the same two buffers.
    A copy from one fixed source would touch a third buffer and read
    slower whenever two fit the cache and three do not."""

    def __init__(self, data):
        self.last, self.half = data, len(data) // 2

    def __call__(self):
        with memoryview(self.last) as m:
            self.last = b"".join((m[:self.half], b"x", m[self.half:]))
        return True


def long_text_docs(n):
    """For each kind of character, an Editor holding one text node of n of
    them, the step inserting one character at its middle, and that text's
    copy floor."""
    docs = {}
    for name, ch in LONG_TEXT_CHARS:
        units = len(ch.encode("utf-16-le")) // 2
        e = Editor(SCHEMA, to_text({"type": "doc", "content": [{"type": "paragraph", "content": [
            {"type": "text", "text": ch * n}]}]}))
        docs[name] = (e, step_insert(1 + (n // 2) * units), CopyFloor((ch * n).encode()))
    return docs


def long_text_inserts(n, docs, med):
    """The one-character insert into the middle of each long text, then its
    copy floor: the insert copies the whole text, so it runs at the speed
    of that copy, which at 1M is the speed of the cache or of memory as the
    text's bytes fit the cache or not. The two medians of a kind run one
    after the other, and are yielded together."""
    for name, (e, step, floor) in docs.items():
        yield {name: med.of(lambda: e.apply_step(step), expect(True)), name + " floor": med.of(floor, expect(True))}


# ------------------------------------------------------------ typing and marks

def typing_section(targets, rule, quick):
    """Typing (one-character insert steps, one apply_steps_json call each;
    the median of the steps' times) and batches of 100 mark steps, per
    step, in generated documents of mixed text of about `targets` bytes of
    JSON. Returns ({target: figures}, {target: bytes})."""
    docs, nbytes = {}, {}
    for i, size in enumerate(targets):
        d = Gen(2000 + i, "mixed").doc(size)
        text = to_text(d)
        docs[size] = (text, middle_text_pos(d))
        nbytes[size] = len(text.encode())
        del d
    return paired_passes(rule, goal_pairs_first(targets), lambda size: typing_editors(*docs[size]),
                         lambda size, editors: typing_figures(editors, quick), "%d bytes of JSON"), nbytes


# ------------------------------------------------------------ three shapes

CENTER = {"align": "center"}
SLICE_X = Slice(Fragment.from_array([S.text("x")]), 0, 0)

# shape: (paragraph i starts at first + i * stride)
SHAPES = {
    "flat": (0, BLOCK_SIZE),                 # n top-level paragraphs
    "nested": (1, BLOCK_SIZE),               # one blockquote holding n paragraphs
    "list": (2, BLOCK_SIZE + 2),             # one bullet list of n items, a paragraph each
}


def shape_text(shape, n):
    """A document of the given shape holding n paragraphs, as JSON text."""
    if shape == "flat":
        return blocks_text(n)
    parts = paragraphs(n)
    if shape == "nested":
        return '{"type":"doc","content":[{"type":"blockquote","content":[' + parts + "]}]}"
    items = ['{"type":"list_item","content":[' + ((MARKED_P if i % 4 == 0 else PLAIN_P) % i) + "]}"
             for i in range(n)]
    return '{"type":"doc","content":[{"type":"bullet_list","content":[' + ",".join(items) + "]}]}"


def shape_edits(shape, n, docs, med, rng):
    """Each single-position edit in a document of the given shape and width,
    measured twice: at random paragraphs (a new one for every call, so at
    1M the path down is out of cache) and at one paragraph, the middle one,
    for every call (its path stays in cache). Inside the paragraph's first
    text node. Yields each edit's figures, {("random" or "one", key):
    median}, the two places measured one after the other."""
    e, d = docs
    first, stride = SHAPES[shape]
    size = d.node_size
    one = first + (n // 2) * stride + 1 + 4
    places = (("random", lambda: first + rng.randrange(n) * stride + 1 + 4), ("one", lambda: one))

    def undone(do, undo):
        """An Editor step and the one undoing it, at pos() each time."""
        return lambda pos: med.of_pair(lambda t: e.apply_step(do(t)), lambda t: e.apply_step(undo(t)), setup=pos)

    # (keys of what the measure returns, None for a figure not kept; measure(pos))
    edits = [
        (("type", None), undone(insert_json, delete_json)),
        (("enter", "join"), undone(enter_json, join_json)),
        (("steps_json", None), lambda pos: med.of_pair(lambda t: e.apply_steps_json("[" + insert_json(t) + "]"),
                                                       lambda t: e.apply_steps_json("[" + delete_json(t) + "]"),
                                                       setup=pos)),
        (("step_apply",), lambda pos: (med.of(lambda s: s.apply(d), failed_none,
                                              setup=lambda: Step.from_json(S, json.loads(insert_json(pos())))),)),
        (("node_replace",), lambda pos: (med.of(lambda t: d.replace(t, t, SLICE_X), node_size_is(size + 1),
                                                setup=pos),)),
        # to a paragraph of another alignment: a list item must start with a paragraph
        (("sbt_one",), lambda pos: (med.of(lambda a: a[0].set_block_type(a[1], a[1], PARAGRAPH, CENTER),
                                           steps_count(1), setup=lambda: (Transform(d), pos())),)),
        (("tr_split",), lambda pos: (med.of(lambda a: a[0].split(a[1]), steps_count(1),
                                            setup=lambda: (Transform(d), pos())),)),
        (("tr_replace",), lambda pos: (med.of(lambda a: a[0].replace(a[1], a[1], SLICE_X), steps_count(1),
                                              setup=lambda: (Transform(d), pos())),)),
    ]
    for keys, measure in edits:
        yield {(where, key): value for where, pos in places
               for key, value in zip(keys, measure(pos), strict=True) if key is not None}


SHAPE_EDITS = [
    ("Editor one-character step", "type"),
    ("Editor Enter step", "enter"),
    ("Editor join step (after Enter)", "join"),
    ("apply_steps_json, one character", "steps_json"),
    ("Step.apply, one character", "step_apply"),
    ("Node.replace, one character", "node_replace"),
    ("set_block_type over one block", "sbt_one"),
    ("Transform.split", "tr_split"),
    ("Transform.replace, one character", "tr_replace"),
]


# ------------------------------------------- refused wraps, checks of many types

N_WRAPPERS = 16                    # more container types than any block keeps summaries for

# Three families of container types: "boxK" take blocks (a check of one over
# the document's blocks passes), "tightK" take headings only (a wrap of the
# document's paragraphs in one is refused at its first child), "lateK" take
# paragraphs then a heading (a wrap is refused only at the end). Each type
# has a machine of its own.
MANY_SPEC = json.loads(json.dumps(SCHEMA_SPEC))
for _k in range(N_WRAPPERS):
    MANY_SPEC["nodes"]["box%d" % _k] = {"content": "block+", "group": "block"}
    MANY_SPEC["nodes"]["tight%d" % _k] = {"content": "heading+", "group": "block"}
    MANY_SPEC["nodes"]["late%d" % _k] = {"content": "paragraph+ heading", "group": "block"}
MANY_SCHEMA = json.dumps(MANY_SPEC)
SM = Schema(MANY_SPEC)


def wrap_json(size, type_name):
    """A replace-around step wrapping the whole document's content in one node."""
    return ('{"stepType":"replaceAround","from":0,"to":%d,"gapFrom":0,"gapTo":%d,'
            '"slice":{"content":[{"type":"%s"}]},"insert":1,"structure":true}' % (size, size, type_name))


def hostile_docs(n):
    """n blocks in the schema of many types, read as: a fresh Editor; an
    Editor that refused N_WRAPPERS whole-document wraps right after load,
    each in another tightK type (refused at the first paragraph), and one
    that refused them in lateK types (refused after the last); a fresh Node;
    a Node whose blocks were checked inside every boxK, then as its own
    content. The first refusals' time per wrap comes along (they happen
    once per read)."""
    text = blocks_text(n)
    size = n * BLOCK_SIZE

    def refused(kind):
        e = Editor(MANY_SCHEMA, text)
        t0 = time.perf_counter()
        for k in range(N_WRAPPERS):
            if e.apply_step(wrap_json(size, "%s%d" % (kind, k))):
                raise RuntimeError("wrap applied")
        return e, (time.perf_counter() - t0) / N_WRAPPERS

    checked = Node.from_json(SM, text)
    for k in range(N_WRAPPERS):
        if SM.nodes["box%d" % k].create(None, checked.content).check() is not None:
            raise RuntimeError("check failed")
    if checked.check() is not None:
        raise RuntimeError("check failed")
    return {"fresh": Editor(MANY_SCHEMA, text), "tight": refused("tight"), "late": refused("late"),
            "node": Node.from_json(SM, text), "checked": checked}


def hostile_edits(n, docs, med, rng):
    """Enter then join at random paragraphs (and Enter at one paragraph, the
    middle one) in each Editor; Step.apply of Enter on each Node; and on the
    checked Node, a refused wrap of the whole document (tight0, late0)
    against an applied one (box0), each repeated."""
    size = n * BLOCK_SIZE
    one = (n // 2) * BLOCK_SIZE + 1 + 4

    def pos():
        return rng.randrange(n) * BLOCK_SIZE + 1 + 4

    def enter_join(e, where=pos):
        return med.of_pair(lambda t: e.apply_step(enter_json(t)), lambda t: e.apply_step(join_json(t)), setup=where)

    # each figure yielded with those it is held against
    (e, refusals), (late, late_refusals) = docs["tight"], docs["late"]
    res = {}
    res["fresh_enter"], res["fresh_join"] = enter_join(docs["fresh"])
    res["after_enter"], res["after_join"] = enter_join(e)
    res["late_enter"], res["late_join"] = enter_join(late)
    yield res
    yield {"fresh_enter_one": enter_join(docs["fresh"], lambda: one)[0],
           "after_enter_one": enter_join(e, lambda: one)[0]}
    split = lambda: Step.from_json(SM, json.loads(enter_json(pos())))  # noqa: E731
    d = docs["checked"]
    yield {"fresh_apply": med.of(lambda s: s.apply(docs["node"]), failed_none, setup=split),
           "checked_apply": med.of(lambda s: s.apply(d), failed_none, setup=split)}
    res = {}
    for key, type_name, fails in (("wrap_refused", "tight0", True), ("wrap_late", "late0", True),
                                  ("wrap_applied", "box0", False)):
        step = Step.from_json(SM, json.loads(wrap_json(size, type_name)))
        res[key] = med.of(lambda: (step.apply(d).failed is not None) == fails, expect(True))
    yield res
    yield {"refusals": refusals, "late_refusals": late_refusals}


HOSTILE_ROWS = [
    ("Editor Enter, fresh", "fresh_enter"),
    ("Editor Enter, fresh, one paragraph", "fresh_enter_one"),
    ("Editor join, fresh", "fresh_join"),
    ("Editor Enter, after refused wraps", "after_enter"),
    ("Editor Enter, after refused, one paragraph", "after_enter_one"),
    ("Editor join, after refused wraps", "after_join"),
    ("Editor Enter, after late-refused wraps", "late_enter"),
    ("Editor join, after late-refused wraps", "late_join"),
    ("Step.apply Enter, fresh", "fresh_apply"),
    ("Step.apply Enter, after checks", "checked_apply"),
    ("wrap of all blocks, refused", "wrap_refused"),
    ("wrap of all blocks, refused at the end", "wrap_late"),
    ("wrap of all blocks, applied", "wrap_applied"),
    ("each first refused wrap (after load)", "refusals"),
    ("each first late-refused wrap", "late_refusals"),
]


# ------------------------------------------------------------ wide paragraphs

def wide_text(m):
    """Two paragraphs of m inline children each ("ab" plain and "cd" emphasised
    in turn, so no two merge); each child is 2 positions wide."""
    kids = ",".join('{"type":"text","text":"ab"}' if k % 2 == 0 else
                    '{"type":"text","text":"cd","marks":[{"type":"em"}]}' for k in range(m))
    p = '{"type":"paragraph","content":[' + kids + "]}"
    return '{"type":"doc","content":[' + p + "," + p + "]}"


def wide_edits(m, docs, med, rng):
    """The Editor join of the two paragraphs and the Enter that splits them
    again, Transform.join, Transform.split and typing at random children,
    set_block_type to heading (which clears nothing)."""
    e, d = docs
    end1 = 1 + 2 * m                   # the end of the first paragraph's content

    def pos():  # between two children of the first paragraph
        return 1 + 2 * rng.randrange(1, m)

    # the join first: it makes one paragraph of 2m children, Enter splits it back
    yield dict(zip(("join", "enter"), med.of_pair(lambda: e.apply_step(join_json(end1)),
                                                  lambda: e.apply_step(enter_json(end1)))))
    yield {"type": med.of_pair(lambda t: e.apply_step(insert_json(t)), lambda t: e.apply_step(delete_json(t)),
                               setup=lambda: pos() + 1)[0]}
    yield {"tr_join": med.of(lambda tr: tr.join(end1 + 1), steps_count(1), setup=lambda: Transform(d))}
    yield {"tr_split": med.of(lambda a: a[0].split(a[1]), steps_count(1), setup=lambda: (Transform(d), pos()))}
    yield {"sbt": med.of(lambda tr: tr.set_block_type(1, 1, HEADING), steps_count(1), setup=lambda: Transform(d))}


# (row, key, limit 100k/1k: a join rebuilds the edges of two trees)
WIDE_ROWS = [
    ("Editor join of two paragraphs", "join", 4.0),
    ("Editor Enter (splits the joined one)", "enter", 3.0),
    ("Transform.join", "tr_join", 4.0),
    ("Transform.split", "tr_split", 3.0),
    ("Editor typing in the middle", "type", 3.0),
    ("set_block_type, clears nothing", "sbt", 3.0),
]


# ------------------------------------------------------------ markup deep down

DEPTHS = [1, 4, 12, 50]
LEVEL_P = '{"type":"paragraph","content":[{"type":"text","text":"some words"}]}'
LEVEL_P_SIZE = 12                  # open + 10 characters + close


def deep_text(depth):
    """A paragraph at the bottom of `depth` nested blockquotes, each level
    holding two paragraphs before the next level and one after it."""
    inner = LEVEL_P
    for _ in range(depth):
        inner = '{"type":"blockquote","content":[%s,%s,%s,%s]}' % (LEVEL_P, LEVEL_P, inner, LEVEL_P)
    return '{"type":"doc","content":[%s]}' % inner


def depth_edits(depth, docs, med):
    """At the same place in the bottom paragraph: an Editor one-character
    step and the markup steps that keep every size on the path (an
    attribute step, addMark over one character), then on a new Transform
    each set_block_type and set_node_markup of that paragraph."""
    e, d = docs
    p = depth * (1 + 2 * LEVEL_P_SIZE)  # before the bottom paragraph
    t = p + 1 + 4
    attr = '{"stepType":"attr","pos":%d,"attr":"align","value":"%s"}'
    mark = '{"stepType":"%s","from":%d,"to":%d,"mark":{"type":"strong"}}'
    # the markup steps next to the one-character step they are held against
    yield {"type": med.of_pair(lambda: e.apply_step(insert_json(t)), lambda: e.apply_step(delete_json(t)))[0],
           "attr": med.of_pair(lambda: e.apply_step(attr % (p, "center")),
                               lambda: e.apply_step(attr % (p, "left")))[0],
           "mark": med.of_pair(lambda: e.apply_step(mark % ("addMark", t, t + 1)),
                               lambda: e.apply_step(mark % ("removeMark", t, t + 1)))[0]}
    yield {"sbt": med.of(lambda tr: tr.set_block_type(t, t, HEADING), steps_count(1), setup=lambda: Transform(d))}
    yield {"snm": med.of(lambda tr: tr.set_node_markup(p, HEADING), steps_count(1), setup=lambda: Transform(d))}


DEPTH_ROWS = [
    ("Editor one-character step", "type"),
    ("Editor attr step", "attr"),
    ("Editor addMark step, one character", "mark"),
    ("set_block_type of the paragraph", "sbt"),
    ("set_node_markup of the paragraph", "snm"),
]


# ------------------------------------------------------------ the goals

class Goal(NamedTuple):
    """ratio = paired(fig[num], fig[den]) * scale, a figure being (section,
    size, key); kind "goal" decides the exit status, "stretch" is an aspiration
    and "info" a figure shown with no limit."""
    name: str
    sizes: str
    num: tuple
    den: tuple
    limit: float
    reason: str
    kind: str = "goal"
    scale: float = 1.0


# Of the three shapes' edits at random paragraphs, these keep 1M within 3x
# of 1k as a goal. The model: the tree's levels (in cache, 1 + 2 whole edits)
# plus reading the path out of cache, a few misses per level whatever the
# edit. Those misses are small beside the work of a join, a JSON step or
# set_block_type in the flat and list shapes, and beside the Editor's
# typing and Enter and Transform.split in the list (its items add a level of
# nodes to their work). Every other edit at random paragraphs, the nested
# shape's all included, is a stretch figure, bounded instead against the
# same edit at one paragraph.
KEPT_RANDOM_3X = {
    ("flat", "join"), ("flat", "steps_json"), ("flat", "sbt_one"),
    ("list", "type"), ("list", "enter"), ("list", "join"), ("list", "steps_json"), ("list", "sbt_one"),
    ("list", "tr_split"),
}
# Transform.split at one paragraph at 1M runs at one of two speeds, as the
# memory the document was read into lies (see the README): a stretch figure.
ONE_PARAGRAPH_STRETCH = {("flat", "tr_split"), ("nested", "tr_split")}
# An insert into a long text within this factor of its copy floor: the
# step's own work (reading the step, finding the position, the new node and
# the path above) is small beside copying 1 MB and more.
COPY_FLOOR_LIMIT = 1.5
# Edits at random paragraphs at 1M within this factor of the same edit at
# one paragraph: the path's blocks, the paragraph and its text missed in
# cache weigh most on the cheapest edits (Step.apply, Node.replace).
OUT_OF_CACHE_LIMIT = 5.0


def label(n):
    return "%dk" % (n // 1000) if n < 1_000_000 else "%dM" % (n // 1_000_000)


def goal_table(sizes, shape_sizes, text_sizes, typing_bytes):
    """Every goal, stretch figure and shown ratio of the bench."""
    def in_levels(lo, hi):
        more = levels(hi) - levels(lo)
        return 1.0 + more, "%d more level%s" % (more, "" if more == 1 else "s")

    rows = []
    lo, hi = sizes[0], sizes[-1]
    lim, why = in_levels(lo, hi)
    span = "%s/%s" % (label(hi), label(lo))
    for desc, key, info in EDITS:
        rows.append(Goal(desc, span, ("blocks", hi, key), ("blocks", lo, key), lim, info or why,
                         "info" if info else "goal"))
    rows.append(Goal("set_block_type all blocks, per block, 100k/1k", "", ("sbt_all", 100_000, "per_block"),
                     ("sbt_all", 1_000, "per_block"), 2.0, "1 more level"))
    for n in text_sizes:
        for name, ch in LONG_TEXT_CHARS:
            rows.append(Goal("insert into %dM-char text, %s / its copy floor" % (n // 1_000_000, name), "",
                             ("long", n, name), ("long", n, name + " floor"), COPY_FLOOR_LIMIT,
                             "the copy of its bytes it makes"))
        for name, ch in LONG_TEXT_CHARS[1:]:
            rows.append(Goal("insert into %dM-char text, %s/ASCII per byte" % (n // 1_000_000, name), "",
                             ("long", n, name), ("long", n, "ascii"), None, "the memory's speed, not the module's",
                             "info", 1.0 / len(ch.encode())))
    small, big = min(typing_bytes), max(typing_bytes)
    for name, key in (("typing step", "type"), ("mark step", "mark")):
        rows.append(Goal("%s, %s/%s" % (name, fmt_size(typing_bytes[big]), fmt_size(typing_bytes[small])), "",
                         ("typing", big, key), ("typing", small, key), 2.0, "deeper, out-of-cache documents"))
    lo, hi = shape_sizes[0], shape_sizes[-1]
    lim, why = in_levels(lo, hi)
    for shape in SHAPES:
        for desc, key in SHAPE_EDITS:
            name = "%s: %s" % (shape, desc)
            one, rnd = "one " + shape, "random " + shape
            rows.append(Goal(name, "one paragraph %s/%s" % (label(hi), label(lo)), (one, hi, key), (one, lo, key),
                             lim, why if (shape, key) not in ONE_PARAGRAPH_STRETCH else "two speeds at 1M",
                             "stretch" if (shape, key) in ONE_PARAGRAPH_STRETCH else "goal"))
            rows.append(Goal(name, "random/one paragraph at %s" % label(hi), (rnd, hi, key), (one, hi, key),
                             OUT_OF_CACHE_LIMIT, "the path out of cache"))
            kept = (shape, key) in KEPT_RANDOM_3X
            rows.append(Goal(name, "random paragraphs %s/%s" % (label(hi), label(lo)), (rnd, hi, key),
                             (rnd, lo, key), 3.0,
                             "levels + the path out of cache, small beside the edit" if kept
                             else "levels + the path out of cache", "goal" if kept else "stretch"))
    for desc, after, fresh in (("Editor Enter after refused wraps / fresh", "after_enter", "fresh_enter"),
                               ("Editor join after refused wraps / fresh", "after_join", "fresh_join"),
                               ("Editor Enter after late-refused wraps / fresh", "late_enter", "fresh_enter"),
                               ("Editor join after late-refused wraps / fresh", "late_join", "fresh_join"),
                               ("Step.apply Enter after checks / fresh", "checked_apply", "fresh_apply")):
        rows.append(Goal(desc, "at %s" % label(hi), ("hostile", hi, after), ("hostile", hi, fresh), 3.0,
                         "refusals and checks leave no work behind"))
    rows.append(Goal("Editor Enter after refused wraps, vs fresh 1k, one par.", "%s/%s" % (label(hi), label(lo)),
                     ("hostile", hi, "after_enter_one"), ("hostile", lo, "fresh_enter_one"), lim, why))
    for desc, key in (("refused wrap / applied wrap", "wrap_refused"),
                      ("wrap refused at the end / applied wrap", "wrap_late")):
        rows.append(Goal(desc, "at %s" % label(hi), ("hostile", hi, key), ("hostile", hi, "wrap_applied"), 1.2,
                         "no dearer than applying (1x, 1.2x for noise)"))
    for desc, key, limit in WIDE_ROWS:
        rows.append(Goal("wide: " + desc, "100k/1k", ("wide", 100_000, key), ("wide", 1_000, key), limit,
                         "1 more level" + (" in each of two trees" if limit > 3 else "")))
    for desc, key in (("attr step / one-character step", "attr"), ("addMark step / one-character step", "mark")):
        rows.append(Goal("depth: " + desc, "at depth 50", ("depth", 50, key), ("depth", 50, "type"), 1.5,
                         "markup keeps the sizes on the path"))
    return rows


def check_goals(rows, fig, quick):
    """One line per row of the table; returns the exit status."""
    tally = Goals(quick)
    for g in rows:
        num, den = (fig.get(sec, {}).get(n, {}).get(key) for sec, n, key in (g.num, g.den))
        head = "%-52s %s" % (g.name, g.sizes) if g.sizes else "%-52s" % g.name
        if num is None or den is None:
            skipped = fig.get(g.num[0], {}).get(g.num[1], {}).get("skipped")
            if g.kind == "info":
                if skipped is not None:
                    tally.info("%s skipped, est. %.0f s" % (head, skipped))
            elif skipped is not None:
                tally.line(g.kind, False, "%s skipped, est. %.0f s" % (head, skipped))
            else:
                tally.line(g.kind, None, "%s not measured" % head)
            continue
        ratio = paired(num, den) * g.scale
        if g.kind == "info":
            tally.info("%s %.2fx (%s)" % (head, ratio, g.reason))
            continue
        text = "%s %.2fx (%s <= %gx: %s)" % (head, ratio, g.kind, g.limit, g.reason)
        tally.line(g.kind, ratio <= g.limit, text)
    return tally.exit_status()


# ------------------------------------------------------------ tables of figures

def print_table(title, cols, rows, cell, ratios=()):
    """rows: (description, key); cell(col, key) -> one median a pass, printed
    as `figure`; ratios: (head, hi, lo) columns of cell(hi, key) against
    cell(lo, key), `paired` as the goals are."""
    head = "%-40s" % title + "".join("%12s" % label(c) for c in cols) + "".join("%10s" % h for h, _, _ in ratios)
    print(head)
    print("-" * len(head))
    for desc, key in rows:
        print("%-40s" % desc + "".join("%12s" % fmt_time(figure(cell(c, key))) for c in cols)
              + "".join("%9.2fx" % paired(cell(hi, key), cell(lo, key)) for _, hi, lo in ratios))


def print_figures(fig, sizes, shape_sizes, text_sizes, typing_bytes):
    """Each size's figure, the median of its medians (`figure`); each ratio
    `paired`, as the goals are."""
    lo, hi = sizes[0], sizes[-1]
    print()
    print_table("edit", sizes, [(d, k) for d, k, _ in EDITS], lambda n, k: fig["blocks"][n][k],
                [("%s/%s" % (label(hi), label(lo)), hi, lo)])
    sbt = fig["sbt_all"]
    print("%-40s" % "set_block_type all blocks, per block"
          + "".join("%12s" % (fmt_time(figure(sbt[n]["per_block"])) if "all" in sbt.get(n, {})
                              else "est %.0fs" % sbt.get(n, {}).get("skipped", 0)) for n in sizes))
    print("  set_block_type all blocks:" + "".join(
        "  %s %s" % (label(n), "%s (%s/block)" % (fmt_time(figure(v["all"])), fmt_time(figure(v["per_block"])))
                     if "all" in v else "skipped (est. %.0f s)" % v["skipped"]) for n, v in sorted(sbt.items())))
    for n in text_sizes:
        r = fig["long"][n]
        print("  insert into a %dM-character text node: " % (n // 1_000_000) + ", ".join(
            "%s %s (copy floor %s)" % (name, fmt_time(figure(r[name])), fmt_time(figure(r[name + " floor"])))
            for name, _ in LONG_TEXT_CHARS))
    tm = fig["typing"]
    for name, key in (("typing per step:     ", "type"), ("mark batch per step: ", "mark")):
        big, small = max(tm), min(tm)
        print("  " + name + ", ".join("%s %s" % (fmt_size(typing_bytes[b]), fmt_time(figure(tm[b][key])))
                                      for b in sorted(tm))
              + "  (%.2fx)" % paired(tm[big][key], tm[small][key]))

    lo, hi = shape_sizes[0], shape_sizes[-1]
    ratios = [("%s/%s" % (label(hi), label(lo)), hi, lo)]
    if 100_000 in shape_sizes and hi != 100_000:
        ratios.append(("100k/1k", 100_000, lo))
    for shape in SHAPES:
        print("\n%s shape (%s):" % (shape, ", ".join("%s %d levels" % (label(n), levels(n)) for n in shape_sizes)))
        for title, where in (("edit (random paragraph)", "random"), ("edit (one paragraph)", "one")):
            c = fig[where + " " + shape]
            print_table(title, shape_sizes, SHAPE_EDITS, lambda n, k: c[n][k], ratios)

    print("\nafter %d refused wraps / checks (schema with %d container types):" % (N_WRAPPERS, 2 * N_WRAPPERS))
    print_table("", shape_sizes, HOSTILE_ROWS, lambda n, k: fig["hostile"][n][k], ratios[:1])
    print("\nwide paragraphs:")
    print_table("children per paragraph", sorted(fig["wide"]), [(d, k) for d, k, _ in WIDE_ROWS],
                lambda m, k: fig["wide"][m][k], [("100k/1k", 100_000, 1_000)])
    print("\nmarkup deep down, at one place in the bottom paragraph (ratio: to the one-character step):")
    print("%-40s" % "nested blockquotes" + "".join("%18s" % d for d in DEPTHS))
    for desc, key in DEPTH_ROWS:
        print("%-40s" % desc + "".join(
            "%18s" % (fmt_time(figure(c[key])) if key == "type"
                      else "%s %5.2fx" % (fmt_time(figure(c[key])), paired(c[key], c["type"])))
            for c in (fig["depth"][d] for d in DEPTHS)))


# ------------------------------------------------------------ main

def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="fewer repetitions (a smoke run, which never fails)")
    ap.add_argument("--max-blocks", type=int, default=1_000_000, help="largest block document (default 1M)")
    ap.add_argument("--full", action="store_true", help="also a 10M-character text node")
    ap.add_argument("--budget", type=float, default=None,
                    help="seconds one whole-document set_block_type may take (default 25, 5 with --quick)")
    ap.add_argument("--save", metavar="PATH", help="write every pass's medians, as JSON, to PATH")
    args = ap.parse_args()
    quick = args.quick
    budget = args.budget if args.budget is not None else (5.0 if quick else 25.0)
    med = Medians(lo=3, hi=15, budget=0.05) if quick else Medians(lo=7, hi=101, budget=0.3)
    rule = Rule(reads=1, passes=1) if quick else Rule(reads=2, passes=3)
    sizes = [n for n in (1_000, 10_000, 100_000, 1_000_000) if n <= args.max_blocks]
    if len(sizes) < 2:
        ap.error("--max-blocks must be at least 10000: the growth needs two sizes")
    shape_sizes = [n for n in sizes if n != 10_000] if quick and len(sizes) > 2 else sizes
    text_sizes = [1_000_000] + ([10_000_000] if args.full else [])
    rng = random.Random(28)
    print("folioweave_rs scaling bench; Python %s%s\n" % (sys.version.split()[0], " (quick)" if quick else ""))
    fig = {}

    print("block documents (one paragraph per block, %d positions each):" % BLOCK_SIZE)
    fig["blocks"] = paired_passes(rule, goal_pairs_first(sizes), lambda n: editor_and_node(blocks_text(n)),
                                  lambda n, docs: block_edits(n, docs, med), "%d blocks")
    print("\nset_block_type over the whole document (budget %.0f s per size):" % budget)
    fig["sbt_all"] = set_block_type_all(sorted({1_000, 2_000} | set(sizes)), budget, 1 if quick else 3)
    print("\none-character insert into one long text node:")
    fig["long"] = paired_passes(rule, text_sizes, long_text_docs, lambda n, docs: long_text_inserts(n, docs, med),
                                "%d characters")
    print("\ntyping and mark steps:")
    fig["typing"], typing_bytes = typing_section([60_000, 600_000, 5_000_000, 50_000_000], rule, quick)
    print("\nsingle-position edits at random paragraphs and at one paragraph, three shapes:")
    for shape in SHAPES:  # one shape's documents held at a time: a ratio compares sizes of one shape
        got = paired_passes(rule, goal_pairs_first([(shape, n) for n in shape_sizes]),
                            lambda k: editor_and_node(shape_text(*k)), lambda k, docs: shape_edits(*k, docs, med, rng),
                            "%-6s %d paragraphs")
        for (_, n), res in got.items():
            for (where, key), values in res.items():
                fig.setdefault(where + " " + shape, {}).setdefault(n, {})[key] = values
    print("\nafter %d refused wraps / checks of %d container types:" % (N_WRAPPERS, N_WRAPPERS))
    fig["hostile"] = paired_passes(rule, goal_pairs_first(shape_sizes), hostile_docs,
                                   lambda n, docs: hostile_edits(n, docs, med, rng), "%d blocks")
    print("\nwide paragraphs (two paragraphs of m inline children):")
    fig["wide"] = paired_passes(rule, goal_pairs_first([1_000, 10_000, 100_000]),
                                lambda m: editor_and_node(wide_text(m)), lambda m, docs: wide_edits(m, docs, med, rng),
                                "%d children")
    print("\nmarkup deep down (a paragraph below nested blockquotes):")
    fig["depth"] = paired_passes(rule, DEPTHS, lambda depth: editor_and_node(deep_text(depth)),
                                 lambda depth, docs: depth_edits(depth, docs, med), "depth %d")

    print_figures(fig, sizes, shape_sizes, text_sizes, typing_bytes)
    if args.save:
        with open(args.save, "w") as f:
            json.dump(fig, f, indent=1)
    print("\ngoals%s:" % (" (quick run: indicative only)" if quick else ""))
    return check_goals(goal_table(sizes, shape_sizes, text_sizes, typing_bytes), fig, quick)


if __name__ == "__main__":
    sys.exit(main())
