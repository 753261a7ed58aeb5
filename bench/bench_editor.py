"""Editor benchmark, side by side with orjson on the same texts.

Run:  pip install orjson  (benchmark only; the module does not need it)
      python bench/bench_editor.py            # all sizes
      python bench/bench_editor.py --quick    # fewer repetitions

Prints, for generated documents from about 50 KB to about 5 MB of JSON:
- Editor(schema, text) against orjson.loads(text)       (goal: ratio >= 1.0)
- editor.doc_json() against orjson.dumps(obj)            (goal: ratio >= 1.5)
- typing: one-character insert steps, one apply_steps_json call each, cost per
  step on the largest document against the smallest     (goal: <= 2x)
- a batch of 100 mark steps in one call, per step, same comparison (goal: <= 2x)
- resident memory growth of an Editor holding the largest document against
  the JSON text's size                                   (goal: <= 1.5x)
A ratio is baseline time / our time, so larger is better for us.
"""

import argparse
import gc
import json
import os
import random
import subprocess
import sys
import time

import orjson

from folioweave_rs import Editor

SCHEMA = json.dumps({
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block", "attrs": {"align": {"default": "left"}}},
        "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}}},
        "blockquote": {"content": "block+", "group": "block", "defining": True},
        "bullet_list": {"content": "list_item+", "group": "block"},
        "list_item": {"content": "paragraph block*", "defining": True},
        "text": {"group": "inline"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {}, "alt": {"default": ""}}},
    },
    "marks": {
        "link": {"attrs": {"href": {}, "title": {"default": ""}}, "inclusive": False},
        "em": {},
        "strong": {},
        "code": {"excludes": "_"},
    },
})

WORDS = ("the editor keeps every document inside the module and only text crosses "
         "the boundary while clients send steps quickly").split()
WORDS += ["naïve", "café", "Grüße", "déjà", "vu", "東京", "データ", "😀", "𝒳", "🚀", "“quoted”", "a\"b", "c\\d"]


def utf16_len(s):
    return len(s.encode("utf-16-le")) // 2


class Gen:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def sentence(self, n):
        return " ".join(self.r.choice(WORDS) for _ in range(n))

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
                t["marks"] = [{"type": "link", "attrs": {"href": "https://example.org/" + self.r.choice(WORDS[:10]),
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
            size += len(orjson.dumps(b)) + 1
        return {"type": "doc", "content": blocks}


def node_size(n):
    if "text" in n:
        return utf16_len(n["text"])
    if n["type"] == "image":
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


def best(fn, reps):
    t = float("inf")
    for _ in range(reps):
        gc.disable()
        s = time.perf_counter()
        fn()
        t = min(t, time.perf_counter() - s)
        gc.enable()
    return t


def typing_cost(e, pos, n):
    steps = ['[{"stepType":"replace","from":%d,"to":%d,"slice":{"content":[{"type":"text","text":"x"}]}}]'
             % (pos + i, pos + i) for i in range(n)]
    s = time.perf_counter()
    for st in steps:
        if not e.apply_steps_json(st):
            raise RuntimeError("typing step failed")
    return (time.perf_counter() - s) / n


def mark_batch_cost(e, pos, n=100):
    # marks go on plain ASCII text typed first, so no range splits a character
    if not e.apply_step('{"stepType":"replace","from":%d,"to":%d,"slice":{"content":[{"type":"text",'
                        '"text":"abcdefghijklmnopqrstuvwxyz"}]}}' % (pos, pos)):
        raise RuntimeError("insert failed")
    # add and then remove a mark over the same range: every step changes the
    # document, and the batch leaves it as it was, so it can be repeated
    steps = []
    for k in range(n // 2):
        a = pos + k % 8
        for kind in ("addMark", "removeMark"):
            steps.append('{"stepType":"%s","from":%d,"to":%d,"mark":{"type":"em"}}' % (kind, a, a + 3))
    steps = ",".join(steps)
    text = "[" + steps + "]"
    t = float("inf")
    for _ in range(5):
        s = time.perf_counter()
        if not e.apply_steps_json(text):
            raise RuntimeError("mark batch failed")
        t = min(t, time.perf_counter() - s)
    return t / n


MEMORY_CHILD = r"""
import ctypes, gc, sys
from folioweave_rs import Editor
schema, path = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
def rss():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096
libc = ctypes.CDLL("libc.so.6")
Editor(schema, '{"type":"doc","content":[{"type":"paragraph"}]}')  # warm the schema cache
gc.collect(); libc.malloc_trim(0)
before = rss()
e = Editor(schema, text)
gc.collect()
raw = rss() - before
libc.malloc_trim(0)
trimmed = rss() - before
print(raw, trimmed)
"""


def memory_growth(text):
    path = "/tmp/fw_bench_doc.json"
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    out = subprocess.run([sys.executable, "-c", MEMORY_CHILD, SCHEMA, path], capture_output=True, text=True,
                         check=True).stdout.split()
    os.unlink(path)
    return int(out[0]), int(out[1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    reps = 3 if args.quick else 7
    targets = [50_000, 500_000, 5_000_000]
    docs = []
    for i, t in enumerate(targets):
        d = Gen(i).doc(t)
        text = json.dumps(d, ensure_ascii=False, separators=(",", ":"))
        docs.append((d, text))

    print("%-9s %12s %12s %7s   %12s %12s %7s" % ("size", "Editor()", "loads", "ratio", "doc_json", "dumps",
                                                   "ratio"))
    for d, text in docs:
        obj = orjson.loads(text)
        t_new = best(lambda: Editor(SCHEMA, text), reps)
        t_loads = best(lambda: orjson.loads(text), reps)
        e = Editor(SCHEMA, text)
        assert json.loads(e.doc_json()) == d
        t_out = best(lambda: e.doc_json(), reps)
        t_dumps = best(lambda: orjson.dumps(obj), reps)
        kb = len(text.encode()) / 1000
        print("%7.0fKB %10.2fms %10.2fms %6.2fx   %10.2fms %10.2fms %6.2fx" % (
            kb, t_new * 1e3, t_loads * 1e3, t_loads / t_new, t_out * 1e3, t_dumps * 1e3, t_dumps / t_out))

    print()
    typing, marking = [], []
    for d, text in docs:
        pos = middle_text_pos(d)
        e = Editor(SCHEMA, text)
        typing_cost(e, pos, 200)  # warm up
        typing.append(min(typing_cost(e, pos, 1000) for _ in range(3)))
        e = Editor(SCHEMA, text)
        marking.append(mark_batch_cost(e, pos))
    for (d, text), ty, mk in zip(docs, typing, marking):
        print("%7.0fKB  typing %7.2fus/step   100-mark batch %7.2fus/step" % (
            len(text.encode()) / 1000, ty * 1e6, mk * 1e6))
    print("typing cost 5MB / 50KB: %.2fx (goal <= 2x)" % (typing[-1] / typing[0]))
    print("mark batch cost 5MB / 50KB: %.2fx (goal <= 2x)" % (marking[-1] / marking[0]))

    print()
    text = docs[-1][1]
    size = len(text.encode())
    raw, trimmed = memory_growth(text)
    print("memory: text %.2f MB, RSS growth %.2f MB (%.2fx), after malloc_trim %.2f MB (%.2fx) (goal <= 1.5x)" % (
        size / 1e6, raw / 1e6, raw / size, trimmed / 1e6, trimmed / size))


if __name__ == "__main__":
    main()
