#!/usr/bin/env python3
"""Record what Transform.set_block_type does, as a table of cases, so that
any change to its implementation is checked against the recorded behaviour.

The table is a record, not a statement of what is right: it holds the
documents and steps that the module it runs with produces, for textblock
target types only (paragraph, heading, a plain-text title, a "pre" code
block), over flat and nested documents, newline and line-break conversion
(with and without a line-break replacement type), attributes given as a dict,
as None or by a callable (a table keyed by the block's text, so the calls are
deterministic), and wide documents whose ranges start and end next to the
64-child block edges of the fragment tree (63/64/65 and 4095/4096).

Run it from the repository root with the build whose behaviour is to be kept:
    python tools/capture_set_block_type_cases.py
It writes tests/data/set_block_type_cases.json, which
tests/test_set_block_type_cases.py replays. Wide documents are stored as a
recipe ("build") and their results as the changed top-level blocks, so the
file stays small.
"""
import json
import os
import sys

from folioweave_rs import Node, Schema, Transform

# Wide documents are built from their recipes as the test builds them.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from support import wide_doc  # noqa: E402

OUT = os.path.join("tests", "data", "set_block_type_cases.json")

BASE_NODES = {
    "doc": {"content": "block+"},
    "paragraph": {"content": "inline*", "group": "block", "attrs": {"align": {"default": "left"}}},
    "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}}, "defining": True},
    "title": {"content": "text*", "group": "block"},
    "code_block": {"content": "text*", "group": "block", "whitespace": "pre", "marks": "",
                   "attrs": {"language": {"default": None}}},
    "blockquote": {"content": "block+", "group": "block"},
    "bullet_list": {"content": "list_item+", "group": "block"},
    "list_item": {"content": "paragraph block*", "defining": True},
    "text": {"group": "inline"},
    "image": {"inline": True, "group": "inline", "attrs": {"src": {"default": ""}}},
}
MARKS = {"em": {}, "strong": {}, "link": {"attrs": {"href": {}}, "inclusive": False}}
SCHEMAS = {
    # hard_break stands in for newlines: conversion happens in both directions
    "linebreak": {"nodes": {**BASE_NODES, "hard_break": {"inline": True, "group": "inline",
                                                         "linebreakReplacement": True}},
                  "marks": MARKS},
    # the same without a replacement type: newlines outside "pre" become spaces
    "plain": {"nodes": {**BASE_NODES, "hard_break": {"inline": True, "group": "inline"}}, "marks": MARKS},
}


# ---------------------------------------------------------------- document builders

def t(s, *marks):
    n = {"type": "text", "text": s}
    if marks:
        n["marks"] = [m if isinstance(m, dict) else {"type": m} for m in marks]
    return n


def el(type_, *content, **attrs):
    n = {"type": type_}
    if attrs:
        n["attrs"] = attrs
    if content:
        n["content"] = [t(c) if isinstance(c, str) else c for c in content]
    return n


def p(*c, **a):
    return el("paragraph", *c, **a)


def h(*c, level=1):
    return el("heading", *c, level=level)


def code(*c, **a):
    return el("code_block", *c, **a)


def bq(*c):
    return el("blockquote", *c)


def ul(*c):
    return el("bullet_list", *c)


def li(*c):
    return el("list_item", *c)


def doc(*c):
    return el("doc", *c)


BR = {"type": "hard_break"}
IMG = {"type": "image", "attrs": {"src": "i.png"}}
LINK = {"type": "link", "attrs": {"href": "https://example.org"}}


# Rows of wide documents, repeated in turn; "{i}" in a text stands for the
# row's index. The mixed cycle holds content that some target types drop
# (images, marks, line breaks), so later positions shift as blocks change.
PARAGRAPHS = [p("p{i}")]
MIXED = [code("c{i}\nx"), h("h{i}", level=2), p("a{i}", BR, t("b", "em")), p(t("l{i}", LINK), IMG),
         el("title", "t{i}"), p()]


# ---------------------------------------------------------------- inputs

FLAT = doc(
    p("one"),
    p(t("two", "em"), t(" x", "strong", LINK)),
    h("three", level=2),
    code("a\nb"),
    p("x", BR, "y", IMG),
    el("title", "tt"),
    p(),
)
NESTED = doc(
    bq(p("a"), p("b")),
    ul(li(p("c"), p("d")), li(p("e"), bq(p("f"), code("g\nh")))),
    bq(bq(code("i\nj"), p("k", BR, "l"))),
    p("m"),
)
BREAKS = doc(
    p("a", BR, "b", BR),
    code("x\r\ny\n"),
    p("é😀\nz\r"),
    el("title", "t\nu"),
    code("\n"),
    p(BR, t("q", "em"), BR),
)
QUOTES = doc(bq(p("a"), code("b\nc")), bq(p("d", IMG), h("e", level=3)), p("f"))

DOCS = {
    "flat": FLAT,
    "nested": NESTED,
    "breaks": BREAKS,
    "quotes": QUOTES,
    "wide200": {"build": {"count": 200, "cycle": PARAGRAPHS}},
    "wide200mixed": {"build": {"count": 200, "cycle": MIXED}},
    "quote200": {"build": {"count": 200, "cycle": PARAGRAPHS, "inside": "blockquote"}},
    "wide5000": {"build": {"count": 5000, "cycle": PARAGRAPHS}},
    "wide5000mixed": {"build": {"count": 5000, "cycle": MIXED}},
}


def doc_json(name):
    d = DOCS[name]
    return wide_doc(d["build"]) if "build" in d else d


def block_starts(schema, name):
    """Start positions of the blocks that hold the wide rows, and the end of
    the last one."""
    node = Node.from_json(schema, doc_json(name))
    base = 0
    if "inside" in DOCS[name].get("build", {}):
        node, base = node.first_child, 1
    starts, pos = [], base
    for i in range(node.child_count):
        starts.append(pos)
        pos += node.child(i).node_size
    return starts + [pos]


# ---------------------------------------------------------------- cases

CALLABLES = {
    # attributes by the block's text; "default" for any other block
    "levels": {"table": {"one": {"level": 2}, "three": None, "a": {"level": 5}, "tt": {}},
               "default": {"level": 3}},
    "languages": {"table": {"one": {"language": "py"}, "x\ny": None}, "default": {"language": "txt"}},
    "aligns": {"table": {"p64": {"align": "center"}, "p65": None}, "default": {"align": "right"}},
    "by_row": {"table": {}, "default": {"level": 6}},
}


def make_cases():
    cases = []

    def add(id_, doc_name, frm, to, type_, attrs=None, schema="linebreak", callable_=None):
        c = {"id": id_, "schema": schema, "doc": doc_name, "from": frm, "to": to, "type": type_}
        if callable_ is not None:
            c["callable"] = callable_
        elif attrs is not None:
            c["attrs"] = attrs
        cases.append(c)

    flat_end = Node.from_json(Schema(SCHEMAS["linebreak"]), FLAT).node_size - 2
    for ty, attrs in [("heading", None), ("heading", {"level": 3}), ("paragraph", None),
                      ("paragraph", {"align": "center"}), ("code_block", None),
                      ("code_block", {"language": "js"}), ("title", None)]:
        for schema in ("linebreak", "plain"):
            suffix = "" if attrs is None else "-attrs"
            add("flat-all-%s%s-%s" % (ty, suffix, schema), "flat", 0, flat_end, ty, attrs, schema)
    # ranges with text positions inside blocks, at boundaries, empty, reversed
    for frm, to in [(2, 2), (0, 0), (5, 5), (2, 9), (6, 14), (5, 25), (12, flat_end), (flat_end, flat_end),
                    (9, 3)]:
        for ty in ("heading", "code_block"):
            add("flat-%d-%d-%s" % (frm, to, ty), "flat", frm, to, ty)

    nested_end = Node.from_json(Schema(SCHEMAS["linebreak"]), NESTED).node_size - 2
    for ty in ("heading", "paragraph", "code_block", "title"):
        for schema in ("linebreak", "plain"):
            add("nested-all-%s-%s" % (ty, schema), "nested", 0, nested_end, ty, None, schema)
    for frm, to in [(2, 2), (3, 9), (10, 21), (22, 30), (31, 40)]:
        for ty in ("heading", "paragraph", "code_block"):
            add("nested-%d-%d-%s" % (frm, to, ty), "nested", frm, to, ty)

    breaks_end = Node.from_json(Schema(SCHEMAS["linebreak"]), BREAKS).node_size - 2
    for ty in ("paragraph", "heading", "code_block", "title"):
        for schema in ("linebreak", "plain"):
            add("breaks-all-%s-%s" % (ty, schema), "breaks", 0, breaks_end, ty, None, schema)
    for frm, to in [(1, 1), (8, 9), (16, 17), (8, 20)]:
        for ty in ("paragraph", "code_block"):
            add("breaks-%d-%d-%s" % (frm, to, ty), "breaks", frm, to, ty)

    quotes_end = Node.from_json(Schema(SCHEMAS["linebreak"]), QUOTES).node_size - 2
    for ty in ("paragraph", "heading", "code_block"):
        add("quotes-all-%s" % ty, "quotes", 0, quotes_end, ty)

    # attributes computed per block
    add("flat-callable-heading", "flat", 0, flat_end, "heading", callable_="levels")
    add("flat-callable-code", "flat", 0, flat_end, "code_block", callable_="languages")
    add("flat-callable-partial", "flat", 6, 14, "heading", callable_="levels")
    add("nested-callable-heading", "nested", 0, nested_end, "heading", callable_="levels")
    add("nested-callable-code", "nested", 3, 40, "code_block", callable_="languages")
    add("quotes-callable-heading", "quotes", 0, quotes_end, "heading", callable_="levels")
    add("quotes-callable-code", "quotes", 0, quotes_end, "code_block", callable_="languages")
    add("breaks-callable-code", "breaks", 0, breaks_end, "code_block", callable_="languages")
    add("breaks-callable-paragraph", "breaks", 0, breaks_end, "paragraph", callable_="aligns")

    # wide documents: ranges around the 64-child and 4096-child block edges;
    # long ranges with fewer target types, as they record many steps
    lb = Schema(SCHEMAS["linebreak"])
    short = ("heading", "code_block", "paragraph")
    for name, edges in [("wide200", [(63, 64, short), (64, 64, short), (63, 65, short), (127, 129, short),
                                     (0, 199, ("heading",)), (60, 130, ("code_block",))]),
                        ("quote200", [(63, 64, short), (64, 65, short), (62, 66, short),
                                      (0, 70, ("code_block",))]),
                        ("wide200mixed", [(63, 65, short), (0, 199, ("code_block",)), (60, 131, ("paragraph",))]),
                        ("wide5000", [(4095, 4096, short), (4096, 4096, short), (4090, 4100, short),
                                      (63, 65, short), (4060, 4130, ("heading",))]),
                        ("wide5000mixed", [(4095, 4096, short), (4090, 4100, short), (60, 70, short),
                                           (4060, 4130, ("code_block", "paragraph"))])]:
        starts = block_starts(lb, name)
        for a, b, types in edges:
            # from the start of block a to the end of block b, and from text
            # inside block a to text inside block b
            ranges = {"blocks": (starts[a], starts[b + 1]), "text": (starts[a] + 1, starts[b] + 1)}
            if len(types) < len(short):
                del ranges["text"]
            for kind, (frm, to) in ranges.items():
                for ty in types:
                    add("%s-%d-%d-%s-%s" % (name, a, b, kind, ty), name, frm, to, ty,
                        {"level": 2} if ty == "heading" and b % 2 else None)
        a, b, _ = edges[0]
        add("%s-%d-%d-callable" % (name, a, b), name, starts[a], starts[b + 1],
            "paragraph" if name in ("wide200", "quote200") else "heading",
            callable_="aligns" if name in ("wide200", "quote200") else "by_row")
    add("wide200mixed-0-70-callable", "wide200mixed", 0, block_starts(lb, "wide200mixed")[71], "heading",
        callable_="by_row")
    # the start of block 64 and of block 4096 alone, as an empty range
    s200 = block_starts(lb, "wide200")
    add("wide200-at-64", "wide200", s200[64], s200[64], "heading")
    s5000 = block_starts(lb, "wide5000")
    add("wide5000-at-4096", "wide5000", s5000[4096], s5000[4096], "heading")
    add("wide5000-in-4096", "wide5000", s5000[4096] + 1, s5000[4096] + 1, "code_block")
    return cases


def run_case(schemas, case):
    """Apply one case; the result document, the steps, and the nodes the
    callable was given, all as JSON values."""
    schema = schemas[case["schema"]]
    tr = Transform(Node.from_json(schema, doc_json(case["doc"])))
    calls = []
    if "callable" in case:
        spec = CALLABLES[case["callable"]]

        def attrs(node):
            calls.append(node.to_json())
            return spec["table"].get(node.text_content, spec["default"])

        tr.set_block_type(case["from"], case["to"], schema.nodes[case["type"]], attrs)
    else:
        tr.set_block_type(case["from"], case["to"], schema.nodes[case["type"]], case.get("attrs"))
    return tr, calls


def rows(d, recipe):
    """The list of wide rows inside a built document."""
    return d["content"][0]["content"] if recipe.get("inside") else d["content"]


def expected_doc(name, result):
    """The whole result for small documents; for wide ones only the rows
    that differ from the input (the rest of the document must not change)."""
    before = doc_json(name)
    if "build" not in DOCS[name]:
        return {"doc": result}
    recipe = DOCS[name]["build"]
    old, new = rows(before, recipe), rows(result, recipe)
    assert len(old) == len(new)
    changed = {str(i): b for i, (a, b) in enumerate(zip(old, new)) if a != b}
    patched = json.loads(json.dumps(before))
    rows(patched, recipe)[:] = new
    assert patched == result, "only the rows may change"
    return {"changed": changed}


def main():
    schemas = {k: Schema(v) for k, v in SCHEMAS.items()}
    cases = make_cases()
    ids = [c["id"] for c in cases]
    assert len(ids) == len(set(ids)), "case ids must be unique"
    for c in cases:
        tr, calls = run_case(schemas, c)
        tr.doc.check()  # only valid results are worth keeping
        c["expected"] = expected_doc(c["doc"], tr.doc.to_json())
        c["expected"]["steps"] = [s.to_json() for s in tr.steps]
        if "callable" in c:
            c["expected"]["calls"] = calls

    def line(v):
        return json.dumps(v, ensure_ascii=False, separators=(",", ":"))

    parts = ['{"schemas":' + line(SCHEMAS) + ",",
             '"callables":' + line(CALLABLES) + ",",
             '"docs":{\n' + ",\n".join("%s:%s" % (line(k), line(v)) for k, v in DOCS.items()) + "},",
             '"cases":[\n' + ",\n".join(line(c) for c in cases) + "]}"]
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w", encoding="utf-8") as f:
        f.write("\n".join(parts) + "\n")
    steps = sum(len(c["expected"]["steps"]) for c in cases)
    print("%d cases, %d steps -> %s" % (len(cases), steps, OUT), file=sys.stderr)


if __name__ == "__main__":
    main()
