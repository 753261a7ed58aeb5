"""Pieces the benchmarks share: the schema, generated documents, timing and
memory helpers. Imports nothing outside the standard library and the module,
so that the scaling bench runs without the JSON baselines installed."""

import gc
import json
import os
import random
import subprocess
import sys
import tempfile
import time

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
    return sum(1 for c in s if ord(c) > 127) / max(1, len(s))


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
        p = {"type": "paragraph", "content": self.inline()}
        if self.r.random() < 0.2:
            p["attrs"] = {"align": "center"}
        return p

    def doc(self, target_bytes):
        blocks, size = [], 0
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


def best(fn, reps, setup=None):
    """The least time of `reps` calls of fn (given setup()'s result when a
    setup is given), without the collector running and without the time to
    free what fn returns."""
    t = float("inf")
    for _ in range(reps):
        arg = setup() if setup is not None else None
        gc.disable()
        try:
            s = time.perf_counter()
            r = fn(arg) if setup is not None else fn()
            t = min(t, time.perf_counter() - s)
            del r
        finally:
            gc.enable()
    return t


def reps_for(seconds_once, budget, lo=3, hi=200):
    """Repetitions that fit a time budget."""
    return max(lo, min(hi, int(budget / max(seconds_once, 1e-7))))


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
