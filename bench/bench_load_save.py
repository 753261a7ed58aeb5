"""Load and save speed of the Editor, side by side with general JSON libraries
in one run, and the memory an Editor holds.

Run:  pip install '.[bench]'   (orjson, msgspec, pysimdjson: bench only)
      python bench/bench_load_save.py                  # 60 KB .. 50 MB, ascii and mixed
      python bench/bench_load_save.py --quick          # fewer repetitions; never fails
      python bench/bench_load_save.py --sizes 60k,5m --kinds mixed

Documents: generated paragraphs, headings, quotes, lists, marks, links and
images of about 60 KB, 600 KB, 5 MB and 50 MB of JSON, in two kinds: "ascii"
(ASCII only) and "mixed" (about 3% of the characters non-ASCII: accents, CJK,
emoji).

Measures (ratio = the baseline's time / ours: above 1 we are faster):
- load: Editor(schema, str) against orjson.loads(str), msgspec.json.decode
  (bytes) and pysimdjson's Parser.parse(bytes) (the parse alone, no Python
  objects built); for information also orjson.loads of a fresh str each
  time (a str as it arrives, whose UTF-8 form orjson must first make).
- save: doc_json() against orjson.dumps(obj) (bytes), orjson.dumps(obj)
  .decode() (a str, as ours), and the floor bytes.decode: the time the
  interpreter takes to make our very output str from its UTF-8 bytes;
  doc_json(True) against the same.
- memory: bytes allocated (malloc) by an Editor holding the document, per
  byte of JSON text, measured in a fresh process (RSS growth shown too).

Noise (benchlib's rule, as in every bench): the documents of all sizes and
kinds are held at once and measured in passes (`paired_passes`). In each
pass the two figures of every goal and row are measured side by side
(`Medians.side_by_side`): bursts of calls of one, then of the other, the
order alternating, each figure the median of its calls; the pass gives the
ratio of the two. A ratio, in a goal or the table, is the median of its
per-pass ratios (`paired`); a printed time is the median of its per-pass
medians (`figure`). The garbage collector is off while timing, and the time
to free a result is not counted.

Str caches: CPython keeps a str's UTF-8 form inside the str once some C code
asks for it (orjson.loads does); the Editor reads that form when present and
never makes one itself. The Editor and each baseline therefore get their own
str object, made by decoding the text's bytes afresh, so no measurement rides
on a form another one left behind. orjson.loads(str) is called repeatedly on
its own str, so after its first call it finds its own cached form (its best
case); the "fresh str" row shows it without.

Goals (every size and kind unless said):
- Editor() >= 1.2x orjson.loads(str) and >= 1.2x msgspec.json.decode(bytes);
- doc_json() >= 1.5x orjson.dumps(obj) on ascii documents, and >= 1.0x on
  mixed ones up to 5 MB; doc_json(True) the same, and within 10% of
  doc_json()'s time;
- memory: no more than 1.5 bytes per JSON byte.
Stretch figures (aspirations the code does not reach, or not in every run;
printed, counted apart, never deciding the exit status):
- Editor() from 5 MB up within 4x of pysimdjson's parse alone (ratio
  >= 0.25): the mixed 5 MB and 50 MB documents read 0.26-0.29x, their
  non-ASCII text costing a third more than ASCII to read;
- doc_json() and doc_json(True) on mixed documents from 5 MB up no more
  than 1.2x the time of bytes.decode (ratio >= 0.83): the mixed 50 MB
  document's figures read 1.09-1.68x; at 5 MB bytes.decode, whose str lies
  in 4 KiB pages, takes about twice the module's time.

Exit status: a full run exits 1 when it misses a goal, 0 when it meets them
all (a goal its sizes do not reach is "not measured" and fails nothing).
--quick is a smoke run: too few repetitions to judge goals by on a shared
machine, so it prints them as indicative and always exits 0.
"""

import argparse
import sys
from importlib import metadata

import msgspec
import orjson
import simdjson

from benchlib import (SCHEMA, Gen, Goals, fmt_size, fmt_time, fresh, gc_paused, memory_growth, non_ascii_share,
                      pair_result, paired_passes, pairs_side_by_side, side_by_side_rule, swapping, to_text)
from folioweave_rs import Editor

SIZES = {"60k": 60_000, "600k": 600_000, "5m": 5_000_000, "50m": 50_000_000}
FLOOR = 1 / 1.2

# Each goal's and each row's two figures, measured side by side: (name, ours,
# the baseline); its ratio is the baseline's time / ours.
PAIRS = [
    ("editor/loads", "editor", "loads"),
    ("editor/loads_fresh", "editor", "loads_fresh"),
    ("editor/msgspec", "editor", "msgspec"),
    ("editor/simd", "editor", "simd"),
    ("doc_json/dumps", "doc_json", "dumps"),
    ("doc_json/dumps_str", "doc_json", "dumps_str"),
    ("doc_json/floor", "doc_json", "decode"),
    ("mini/dumps", "doc_json_mini", "dumps"),
    ("mini/dumps_str", "doc_json_mini", "dumps_str"),
    ("mini/floor", "doc_json_mini", "decode_mini"),
    ("mini/full", "doc_json_mini", "doc_json"),
]


def load(kind, size, memory):
    """One document's calls, each a callable or (fn, setup), and what is
    printed of it. The Editor and each baseline get their own str (see the
    docstring)."""
    d = Gen(1000 + list(SIZES.values()).index(size), kind).doc(size)
    text = to_text(d)
    data = text.encode()
    with gc_paused():
        obj = orjson.loads(data)  # from bytes: no str involved
    s_editor = fresh(text)
    s_orjson = fresh(text)
    size_before = sys.getsizeof(s_editor)
    e = Editor(SCHEMA, s_editor)
    assert sys.getsizeof(s_editor) == size_before, "the Editor made a UTF-8 form inside the str"
    out = e.doc_json()
    # the text it read, or failing that (another writer's escapes) the same value
    with gc_paused():
        assert out == text or orjson.loads(out) == d, "doc_json() does not give the document back"
    del d
    out_b = out.encode()
    mini_b = e.doc_json(True).encode()
    del out
    parser = simdjson.Parser()
    info = {"bytes": len(data), "out_bytes": (len(out_b), len(mini_b)), "non_ascii": non_ascii_share(text)}
    if memory:
        info["memory"] = memory_growth(text)
    calls = {
        "editor": lambda: Editor(SCHEMA, s_editor),
        "loads": lambda: orjson.loads(s_orjson),
        "loads_fresh": (lambda s: orjson.loads(s), lambda: fresh(text)),
        "msgspec": lambda: msgspec.json.decode(data),
        "simd": lambda: parser.parse(data),
        "doc_json": lambda: e.doc_json(),
        "doc_json_mini": lambda: e.doc_json(True),
        "dumps": lambda: orjson.dumps(obj),
        "dumps_str": lambda: orjson.dumps(obj).decode(),
        "decode": lambda: out_b.decode(),
        "decode_mini": lambda: mini_b.decode(),
    }
    return calls, info


def results_of(got, infos):
    """{(kind, size): {pair name: (ratio, our figure, the baseline's figure)}
    plus what load printed}."""
    return {key: {**infos[key], **{name: pair_result(figs, name) for name, _, _ in PAIRS}}
            for key, figs in got.items()}


ROWS = [
    ("Editor() vs orjson.loads(str)", "editor/loads"),
    ("Editor() vs orjson.loads(fresh str)  [info]", "editor/loads_fresh"),
    ("Editor() vs msgspec.json.decode(bytes)", "editor/msgspec"),
    ("Editor() vs pysimdjson Parser.parse", "editor/simd"),
    ("doc_json() vs orjson.dumps(obj)", "doc_json/dumps"),
    ("doc_json() vs orjson.dumps(obj).decode()", "doc_json/dumps_str"),
    ("doc_json() vs bytes.decode (floor)", "doc_json/floor"),
    ("doc_json(True) vs orjson.dumps(obj)", "mini/dumps"),
    ("doc_json(True) vs orjson.dumps(obj).decode()", "mini/dumps_str"),
    ("doc_json(True) vs bytes.decode (floor)", "mini/floor"),
    ("doc_json(True) vs doc_json()", "mini/full"),
]


def goals(results):
    """(description, met, worst figure and where, stretch) for each goal;
    a stretch figure is an aspiration, which decides no exit status."""
    out = []

    def check(desc, name, limit, when, stretch=False):
        worst = None
        for (kind, size), r in results.items():
            if not when(kind, size) or name not in r:
                continue
            v = r[name][0] if isinstance(r[name], tuple) else r[name]
            if worst is None or v < worst[0]:
                worst = (v, kind, size)
        if worst is None:
            out.append((desc, None, "not measured", stretch))
            return
        v, kind, size = worst
        out.append((desc, v >= limit, "worst %.2fx (%s %s)" % (v, kind, fmt_size(size)), stretch))

    def every(kind, size):
        return True

    def big(kind, size):
        return size >= 5_000_000

    def ascii_(kind, size):
        return kind == "ascii"

    def mixed_small(kind, size):
        return kind == "mixed" and size <= 5_000_000

    def mixed_big(kind, size):
        return kind == "mixed" and size >= 5_000_000

    check("Editor() >= 1.2x orjson.loads(str)", "editor/loads", 1.2, every)
    check("Editor() >= 1.2x msgspec.json.decode(bytes)", "editor/msgspec", 1.2, every)
    check("Editor() within 4x of pysimdjson parse, 5 MB and up", "editor/simd", 0.25, big, stretch=True)
    for label, key in (("doc_json()", "doc_json"), ("doc_json(True)", "mini")):
        check("%s >= 1.5x orjson.dumps(obj), ascii" % label, key + "/dumps", 1.5, ascii_)
        check("%s >= 1.0x orjson.dumps(obj), mixed up to 5 MB" % label, key + "/dumps", 1.0, mixed_small)
        check("%s <= 1.2x bytes.decode time, mixed from 5 MB" % label, key + "/floor", FLOOR, mixed_big,
              stretch=True)
    check("doc_json(True) within 10% of doc_json() (ratio >= 0.91)", "mini/full", 1 / 1.1, every)
    worst = None
    for (kind, size), r in results.items():
        if "memory" in r:
            v = r["memory"][2] / r["bytes"]
            if worst is None or v > worst[0]:
                worst = (v, kind, size)
    if worst is None:
        out.append(("memory <= 1.5 bytes per JSON byte", None, "not measured", False))
    else:
        out.append(("memory <= 1.5 bytes per JSON byte", worst[0] <= 1.5,
                    "worst %.2f (%s %s)" % (worst[0], worst[1], fmt_size(worst[2])), False))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--quick", action="store_true", help="fewer repetitions (a smoke run, which never fails)")
    ap.add_argument("--sizes", default="60k,600k,5m,50m", help="comma-separated, from " + ",".join(SIZES))
    ap.add_argument("--kinds", default="ascii,mixed", help="ascii, mixed or both")
    ap.add_argument("--no-memory", action="store_true", help="skip the memory measure")
    args = ap.parse_args()
    sizes = [SIZES[s.strip().lower()] for s in args.sizes.split(",")]
    kinds = [k.strip() for k in args.kinds.split(",")]
    print("folioweave_rs load/save bench; orjson %s, msgspec %s, pysimdjson %s; Python %s" % (
        metadata.version("orjson"), metadata.version("msgspec"), metadata.version("pysimdjson"),
        sys.version.split()[0]))
    print("ratio = baseline time / ours (above 1: we are faster), the two measured side by side; the median of "
          "%d passes' ratios\n" % (1 if args.quick else 5))

    rule, med = side_by_side_rule(args.quick)
    keys = [(kind, size) for kind in kinds for size in sizes]
    infos = {}

    def load_key(key):
        calls, info = load(*key, memory=not args.no_memory)
        infos[key] = info
        print("  %-5s %-6s %d bytes, %.1f%% non-ASCII" % (key[0], fmt_size(key[1]), info["bytes"],
                                                         100 * info["non_ascii"]), flush=True)
        return calls

    got = paired_passes(rule, keys, load_key, swapping(lambda key, calls, swap: pairs_side_by_side(PAIRS, calls, med, swap)),
                        "%s %d bytes")
    results = results_of(got, infos)

    print()
    head = "%-46s" % "" + "".join("%16s" % fmt_size(s) for s in sizes)
    print(head + "   (cells: " + " / ".join(kinds) + ")")
    print("-" * len(head))
    for label, name in ROWS:
        cells = []
        for s in sizes:
            cells.append(" / ".join("%.2f" % results[(k, s)][name][0] for k in kinds))
        print("%-46s" % label + "".join("%16s" % c for c in cells))
    if not args.no_memory:
        cells = []
        for s in sizes:
            cells.append(" / ".join("%.2f" % (results[(k, s)]["memory"][2] / results[(k, s)]["bytes"])
                                    for k in kinds))
        print("%-46s" % "memory, malloc bytes per JSON byte" + "".join("%16s" % c for c in cells))
        cells = []
        for s in sizes:
            cells.append(" / ".join("%.2f" % (results[(k, s)]["memory"][1] / results[(k, s)]["bytes"])
                                    for k in kinds))
        print("%-46s" % "memory, RSS growth (trimmed) per JSON byte" + "".join("%16s" % c for c in cells))

    print("\ntimes (ours / baseline, medians):")
    for kind in kinds:
        for s in sizes:
            r = results[(kind, s)]
            print("  %-5s %-6s Editor() %s | loads %s | msgspec %s | simd parse %s | doc_json() %s (%d B out) | "
                  "dumps %s | dumps().decode() %s | bytes.decode %s | doc_json(True) %s (%d B out)" % (
                      kind, fmt_size(s), fmt_time(r["editor/loads"][1]), fmt_time(r["editor/loads"][2]),
                      fmt_time(r["editor/msgspec"][2]), fmt_time(r["editor/simd"][2]),
                      fmt_time(r["doc_json/dumps"][1]), r["out_bytes"][0], fmt_time(r["doc_json/dumps"][2]),
                      fmt_time(r["doc_json/dumps_str"][2]), fmt_time(r["doc_json/floor"][2]),
                      fmt_time(r["mini/dumps"][1]), r["out_bytes"][1]))

    print("\ngoals%s:" % (" (quick run: indicative only)" if args.quick else ""))
    tally = Goals(args.quick)
    for desc, met, detail, stretch in goals(results):
        tally.line("stretch" if stretch else "goal", met, "%-58s %s" % (desc, detail))
    return tally.exit_status()


if __name__ == "__main__":
    sys.exit(main())
