"""Content summaries kept with fragment blocks, under many machines.

A block keeps what a few content automata do across it; every automaton
that runs across a block leaves its summary there, the oldest going. With
the invariant checks on (the sanitizer and debug builds), a run that finds
its summary missing and cannot leave one aborts the process; so in those
builds the sequences below fail if some sequence of refused steps or checks
of other types locks a document's own automaton out of its blocks. Every
build checks the results and that the memory kept stays bounded."""

import json
import threading

import pytest

import folioweave_rs as fw
from folioweave_rs import Editor, Node, Step
from support import c_heap_in_use

N_TYPES = 40  # far more automata than a block keeps summaries for
WIDTH = 5000  # paragraphs: blocks of blocks, wider than any probe

NODES = {
    "doc": {"content": "block+"},
    "paragraph": {"content": "text*", "group": "block"},
    "heading": {"content": "text*", "group": "block"},
    "text": {"group": "inline"},
}
for k in range(N_TYPES):
    NODES["box%d" % k] = {"content": "block+", "group": "block"}  # takes the paragraphs
    NODES["tight%d" % k] = {"content": "heading+", "group": "block"}  # refuses the first one
    NODES["late%d" % k] = {"content": "paragraph+ heading", "group": "block"}  # refuses after the last
SPEC = {"nodes": NODES}
SCHEMA = fw.Schema(SPEC)
SCHEMA_TEXT = json.dumps(SPEC)

PARA = 4  # positions of one paragraph: open, "ab", close


def doc_value(n=WIDTH):
    return {"type": "doc", "content": [{"type": "paragraph", "content": [{"type": "text", "text": "ab"}]}] * n}


def wrap(size, type_name):
    """The whole document's content wrapped in one node of the type."""
    return {"stepType": "replaceAround", "from": 0, "to": size, "gapFrom": 0, "gapTo": size,
            "slice": {"content": [{"type": type_name}]}, "insert": 1, "structure": True}


def enter(pos):
    return {"stepType": "replace", "from": pos, "to": pos,
            "slice": {"content": [{"type": "paragraph"}, {"type": "paragraph"}], "openStart": 1, "openEnd": 1}}


def join(pos):
    return {"stepType": "replace", "from": pos, "to": pos + 2, "structure": True}


def own_edits(e, n=WIDTH):
    """Enter then join at paragraphs across the document, each checked
    against the document's own automaton; the document comes back."""
    before = e.doc_json()
    for i in (0, 1, n // 3, n // 2, n - 2, n - 1):
        pos = i * PARA + 2  # between "a" and "b"
        assert e.apply_step(json.dumps(enter(pos)))
        assert e.apply_step(json.dumps(join(pos)))
    assert e.doc_json() == before


@pytest.mark.parametrize("family", ["tight", "late"])
def test_refused_wraps_in_many_types_leave_the_documents_own_checks_their_summaries(family):
    e = Editor(SCHEMA_TEXT, json.dumps(doc_value()))
    size = WIDTH * PARA
    for k in range(N_TYPES):
        assert not e.apply_step(json.dumps(wrap(size, "%s%d" % (family, k))))
    own_edits(e)
    assert e.version == 12


def test_checks_of_many_container_types_leave_the_documents_own_checks_their_summaries():
    d = Node.from_json(SCHEMA, doc_value())
    for k in range(N_TYPES):
        assert SCHEMA.nodes["box%d" % k].create(None, d.content).check() is None
    assert d.check() is None
    pos = (WIDTH // 2) * PARA + 2
    r = Step.from_json(SCHEMA, enter(pos)).apply(d)
    assert r.failed is None
    assert r.doc.child_count == WIDTH + 1
    assert Step.from_json(SCHEMA, join(pos)).apply(r.doc).doc == d
    # and the other way round: the document first, then the other types
    for k in range(N_TYPES):
        assert SCHEMA.nodes["box%d" % k].create(None, r.doc.content).check() is None
    assert r.doc.check() is None


def test_a_refused_wrap_and_an_applied_one_give_what_they_gave_before_the_others():
    d = Node.from_json(SCHEMA, doc_value())
    size = WIDTH * PARA
    first = [Step.from_json(SCHEMA, wrap(size, t)).apply(d) for t in ("late0", "box0")]
    for k in range(1, N_TYPES):
        for t in ("late%d" % k, "box%d" % k, "tight%d" % k):
            Step.from_json(SCHEMA, wrap(size, t)).apply(d)
    again = [Step.from_json(SCHEMA, wrap(size, t)).apply(d) for t in ("late0", "box0")]
    assert [r.failed for r in first] == [r.failed for r in again] == ["GapNotFit", None]
    assert again[1].doc == first[1].doc
    assert again[1].doc.child(0).child_count == WIDTH


def test_summaries_a_block_keeps_stay_bounded_whatever_the_number_of_types():
    # Growth of the heap from checking the same blocks under 12 and then
    # under 120 more automata: a block keeps a bounded number, so the second
    # grows the heap no more than the first (kept without a bound, the
    # second would be ten times the first).
    box = fw.Schema({"nodes": {**NODES, **{"c%d" % k: {"content": "block+"} for k in range(132)}}})
    d = Node.from_json(box, doc_value(100_000))

    def check(types):
        before = c_heap_in_use()
        for k in types:
            assert box.nodes["c%d" % k].create(None, d.content).check() is None
        return c_heap_in_use() - before

    few = check(range(12))
    many = check(range(12, 132))
    assert many <= max(few, 0) * 1.5 + (1 << 20)


def test_threads_running_many_automata_over_shared_blocks_agree():
    d = Node.from_json(SCHEMA, doc_value())
    size = WIDTH * PARA
    errors = []

    def work(seed):
        try:
            for round_ in range(3):
                for k in range(seed, N_TYPES, 4):
                    assert SCHEMA.nodes["box%d" % k].create(None, d.content).check() is None
                    r = Step.from_json(SCHEMA, wrap(size, "late%d" % k)).apply(d)
                    assert r.failed == "GapNotFit"
                assert d.check() is None
        except AssertionError as exc:  # reported on the main thread
            errors.append(exc)

    threads = [threading.Thread(target=work, args=(s,)) for s in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
