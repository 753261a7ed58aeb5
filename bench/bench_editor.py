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
  step (the median of the steps') on the largest document against the
  smallest                                               (goal: <= 2x)
- a batch of 100 mark steps in one call, per step, same comparison (goal: <= 2x)
- resident memory growth of an Editor holding the largest document against
  the JSON text's size                                   (goal: <= 1.5x)
A ratio is baseline time / our time (for typing and marks, the largest
document's time / the smallest's), so for load and save larger is better for
us. The load and save goals hold at every size; memory is judged on the RSS
growth before malloc_trim (the figure after it is shown for information).

Noise (benchlib's rule, as in every bench): the three documents are held at
once and measured in passes (`paired_passes`). In each pass each load and
save figure is measured side by side with its baseline
(`Medians.side_by_side`: bursts of calls of one, then of the other, the
order alternating), and typing and marks at the largest document right
after the smallest; a ratio is the median of its per-pass ratios
(`paired`), a printed time the median of its per-pass medians (`figure`).

Exit status: a full run exits 1 when it misses a goal (stretch figures aside).
--quick is a smoke run: too few repetitions to judge goals by on a shared
machine, so it prints them as indicative and always exits 0.
"""

import argparse
import json
import sys

import orjson

from benchlib import (SCHEMA, Gen, Goals, figure, fmt_time, fresh, goal_pairs_first, memory_growth, middle_text_pos,
                      pair_result, paired, paired_passes, pairs_side_by_side, side_by_side_rule, swapping,
                      typing_editors, typing_figures)
from folioweave_rs import Editor

# this bench's own mix: many non-ASCII and escaped words
WORDS = ("the editor keeps every document inside the module and only text crosses "
         "the boundary while clients send steps quickly").split()
WORDS += ["naïve", "café", "Grüße", "déjà", "vu", "東京", "データ", "😀", "𝒳", "🚀", "“quoted”", "a\"b", "c\\d"]

TARGETS = [50_000, 500_000, 5_000_000]
# (name, ours, the baseline): ratio = the baseline's time / ours
PAIRS = [("load", "editor", "loads"), ("save_str", "doc_json", "dumps_str"), ("save", "doc_json", "dumps")]


def load(text, d):
    """The calls the load and save pairs time, and the typing editors."""
    obj = orjson.loads(text.encode())
    # own str objects: orjson.loads leaves a UTF-8 form inside the str it
    # reads, which the Editor would then use
    s_editor, s_loads = fresh(text), fresh(text)
    e = Editor(SCHEMA, s_editor)
    assert json.loads(e.doc_json()) == d
    calls = {
        "editor": lambda: Editor(SCHEMA, s_editor),
        "loads": lambda: orjson.loads(s_loads),
        "doc_json": lambda: e.doc_json(),
        "dumps": lambda: orjson.dumps(obj),
        "dumps_str": lambda: orjson.dumps(obj).decode(),
    }
    return calls, typing_editors(text, middle_text_pos(d))


def measure(docs, med, quick, swap):
    """Each pair side by side, then typing and mark batches (paired across
    sizes); yields each as it is measured (see `paired_passes`)."""
    calls, editors = docs
    yield from pairs_side_by_side(PAIRS, calls, med, swap)
    yield from typing_figures(editors, quick)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="fewer repetitions (a smoke run, which never fails)")
    args = ap.parse_args()
    rule, med = side_by_side_rule(args.quick)
    texts = {}
    for i, t in enumerate(TARGETS):
        d = Gen(i, words=WORDS).doc(t)
        texts[t] = (json.dumps(d, ensure_ascii=False, separators=(",", ":")), d)
    kb = {t: len(texts[t][0].encode()) / 1000 for t in TARGETS}

    got = paired_passes(rule, goal_pairs_first(TARGETS), lambda t: load(*texts[t]),
                        swapping(lambda t, docs, swap: measure(docs, med, args.quick, swap)), "%d bytes of JSON")

    print("\n%-9s %12s %12s %7s   %12s %12s %7s %14s %7s" % ("size", "Editor()", "loads", "ratio", "doc_json",
                                                              "dumps", "ratio", "dumps.decode", "ratio"))
    ratios = {name: [] for name, _, _ in PAIRS}
    for t in TARGETS:
        cells = [pair_result(got[t], name) for name, _, _ in PAIRS]
        for (name, _, _), (ratio, _, _) in zip(PAIRS, cells):
            ratios[name].append((ratio, kb[t]))
        (r_load, t_new, t_loads), (r_str, t_out, t_str), (r_dumps, _, t_dumps) = cells
        print("%7.0fKB %12s %12s %6.2fx   %12s %12s %6.2fx %14s %6.2fx" % (
            kb[t], fmt_time(t_new), fmt_time(t_loads), r_load, fmt_time(t_out), fmt_time(t_dumps), r_dumps,
            fmt_time(t_str), r_str))

    print()
    for t in TARGETS:
        print("%7.0fKB  typing %7.2fus/step   100-mark batch %7.2fus/step" % (
            kb[t], figure(got[t]["type"]) * 1e6, figure(got[t]["mark"]) * 1e6))

    print()
    text = texts[TARGETS[-1]][0]
    size = len(text.encode())
    raw, trimmed, _ = memory_growth(text)
    print("memory: text %.2f MB, RSS growth %.2f MB (%.2fx), after malloc_trim %.2f MB (%.2fx)" % (
        size / 1e6, raw / 1e6, raw / size, trimmed / 1e6, trimmed / size))

    print("\ngoals%s:" % (" (quick run: indicative only)" if args.quick else ""))
    tally = Goals(args.quick)
    for desc, name, limit in (("Editor() >= 1.0x orjson.loads", "load", 1.0),
                              ("doc_json() >= 1.5x orjson.dumps().decode()", "save_str", 1.5)):
        worst, at = min(ratios[name])
        tally.check(worst >= limit, "%-44s worst %.2fx (%.0fKB)" % (desc, worst, at))
    big, small = TARGETS[-1], TARGETS[0]
    for desc, key in (("typing cost 5MB / 50KB <= 2x", "type"), ("mark batch cost 5MB / 50KB <= 2x", "mark")):
        ratio = paired(got[big][key], got[small][key])
        tally.check(ratio <= 2, "%-44s %.2fx" % (desc, ratio))
    tally.check(raw / size <= 1.5, "%-44s %.2fx" % ("memory: RSS growth <= 1.5x the text", raw / size))
    worst, at = min(ratios["save"])
    tally.stretch(worst >= 1.5, "%-44s worst %.2fx (%.0fKB)" % ("doc_json() >= 1.5x orjson.dumps (bytes)", worst, at))
    return tally.exit_status()


if __name__ == "__main__":
    sys.exit(main())
