"""Long texts: positions inside a text count UTF-16 code units, and a long
text that is not ASCII keeps counts per segment of its bytes so that a
position is found without scanning all of it. Every way a text is made
(read, cut, joined, spliced by a step) must keep those counts, and the
text's width, exact. A Python string is the model: each step is made at
UTF-16 offsets computed from it, and the document must come back exactly as
the model says, as a str of the narrowest kind (a wider one would not
compare equal)."""

import json
import random

from hypothesis import given
from hypothesis import strategies as st

from folioweave_rs import Editor, Node, Schema
from support import dumps

SPEC = {
    "nodes": {
        "doc": {"content": "paragraph+"},
        "paragraph": {"content": "text*"},
        "text": {},
    },
    "marks": {"em": {}},
}
SCHEMA_TEXT = json.dumps(SPEC)
SCHEMA = Schema(SPEC)

# One character of each UTF-8 length and str width, and escapes.
WIDTHS = {
    "ascii": "ab \"\\\n",
    "latin1": "éÿ\x80",
    "bmp": "中\u0100\uffff",
    "astral": "😀\U0010ffff",
}


def units(s):
    return len(s.encode("utf-16-le")) // 2


def document(paragraphs):
    return {"type": "doc", "content": [
        {"type": "paragraph", "content": [{"type": "text", "text": p}]} if p else {"type": "paragraph"}
        for p in paragraphs]}


def make_text(r, alphabet, n):
    # Runs of one character class, so that segments of every width and
    # seams between widths both occur.
    out = []
    while len(out) < n:
        out.extend(r.choice(alphabet) for _ in range(min(n - len(out), r.choice([1, 7, 300, 5000]))))
        alphabet = r.choice([alphabet, alphabet[:1], alphabet[-1:]])
    return "".join(out)


@given(st.integers(0, 2**32 - 1), st.sets(st.sampled_from(sorted(WIDTHS)), min_size=1))
def test_steps_in_long_texts_agree_with_a_model(seed, classes):
    r = random.Random(seed)
    alphabet = "".join(WIDTHS[c] for c in sorted(classes))
    s = make_text(r, alphabet, r.choice([3000, 9000, 30000]))
    e = Editor(SCHEMA_TEXT, dumps(document([s])))
    for _ in range(8):
        # A range at character boundaries of the model, replaced by text of
        # any length (long insertions make joined texts with segments on
        # both sides of the seams).
        a = r.randint(0, len(s))
        b = min(len(s), a + r.choice([0, 1, 40, 5000, 20000]))
        ins = make_text(r, alphabet + r.choice(["", "x", "é", "中", "😀"]), r.choice([0, 1, 2, 9000]))
        step = {"stepType": "replace", "from": 1 + units(s[:a]), "to": 1 + units(s[:b])}
        if ins:
            step["slice"] = {"content": [{"type": "text", "text": ins}]}
        if a == b and not ins:
            continue
        assert e.apply_step(json.dumps(step))
        s = s[:a] + ins + s[b:]
        assert e.doc_json() == dumps(document([s]))
        # A position inside a surrogate pair is refused, the document unchanged.
        astral = [i for i in range(0, len(s), max(1, len(s) // 50)) if ord(s[i]) > 0xFFFF]
        if astral:
            inside = 1 + units(s[:astral[0]]) + 1
            assert not e.apply_step(json.dumps({"stepType": "replace", "from": inside, "to": inside}))
            assert e.doc_json() == dumps(document([s]))
    # Cuts and text between positions of the same text read afresh.
    node = Node.from_json(SCHEMA, e.doc_json())
    for _ in range(6):
        a = r.randint(0, len(s))
        b = r.randint(a, len(s))
        fa, fb = 1 + units(s[:a]), 1 + units(s[:b])
        assert node.text_between(fa, fb) == s[a:b]
        assert node.cut(fa, fb).text_content == s[a:b]


@given(st.integers(0, 2**32 - 1))
def test_text_split_into_paragraphs_and_joined_again(seed):
    # Enter splits a text in two (each half a cut of the whole); joining the
    # paragraphs again joins the halves.
    r = random.Random(seed)
    s = make_text(r, "".join(WIDTHS.values()), 20000)
    e = Editor(SCHEMA_TEXT, dumps(document([s])))
    cuts = sorted(r.sample(range(1, len(s)), 3))
    parts = [s[:cuts[0]], s[cuts[0]:cuts[1]], s[cuts[1]:cuts[2]], s[cuts[2]:]]
    # split from the end, so that earlier offsets stay put
    for k in reversed(cuts):
        pos = 1 + units(s[:k])
        assert e.apply_step(json.dumps({"stepType": "replace", "from": pos, "to": pos, "slice": {
            "content": [{"type": "paragraph"}, {"type": "paragraph"}], "openStart": 1, "openEnd": 1}}))
    assert e.doc_json() == dumps(document(parts))
    # and join them back, first to last
    pos = 1 + units(parts[0])
    for p in parts[1:]:
        assert e.apply_step(json.dumps({"stepType": "replace", "from": pos, "to": pos + 2}))
        pos += units(p)
    assert e.doc_json() == dumps(document([s]))
