"""How the cost of one edit grows with the document's width.

Run:  python bench/bench_scaling.py                 # 1k .. 1M blocks
      python bench/bench_scaling.py --quick         # fewer repetitions
      python bench/bench_scaling.py --max-blocks 100000
      python bench/bench_scaling.py --full          # adds a 10M-character text node

Needs only the module (no JSON baselines).

Block documents: 1k, 10k, 100k and 1M top-level paragraphs of equal size
(one text node each, every fourth with an emphasised word), read once per
size into an Editor and a Node. Each edit is made near the middle block, and
its cost is the median of several repetitions (an edit the bench undoes,
such as Enter followed by the join, alternates so the document stays the
same); the collector is off while timing. Printed per edit: the cost at each
size and the ratio of the largest size to the smallest.

Edits:
- Editor steps: paragraph split (Enter: a replace with two open paragraphs),
  the join that undoes it (a structure replace over the two boundary
  tokens), a block insert and its delete, and a step that fails at document
  level (text where only blocks go);
- Transform.split and Transform.join, one call on a new Transform each (made
  outside the timing);
- can_split and insert_point (at a block boundary, for a paragraph);
- set_block_type over one block, and Node.check;
- set_block_type over the whole document (paragraph to heading), as time per
  block, at 1k, 2k, 10k, 100k and 1M blocks. A size runs only when its cost,
  extrapolated from the two sizes before it, fits the time budget (--budget);
  otherwise it prints "skipped (est. N s)";
- a one-character insert into a single text node of 1M characters, ASCII
  against 1M "é" and 1M emoji (and 10M with --full): ratio non-ASCII/ASCII;
- typing (one-character insert steps, one apply_steps_json call each; the
  median of the steps' times) and batches of 100 mark steps, per step, on
  generated documents of about 60 KB, 600 KB, 5 MB and 50 MB of JSON (mixed
  text): ratio largest/smallest.

Goals:
- Enter, join, block insert and delete (Editor steps and Transform calls),
  can_split and insert_point: 1M blocks within 3x of 1k blocks;
- set_block_type over all blocks: time per block at 100k within 2x of 1k;
- one-character insert into a 1M-character text node: non-ASCII within 3x of
  ASCII;
- typing and mark steps: 50 MB within 2x of 60 KB.
The failing step, one-block set_block_type and Node.check are shown for
information (Node.check reads the whole document by design).
"""

import argparse
import gc
import math
import sys
import time

import folioweave_rs as fw
from benchlib import (SCHEMA, SCHEMA_SPEC, Gen, fmt_size, fmt_time, mark_batch_cost, median, middle_text_pos,
                      step_insert, to_text, typing_cost, typing_times)
from folioweave_rs import Editor, Node, Schema, Transform

S = Schema(SCHEMA_SPEC)
HEADING = S.nodes["heading"]
PARAGRAPH = S.nodes["paragraph"]

TEXT_LEN = 14                      # every block's text, in characters (ASCII)
BLOCK_SIZE = TEXT_LEN + 2          # a paragraph: open + text + close


def blocks_text(n):
    """A document of n paragraphs of size BLOCK_SIZE, as JSON text."""
    plain = '{"type":"paragraph","content":[{"type":"text","text":"b%07d words"}]}'
    marked = ('{"type":"paragraph","content":[{"type":"text","text":"b%07d "},'
              '{"type":"text","text":"words","marks":[{"type":"em"}]}]}')
    parts = [(marked if i % 4 == 0 else plain) % i for i in range(n)]
    return '{"type":"doc","content":[' + ",".join(parts) + "]}"


def timed(fn):
    gc.disable()
    try:
        s = time.perf_counter()
        r = fn()
        t = time.perf_counter() - s
    finally:
        gc.enable()
    return t, r


class Sampler:
    """Median of repeated single calls: at least `lo` of them, more while
    the total stays under `budget` seconds (at most `hi`)."""

    def __init__(self, lo, hi, budget):
        self.lo, self.hi, self.budget = lo, hi, budget

    def run(self, fn, check=None, setup=None):
        """fn() timed, or fn(setup()) with the setup not timed."""
        times, spent = [], 0.0
        while len(times) < self.lo or (spent < self.budget and len(times) < self.hi):
            if setup is None:
                t, r = timed(fn)
            else:
                arg = setup()
                t, r = timed(lambda: fn(arg))
            if check is not None:
                check(r)
            times.append(t)
            spent += t
        return median(times)

    def pairs(self, first, second):
        """Medians of two calls that undo each other, alternated."""
        a, b, spent = [], [], 0.0
        while len(a) < self.lo or (spent < self.budget and len(a) < self.hi):
            t1, r1 = timed(first)
            t2, r2 = timed(second)
            if not (r1 and r2):
                raise RuntimeError("step failed")
            a.append(t1)
            b.append(t2)
            spent += t1 + t2
        return median(a), median(b)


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


def edit_costs(n, sampler):
    """Cost of each edit near the middle of a document of n blocks."""
    text = blocks_text(n)
    e = Editor(SCHEMA, text)
    d = Node.from_json(S, text)
    del text
    p = (n // 2) * BLOCK_SIZE          # before the middle block
    t = p + 1 + 4                      # inside its text
    res = {}
    enter = ('{"stepType":"replace","from":%d,"to":%d,"slice":{"content":[{"type":"paragraph"},'
             '{"type":"paragraph"}],"openStart":1,"openEnd":1}}' % (t, t))
    join = '{"stepType":"replace","from":%d,"to":%d,"structure":true}' % (t, t + 2)
    res["enter"], res["join_step"] = sampler.pairs(lambda: e.apply_step(enter), lambda: e.apply_step(join))
    insert = '{"stepType":"replace","from":%d,"to":%d,"slice":{"content":[{"type":"paragraph"}]}}' % (p, p)
    delete = '{"stepType":"replace","from":%d,"to":%d}' % (p, p + 2)
    res["insert"], res["delete"] = sampler.pairs(lambda: e.apply_step(insert), lambda: e.apply_step(delete))
    res["fail"] = sampler.run(lambda: e.apply_step(step_insert(p)), expect(False))
    # each call on a new Transform, made outside the timing
    res["tr_split"] = sampler.run(lambda tr: tr.split(t), steps_count(1), setup=lambda: Transform(d))
    res["tr_join"] = sampler.run(lambda tr: tr.join(p), steps_count(1), setup=lambda: Transform(d))
    res["can_split"] = sampler.run(lambda: fw.can_split(d, t, None, None), expect(True))
    res["insert_point"] = sampler.run(lambda: fw.insert_point(d, p, PARAGRAPH), expect(p))
    res["sbt_one"] = sampler.run(lambda tr: tr.set_block_type(t, t, HEADING), steps_count(1),
                                 setup=lambda: Transform(d))
    res["check"] = sampler.run(lambda: d.check(), expect(None))
    return res


EDITS = [
    ("Editor Enter (paragraph split) step", "enter", 3.0),
    ("Editor join step", "join_step", 3.0),
    ("Editor block insert step", "insert", 3.0),
    ("Editor block delete step", "delete", 3.0),
    ("Editor failing step at document level", "fail", None),
    ("Transform.split, one call", "tr_split", 3.0),
    ("Transform.join, one call", "tr_join", 3.0),
    ("can_split", "can_split", 3.0),
    ("insert_point", "insert_point", 3.0),
    ("set_block_type over one block", "sbt_one", None),
    ("Node.check", "check", None),
]


def set_block_type_all(sizes, budget, reps):
    """Time per block of set_block_type over every block, paragraph to
    heading; sizes whose extrapolated cost exceeds the budget are skipped."""
    out = {}
    done = []
    for n in sizes:
        if len(done) >= 2:
            (n1, t1), (n2, t2) = done[-2:]
            k = min(3.0, max(1.0, math.log(t2 / t1) / math.log(n2 / n1)))
            est = t2 * (n / n2) ** k
        elif done:
            est = done[-1][1] * (n / done[-1][0]) ** 2  # assume the worst growth seen so far
        else:
            est = 0.0
        if est > budget:
            out[n] = ("skipped", est)
            continue
        d = Node.from_json(S, blocks_text(n))
        end = d.node_size - 2
        times = []
        for _ in range(reps if est * reps <= budget else 1):
            tr = Transform(d)
            t, tr = timed(lambda: tr.set_block_type(0, end, HEADING))
            steps_count(n)(tr)
            times.append(t)
            del tr
        t = median(times)
        done.append((n, t))
        out[n] = ("ok", t)
        del d
        print("  set_block_type over %d blocks: %s (%s per block)" % (n, fmt_time(t), fmt_time(t / n)), flush=True)
    return out


def long_text_costs(n, sampler):
    """One-character insert into the middle of a single text node of n
    characters, for three kinds of character."""
    res = {}
    for name, ch in (("ascii", "a"), ("é", "é"), ("emoji", "😀")):
        units = len(ch.encode("utf-16-le")) // 2
        doc = to_text({"type": "doc", "content": [{"type": "paragraph", "content": [
            {"type": "text", "text": ch * n}]}]})
        e = Editor(SCHEMA, doc)
        del doc
        pos = 1 + (n // 2) * units  # between two characters
        step = step_insert(pos)
        res[name] = sampler.run(lambda: e.apply_step(step), expect(True))
        del e
    return res


def typing_marks(targets, quick):
    out = []
    for i, size in enumerate(targets):
        d = Gen(2000 + i, "mixed").doc(size)
        text = to_text(d)
        pos = middle_text_pos(d)
        nbytes = len(text.encode())
        del d
        e = Editor(SCHEMA, text)
        typing_cost(e, pos, 100)  # warm up
        n, runs = (300, 3) if quick else (1000, 5)
        gc.disable()
        try:
            ty = median([t for _ in range(runs) for t in typing_times(e, pos, n)])
        finally:
            gc.enable()
        e = Editor(SCHEMA, text)
        mk = median([mark_batch_cost(e, pos, reps=3 if quick else 5) for _ in range(runs)])
        del e, text
        out.append((nbytes, ty, mk))
        print("  %-7s typing %s/step, 100-mark batch %s/step" % (fmt_size(nbytes), fmt_time(ty), fmt_time(mk)),
              flush=True)
    return out


def verdict(met):
    return "[met   ]" if met else "[missed]"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="fewer repetitions (a smoke run)")
    ap.add_argument("--max-blocks", type=int, default=1_000_000, help="largest block document (default 1M)")
    ap.add_argument("--full", action="store_true", help="also a 10M-character text node")
    ap.add_argument("--budget", type=float, default=None,
                    help="seconds one whole-document set_block_type may take (default 25, 5 with --quick)")
    args = ap.parse_args()
    budget = args.budget if args.budget is not None else (5.0 if args.quick else 25.0)
    sampler = Sampler(lo=3, hi=15, budget=0.05) if args.quick else Sampler(lo=7, hi=101, budget=0.3)
    sizes = [n for n in (1_000, 10_000, 100_000, 1_000_000) if n <= args.max_blocks]
    if len(sizes) < 2:
        ap.error("--max-blocks must be at least 10000: the growth needs two sizes")
    print("folioweave_rs scaling bench; Python %s%s\n" % (sys.version.split()[0], " (quick)" if args.quick else ""))

    print("block documents (one paragraph per block, %d positions each):" % BLOCK_SIZE)
    costs = {}
    for n in sizes:
        s = time.perf_counter()
        costs[n] = edit_costs(n, sampler)
        print("  %d blocks measured in %.1f s" % (n, time.perf_counter() - s), flush=True)
    gc.collect()

    print("\nset_block_type over the whole document (budget %.0f s per size):" % budget)
    sbt_sizes = sorted({1_000, 2_000} | set(sizes))
    sbt = set_block_type_all([n for n in sbt_sizes if n <= args.max_blocks], budget, 1 if args.quick else 3)
    gc.collect()

    print("\none-character insert into one long text node:")
    text_sizes = [1_000_000] + ([10_000_000] if args.full else [])
    long_text = {}
    for n in text_sizes:
        long_text[n] = long_text_costs(n, sampler)
        r = long_text[n]
        print("  %dM characters: ASCII %s, é %s, emoji %s" % (
            n // 1_000_000, fmt_time(r["ascii"]), fmt_time(r["é"]), fmt_time(r["emoji"])), flush=True)
    gc.collect()

    print("\ntyping and mark steps:")
    tm = typing_marks([60_000, 600_000, 5_000_000, 50_000_000], args.quick)

    # ---------------------------------------------------------------- tables
    lo, hi = sizes[0], sizes[-1]
    print("\n%-40s" % "edit" + "".join("%12s" % ("%dk" % (n // 1000) if n < 1_000_000 else "%dM" % (n // 1_000_000))
                                      for n in sizes) + "%10s" % ("%s/%s" % (label(hi), label(lo))))
    print("-" * (40 + 12 * len(sizes) + 10))
    for desc, key, _ in EDITS:
        print("%-40s" % desc + "".join("%12s" % fmt_time(costs[n][key]) for n in sizes)
              + "%9.2fx" % (costs[hi][key] / costs[lo][key]))
    row = "%-40s" % "set_block_type all blocks, per block"
    for n in sizes:
        st, v = sbt.get(n, ("skipped", 0))
        row += "%12s" % (fmt_time(v / n) if st == "ok" else "est %.0fs" % v)
    print(row)
    sbt_line = "  set_block_type all blocks:"
    for n in sorted(sbt):
        st, v = sbt[n]
        sbt_line += "  %s %s" % (label(n), ("%s (%s/block)" % (fmt_time(v), fmt_time(v / n))) if st == "ok"
                                 else "skipped (est. %.0f s)" % v)
    print(sbt_line)
    for n in text_sizes:
        r = long_text[n]
        print("  insert into a %dM-character text node: ASCII %s, é %s (%.2fx), emoji %s (%.2fx)" % (
            n // 1_000_000, fmt_time(r["ascii"]), fmt_time(r["é"]), r["é"] / r["ascii"], fmt_time(r["emoji"]),
            r["emoji"] / r["ascii"]))
    print("  typing per step:     " + ", ".join("%s %s" % (fmt_size(b), fmt_time(t)) for b, t, _ in tm)
          + "  (%.2fx)" % (tm[-1][1] / tm[0][1]))
    print("  mark batch per step: " + ", ".join("%s %s" % (fmt_size(b), fmt_time(m)) for b, _, m in tm)
          + "  (%.2fx)" % (tm[-1][2] / tm[0][2]))

    # ---------------------------------------------------------------- goals
    print("\ngoals:")
    for desc, key, limit in EDITS:
        ratio = costs[hi][key] / costs[lo][key]
        if limit is None:
            print("  [ info ] %-52s %s/%s %.2fx" % (desc, label(hi), label(lo), ratio))
        else:
            print("  %s %-52s %s/%s %.2fx (goal <= %.0fx at 1M/1k)" % (verdict(ratio <= limit), desc, label(hi),
                                                                       label(lo), ratio, limit))
    a, b = sbt.get(1_000), sbt.get(100_000)
    desc = "set_block_type all blocks, per block, 100k/1k"
    if a and a[0] == "ok" and b and b[0] == "ok":
        ratio = (b[1] / 100_000) / (a[1] / 1_000)
        print("  %s %-52s %.2fx (goal <= 2x)" % (verdict(ratio <= 2), desc, ratio))
    elif b and b[0] == "skipped":
        print("  [missed] %-52s 100k skipped, est. %.0f s (%.0fx per block)" % (
            desc, b[1], (b[1] / 100_000) / (a[1] / 1_000)))
    else:
        print("  [  -   ] %-52s 100k not measured" % desc)
    for n in text_sizes:
        r = long_text[n]
        worst = max(r["é"], r["emoji"]) / r["ascii"]
        print("  %s %-52s %.2fx (goal <= 3x)" % (
            verdict(worst <= 3), "insert into %dM-char text, non-ASCII/ASCII" % (n // 1_000_000), worst))
    for name, k in (("typing step", 1), ("mark step", 2)):
        ratio = tm[-1][k] / tm[0][k]
        print("  %s %-52s %.2fx (goal <= 2x)" % (verdict(ratio <= 2), "%s, %s/%s" % (
            name, fmt_size(tm[-1][0]), fmt_size(tm[0][0])), ratio))


def label(n):
    return "%dk" % (n // 1000) if n < 1_000_000 else "%dM" % (n // 1_000_000)


if __name__ == "__main__":
    main()
