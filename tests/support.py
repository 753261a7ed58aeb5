"""What the test files share: the schemas they run on, node JSON builders and
a few helpers.

Each schema is declared once, here, under a name that says what is special
about it. Tests whose expected values depend on node-type indices, mark ranks
or positions name the schema they use; the comment above each schema gives
the facts they rely on. A test that needs a schema of its own (a small one
that shows a fault) declares it where it is used.
"""

import ctypes
import json

import folioweave_rs as fw

# ---------------------------------------------------------------- helpers


def dumps(value):
    """Compact JSON text, non-ASCII characters kept as they are."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def editor(spec, doc):
    """An Editor for a schema spec and a document, each a dict (written as
    Python's default JSON text: spaced, non-ASCII escaped) or JSON text."""
    return fw.Editor(spec if isinstance(spec, str) else json.dumps(spec),
                     doc if isinstance(doc, str) else json.dumps(doc))


# ---------------------------------------------------------------- node JSON builders
#
# Each builder gives node JSON with its keys in the order the writer uses
# (type, attrs, content, text, marks), so that a built document can be
# compared with written JSON text. A str in content is a text node.


def mark(m):
    """A mark's JSON: a dict as it is, a name as a mark without attributes."""
    return m if isinstance(m, dict) else {"type": m}


def link(href):
    """A link mark's JSON."""
    return {"type": "link", "attrs": {"href": href}}


def text(s, *marks):
    """A text node's JSON; each mark a dict or a mark name."""
    n = {"type": "text", "text": s}
    if marks:
        n["marks"] = [mark(m) for m in marks]
    return n


def node(type_, *content, attrs=None, marks=()):
    """An element node's JSON; attrs and content only when given."""
    n = {"type": type_}
    if attrs:
        n["attrs"] = attrs
    if content:
        n["content"] = [text(c) if isinstance(c, str) else c for c in content]
    if marks:
        n["marks"] = [mark(m) for m in marks]
    return n


def doc(*content, schema=None, fill=False, **attrs):
    """A document's JSON; given a schema, the Node read from it (see `load`)."""
    value = node("doc", *content, attrs=attrs)
    return value if schema is None else load(schema, value, fill)


def p(*content, **attrs):
    return node("paragraph", *content, attrs=attrs)


def h(*content, **attrs):
    return node("heading", *content, attrs=attrs)


def bq(*content, **attrs):
    return node("blockquote", *content, attrs=attrs)


def ul(*content):
    return node("bullet_list", *content)


def li(*content):
    return node("list_item", *content)


def img(*marks, **attrs):
    return node("image", attrs=attrs, marks=marks)


HR = {"type": "horizontal_rule"}
BR = {"type": "hard_break"}


# ---------------------------------------------------------------- step JSON builders
#
# A key is written only when given, so that each builder can leave out what
# the step reader defaults.


def slice_json(*content, open_start=None, open_end=None):
    s = {"content": list(content)}
    if open_start is not None:
        s["openStart"] = open_start
    if open_end is not None:
        s["openEnd"] = open_end
    return s


def replace_step(frm, to, slice_=None, structure=None):
    s = {"stepType": "replace", "from": frm, "to": to}
    if slice_ is not None:
        s["slice"] = slice_
    if structure is not None:
        s["structure"] = structure
    return s


def around_step(frm, to, gap_from, gap_to, insert, slice_=None, structure=None):
    s = {"stepType": "replaceAround", "from": frm, "to": to, "gapFrom": gap_from, "gapTo": gap_to, "insert": insert}
    if slice_ is not None:
        s["slice"] = slice_
    if structure is not None:
        s["structure"] = structure
    return s


def mark_step(kind, frm, to, m):
    """An addMark or removeMark step; the mark a dict or a name."""
    return {"stepType": kind, "from": frm, "to": to, "mark": mark(m)}


def node_mark_step(kind, pos, m):
    """An addNodeMark or removeNodeMark step."""
    return {"stepType": kind, "pos": pos, "mark": mark(m)}


def attr_step(pos, name, value):
    return {"stepType": "attr", "pos": pos, "attr": name, "value": value}


# ---------------------------------------------------------------- reading them


def filled(schema, value):
    """Node JSON with every attribute default the schema declares written out
    (given values kept), at every level: nodes the transform creates carry
    their defaults, so documents compared with them must too."""
    if not isinstance(value, dict) or "text" in value:
        return value
    out = dict(value)
    declared = schema.spec["nodes"].get(value.get("type"), {}).get("attrs") or {}
    given = value.get("attrs") or {}
    attrs = {k: given[k] if k in given else a["default"] for k, a in declared.items() if k in given or "default" in a}
    attrs.update((k, v) for k, v in given.items() if k not in attrs)
    if attrs:
        out = {"type": out["type"], "attrs": attrs, **{k: v for k, v in out.items() if k not in ("type", "attrs")}}
    if "content" in out:
        out["content"] = [filled(schema, c) for c in out["content"]]
    return out


def load(schema, value, fill=False):
    """The Node read from node JSON (a dict or text) with `schema`; with
    `fill`, the declared attribute defaults are written out first."""
    return fw.Node.from_json(schema, filled(schema, value) if fill else value)


def step(schema, value):
    """The Step read from step JSON (a dict) with `schema`."""
    return fw.Step.from_json(schema, value)


def check_replay(tr, undo=True, valid=True, each=None):
    """The transform's history holds: from its first document, each step
    applies to the document recorded before it, with the map recorded for
    it, and the last result is the transform's document (its JSON too).
    With `valid` the schema accepts that document; with `undo` the steps'
    inverses, applied in reverse, give the first document back.
    `each(step, before, after)` checks more of every step."""
    if valid:
        tr.doc.check()
    assert len(tr.steps) == len(tr.docs) == len(tr.mapping.maps)
    d = tr.before
    for step_, before, map_ in zip(tr.steps, tr.docs, tr.mapping.maps):
        assert d.eq(before)
        assert step_.get_map() == map_
        result = step_.apply(d)
        assert result.failed is None, (step_.to_json(), result.failed)
        if each is not None:
            each(step_, d, result.doc)
        d = result.doc
    assert d.eq(tr.doc) and d.to_json() == tr.doc.to_json()
    if not undo:
        return
    for step_, before in reversed(list(zip(tr.steps, tr.docs))):
        result = step_.invert(before).apply(d)
        assert result.failed is None, (step_.to_json(), result.failed)
        d = result.doc
    assert d.eq(tr.before)


# ---------------------------------------------------------------- the live document and its saved form
#
# A document that edits made must be the document its JSON reads back as:
# a client that saves it and loads it again, or a service that gets it as
# JSON, must go on from the same document. Text keyed under an element
# type's name is where they can part: its type index comes from that name.


def shape(n):
    """What a node shows of itself, every level down: type name, sizes,
    child count, text and the flags its type gives it."""
    return (n.type.name, n.node_size, None if n.is_text else n.content.size, n.child_count, n.text_content,
            n.text if n.is_text else None, n.is_text, n.is_inline, n.is_leaf, n.is_block, n.is_textblock,
            n.is_atom, n.inline_content, [shape(n.child(i)) for i in range(n.child_count)])


def saved_form(schema, live):
    """The live document read back from its own JSON, checked to be the same
    document: equal both ways (== and eq), printed alike, and of the same
    sizes, child counts, text and flags at every level."""
    saved = fw.Node.from_json(schema, live.to_json())
    where = (str(live), live.to_json())
    assert live == saved and saved == live, where
    assert live.eq(saved) and saved.eq(live), where
    assert str(live) == str(saved), where
    assert shape(live) == shape(saved), where
    return saved


def same_step_result(step_, live, saved):
    """`step_` applied to the live document and to its saved form: both
    succeed, to equal documents, or both fail alike. The live result."""
    a, b = step_.apply(live), step_.apply(saved)
    assert a.failed == b.failed, (step_.to_json(), str(live), a.failed, b.failed)
    if a.failed is None:
        assert a.doc == b.doc and a.doc.eq(b.doc), (step_.to_json(), str(live), str(a.doc), str(b.doc))
    return a


def editor_apply(spec_text, ed, steps_text, method="apply_step"):
    """Applies steps (JSON text, through `method`) to the editor `ed` and to
    an Editor loaded from `ed`'s saved document: the same answer and the same
    document after. The live editor's answer."""
    saved = ed.doc_json()
    twin = fw.Editor(spec_text, saved)
    assert twin.doc_json() == saved
    ok = getattr(ed, method)(steps_text)
    assert getattr(twin, method)(steps_text) == ok, (saved, steps_text, ok)
    assert twin.doc_json() == ed.doc_json(), (saved, steps_text)
    return ok


def check_saved_forms(schema):
    """A `check_replay` hook: every document of the history is its saved
    form, which takes the next step alike."""

    def each(step_, before, after):
        same_step_result(step_, before, saved_form(schema, before))
        saved_form(schema, after)

    return each


class WithType:
    """An object with a node type and attributes, where the transform takes
    node types (wrappers, types after a split) or such objects."""

    def __init__(self, type_, attrs=None):
        self.type = type_
        self.attrs = attrs


# ---------------------------------------------------------------- schemas

# The document model's schema. Node type indices: doc 0, paragraph 1,
# blockquote 2, heading 3, image 4, text 5, code_block 6 (seven types).
# Mark ranks: strong, em, link, code. heading takes text only, code_block no
# marks; image has a required attribute; link is not inclusive; code
# excludes every mark.
MODEL_SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block"},
        "blockquote": {"content": "block+", "group": "block"},
        "heading": {"content": "text*", "group": "block", "attrs": {"level": {"default": 1}}},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {}}},
        "text": {"group": "inline"},
        "code_block": {"content": "text*", "marks": "", "group": "block"},
    },
    "marks": {
        "strong": {},
        "em": {},
        "link": {"attrs": {"href": {}}, "inclusive": False},
        "code": {"excludes": "_"},
    },
}
MODEL = fw.Schema(MODEL_SPEC)

# Documents of MODEL that the model's test files share.
# Paragraphs at 0 and 5, their text at 1..4 and 6..8; content size 9.
ABC_DE = doc(p("abc"), p("de"), schema=MODEL)
# A quote at 0 (content 1..9) holding paragraphs at 1 and 5; content size 10.
QUOTED_AB_CD = doc(bq(p("ab"), p("cd")), schema=MODEL)
# Quotes in a quote; the strong "y" sits at 6, four levels down; content size 13.
NESTED = doc(bq(p("x"), bq(p(text("y", "strong")))), p("z"), schema=MODEL)

# Objects of another schema inside MODEL's type context: its type 0 is a leaf
# (MODEL's is not), its paragraph has MODEL's paragraph index (1), and "wide"
# (7), "box" (8) and "root" (9) lie past MODEL's seven node types.
FOREIGN_SPEC = {
    "nodes": {
        "atom_doc": {"content": ""},
        "paragraph": {"content": "text*"},
        "text": {},
        "f3": {}, "f4": {}, "f5": {}, "f6": {},
        "wide": {"content": "text*", "inline": True},
        "box": {"content": "paragraph+"},
        "root": {"content": "box"},
    },
    "topNode": "root",
}
FOREIGN = fw.Schema(FOREIGN_SPEC)

# Many node and mark types: indices (n15 is 15, m8 is 8) beyond the tables of
# the smaller schemas.
MANY_TYPES_SPEC = {
    "nodes": {**{f"n{i}": {} for i in range(20)}, "doc": {"content": "n0*"}, "text": {}},
    "marks": {f"m{i}": {} for i in range(9)},
}
MANY_TYPES = fw.Schema(MANY_TYPES_SPEC)

# Every flag a node or mark type can have: code, atom, groups (two on one
# type), mark sets given as "" (none), "_" (all) and a list with a group and
# an unknown name; required and defaulted attributes; exclusions of "_" and "".
FLAGS_SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "text*", "group": "block", "marks": "_"},
        "heading": {"content": "text*", "group": "block", "attrs": {"level": {"default": 1}}},
        "quote": {"content": "block+", "group": "block container", "marks": ""},
        "code": {"content": "text*", "group": "block", "code": True, "marks": "em emphasis nope"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {}}},
        "rule": {"group": "block", "atom": True},
        "text": {"group": "inline"},
    },
    "marks": {
        "em": {"group": "emphasis"},
        "strong": {"excludes": "_", "inclusive": False, "group": "emphasis loud"},
        "link": {"attrs": {"href": {}, "title": {"default": None}}, "excludes": ""},
    },
}

# Node names of every shape content expressions take: a hyphen, a leading
# underscore or hyphen, non-ASCII letters and digits after the first one.
CONTENT_NAMES_SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"group": "block"},
        "heading": {"group": "block"},
        "a": {}, "b": {}, "x": {}, "y": {},
        "heading-1": {}, "_x": {}, "-x": {}, "é2": {},
    },
}

# The only type that takes inline content (paragraph) has a required
# attribute, so no search creates it; list items start with a heading.
REQUIRED_ATTR_SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block",
                      "attrs": {"align": {"default": "left"}, "indent": {"default": 0}, "id": {}}},
        "heading": {"content": "text*", "group": "block", "attrs": {"level": {"default": 1}}},
        "blockquote": {"content": "block+", "group": "block"},
        "bullet_list": {"content": "list_item+", "group": "block"},
        "list_item": {"content": "heading block*"},
        "image": {"inline": True, "group": "inline", "atom": True, "attrs": {"src": {"default": ""}}},
        "text": {"group": "inline"},
    },
    "marks": {
        "em": {},
        "strong": {"attrs": {"weight": {"default": 700}}},
        "link": {"attrs": {"href": {}}, "inclusive": False, "group": "g"},
        "code": {"excludes": "_"},
    },
}

# Attribute defaults of every kind (a number, an object, none: required) on
# nodes and marks, for the compact node JSON that leaves defaults out.
COMPACT_JSON_SPEC = {
    "nodes": {
        "doc": {"content": "paragraph+"},
        "paragraph": {"content": "text*",
                      "attrs": {"a": {"default": 1}, "b": {"default": {"x": 1, "y": [1, 2]}}, "c": {}}},
        "text": {},
    },
    "marks": {"em": {"attrs": {"w": {"default": 1}}}, "strong": {}},
}

# Mark rules: node types whose marks are "" (q), a list with a group and an
# unknown name (r), left out with inline content (p) and without it (s);
# marks excluding nothing (strong), a group, themselves by default, or all.
MARK_RULES_SPEC = {
    "nodes": {
        "doc": {"content": "(p | q | r | s)*"},
        "p": {"content": "text*"},
        "q": {"content": "text*", "marks": ""},
        "r": {"content": "text*", "marks": "em g nothing"},
        "s": {"content": "block_child*"},
        "block_child": {},
        "text": {},
    },
    "marks": {
        "em": {},
        "strong": {"excludes": ""},
        "link": {"group": "g", "excludes": "g strong zz"},
        "code": {"excludes": "_"},
        "sub": {"group": "g"},
    },
}

# Node marks on blocks: doc and blockquote allow every mark on their
# children, heading none. Indices: paragraph 1, blockquote 3.
NODE_MARKS_SPEC = {
    "nodes": {
        "doc": {"content": "block+", "marks": "_"},
        "paragraph": {"content": "inline*", "group": "block"},
        "heading": {"content": "inline*", "group": "block", "marks": "", "attrs": {"level": {"default": 1}}},
        "blockquote": {"content": "block+", "group": "block", "marks": "_"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {"default": ""}}},
        "text": {"group": "inline"},
    },
    "marks": {
        "em": {},
        "strong": {},
        "link": {"attrs": {"href": {}}},
        "code": {"excludes": "_"},
    },
}

# Every element type that has attributes declares them with defaults (doc
# too), so that nodes the transform creates and nodes read with `filled`
# compare equal, and attribute steps invert exactly. Lists for wrapping.
DECLARED_ATTRS_SPEC = {
    "nodes": {
        "doc": {"content": "block+", "attrs": {"version": {"default": 0}}},
        "paragraph": {"content": "inline*", "group": "block", "attrs": {"align": {"default": "left"}}},
        "heading": {"content": "inline*", "group": "block",
                    "attrs": {"level": {"default": 1}, "id": {"default": None}}},
        "blockquote": {"content": "block+", "group": "block", "attrs": {"cite": {"default": ""}}},
        "bullet_list": {"content": "list_item+", "group": "block"},
        "list_item": {"content": "paragraph block*"},
        "horizontal_rule": {"group": "block"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {"default": ""}, "alt": {"default": ""}}},
        "text": {"group": "inline"},
    },
    "marks": {"em": {}, "strong": {}, "link": {"attrs": {"href": {}}, "inclusive": False}},
}
DECLARED_ATTRS = fw.Schema(DECLARED_ATTRS_SPEC)

# Text keyed under element type names, as clients send it: the reader makes
# {"type": "mention", "text": "..."} a text node of type mention. mention, an
# inline type, has index 0, the type of text under a name the schema does
# not declare; paragraph takes inline*, plain text* only, so whether a cut
# or a joined piece of such text keeps its source type decides what a
# retype to plain keeps. Quotes take blocks, and so block-keyed text.
KEYED_TEXT_SPEC = {
    "nodes": {
        "mention": {"inline": True, "group": "inline", "attrs": {"id": {"default": ""}}},
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block"},
        "plain": {"content": "text*", "group": "block"},
        "quote": {"content": "block+", "group": "block"},
        "text": {"group": "inline"},
        "hard_break": {"inline": True, "group": "inline", "linebreakReplacement": True},
    },
    "marks": {"em": {}, "strong": {}, "link": {"attrs": {"href": {"default": ""}}, "inclusive": False}},
}

# Text keyed under a block's name ({"type": "paragraph", "text": ...}) stands
# as that block in a container; joined with other text, or cut, it is text of
# the type "text", which no container here takes. Node type indices: doc 0,
# paragraph 1, blockquote 2.
QUOTES_SPEC = {"nodes": {"doc": {"content": "block+"}, "paragraph": {"content": "text*", "group": "block"},
                         "blockquote": {"content": "block+", "group": "block"},
                         "aside": {"content": "block+", "group": "block"}, "text": {}},
               "marks": {"em": {}}, "topNode": "doc"}
QUOTES = fw.Schema(QUOTES_SPEC)


def keyed(s):
    """Text keyed under "paragraph", as node JSON."""
    return {"type": "paragraph", "text": s}


# What the editing operations meet: defining headings and list items, content
# that must be created (figure needs a caption, note a heading), a block of
# text only (title), a type no content takes (orphan), a "pre" block without
# marks and a line-break type.
STRUCTURE_SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block"},
        "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}}, "defining": True},
        "blockquote": {"content": "block+", "group": "block"},
        "code_block": {"content": "text*", "group": "block", "whitespace": "pre", "marks": ""},
        "bullet_list": {"content": "list_item+", "group": "block"},
        "list_item": {"content": "paragraph block*", "defining": True},
        "horizontal_rule": {"group": "block"},
        "figure": {"content": "caption", "group": "block"},
        "note": {"content": "heading paragraph*", "group": "block"},
        "title": {"content": "text*", "group": "block"},
        "caption": {"content": "text*"},
        "orphan": {},
        "text": {"group": "inline"},
        "image": {"inline": True, "group": "inline"},
        "hard_break": {"inline": True, "group": "inline", "linebreakReplacement": True},
    },
    "marks": {"em": {}, "strong": {}, "code": {"excludes": "_"}, "link": {"attrs": {"href": {}}}},
}
STRUCTURE = fw.Schema(STRUCTURE_SPEC)


def structure_doc(*content):
    """A document of STRUCTURE (a Node) with the attribute defaults written
    out, as the headings the transform creates carry their level."""
    return doc(*content, schema=STRUCTURE, fill=True)


def block_range(d, a, b=None):
    """The block range of positions `a` and `b` of `d` (`a` alone when `b`
    is None)."""
    return d.resolve(a).block_range(d.resolve(b if b is not None else a))


def structure_slice(nodes, open_start=0, open_end=0):
    """A Slice of STRUCTURE nodes, each from node JSON with its defaults
    written out."""
    return fw.Slice(fw.Fragment.from_array([load(STRUCTURE, n, fill=True) for n in nodes]), open_start, open_end)


def edit_spec(linebreak=True):
    """The schema of the edit properties and faults: a code block, lists,
    defining headings and items, leaves inline and as blocks, and a
    hard_break that is the line-break type only with `linebreak`."""
    br = {"inline": True, "group": "inline"}
    if linebreak:
        br["linebreakReplacement"] = True
    return {
        "nodes": {
            "doc": {"content": "block+", "attrs": {"lang": {"default": "en"}}},
            "paragraph": {"content": "inline*", "group": "block"},
            "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}},
                        "defining": True},
            "blockquote": {"content": "block+", "group": "block"},
            "pre": {"content": "text*", "group": "block", "code": True, "marks": ""},
            "bullet_list": {"content": "list_item+", "group": "block"},
            "list_item": {"content": "paragraph block*", "defining": True},
            "horizontal_rule": {"group": "block"},
            "text": {"group": "inline"},
            "image": {"inline": True, "group": "inline", "attrs": {"src": {"default": ""}}},
            "hard_break": br,
        },
        "marks": {"em": {}, "strong": {}, "link": {"attrs": {"href": {"default": ""}}}, "code": {"excludes": "_"}},
    }


EDIT_SPEC = edit_spec()
EDIT = fw.Schema(EDIT_SPEC)

# Sections open with a title (text only, em only) and hold paragraphs,
# quotes and figures; a figure is exactly an image and a caption, and the
# image is an inline atom: paragraphs and captions take it, titles do not;
# a rule is a block atom. Node type indices: doc 0, section 1, title 2,
# para 3, quote 4, figure 5, caption 6.
SECTIONS_SPEC = {
    "nodes": {
        "doc": {"content": "section+", "attrs": {"lang": {"default": "en"}}},
        "section": {"content": "title block*", "isolating": True},
        "title": {"content": "text*", "marks": "em"},
        "para": {"content": "inline*", "group": "block"},
        "quote": {"content": "block+", "group": "block"},
        "figure": {"content": "image caption", "group": "block"},
        "caption": {"content": "inline*"},
        "text": {"group": "inline"},
        "image": {"inline": True, "group": "inline", "atom": True, "attrs": {"src": {"default": ""}}},
        "rule": {"group": "block", "atom": True},
    },
    "marks": {"em": {}, "strong": {}, "link": {"attrs": {"href": {"default": ""}}}},
}
SECTIONS = fw.Schema(SECTIONS_SPEC)

# Exact counts: a box (defining) holds one paragraph, a pair one or two, a
# stack boxes and pairs; a line-break type and a mark that excludes every
# other.
BOXES_SPEC = {
    "nodes": {
        "doc": {"content": "(box | pair | stack | paragraph)+"},
        "stack": {"content": "(box | pair)+"},
        "box": {"content": "paragraph", "defining": True},
        "pair": {"content": "paragraph paragraph?"},
        "paragraph": {"content": "inline*"},
        "text": {"group": "inline"},
        "image": {"inline": True, "group": "inline"},
        "hard_break": {"inline": True, "group": "inline", "linebreakReplacement": True},
    },
    "marks": {"em": {}, "code": {"excludes": "_"}},
}
BOXES = fw.Schema(BOXES_SPEC)

# A block of inline content that takes tags but no text (the text type is in
# no group): text keyed under "tag" stands as a tag there, and joined with
# other text it is text, which the block refuses. Node type indices: doc 0,
# tags 1.
TAGS_SPEC = {"nodes": {"doc": {"content": "block+"}, "tags": {"content": "inline*", "group": "block"}, "text": {},
                       "tag": {"inline": True, "group": "inline"}}}


def tag(s):
    """Text keyed under "tag", as node JSON."""
    return {"type": "tag", "text": s}


# Inverses that fail where the step's slice or the document around the step
# holds text keyed under another type's name or an empty text node: a cut
# or a join makes text of the type "text", which the parent may refuse, and
# an empty text node goes back where its parent refuses its marks. (schema
# spec, the document's content, a step that applies, the failure of its
# inverse.)
UNDO_FAILS_BESIDE_KEYED_OR_EMPTY_TEXT = [
    # The gap cuts the second "a" out of the quote's "aa" into a paragraph
    # in a new quote: the inverse brings the quote back holding the first
    # "a", now text, and its gap cannot go in after it.
    (QUOTES_SPEC, [bq(keyed("aa"))], around_step(0, 4, 2, 3, 2, slice_json(bq(p()))),
     "Insert(Content(InvalidContent))"),
    # The gap cuts "ab" out of "abcd" into a paragraph; nothing is joined,
    # but the inverse puts "ab" and "cd" back as one text at the top.
    (QUOTES_SPEC, [keyed("abcd"), p()], around_step(0, 6, 0, 2, 1, slice_json(p())),
     "Replace(InvalidContent(DynamicNodeType { idx: 0 }))"),
    # The gap cuts the first "a" out of the pair's "aa": the inverse's gap,
    # that "a" as text, goes back into the pair, which takes no text.
    (BOXES_SPEC, [node("pair", keyed("aa"))], around_step(0, 4, 1, 2, 2, slice_json(node("pair", p()))),
     "GapNotFit"),
    # The keyed "a" goes whole into a paragraph open at its end, where it
    # joins "b" and the paragraph's "x".
    (QUOTES_SPEC, [keyed("a"), p("x")], around_step(0, 2, 0, 1, 1, slice_json(p("b"), open_end=1)),
     "Replace(InvalidContent(DynamicNodeType { idx: 0 }))"),
    # Transform.insert's step of a paragraph between two texts keyed under
    # "paragraph", which stand apart as paragraphs: its inverse joins them.
    (KEYED_TEXT_SPEC, [keyed("a"), keyed("b")], {"stepType": "replace", "from": 1, "to": 1, "slice": slice_json(p())},
     "Replace(InvalidContent(DynamicNodeType { idx: 1 }))"),
    # Two texts keyed under "paragraph" stand on both sides of the gap, which
    # nothing cuts: taking the gap out of the range brings them together,
    # and the inverse's gap, the quote holding text "ab", fits nowhere.
    (QUOTES_SPEC, [bq(keyed("a"), p("x"), keyed("b"))], around_step(0, 7, 2, 5, 0, slice_json()), "GapNotFit"),
    # The same with the quote kept: the inverse puts "ab" back into it.
    (QUOTES_SPEC, [bq(keyed("a"), p("x"), keyed("b"))], around_step(1, 6, 2, 5, 1, slice_json(bq())),
     "Replace(InvalidContent(DynamicNodeType { idx: 2 }))"),
    # No keyed text at all: the slice's empty em text joins the paragraph
    # it opens into, and the inverse puts it back into the block that takes
    # no marks (index 4, "pre").
    (EDIT_SPEC, [node("pre", "a")],
     {"stepType": "replace", "from": 0, "to": 1, "slice": slice_json(p("x", text("", "em")), open_end=1)},
     "Replace(InvalidContent(DynamicNodeType { idx: 4 }))"),
    # Text keyed under an inline type's name, in a block that takes that type
    # but not text: the inverse of an insert between two such texts joins
    # them into text, which the block (index 1) refuses.
    (TAGS_SPEC, [node("tags", tag("a"), tag("b"))], {"stepType": "replace", "from": 2, "to": 2,
                                                      "slice": slice_json(node("tag"))},
     "Replace(InvalidContent(DynamicNodeType { idx: 1 }))"),
]

# Schemas whose content counts or places text: a pair holds exactly two
# texts, `one` a single text (or at most one), a seq text, an image and
# text. Node type indices: pair 1; one and seq 2.
PAIR_SPEC = {"nodes": {"doc": {"content": "pair+"}, "pair": {"content": "text{2}"}, "text": {}}, "marks": {"em": {}}}


def one_text_spec(content):
    return {"nodes": {"doc": {"content": "block+"}, "paragraph": {"content": "text*", "group": "block"},
                      "one": {"content": content, "group": "block"}, "text": {}}}


SEQ_SPEC = {"nodes": {"doc": {"content": "block+"}, "paragraph": {"content": "inline*", "group": "block"},
                      "seq": {"content": "text image text", "group": "block"}, "text": {"group": "inline"},
                      "image": {"inline": True, "group": "inline"}}}

# Inverses that fail, with nothing keyed or empty anywhere, where content
# counts or places text: the inverse joins texts the node needs apart, or
# its gap holds as one text what the node took as two. (schema spec, the
# document's content, a step that applies, the failure of its inverse.)
UNDO_FAILS_WHERE_TEXT_COUNTS = [
    # Texts held unjoined: the removeMark that undoes the addMark joins "a" and "b".
    (PAIR_SPEC, [node("pair", "a", "b")], mark_step("addMark", 1, 2, "em"),
     "Replace(InvalidContent(DynamicNodeType { idx: 1 }))"),
    # A mark step over text that lacks the mark changes nothing; its inverse
    # gives "b" the mark, and the two join.
    (PAIR_SPEC, [node("pair", text("a", "em"), "b")], mark_step("removeMark", 2, 3, "em"),
     "Replace(InvalidContent(DynamicNodeType { idx: 1 }))"),
    # A gap edge inside text: the gap takes "b" out of "ab" into the
    # paragraph; the inverse's fit counts "a" and "b" as two texts.
    *[(one_text_spec(content), [p(), node("one", "ab")],
       around_step(1, 6, 4, 5, 0, slice_json(p(), open_start=1)), "GapNotFit") for content in ("text", "text?")],
    # A gap between texts: the inverse's slice holds the seq with "a" and
    # "b" joined, where no image fits between them.
    (SEQ_SPEC, [node("seq", "a", {"type": "image"}, "b")], around_step(0, 5, 2, 3, 1, slice_json(p())),
     "GapNotFit"),
]

# The Editor's schema: what compact JSON leaves out (paragraph align, link
# title and image alt have defaults; image src is required), and lists.
EDITOR_SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block", "attrs": {"align": {"default": "left"}}},
        "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}}},
        "blockquote": {"content": "block+", "group": "block"},
        "bullet_list": {"content": "list_item+", "group": "block"},
        "list_item": {"content": "paragraph block*"},
        "horizontal_rule": {"group": "block"},
        "text": {"group": "inline"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {}, "alt": {"default": ""}}},
    },
    "marks": {
        "link": {"attrs": {"href": {}, "title": {"default": ""}}, "inclusive": False},
        "em": {},
        "strong": {},
        "code": {"excludes": "_"},
    },
}

# Random calls: a schema with every kind of node (an attribute spec with an
# unknown key too), and one with fewer node types in another order, where
# the first one's indices are out of range.
CALLS_SPEC = {
    "nodes": {
        "doc": {"content": "block+", "attrs": {"k": {"default": None}}},
        "paragraph": {"content": "inline*", "group": "block", "attrs": {"align": {"default": "left"}}},
        "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1, "validate": "number"}}},
        "blockquote": {"content": "block+", "group": "block", "defining": True},
        "bullet_list": {"content": "list_item+", "group": "block"},
        "list_item": {"content": "paragraph block*", "defining": True},
        "code_block": {"content": "text*", "marks": "", "group": "block", "code": True},
        "hr": {"group": "block"},
        "text": {"group": "inline"},
        "image": {"inline": True, "group": "inline", "attrs": {"src": {}}},
        "hard_break": {"inline": True, "group": "inline", "linebreakReplacement": True},
    },
    "marks": {"link": {"attrs": {"href": {}}, "inclusive": False}, "em": {}, "strong": {}, "code": {"excludes": "_"}},
}
FEW_TYPES_SPEC = {"nodes": {"text": {}, "doc": {"content": "item{1,3}"}, "item": {"content": "text*"}}, "marks": {"b": {}}}

# JSON values as text: a document of paragraphs whose one attribute, "x"
# (default null), holds the value under test.
X_ATTR_SPEC = {
    "nodes": {
        "doc": {"content": "paragraph+"},
        "paragraph": {"content": "text*", "attrs": {"x": {"default": None}}},
        "text": {},
    },
}


def wide_doc(recipe):
    """A wide document as JSON from a recipe: rows of `recipe["cycle"]`
    repeated in turn, `recipe["count"]` of them, "{i}" in any string
    replaced by the row's index; inside one `recipe["inside"]` node when
    given."""

    def fill(value, i):
        if isinstance(value, dict):
            return {k: fill(v, i) for k, v in value.items()}
        if isinstance(value, list):
            return [fill(v, i) for v in value]
        return value.replace("{i}", str(i)) if isinstance(value, str) else value

    cycle = recipe["cycle"]
    rows = [fill(cycle[i % len(cycle)], i) for i in range(recipe["count"])]
    if recipe.get("inside"):
        rows = [{"type": recipe["inside"], "content": rows}]
    return {"type": "doc", "content": rows}


def c_heap_in_use():
    """Bytes the C allocator has handed out and not taken back, every arena
    and every separately mapped block counted."""
    libc = ctypes.CDLL(None)

    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in (
            "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
            "keepcost")]

    libc.mallinfo2.restype = MallInfo2
    info = libc.mallinfo2()
    return info.uordblks + info.hblkhd
