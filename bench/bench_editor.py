"""Editor benchmark, side by side with orjson on the same texts.

Run:  pip install '.[bench]'  (benchmark only; the module does not need it)
      python bench/bench_editor.py            # all sizes
      python bench/bench_editor.py --quick    # fewer repetitions; never fails

A quick overview; bench_load_save.py and bench_scaling.py measure load/save
and the growth of edit costs in detail.

Prints, for generated documents from about 50 KB to about 5 MB of JSON
(about half the words non-ASCII, accents, CJK and emoji, or escaped):
- Editor(schema, text) against orjson.loads(text)       (goal: ratio >= 1.0)
- editor.doc_json() against orjson.dumps(obj).decode(), both making the
  document's str                                         (goal: ratio >= 1.5)
- editor.doc_json() against orjson.dumps(obj), which makes UTF-8 bytes only
  (stretch: ratio >= 1.5). With an emoji in the text, the str that
  doc_json() returns holds 4 bytes a character, about 3.7 times the UTF-8
  bytes orjson.dumps writes: the comparison is not like with like, and
  the code does not reach it at every size. It prints as a stretch figure,
  which never decides the exit status.
- typing: one-character insert steps, one apply_steps_json call each, cost per
  step on the largest document against the smallest, in three rounds over
  the sizes (each figure the lowest round's)             (goal: <= 2x)
- a batch of 100 mark steps in one call, per step, same comparison (goal: <= 2x)
- resident memory growth of an Editor holding the largest document against
  the JSON text's size                                   (goal: <= 1.5x)
A ratio is baseline time / our time, so larger is better for us. The load and
save goals hold at every size; memory is judged on the RSS growth before
malloc_trim (the figure after it is shown for information).

Exit status: a full run exits 1 when it misses a goal (stretch figures aside).
--quick is a smoke run: too few repetitions to judge goals by on a shared
machine, so it prints them as indicative and always exits 0.
"""

import argparse
import json
import sys

import orjson

from benchlib import (SCHEMA, Gen, Goals, best, fresh, mark_batch_cost, memory_growth, middle_text_pos,
                      typing_cost)
from folioweave_rs import Editor

# this bench's own mix: many non-ASCII and escaped words
WORDS = ("the editor keeps every document inside the module and only text crosses "
         "the boundary while clients send steps quickly").split()
WORDS += ["naïve", "café", "Grüße", "déjà", "vu", "東京", "データ", "😀", "𝒳", "🚀", "“quoted”", "a\"b", "c\\d"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="fewer repetitions (a smoke run, which never fails)")
    args = ap.parse_args()
    reps = 3 if args.quick else 7
    targets = [50_000, 500_000, 5_000_000]
    docs = []
    for i, t in enumerate(targets):
        d = Gen(i, words=WORDS).doc(t)
        text = json.dumps(d, ensure_ascii=False, separators=(",", ":"))
        docs.append((d, text))

    print("%-9s %12s %12s %7s   %12s %12s %7s %14s %7s" % ("size", "Editor()", "loads", "ratio", "doc_json", "dumps",
                                                              "ratio", "dumps.decode", "ratio"))
    load_ratios, save_ratios, str_ratios = [], [], []
    for d, text in docs:
        obj = orjson.loads(text.encode())
        # own str objects: orjson.loads leaves a UTF-8 form inside the str it
        # reads, which the Editor would then use
        s_editor, s_loads = fresh(text), fresh(text)
        t_new = best(lambda: Editor(SCHEMA, s_editor), reps)
        t_loads = best(lambda: orjson.loads(s_loads), reps)
        e = Editor(SCHEMA, s_editor)
        assert json.loads(e.doc_json()) == d
        t_out = best(lambda: e.doc_json(), reps)
        t_dumps = best(lambda: orjson.dumps(obj), reps)
        t_str = best(lambda: orjson.dumps(obj).decode(), reps)
        kb = len(text.encode()) / 1000
        load_ratios.append((t_loads / t_new, kb))
        save_ratios.append((t_dumps / t_out, kb))
        str_ratios.append((t_str / t_out, kb))
        print("%7.0fKB %10.2fms %10.2fms %6.2fx   %10.2fms %10.2fms %6.2fx %12.2fms %6.2fx" % (
            kb, t_new * 1e3, t_loads * 1e3, t_loads / t_new, t_out * 1e3, t_dumps * 1e3, t_dumps / t_out,
            t_str * 1e3, t_str / t_out))

    print()
    # in rounds over all sizes, each figure the lowest round's: the host's
    # slow phases last seconds and would otherwise fall on one size only
    typing, marking = [float("inf")] * len(docs), [float("inf")] * len(docs)
    for _ in range(1 if args.quick else 3):
        for k, (d, text) in enumerate(docs):
            pos = middle_text_pos(d)
            e = Editor(SCHEMA, text)
            typing_cost(e, pos, 200)  # warm up
            typing[k] = min(typing[k], min(typing_cost(e, pos, 1000) for _ in range(3)))
            e = Editor(SCHEMA, text)
            marking[k] = min(marking[k], mark_batch_cost(e, pos))
    for (d, text), ty, mk in zip(docs, typing, marking):
        print("%7.0fKB  typing %7.2fus/step   100-mark batch %7.2fus/step" % (
            len(text.encode()) / 1000, ty * 1e6, mk * 1e6))

    print()
    text = docs[-1][1]
    size = len(text.encode())
    raw, trimmed, _ = memory_growth(text)
    print("memory: text %.2f MB, RSS growth %.2f MB (%.2fx), after malloc_trim %.2f MB (%.2fx)" % (
        size / 1e6, raw / 1e6, raw / size, trimmed / 1e6, trimmed / size))

    print("\ngoals%s:" % (" (quick run: indicative only)" if args.quick else ""))
    tally = Goals(args.quick)
    for desc, ratios, limit in (("Editor() >= 1.0x orjson.loads", load_ratios, 1.0),
                                ("doc_json() >= 1.5x orjson.dumps().decode()", str_ratios, 1.5)):
        worst, kb = min(ratios)
        tally.check(worst >= limit, "%-44s worst %.2fx (%.0fKB)" % (desc, worst, kb))
    for desc, costs in (("typing cost 5MB / 50KB <= 2x", typing), ("mark batch cost 5MB / 50KB <= 2x", marking)):
        tally.check(costs[-1] / costs[0] <= 2, "%-44s %.2fx" % (desc, costs[-1] / costs[0]))
    tally.check(raw / size <= 1.5, "%-44s %.2fx" % ("memory: RSS growth <= 1.5x the text", raw / size))
    worst, kb = min(save_ratios)
    tally.stretch(worst >= 1.5, "%-44s worst %.2fx (%.0fKB)" % ("doc_json() >= 1.5x orjson.dumps (bytes)", worst, kb))
    return tally.exit_status()


if __name__ == "__main__":
    sys.exit(main())
