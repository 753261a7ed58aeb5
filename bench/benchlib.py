"""Pieces the benchmarks share: the schema, generated documents, the noise
rule every bench judges its goals by, typing and memory helpers, and the
goal lines. Imports nothing outside the standard library and the module, so
that the scaling bench runs without the JSON baselines installed."""

import contextlib
import gc
import itertools
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from typing import NamedTuple

from folioweave_rs import Editor

SCHEMA_SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block", "attrs": {"align": {"default": "left"}}},
        "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}}},
        "blockquote": {"content": "block+", "group": "block", "defining": True},
        "bullet_list": {"content": "list_item+", "group": "block"},
        "ordered_list": {"content": "list_item+", "group": "block", "attrs": {"order": {"default": 1}}},
        "list_item": {"content": "paragraph block*", "defining": True},
        "text": {"group": "inline"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {}, "alt": {"default": ""}}},
        "hard_break": {"inline": True, "group": "inline", "linebreakReplacement": True},
    },
    "marks": {
        "link": {"attrs": {"href": {}, "title": {"default": ""}}, "inclusive": False},
        "em": {},
        "strong": {},
        "code": {"excludes": "_"},
    },
}
SCHEMA = json.dumps(SCHEMA_SPEC)

ASCII_WORDS = ("the editor keeps every document inside the module and only text crosses "
               "the boundary while clients send steps quickly a\"b c\\d").split()
# accents, CJK, emoji (surrogate pairs in UTF-16) and typographic quotes
NON_ASCII_WORDS = ["naïve", "café", "Grüße", "déjà", "東京", "データ", "😀", "𝒳", "🚀", "“quoted”", "señor",
                   "中文字", "Ελλάδα"]
# share of words taken from NON_ASCII_WORDS in "mixed" documents: about 3%
# of the JSON text's characters are then non-ASCII (the benches print it)
MIXED_SHARE = 0.2


@contextlib.contextmanager
def gc_paused():
    """The collector off: while a call is timed, and while a large document
    is made or parsed, which makes millions of objects whose collections
    meanwhile would scan all those made so far (half the time of a 50 MB
    document's making)."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def to_text(value):
    """Compact JSON text, non-ASCII characters as they are."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def fresh(s):
    """An equal str that is another object, with no cached UTF-8 form.

    CPython keeps a str's UTF-8 form inside the str once C code asks for it
    (orjson.loads does); the Editor uses that form when present and never
    makes one. Each measurement gets its own str so none rides on a form
    another one left behind."""
    return s.encode().decode()


def non_ascii_share(s):
    return (len(s) - len(s.encode("ascii", "ignore"))) / max(1, len(s))


def utf16_len(s):
    return len(s.encode("utf-16-le")) // 2


class Gen:
    """Random documents of paragraphs, headings, quotes, lists, marks, links
    and images; kind "ascii" uses ASCII words only, "mixed" adds accents, CJK
    and emoji."""

    def __init__(self, seed, kind="ascii", words=None):
        self.r = random.Random(seed)
        if words is not None:
            self.words, self.share = words, 0.0
        else:
            self.words = ASCII_WORDS
            self.share = MIXED_SHARE if kind == "mixed" else 0.0

    def sentence(self, n):
        r = self.r
        out = r.choices(self.words, k=n)
        if self.share:
            for i in range(n):
                if r.random() < self.share:
                    out[i] = r.choice(NON_ASCII_WORDS)
        return " ".join(out)

    def inline(self):
        out = []
        for _ in range(self.r.randint(1, 5)):
            t = {"type": "text", "text": self.sentence(self.r.randint(3, 14)) + " "}
            k = self.r.random()
            if k < 0.15:
                t["marks"] = [{"type": "em"}]
            elif k < 0.25:
                t["marks"] = [{"type": "em"}, {"type": "strong"}]
            elif k < 0.32:
                t["marks"] = [{"type": "link", "attrs": {"href": "https://example.org/" + self.r.choice(ASCII_WORDS),
                                                         "title": ""}}]
            out.append(t)
        if self.r.random() < 0.05:
            out.append({"type": "image", "attrs": {"src": "img/%d.png" % self.r.randint(0, 999), "alt": "pic"}})
        return out

    def block(self, depth=0):
        k = self.r.random()
        if depth < 3 and k < 0.08:
            return {"type": "blockquote", "content": [self.block(depth + 1) for _ in range(self.r.randint(1, 3))]}
        if depth < 3 and k < 0.18:
            items = []
            for _ in range(self.r.randint(1, 4)):
                item = [{"type": "paragraph", "content": self.inline()}]
                if self.r.random() < 0.3:
                    item.append(self.block(depth + 1))
                items.append({"type": "list_item", "content": item})
            return {"type": "bullet_list", "content": items}
        if k < 0.25:
            return {"type": "heading", "attrs": {"level": self.r.randint(1, 3)}, "content": self.inline()}
        content = self.inline()
        # attrs before content, as the module writes them
        p = {"type": "paragraph"}
        if self.r.random() < 0.2:
            p["attrs"] = {"align": "center"}
        p["content"] = content
        return p

    def doc(self, target_bytes):
        blocks, size = [], 0
        with gc_paused():
            while size < target_bytes:
                b = self.block()
                blocks.append(b)
                size += len(to_text(b).encode()) + 1
        return {"type": "doc", "content": blocks}


def node_size(n):
    if "text" in n:
        return utf16_len(n["text"])
    if n["type"] in ("image", "hard_break"):
        return 1
    return 2 + sum(node_size(c) for c in n.get("content", []))


def middle_text_pos(d):
    """A position inside the text of a top-level paragraph near the middle."""
    blocks = d["content"]
    pos = 0
    mid = len(blocks) // 2
    for i, b in enumerate(blocks):
        if i >= mid and b["type"] == "paragraph":
            first = b["content"][0]["text"]
            # just before the first blank: never inside a surrogate pair
            return pos + 1 + utf16_len(first[:first.index(" ")])
        pos += node_size(b)
    raise RuntimeError("no paragraph found")


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


# ------------------------------------------------------------ the noise rule
#
# One rule for every bench: the two figures a goal compares are measured side
# by side in time, and a goal's ratio is the median of its per-pass ratios.
# The machine's speed drifts by half and more over seconds, and another
# process's burst on a shared core lasts about a second: two figures
# measured seconds apart, each the best of its own run, would judge the
# machine instead of the module. Measured one right after the other, the
# two meet the same speed, and a change of speed cancels out of their ratio.

def timed(fn):
    """One call's time, the collector off, the time to free its result not
    counted; (time, result)."""
    with gc_paused():
        s = time.perf_counter()
        r = fn()
        t = time.perf_counter() - s
    return t, r


def timed_with(fn, setup=None):
    """fn() timed, or fn(setup()) with the setup not timed; (time, result)."""
    if setup is None:
        return timed(fn)
    arg = setup()
    return timed(lambda: fn(arg))


class Medians:
    """The median of repeated single calls: at least `lo` of them, more while
    the total stays under `budget` seconds (at most `hi`). `burst` is the
    time one burst of calls of one function lasts in `side_by_side`, and
    `lo_within` how long its first `lo` calls of each may take."""

    def __init__(self, lo, hi, budget, burst=0.004, lo_within=float("inf")):
        self.lo, self.hi, self.budget, self.burst, self.lo_within = lo, hi, budget, burst, lo_within

    def of(self, fn, check=None, setup=None):
        """fn() timed, or fn(setup()) with the setup not timed."""
        times, spent = [], 0.0
        while len(times) < self.lo or (spent < self.budget and len(times) < self.hi):
            t, r = timed_with(fn, setup)
            if check is not None:
                check(r)
            times.append(t)
            spent += t
        return median(times)

    def of_pair(self, first, second, setup=None):
        """Medians of two calls that undo each other, alternated; with a
        setup, first(arg) and second(arg) for a new arg = setup() each time
        (not timed)."""
        a, b, spent = [], [], 0.0
        while len(a) < self.lo or (spent < self.budget and len(a) < self.hi):
            if setup is None:
                t1, r1 = timed(first)
                t2, r2 = timed(second)
            else:
                arg = setup()
                t1, r1 = timed(lambda: first(arg))
                t2, r2 = timed(lambda: second(arg))
            if not (r1 and r2):
                raise RuntimeError("step failed")
            a.append(t1)
            b.append(t2)
            spent += t1 + t2
        return median(a), median(b)

    def side_by_side(self, first, second, swap=False):
        """Medians of two independent calls measured side by side: bursts of
        one, then of the other, in rounds whose order alternates (first,
        second; second, first; ...; with `swap`, second first), so that a
        steady drift of speed falls on both alike. A burst lasts about
        `self.burst` (at least one call): repeated calls run warm, as a
        service calls them, while the two bursts of a round stay within
        milliseconds of each other. Each side is a callable, or a pair
        (fn, setup) timing fn(setup()), the setup not timed.

        A first round, one call of each, sizes the bursts and warms both
        up: it is not counted. The first call of a large document after
        other work writes memory the machine has to hand over afresh, which
        costs it up to five times a call's work, on whichever side comes
        first; counted, it would judge the memory, and on the side that
        comes first in most passes. Then rounds go on until each side has
        `lo` calls, unless the two have taken `lo_within` seconds by then
        (one counted round at least), and while the time stays under the
        budget and each side under `hi` calls. The first round is never
        counted, however long it takes: the memory's price can make a round
        of two short calls as long as one of two long ones, and a round
        counted for its length would be the one the memory spoilt. The
        caller alternates `swap` pass by pass, so that neither side always
        runs first."""
        sides = [s if isinstance(s, tuple) else (s, None) for s in (first, second)]

        def call(side):
            return timed_with(*side)[0]

        order = ((0, 1), (1, 0))
        first_round = [0.0, 0.0]
        for i in order[swap]:
            first_round[i] = call(sides[i])
        k = max(1, min(self.hi, int(self.burst / max(*first_round, 1e-7))))
        times, spent, rnd = ([], []), 0.0, 1
        while (rnd == 1 or (len(times[0]) < self.lo and spent < self.lo_within)
               or (spent < self.budget and len(times[0]) < self.hi)):
            for i in order[(rnd % 2 == 0) == swap]:
                for _ in range(k):
                    t = call(sides[i])
                    times[i].append(t)
                    spent += t
            rnd += 1
        return median(times[0]), median(times[1])


class Rule(NamedTuple):
    """Each section's documents read `reads` times, each read measured in
    `passes` passes."""
    reads: int
    passes: int


def goal_pairs_first(keys):
    """keys with the last one moved next to the first: the sizes a ratio
    between sizes compares run one after the other in every pass."""
    return keys[:1] + keys[-1:] + keys[1:-1] if len(keys) > 2 else list(keys)


def paired_passes(rule, keys, load, measure, what):
    """The noise rule: every figure measured once in each pass, so that a
    ratio is taken within one pass (`paired`). Each read loads every key's
    documents (docs = load(key)) and holds them all, those of the reads
    before too; then rule.passes passes run over them. measure(key, docs)
    is a generator yielding {name: median} as it measures; a pass takes one
    item from each key's generator in turn, so each figure (or the pair an
    item holds) is measured at every key before the next one is. Returns
    {key: {name: [one median a pass]}}, the lists in the order of the
    passes.

    A ratio compares two figures measured one right after the other:
    either one figure at two keys (two sizes next to each other in a pass,
    see `goal_pairs_first`), or the two figures of one item, measured
    together (`Medians.of_pair`, `Medians.side_by_side`). Most medians take
    a millisecond or so, the slowest a second, so the two meet the same
    speed. Passes alternate the order of the keys, so neither of a pair
    always runs first. A large document's edits also run at one speed or
    another as the memory it was read into lies: each read's documents are
    made while the last read's are still held, so they land in other
    memory, and the passes of both reads count. `what` % key names a key
    in the progress lines."""
    got = {key: {} for key in keys}
    held, done = [], 0
    for r in range(rule.reads):
        docs = {}
        for key in keys:
            s = time.perf_counter()
            docs[key] = load(key)
            print("  %s read in %.1f s%s" % (what % key, time.perf_counter() - s,
                                             " (read %d of %d)" % (r + 1, rule.reads) if rule.reads > 1 else ""),
                  flush=True)
        for _ in range(rule.passes):
            s = time.perf_counter()
            order = keys if done % 2 == 0 else keys[::-1]
            gens = [measure(key, docs[key]) for key in order]
            for items in itertools.zip_longest(*gens):
                if None in items:
                    raise RuntimeError("the keys' generators yield different figures")
                for key, item in zip(order, items):
                    for name, value in item.items():
                        got[key].setdefault(name, []).append(value)
            done += 1
            print("  pass %d of %d measured in %.1f s" % (done, rule.reads * rule.passes, time.perf_counter() - s),
                  flush=True)
        held.append(docs)
        del docs
        gc.collect()
    del held
    gc.collect()
    return got


def swapping(measure):
    """measure(key, docs, swap) as `paired_passes` calls a measure, `swap`
    False in a key's first pass and alternating pass by pass, for
    `Medians.side_by_side`."""
    passes = {}

    def call(key, docs):
        passes[key] = passes.get(key, -1) + 1
        return measure(key, docs, passes[key] % 2 == 1)
    return call


def side_by_side_rule(quick):
    """The load/save and editor benches' passes and medians: five passes of
    one read (one for --quick), each pair's calls as `Medians.side_by_side`
    takes them."""
    if quick:
        return Rule(reads=1, passes=1), Medians(lo=1, hi=500, budget=0.01)
    return Rule(reads=1, passes=5), Medians(lo=3, hi=2000, budget=0.04, lo_within=0.3)


def pairs_side_by_side(pairs, calls, med, swap):
    """For each (name, ours, baseline) of `pairs`, the two calls of `calls`
    timed side by side; yields {name + ":ours": median, name + ":base":
    median} a pair (see `paired_passes`)."""
    for name, ours, base in pairs:
        t_ours, t_base = med.side_by_side(calls[ours], calls[base], swap)
        yield {name + ":ours": t_ours, name + ":base": t_base}


def pair_result(figs, name):
    """A pair's (ratio, our figure, the baseline's figure) from a key's
    figures: the ratio the baseline's time / ours, `paired`."""
    ours, base = figs[name + ":ours"], figs[name + ":base"]
    return paired(base, ours), figure(ours), figure(base)


def paired(num, den):
    """A ratio judged on figures measured side by side: the median of the
    per-pass ratios num[i] / den[i]."""
    return median([a / b for a, b in zip(num, den, strict=True)])


def figure(values):
    """A printed figure: the median of its medians, one a pass."""
    return median(values)


def step_insert(pos, text="x"):
    return ('{"stepType":"replace","from":%d,"to":%d,"slice":{"content":[{"type":"text","text":%s}]}}'
            % (pos, pos, json.dumps(text)))


def typing_cost(e, pos, n):
    """Per step: n one-character inserts, one apply_steps_json call each."""
    steps = ["[" + step_insert(pos + i) + "]" for i in range(n)]
    s = time.perf_counter()
    for st in steps:
        if not e.apply_steps_json(st):
            raise RuntimeError("typing step failed")
    return (time.perf_counter() - s) / n


def typing_times(e, pos, n):
    """The time of each of n one-character inserts, one apply_steps_json
    call each (a median over them ignores the odd interruption)."""
    steps = ["[" + step_insert(pos + i) + "]" for i in range(n)]
    out = []
    clock = time.perf_counter
    for st in steps:
        s = clock()
        ok = e.apply_steps_json(st)
        out.append(clock() - s)
        if not ok:
            raise RuntimeError("typing step failed")
    return out


def mark_batch_cost(e, pos, n=100, reps=5):
    """Per step: a batch of n mark steps in one apply_steps_json call."""
    # marks go on plain ASCII text typed first, so no range splits a character
    if not e.apply_step(step_insert(pos, "abcdefghijklmnopqrstuvwxyz")):
        raise RuntimeError("insert failed")
    # add and then remove a mark over the same range: every step changes the
    # document, and the batch leaves it as it was, so it can be repeated
    steps = []
    for k in range(n // 2):
        a = pos + k % 8
        for kind in ("addMark", "removeMark"):
            steps.append('{"stepType":"%s","from":%d,"to":%d,"mark":{"type":"em"}}' % (kind, a, a + 3))
    text = "[" + ",".join(steps) + "]"
    t = float("inf")
    for _ in range(reps):
        s = time.perf_counter()
        if not e.apply_steps_json(text):
            raise RuntimeError("mark batch failed")
        t = min(t, time.perf_counter() - s)
    return t / n


def typing_editors(text, pos):
    """Two Editors holding one document for `typing_figures`, the first
    warmed up by typing at `pos`; (typing editor, mark editor, pos)."""
    e = Editor(SCHEMA, text)
    typing_cost(e, pos, 100)
    return e, Editor(SCHEMA, text), pos


def typing_figures(editors, quick):
    """Typing (one-character insert steps, one apply_steps_json call each;
    the median of the steps' times), then batches of 100 mark steps, per
    step (the median of the batches'); yields each as it is measured (see
    `paired_passes`)."""
    e, marks, pos = editors
    n, runs = (300, 3) if quick else (1000, 5)
    with gc_paused():
        ty = median([t for _ in range(runs) for t in typing_times(e, pos, n)])
    yield {"type": ty}
    yield {"mark": median([mark_batch_cost(marks, pos, reps=3 if quick else 5) for _ in range(runs)])}


MEMORY_CHILD = r"""
import ctypes, gc, sys
from folioweave_rs import Editor
schema_path, path = sys.argv[1], sys.argv[2]
schema = open(schema_path, encoding="utf-8").read()
text = open(path, encoding="utf-8").read()
libc = ctypes.CDLL("libc.so.6")
class MallInfo2(ctypes.Structure):
    _fields_ = [(n, ctypes.c_size_t) for n in
                ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                 "keepcost")]
libc.mallinfo2.restype = MallInfo2
def heap():
    m = libc.mallinfo2()
    return m.uordblks + m.hblkhd
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
Editor(schema, '{"type":"doc","content":[{"type":"paragraph"}]}')  # warm the schema cache
gc.collect(); libc.malloc_trim(0)
rss0, heap0 = rss(), heap()
e = Editor(schema, text)
gc.collect()
raw, held = rss() - rss0, heap() - heap0
libc.malloc_trim(0)
print(raw, rss() - rss0, held)
"""


def memory_growth(text, schema=SCHEMA):
    """Memory an Editor holding `text` takes, measured in a fresh process:
    (RSS growth, RSS growth after malloc_trim, bytes allocated from malloc)."""
    with tempfile.TemporaryDirectory() as tmp:
        paths = []
        for name, content in (("schema.json", schema), ("doc.json", text)):
            paths.append(os.path.join(tmp, name))
            with open(paths[-1], "w", encoding="utf-8") as f:
                f.write(content)
        out = subprocess.run([sys.executable, "-c", MEMORY_CHILD] + paths, capture_output=True, text=True,
                             check=True).stdout
    # The last line: an editable install may print its rebuild first.
    return tuple(int(x) for x in out.strip().splitlines()[-1].split())


def fmt_time(t):
    if t >= 1:
        return "%.2f s" % t
    if t >= 1e-3:
        return "%.2f ms" % (t * 1e3)
    return "%.1f us" % (t * 1e6)


def fmt_size(n):
    if n >= 1e6:
        return "%.0f MB" % (n / 1e6) if n >= 1e7 else "%.1f MB" % (n / 1e6)
    return "%.0f KB" % (n / 1e3)


QUICK_NEVER_FAILS = ("--quick is a smoke run: its figures are indicative only (few repetitions, and a shared "
                     "machine's noise), so it never fails: it exits 0 whatever goal it reports missed. "
                     "Judge goals on a full run.")


class Goals:
    """The goals a bench checks, printed one a line as met, missed or not
    measured, and the exit status they add up to: a full run that missed a
    goal fails (1); a --quick run never fails (its figures are too noisy to
    judge by) and says so. A goal is a promise the code keeps with margin;
    an aspiration it does not reach yet prints as a stretch figure, which
    never decides the exit status."""

    def __init__(self, quick):
        self.quick = quick
        self.met = 0
        self.missed = 0
        self.unmeasured = 0
        self.stretches = 0
        self.stretches_reached = 0

    def check(self, met, text):
        """One goal's line; met is True, False, or None (not measured)."""
        tag = {True: "[met   ]", False: "[missed]", None: "[  -   ]"}[met]
        print("  %s %s" % (tag, text))
        if met is None:
            self.unmeasured += 1
        elif met:
            self.met += 1
        else:
            self.missed += 1

    def stretch(self, reached, text):
        """An aspiration's line: shown, counted apart, never failing a run;
        reached is True, False, or None (not measured: shown, not counted)."""
        # A line not measured says so itself.
        print("  [stretch] %s%s" % (text, {True: " (reached)", False: " (not reached)", None: ""}[reached]))
        if reached is not None:
            self.stretches += 1
            self.stretches_reached += reached

    def line(self, kind, met, text):
        """A goal's line ("goal") or an aspiration's ("stretch")."""
        (self.check if kind == "goal" else self.stretch)(met, text)

    @staticmethod
    def info(text):
        """A figure shown for information, with no goal."""
        print("  [ info ] %s" % text)

    def exit_status(self):
        """Prints the tally and returns the status to exit with."""
        print("\n%d of %d goals met, %d missed%s" % (
            self.met, self.met + self.missed, self.missed,
            ", %d not measured" % self.unmeasured if self.unmeasured else ""))
        if self.stretches:
            print("%d of %d stretch figures reached (aspirations: they do not decide the exit status)" % (
                self.stretches_reached, self.stretches))
        if self.quick:
            print(QUICK_NEVER_FAILS)
            return 0
        if self.missed:
            print("FAILED: a goal was missed (exit status 1)")
            return 1
        return 0
