"""Properties of steps and transform edits over generated documents.

Every step that applies (through Step.apply, the Editor and the Transform
alike) leaves a document its schema accepts, changes the document's size by
exactly its map's net change, and keeps every character and leaf outside the
ranges it replaces where the map puts them. Every transform edit leaves a
valid document and records steps that replay to it. Every step's inverse,
made against the document before it, gives that document back after it: to
the letter, but for the limits the README's "What it does not do" admits
(check_undo names each one where it allows it): mark steps over ranges
marked partly, a mark that pushed others out (a node mark's undo as the
README gives it), an attribute that the node's JSON left out (which a node
mark step writes out), text held unjoined that an undo joins, the type name
and attributes of text keyed under another name once an undo cuts or joins
it, and an inverse that fails, in one of three forms, where the step's
slice or the document around the step holds text keyed under another
type's name or an empty text node, or a node whose content counts or
places text; and an empty text node its slice brought in, which the
inverse may leave in place. A transform
edit's steps undo exactly but for the edits the README lists. Where a
structure query answers yes,
the edit it guides does what it promised, except beside text keyed under a
block's name, where the README admits the queries may promise in vain (the
range's parent and content, a split's levels, a position inside such text),
where a split or an insert cuts a text into pieces its node refuses, and
where a split joins texts a node held unjoined into content it refuses
(split_may_fail); and a join that can_join refused may apply where the join
joins texts that can_join saw apart (join_may_apply).
After every step and every edit the live document is the one its JSON reads
back as, and takes the next step or edit as that saved form does
(support.saved_form and its companions). Two replace steps merge as the
rules say, whatever the document, unless a slice holds keyed text or an
empty text node; a merged step gives what its two steps gave in turn, up to
keyed text (its type name and attributes, and how text beside it is cut
into nodes, and text with attributes, or held unjoined or empty), and may
fail only where the document holds keyed text, where the blocks at the ends
of its range cannot join, or where text counts beside unjoined or empty
text.

The documents are walks of each schema's content automata; the schemas
include exact counts (a figure is an image and a caption, a box one
paragraph, a pair one or two), a section that must open with a title, and an
inline leaf that some textblocks take and others do not. Now and then an
element is sent as text keyed under its type's name ({"type": "image",
"text": ...}), which the reader makes a text node of that type: inline
types in textblocks, block types in containers, and an undeclared name where
type 0 fits. The step property also reads some documents from JSON that
leaves attributes out. Step slices also hold nodes that break every rule: invalid
content, marks out of order, type names the schema does not declare, text
keyed under any name.

The step, merge and transform properties also draw random schemas
(random_schemas.py), whose content counts or places text; what their
promises need of a schema is computed from its content automata.

FW_PROPERTIES=deep runs these many times longer (see conftest).
"""

import json
import re

import pytest
from hypothesis import example, given
from hypothesis import strategies as st

from folioweave_rs import Editor, Fragment, Node, NodeRange, Schema, Slice, Step, Transform
from folioweave_rs import can_join, can_split, drop_point, find_wrapping, insert_point, join_point, lift_target
from support import BOXES_SPEC, EDIT_SPEC, KEYED_TEXT_SPEC, QUOTES_SPEC, SECTIONS_SPEC, UNDO_FAILS_BESIDE_KEYED_OR_EMPTY_TEXT
from support import UNDO_FAILS_WHERE_TEXT_COUNTS
from support import around_step, bq, check_replay, check_saved_forms, dumps, edit_spec, editor_apply, keyed, node, p
from support import same_step_result, saved_form, slice_json, text
from random_schemas import cut_text_refused, declared_names, declared_type, ends_cannot_join, join_may_apply
from random_schemas import random_specs, split_may_fail, types_that_count_text

# Run deeper under FW_PROPERTIES=deep (see conftest).
pytestmark = pytest.mark.properties

# ---------------------------------------------------------------- schemas


class Profile:
    """A schema under test and what the generators need to know of it.
    `drawn`: a random schema, whose documents also hold text unjoined and
    whose slices also hold empty text."""

    def __init__(self, spec, drawn=False):
        self.spec = spec
        self.drawn = drawn
        self.text = json.dumps(spec)
        self.schema = Schema(spec)
        self.top = spec.get("topNode", "doc")
        self.names = list(spec["nodes"])
        # The types edits are asked to make (everything but the document).
        self.types = [n for n in self.names if n != self.top]
        self.mark_names = list(spec.get("marks", {}))
        self.leaves = {n for n in self.names if self.schema.nodes[n].is_leaf}
        self.inline_elements = [n for n in self.names if self.schema.nodes[n].is_inline and n != "text"]
        # The types whose content counts or places text, and whether text
        # has attributes: what the properties' promises depend on.
        self.counting = types_that_count_text(spec, self.schema)
        self.text_attrs = "text" in self.schema.nodes and bool(self.schema.nodes["text"].attrs)

    def __repr__(self):
        return f"Profile({self.spec if self.drawn else self.names})"

    def attrs(self, name):
        """The attributes type `name` declares; none for a name the schema
        does not declare (text keyed under it is of type 0, named so)."""
        return list((self.spec["nodes"].get(name, {}).get("attrs") or {}))

    def mark_attrs(self, name):
        return list((self.spec["marks"][name].get("attrs") or {}))


# Every declared attribute has a default: nodes the transform creates and
# nodes generated here then agree, and attribute steps invert exactly.
PROFILES = [Profile(EDIT_SPEC), Profile(edit_spec(linebreak=False)), Profile(SECTIONS_SPEC),
            Profile(BOXES_SPEC), Profile(KEYED_TEXT_SPEC)]

# A type name no schema here declares: text keyed under it is of type 0.
UNDECLARED = "bogus"


def random_profiles():
    return random_specs().map(lambda spec: Profile(spec, drawn=True))

# ---------------------------------------------------------------- documents

# Newlines and characters outside the basic plane (two UTF-16 units) included.
TEXT = st.text(alphabet="ab \n\u00e9\U0001f600", min_size=1, max_size=4)


@st.composite
def mark_list(draw, prof, parent=None, max_size=2):
    """Marks in canonical order, each allowed in `parent` (a node type) when given."""
    marks = []
    for name in draw(st.lists(st.sampled_from(prof.mark_names), unique=True, max_size=max_size)):
        if parent is not None and not parent.allows_mark_type(prof.schema.marks[name]):
            continue
        attrs = {k: draw(st.sampled_from(["x", "y"])) for k in prof.mark_attrs(name)}
        marks = prof.schema.mark(name, attrs or None).add_to_set(marks)
    return [m.to_json() for m in marks]


@st.composite
def attrs_of(draw, prof, name):
    return {k: draw(st.sampled_from([1, 2, "z"])) for k in prof.attrs(name)}


def add_child(items, item):
    """Appends a node's JSON, joining text to text of equal marks as a
    document holds it."""
    prev = items[-1] if items else None
    if item["type"] == "text" and prev and prev["type"] == "text" and prev.get("marks") == item.get("marks"):
        prev["text"] += item["text"]
    else:
        items.append(item)


@st.composite
def keyed_text(draw, prof, t, parent):
    """Text keyed under the name of element type `t` (or, where `t` is type 0,
    under an undeclared name), with `t`'s attributes now and then, marks
    allowed in `parent`: the reader makes it a text node of type `t`."""
    names = [t.name] + ([UNDECLARED] if prof.names.index(t.name) == 0 else [])
    n = {"type": draw(st.sampled_from(names))}
    attrs = draw(attrs_of(prof, t.name)) if draw(st.booleans()) else None
    if attrs:
        n["attrs"] = attrs
    n["text"] = draw(TEXT)
    marks = draw(mark_list(prof, parent))
    if marks:
        n["marks"] = marks
    return n


@st.composite
def valid_node(draw, prof, name, parent, depth):
    """A valid node of type `name`, its marks allowed in `parent` (a node type
    or None), at most `depth` levels of content below it."""
    t = prof.schema.nodes[name]
    if t.is_text:
        return text(draw(TEXT), *draw(mark_list(prof, parent)))
    marks = draw(mark_list(prof, parent, max_size=1)) if t.is_inline else []
    children = [] if t.is_leaf else draw(valid_content(prof, t, depth))
    return node(name, *children, attrs=draw(attrs_of(prof, name)), marks=marks)


def way_to_end(m):
    """The types of the shortest run of nodes that takes content state `m`
    to a valid end, text and leaves first, then nodes of inline content."""
    def rank(t):
        return 0 if t.is_text or t.is_leaf else 1 if t.inline_content else 2

    runs = [(m, [])]
    while runs:
        m, types = runs.pop(0)
        if m.valid_end:
            return types
        edges = sorted(range(m.edge_count), key=lambda i: rank(m.edge_type(i)))
        runs += [(m.edge_match(i), types + [m.edge_type(i)]) for i in edges]
    return None


@st.composite
def valid_content(draw, prof, t, depth):
    """Children valid for type `t`: a random walk of its content automaton,
    completed by the schema's own filling where the walk stops short, or
    where that needs text, by the shortest run of nodes that ends it.
    A drawn schema's text of equal marks is now and then left unjoined,
    and always where the content counts its texts."""
    m = t.content_match

    def add(item):
        if prof.drawn and "text" in item and (t.name in prof.counting or draw(st.integers(0, 2)) == 0):
            items.append(item)
        else:
            add_child(items, item)

    items = []
    for _ in range(draw(st.integers(0, 4))):
        if m.edge_count == 0:
            break
        i = draw(st.integers(0, m.edge_count - 1))
        child = m.edge_type(i)
        if not child.is_text and draw(st.integers(0, 4)) == 0:
            # Text in the place of an element of that type, as the reader takes it.
            add(draw(keyed_text(prof, child, t)))
        elif depth <= 0 and not child.is_leaf:
            break
        else:
            add(draw(valid_node(prof, child.name, t, depth - 1)))
        m = m.edge_match(i)
    if not m.valid_end:
        fill = m.fill_before(Fragment.empty, True)
        if fill is not None:
            for i in range(fill.child_count):
                add(fill.child(i).to_json())
        else:
            for child in way_to_end(m):
                add(draw(valid_node(prof, child.name, t, depth - 1)))
    return items


@st.composite
def documents(draw, profiles=PROFILES, drawn=True):
    """A profile, fixed or (with `drawn`) of a random schema, and a valid
    document of its schema."""
    prof = draw(st.one_of(st.sampled_from(profiles), random_profiles()) if drawn else st.sampled_from(profiles))
    top = prof.schema.nodes[prof.top]
    content = draw(valid_content(prof, top, draw(st.integers(1, 4))))
    d = Node.from_json(prof.schema, node(prof.top, *content, attrs=draw(attrs_of(prof, prof.top))))
    d.check()
    return prof, d


@st.composite
def attrs_left_out(draw, d):
    """`d` read from JSON that leaves some of its nodes' attributes out, as
    stored documents do with attributes at their defaults."""

    def bare(n):
        n = dict(n)
        if "attrs" in n and draw(st.integers(0, 3)):
            kept = {k: v for k, v in n["attrs"].items() if draw(st.booleans())}
            if kept:
                n["attrs"] = kept
            else:
                del n["attrs"]
        if "content" in n:
            n["content"] = [bare(c) for c in n["content"]]
        return n

    return Node.from_json(d.type.schema, bare(d.to_json()))


@st.composite
def wild_node(draw, prof, depth):
    """A node that may break every rule: a type the schema does not declare,
    content its type refuses, marks out of order or twice."""
    name = draw(st.sampled_from(prof.names + [UNDECLARED]))
    marks = [{"type": m} for m in draw(st.lists(st.sampled_from(prof.mark_names), max_size=2))]
    if name == "text" or draw(st.integers(0, 3)) == 0:
        # Text keyed under any name, declared or not; in a drawn schema's
        # slices, empty now and then.
        s = "" if prof.drawn and draw(st.integers(0, 3)) == 0 else draw(TEXT)
        return {"type": name, "text": s, **({"marks": marks} if marks else {})}
    kids = draw(st.lists(wild_node(prof, depth - 1), max_size=2)) if depth > 0 else []
    return node(name, *kids, marks=marks)


# ---------------------------------------------------------------- observing documents


def leaves(d):
    """(position, character or leaf type) for every character and leaf, in
    order; a character outside the basic plane takes two positions. A leaf
    read under an undeclared name is of type 0, and a step that rebuilds it
    (a node mark step) writes it under that type's name."""
    out = []

    def visit(node, pos, parent, index):
        if node.is_text:
            for ch in node.text:
                out.append((pos, ch))
                pos += 2 if ord(ch) > 0xFFFF else 1
        elif node.is_leaf:
            out.append((pos, "<" + declared_type(node).name + ">"))
        return True

    d.descendants(visit)
    return out


def node_at(d, pos):
    try:
        return d.node_at(pos)
    except ValueError:
        return None


def size(d):
    return d.content.size


def holds_keyed_text(d):
    """Whether `d` holds text keyed under an element's name."""
    found = []

    def visit(node, pos, parent, index):
        if node.is_text and node.type.name != "text":
            found.append(pos)
        return not found

    d.descendants(visit)
    return bool(found)


def keyed_text_involved(d, steps_json):
    """Whether the document or the steps' slices (step JSON, in a list or a
    tuple) hold text keyed under an element's name."""
    return holds_keyed_text(d) or any(slice_holds(s, keyed_json_text) for s in steps_json)


def keyed_json_text(n):
    return "text" in n and n["type"] != "text"


def unkeyed(value):
    """Node JSON (in lists, tuples or dicts) with every text node as text
    made from text is: of the type name "text", without attributes."""
    if isinstance(value, (list, tuple)):
        return [unkeyed(v) for v in value]
    if not isinstance(value, dict):
        return value
    out = {k: unkeyed(v) for k, v in value.items()}
    if "text" in value and isinstance(value["text"], str):
        out["type"] = "text"
        out.pop("attrs", None)
    return out


def made_text(t):
    """Text node JSON `t` as a cut or a join makes it: of the type name
    "text", without attributes, its text and marks kept."""
    return {"type": "text", "text": t["text"], **({"marks": t["marks"]} if t.get("marks") else {})}


def same_but_keyed_text(actual, expected):
    """Whether node JSON `actual` (what an undo gave) is `expected` (the
    document it should give back) but for the README's limits on text, one
    way only: any run of adjacent text nodes of equal marks that `expected`
    holds apart, whatever their types and whether or not one is empty, may
    be one node in `actual`, joined into text of the type "text"; and text
    keyed under an element's name in `expected` may be, in `actual`, that
    text as a cut or a join makes it (made_text). Never the other way round:
    no text split that `expected` holds whole, no text keyed that `expected`
    holds as "text". Everything else must agree to the letter."""
    if "text" in actual or "text" in expected:
        return actual == expected or ("text" in actual and "text" in expected and actual == made_text(expected))
    if {k: v for k, v in actual.items() if k != "content"} != {k: v for k, v in expected.items() if k != "content"}:
        return False
    ca, ce = actual.get("content", []), expected.get("content", [])

    def match(i, j):
        # Children ca[i:] against ce[j:].
        if i == len(ca):
            return j == len(ce)
        a = ca[i]
        if "text" not in a:
            return j < len(ce) and same_but_keyed_text(a, ce[j]) and match(i + 1, j + 1)
        # a stands for ce[j:k]: one node as it was or as made text, or a
        # run of several of its marks joined.
        joined = ""
        for k in range(j, len(ce)):
            e = ce[k]
            if "text" not in e or e.get("marks") != a.get("marks"):
                return False
            joined += e["text"]
            if not a["text"].startswith(joined):
                return False
            if joined == a["text"]:
                one = k == j and (a == e or a == made_text(e))
                if (one or (k > j and a == made_text(a))) and match(i + 1, k + 1):
                    return True
        return False

    return match(0, 0)


def holds_block_text(n):
    """Whether text (keyed under a block's name) sits in `n` or below it in
    a node without inline content."""
    found = []

    def visit(node, pos, parent, index):
        if node.is_text and not parent.inline_content:
            found.append(pos)
        return not found

    n.descendants(visit)
    return bool(found)


def block_text_at(rng, levels=0):
    """Whether text keyed under a block's name sits where a lift or a wrap
    of `rng` moves or rebuilds: among the children of the range's parent
    (and of the `levels` ancestors above it a lift reaches), or anywhere in
    the range's content. Two such texts brought together join into text of
    the type "text", which the node does not take, and a block range that
    starts or ends inside one cuts it: the queries answer by child indices,
    the step fails, and the edit makes nothing."""
    r = rng.from_
    for k in range(max(rng.depth - levels, 0), rng.depth + 1):
        n = r.node(k)
        if not n.inline_content and any(n.child(i).is_text for i in range(n.child_count)):
            return True
    for i in range(rng.start_index, rng.end_index):
        if holds_block_text(rng.parent.child(i)):
            return True
    return False


def between(items, start, end, shift=0):
    return [(p + shift, x) for p, x in items if start <= p and p < end]


def pieces(n, parts):
    return [parts[i : i + n] for i in range(0, len(parts), n)]


def assert_kept_outside(step_json, old, new):
    """The characters and leaves outside the ranges the step replaces are
    where its map puts them."""
    a, b = leaves(old), leaves(new)
    delta = size(new) - size(old)
    kind = step_json["stepType"]
    if kind == "replace":
        frm, to = step_json["from"], step_json["to"]
        assert between(a, 0, frm) == between(b, 0, frm)
        assert between(a, to, size(old) + 1, delta) == between(b, to + delta, size(new) + 1)
    elif kind == "replaceAround":
        frm, to = step_json["from"], step_json["to"]
        gap_from, gap_to = step_json["gapFrom"], step_json["gapTo"]
        assert between(a, 0, frm) == between(b, 0, frm)
        assert between(a, to, size(old) + 1, delta) == between(b, to + delta, size(new) + 1)
        at = frm + step_json["insert"]
        assert between(a, gap_from, gap_to, at - gap_from) == between(b, at, at + gap_to - gap_from)
    else:
        assert a == b


def changes_what_its_map_says(step, old, new):
    """The step changes the document's size by its map's net change and
    keeps what lies outside the ranges it replaces."""
    ranges = step.get_map().ranges
    assert size(new) - size(old) == sum(n - o for _, o, n in pieces(3, ranges))
    assert_kept_outside(step.to_json(), old, new)


def nodes_in(d, frm, to):
    """(position, node, parent) of every node from `frm` to `to`."""
    out = []

    def visit(node, pos, parent, index):
        out.append((pos, node, parent))
        return True

    if frm < to:
        d.nodes_between(frm, min(to, size(d)), visit)
    return out


def inline_nodes(d, frm, to):
    """(position, node, parent) of every inline node from `frm` to `to`."""
    return [x for x in nodes_in(d, frm, to) if x[1].is_inline]


def applied(schema, d, steps_json):
    """`d` after the steps (JSON), each of which must apply."""
    for s in steps_json:
        result = Step.from_json(schema, s).apply(d)
        assert result.failed is None, (s, result.failed)
        d = result.doc
    return d


def without_node_marks(schema, d, pos):
    """`d` with the node at `pos` unmarked."""
    marks = node_at(d, pos).marks
    return applied(schema, d, [{"stepType": "removeNodeMark", "pos": pos, "mark": m.to_json()} for m in marks])


def with_node_marks(schema, d, pos, marks):
    """`d` with the node at `pos` holding `marks` (Mark objects) instead."""
    return applied(schema, without_node_marks(schema, d, pos),
                   [{"stepType": "addNodeMark", "pos": pos, "mark": m.to_json()} for m in marks])


def node_mark_undo_wanted(schema, d, step_json):
    """What the README says an addNodeMark step's inverse gives back,
    applied after the step to `d`: `d` itself where the mark pushed no mark
    out, or one whose type excludes the added mark's type in turn (a link in
    place of a link); where it pushed out one other mark, the step's result
    (`code` over `em` undoes to [code]); where it pushed out several, the
    marks that stayed, without the added one (over `strong` and `em`, to no
    marks)."""
    pos = step_json["pos"]
    target = node_at(d, pos)
    if target is None:
        return d
    mark = schema.mark_from_json(step_json["mark"])
    kept = mark.add_to_set(target.marks)
    pushed = [old for old in target.marks if not old.is_in_set(kept)]
    if not pushed or (len(pushed) == 1 and pushed[0].type.excludes(mark.type)):
        return d
    return with_node_marks(schema, d, pos, kept if len(pushed) == 1 else mark.remove_from_set(kept))


def with_attrs_written_out(prof, d, pos):
    """`d` with the attributes that the JSON of the node at `pos` left out
    set to their defaults (every attribute declared here has one)."""
    target = node_at(d, pos)
    if target is None:
        return d
    declared = prof.spec["nodes"][declared_type(target).name].get("attrs") or {}
    return applied(prof.schema, d, [{"stepType": "attr", "pos": pos, "attr": k, "value": v["default"]}
                                    for k, v in declared.items() if k not in target.attrs])


def mark_rule_result(prof, d, new, steps_json):
    """`d` after the mark steps a README rule names, the last of them the
    step's own mark over its whole range. Where content that counts text
    refuses one on the way (a text cut mid-way), the step's result `new`
    after that last one, which gives the same."""
    for s in steps_json:
        result = Step.from_json(prof.schema, s).apply(d)
        if result.failed is not None and prof.counting:
            return applied(prof.schema, new, steps_json[-1:])
        assert result.failed is None, (s, result.failed)
        d = result.doc
    return d


# The edits whose mark steps may cover an inline node with its content:
# add_mark and remove_mark, and those that clear incompatible marks.
MARK_STEPS_OVER_NODES = ("add_mark", "remove_mark", "clear_incompatible", "set_block_type", "join", "can_join",
                         "join_point")


def undo_wanted(prof, d, step_json, edit, new):
    """What the step's inverse gives back, applied after the step to `d`
    (giving `new`): `d` itself but where the README admits a limit of the
    inverse, which is then what that limit leaves. `edit` names the
    Transform edit that made the step, whose undo the README promises exact
    but for its own list; None for a step as it is given."""
    schema, kind = prof.schema, step_json["stepType"]
    # README: add_mark and remove_mark over an inline node that holds
    # content, and the edits that clear a mark its new parent does not allow
    # off such a node: the mark step over the node reaches its content too,
    # and undoes as a step given as it is.
    as_given = edit is None or (edit in MARK_STEPS_OVER_NODES and "from" in step_json
                                and by_inline_node(d, step_json["from"], step_json["to"]))
    if kind in ("addMark", "removeMark") and as_given:
        frm, to, mark = step_json["from"], step_json["to"], step_json["mark"]
        m = schema.mark_from_json(mark)
        had, lacked, pushed = False, False, []
        for pos, n, parent in inline_nodes(d, frm, to):
            if not parent.type.allows_mark_type(m.type):
                continue
            kept = m.add_to_set(n.marks)
            had = had or m.is_in_set(n.marks)
            lacked = lacked or [x.to_json() for x in kept] != [x.to_json() for x in n.marks]
            pushed += [{"stepType": "removeMark", "from": max(pos, frm), "to": min(pos + n.node_size, to),
                        "mark": old.to_json()} for old in n.marks if not old.is_in_set(kept)]
        if kind == "removeMark" and lacked:
            # README: the inverse of a removeMark step over a range that
            # partly lacked the mark adds it to the whole range.
            return mark_rule_result(prof, d, new, [{"stepType": "addMark", "from": frm, "to": to, "mark": mark}])
        if kind == "addMark" and (had or pushed):
            # README: the inverse of an addMark step over a range that partly
            # had the mark removes it from the whole range; and a mark that
            # pushed others out does not bring them back.
            steps_json = pushed + [{"stepType": "removeMark", "from": frm, "to": to, "mark": mark}]
            return mark_rule_result(prof, d, new, steps_json)
    # README: add_node_mark is one addNodeMark step, whose inverse is the
    # step's. A node mark step and its inverse rebuild the node, writing out
    # the attributes its JSON left out, at their defaults.
    if kind in ("addNodeMark", "removeNodeMark"):
        want = node_mark_undo_wanted(schema, d, step_json) if kind == "addNodeMark" else d
        return with_attrs_written_out(prof, want, step_json["pos"])
    if kind in ("attr", "docAttr") and edit in (None, "set_node_attribute", "set_doc_attribute"):
        target = node_at(d, step_json["pos"]) if kind == "attr" else d
        if target is not None and step_json["attr"] not in target.attrs:
            # README: the inverse of an attribute step on a node whose JSON
            # left out a declared attribute sets it to null.
            return applied(schema, d, [{**step_json, "value": None}])
    return d


def by_inline_node(d, frm, to):
    """Whether the range `frm`..`to` of `d` lies inside an inline node, or
    holds one that holds content."""
    r = d.resolve(frm)
    return (any(r.node(k).is_inline for k in range(1, r.depth + 1))
            or any(not n.is_leaf for _, n, _ in inline_nodes(d, frm, to)))


def without_empty_text(value):
    """Node JSON without its empty text nodes."""
    if "content" not in value:
        return value
    return {**value, "content": [without_empty_text(c) for c in value["content"] if c.get("text") != ""]}


def refused_by(prof, name):
    """The failure of a replace whose node of type `name` refuses its content."""
    return f"Replace(InvalidContent(DynamicNodeType {{ idx: {prof.names.index(name)} }}))"


def unusual_text(n):
    """Whether node `n` is text keyed under another type's name or an empty
    text node."""
    return n.is_text and (n.type.name != "text" or n.text == "")


def around_the_step(d, step_json):
    """The nodes of document `d` where the step may move or rebuild: those
    between its from and to, and the children of the nodes around each
    position it names."""
    nodes = [n for _, n, _ in nodes_in(d, step_json["from"], step_json["to"])] if "from" in step_json else []
    for key in ("from", "to", "gapFrom", "gapTo", "pos"):
        if key in step_json:
            r = d.resolve(step_json[key])
            for k in range(r.depth + 1):
                n = r.node(k)
                nodes += [n.child(i) for i in range(n.child_count)]
    return nodes


def near_unusual_content(prof, d, step_json):
    """Whether the step's slice, or document `d` around the step, holds
    text keyed under another type's name, an empty text node, or a node of
    a type whose content counts or places text (Profile.counting)."""
    return (slice_holds(step_json, lambda n: keyed_or_empty_text(n) or n["type"] in prof.counting)
            or any(unusual_text(n) or n.type.name in prof.counting for n in around_the_step(d, step_json)))


# How an inverse may fail beside such text: a parent refuses its content,
# the slice refuses the content that goes back into it, or the gap fits
# nowhere.
UNDO_FAILURE = re.compile(r"Replace\(InvalidContent\(DynamicNodeType \{ idx: \d+ \}\)\)"
                          r"|Insert\(Content\(InvalidContent\)\)|GapNotFit")


def undo_may_fail(prof, d, step_json, failed):
    """Whether an inverse's failure is one the README admits: one of the
    three forms, where the step's slice or the document around the step
    holds text keyed under another type's name or an empty text node, or
    a node whose content counts or places text."""
    return UNDO_FAILURE.fullmatch(failed) is not None and near_unusual_content(prof, d, step_json)


def check_undo(prof, step, d, new, edit=None):
    """The step's inverse, made against `d` and applied to `new` (the step's
    result), gives `d` back: exactly, but for the limits the README admits
    (see undo_wanted; `edit` names the Transform edit that made the step),
    and for text held unjoined or keyed under an element's name."""
    step_json = step.to_json()
    undone = step.invert(d).apply(new)
    if undone.failed is not None:
        # README: an inverse step may fail to apply where the step's slice
        # or the document around it holds keyed text or an empty text node,
        # or a node whose content counts or places text.
        assert undo_may_fail(prof, d, step_json, undone.failed), (step_json, str(d), undone.failed)
        return
    got = undone.doc
    want = undo_wanted(prof, d, step_json, edit, new)
    if got.eq(want):
        return
    # README: text that a cut or a join makes is of the type "text", without
    # the attributes keyed text had: undoing may cut or join keyed text. And
    # adjacent text of equal marks that the document holds unjoined (or an
    # empty text node) is joined where the undo builds its parent anew: the
    # same text, in fewer nodes. An empty text node that the step's slice
    # brought in takes no room, and the inverse may leave it in place.
    got_json = got.to_json()
    if slice_holds(step_json, lambda n: n.get("text") == ""):
        got_json = without_empty_text(got_json)
    # README: an element read under an undeclared name keeps that name only
    # while no step rebuilds it (a node mark step and its inverse do).
    got_json, want_json = declared_names(prof.schema, got_json), declared_names(prof.schema, want.to_json())
    assert same_but_keyed_text(got_json, want_json), (edit, step_json, str(d), str(got), str(want))


# ---------------------------------------------------------------- slices and steps


def edge_depth(prof, content, end):
    """The number of levels, along the first (end 0) or last (end -1)
    children of a list of node JSON, whose node can hold content."""
    depth = 0
    while content and content[end]["type"] not in prof.leaves:
        content = content[end].get("content", [])
        depth += 1
    return depth


@st.composite
def slices(draw, prof, d):
    """A slice as JSON: cut from the document (open depths kept or changed),
    or made of generated nodes, valid or not, with open depths at every
    level, leaves and text on the edges included."""
    if draw(st.booleans()):
        a, b = sorted(draw(st.lists(st.integers(0, size(d)), min_size=2, max_size=2)))
        try:
            s = d.slice(a, b, draw(st.booleans()))
        except ValueError:
            return {"content": []}
        content = [s.content.child(i).to_json() for i in range(s.content.child_count)]
        os, oe = s.open_start, s.open_end
        if draw(st.booleans()):
            os, oe = draw(st.integers(0, os + 1)), draw(st.integers(0, oe + 1))
    else:
        valid = st.sampled_from(prof.names).flatmap(lambda n: valid_node(prof, n, None, 2))
        content = draw(st.one_of(st.lists(valid, min_size=1, max_size=3),
                                 st.lists(wild_node(prof, 2), min_size=1, max_size=2)))
        # Up to one level past each real edge: a leaf or text there, or nothing.
        os = draw(st.integers(0, edge_depth(prof, content, 0) + 1))
        oe = draw(st.integers(0, edge_depth(prof, content, -1) + 1))
    out = {"content": content}
    if os:
        out["openStart"] = os
    if oe:
        out["openEnd"] = oe
    return out


def same_parent(d, a, b):
    ra, rb = d.resolve(a), d.resolve(b)
    return ra.start(ra.depth) == rb.start(rb.depth)


def slice_size(prof, slice_json):
    try:
        content = sum(Node.from_json(prof.schema, n).node_size for n in slice_json["content"])
    except ValueError:
        return 0
    return max(0, content - slice_json.get("openStart", 0) - slice_json.get("openEnd", 0))


def pos_in(d):
    return st.integers(0, size(d) + 1)


@st.composite
def fitting_range(draw, d, slice_json, from_below=None, to_above=0):
    """from <= to (from at most from_below, to at least to_above) where the
    slice's open depths agree with the depths of the two positions, as a
    replace needs, when there are such positions; any two otherwise."""
    end = size(d)
    from_below = end if from_below is None else min(from_below, end)
    depths = [d.resolve(p).depth for p in range(end + 1)]
    os, oe = slice_json.get("openStart", 0), slice_json.get("openEnd", 0)
    froms = [p for p in range(0, from_below + 1) if depths[p] >= os]
    if froms and draw(st.integers(0, 3)):
        frm = draw(st.sampled_from(froms))
        tos = [p for p in range(max(frm, to_above), end + 1) if depths[p] - oe == depths[frm] - os]
        if tos:
            return frm, draw(st.sampled_from(tos))
    frm = draw(st.integers(0, from_below))
    return frm, draw(st.integers(max(frm, to_above), end + 1))


@st.composite
def around_steps(draw, prof, d):
    """A replace-around step shaped like the structure edits' steps: the gap is
    a node's content or a run of its children, the range reaches at most one
    level further out on each side, and the slice is a nest of nodes with the
    gap going in at its innermost level. Mostly a nest that fits (the
    wrappers a query finds, or a type the node may take), with content of
    its own now and then; else any types, any insert. Or the gap cuts a
    piece out of a text (mostly one keyed under a block's name, where the
    document holds some) and takes it into a node that takes inline content,
    now and then nested in a node of the text's parent's type: the range
    is then the parent's content, or the parent whole."""
    mode = draw(st.sampled_from(["wrap", "retype", "any", "cut", "cut"]))
    texts = [x for x in nodes_in(d, 0, size(d)) if x[1].is_text] if mode == "cut" else []
    if texts:
        block_keyed = [x for x in texts if not x[2].inline_content]
        nested = [x for x in block_keyed if d.resolve(x[0]).depth > 0]
        pools = [xs for xs in (nested, nested, block_keyed, texts) if xs]
        pos, n, _ = draw(st.sampled_from(draw(st.sampled_from(pools))))
        r = d.resolve(pos)
        depth = r.depth
        # One end inside the text, where it has an inside; the other mostly
        # at an end of it, so that the piece left is at one side of the gap.
        inside = st.integers(pos + 1, pos + n.node_size - 1) if n.node_size > 1 else st.just(pos)
        other = st.one_of(st.sampled_from([pos, pos + n.node_size]), st.integers(pos, pos + n.node_size))
        gap_from, gap_to = sorted([draw(inside), draw(other)])
    else:
        r = d.resolve(draw(st.integers(0, size(d))))
        depth = draw(st.integers(0, r.depth))
        gap_from, gap_to = r.start(depth), r.end(depth)
    parent = r.node(depth)
    # The range's inner ends: the gap's, but where the gap cuts a text.
    lo, hi = (r.start(depth), r.end(depth)) if texts else (gap_from, gap_to)
    names = draw(st.lists(st.sampled_from(prof.names + [UNDECLARED]), min_size=1, max_size=2))
    out = 0
    types = [prof.schema.nodes[n] for n in prof.types]
    if mode == "wrap" and parent.child_count:
        i = draw(st.integers(0, parent.child_count - 1))
        j = draw(st.integers(i, parent.child_count - 1))
        sizes = [parent.child(k).node_size for k in range(parent.child_count)]
        gap_from, gap_to = gap_from + sum(sizes[:i]), gap_from + sum(sizes[: j + 1])
        lo, hi = gap_from, gap_to
        rng = range_of(d, gap_from, gap_to)
        nests = [w for w in (find_wrapping(rng, t) for t in types) if w] if rng is not None else []
        if nests:
            names = [w.name for w in draw(st.sampled_from(nests))]
    elif mode == "retype" and depth > 0:
        out = 1
        up, at = r.node(depth - 1), r.index(depth - 1)
        fits = [t for t in types if up.can_replace_with(at, at + 1, t) and t.valid_content(parent.content)]
        if fits:
            names = [draw(st.sampled_from(fits)).name]
    elif mode == "any":
        out = 1 if depth > 0 and draw(st.booleans()) else 0
    if texts:
        out = 1 if depth > 0 and draw(st.integers(0, 3)) else 0
        names = [draw(st.sampled_from([t.name for t in types if t.inline_content]))]
        if out and draw(st.booleans()):
            names.insert(0, parent.type.name)
    # Content of the nest's own, now and then.
    inner = draw(st.lists(wild_node(prof, 1), max_size=1)) if draw(st.integers(0, 3)) == 0 else []
    insert = draw(st.integers(0, len(names) * 2 + 1)) if mode == "any" else len(names)
    if prof.drawn and draw(st.integers(0, 4)) == 0:
        # In a drawn schema, now and then, the gap goes in at an empty text
        # (beside another text, or alone) in a node that takes text: the
        # insertion drops it, which content that counts texts may refuse.
        names[-1] = draw(st.sampled_from([t.name for t in types if t.inline_content]))
        inner = [text("")] + ([text(draw(TEXT))] if draw(st.booleans()) else [])
        insert = len(names)
    content = inner
    for name in reversed(names):
        content = [node(name, *content)]
    # A structure step would refuse to drop the text beside a gap that cuts.
    structure = not texts and draw(st.booleans())
    return {"stepType": "replaceAround", "from": lo - out, "to": hi + out, "gapFrom": gap_from,
            "gapTo": gap_to, "insert": insert, "slice": {"content": content}, "structure": structure}


@st.composite
def steps(draw, prof, d):
    kind = draw(st.sampled_from(
        ["replace", "replace", "replace", "replaceAround", "replaceAround",
         "addMark", "removeMark", "addNodeMark", "removeNodeMark", "attr", "docAttr"]))
    if kind == "replace":
        slice_json = draw(slices(prof, d))
        frm, to = draw(fitting_range(d, slice_json))
        return {"stepType": kind, "from": frm, "to": to, "slice": slice_json,
                "structure": draw(st.integers(0, 3)) == 0}
    if kind == "replaceAround" and draw(st.booleans()):
        return draw(around_steps(prof, d))
    if kind == "replaceAround":
        # A gap that cuts out flat, mostly: two positions in one parent.
        gap_from, gap_to = sorted(draw(st.lists(pos_in(d), min_size=2, max_size=2)))
        if gap_to <= size(d) and draw(st.integers(0, 3)):
            same = [p for p in range(gap_from, size(d) + 1) if same_parent(d, gap_from, p)]
            gap_to = draw(st.sampled_from(same))
        slice_json = draw(slices(prof, d))
        frm, to = draw(fitting_range(d, slice_json, gap_from, gap_to))
        return {"stepType": kind, "from": frm, "to": to, "gapFrom": gap_from, "gapTo": gap_to,
                "insert": draw(st.integers(0, slice_size(prof, slice_json) + 1)), "slice": slice_json,
                "structure": draw(st.integers(0, 3)) == 0}
    marks = draw(mark_list(prof, max_size=1))
    if kind in ("addMark", "removeMark") and marks:
        frm, to = sorted(draw(st.lists(pos_in(d), min_size=2, max_size=2)))
        return {"stepType": kind, "from": frm, "to": to, "mark": marks[0]}
    if kind in ("addNodeMark", "removeNodeMark") and marks:
        # Mostly an element, often one whose type declares attributes, which
        # the step writes out where the node's JSON left them out.
        at = draw(st.sampled_from(["any", "element", "attributed", "attributed"]))
        pos = draw(node_start(d)) if at == "element" else draw(attributed_start(prof, d)) if at == "attributed" else None
        return {"stepType": kind, "pos": draw(pos_in(d)) if pos is None else pos, "mark": marks[0]}
    # Attribute names are those the node declares: the steps do not check
    # names, and an undeclared one makes an invalid node.
    value = draw(st.sampled_from([None, 2, "z"]))
    if kind == "attr":
        pos = draw(pos_in(d))
        target = node_at(d, pos)
        names = prof.attrs(target.type.name) if target else None
        if names:
            return {"stepType": kind, "pos": pos, "attr": draw(st.sampled_from(names)), "value": value}
    names = prof.attrs(prof.top)
    if names:
        return {"stepType": "docAttr", "attr": draw(st.sampled_from(names)), "value": value}
    return {"stepType": "replace", "from": 0, "to": 0}


def apply_one_step(data, prof, d, editor, tr, step_json=None):
    """Applies a step (drawn against `d` unless given as JSON) through
    Step.apply, the Editor and the Transform, each holding `d`, and each
    beside `d`'s saved form (which must take the step alike). The document
    after."""
    saved = saved_form(prof.schema, d)
    if step_json is None:
        step_json = data.draw(steps(prof, d))
    try:
        step = Step.from_json(prof.schema, step_json)
    except ValueError:
        # A wild slice may name marks the schema does not have: no step.
        assert editor_apply(prof.text, editor, dumps(step_json)) is False
        return d
    result = same_step_result(step, d, saved)

    applied = editor_apply(prof.text, editor, dumps(step_json))
    n = len(tr.steps)
    twin = Transform(saved_form(prof.schema, tr.doc))
    failure = tr.maybe_step(step)
    assert twin.maybe_step(step) == failure
    assert applied == (result.failed is None) == (failure is None)
    if not applied:
        assert json.loads(editor.doc_json()) == d.to_json()
        assert len(tr.steps) == n and tr.doc.eq(d)
        return d
    new = result.doc
    new.check()
    assert json.loads(editor.doc_json()) == new.to_json()
    assert tr.doc.eq(new) and twin.doc.eq(new)
    changes_what_its_map_says(step, d, new)
    check_undo(prof, step, d, new)
    return new


QUOTES_PROFILE = Profile(QUOTES_SPEC)


def fixed_case(prof, content, *steps_json):
    """A fixed case for the step property: a document of `prof`'s schema
    and the steps to apply to it in turn."""
    return prof, Node.from_json(prof.schema, node(prof.top, *content)), steps_json


# Inverses that fail beside keyed or empty text, or where content counts or
# places text, as the README admits, met on every run.
UNDO_FAILURES = [fixed_case(Profile(spec), content, step_json)
                 for spec, content, step_json, _ in UNDO_FAILS_BESIDE_KEYED_OR_EMPTY_TEXT + UNDO_FAILS_WHERE_TEXT_COUNTS]


def with_cases(cases):
    """The fixed cases as explicit examples of a property that draws its
    own where `case` is None."""
    def add(test):
        for case in cases:
            test = example(data=None, case=case)(test)
        return test
    return add


def case_or_drawn(data, case, left_out=False):
    """The fixed case, or a drawn profile and document (with `left_out`,
    now and then read from JSON that leaves attributes out) and one to
    three Nones, for the steps or edits to draw."""
    if case is not None:
        return case
    prof, d = data.draw(documents())
    if left_out and data.draw(st.booleans()):
        d = data.draw(attrs_left_out(d))
    return prof, d, [None] * data.draw(st.integers(1, 3))


@given(data=st.data(), case=st.none())
@with_cases(UNDO_FAILURES)
def test_a_step_that_applies_keeps_the_document_valid_changes_what_its_map_says_and_undoes_but_for_readme_limits(
        data, case):
    prof, d, steps_json = case_or_drawn(data, case, left_out=True)
    editor = Editor(prof.text, dumps(d.to_json()))
    tr = Transform(d)
    for step_json in steps_json:
        d = apply_one_step(data, prof, d, editor, tr, step_json)
    saved_form(prof.schema, d)
    saved_form(prof.schema, tr.doc)


@pytest.mark.parametrize("content", [
    # Nothing keyed or empty anywhere.
    [bq(p("aa"))],
    # Keyed text and an empty text node in another quote, which the step
    # neither spans nor stands beside.
    [bq(p("aa")), bq(keyed("b"), p(text("", "em")))],
])
def test_an_undo_failure_away_from_keyed_and_empty_text_is_not_excused(content):
    prof, d, _ = fixed_case(QUOTES_PROFILE, content)
    # The first quote's paragraph wrapped in a quote of its own.
    step = Step.from_json(prof.schema, around_step(0, 6, 1, 5, 2, slice_json(bq(bq()))))
    undone = step.invert(d).apply(step.apply(d).doc)
    assert undone.failed is None and undone.doc.eq(d)
    for failed in (refused_by(prof, "blockquote"), "Insert(Content(InvalidContent))", "GapNotFit"):
        assert not undo_may_fail(prof, d, step.to_json(), failed)


# ---------------------------------------------------------------- transform edits


def range_of(d, a, b):
    try:
        return d.resolve(a).block_range(d.resolve(b))
    except ValueError:
        return None


def node_type(prof, draw, names=None):
    return prof.schema.nodes[draw(st.sampled_from(names or prof.types))]


def fragment(prof, nodes):
    return Fragment.from_array([Node.from_json(prof.schema, n) for n in nodes])


@st.composite
def valid_nodes(draw, prof, max_size, min_size=0):
    return draw(st.lists(st.sampled_from(prof.types).flatmap(lambda n: valid_node(prof, n, None, 2)),
                         min_size=min_size, max_size=max_size))


@st.composite
def slice_plans(draw, prof, d):
    """Slices whose closed nodes are all valid, as a function of the
    document they are taken from: cut from it, or generated nodes open
    along their real edges. Drawn against `d`."""
    if draw(st.booleans()):
        a, b = sorted(draw(st.lists(st.integers(0, size(d)), min_size=2, max_size=2)))
        include_parents = draw(st.booleans())

        def cut(doc):
            try:
                return doc.slice(a, b, include_parents)
            except ValueError:
                return Slice(Fragment.from_array([]), 0, 0)

        return cut
    content = draw(valid_nodes(prof, 2, min_size=1))
    s = Slice(fragment(prof, content), draw(st.integers(0, edge_depth(prof, content, 0))),
              draw(st.integers(0, edge_depth(prof, content, -1))))
    return lambda doc: s


@st.composite
def valid_slices(draw, prof, d):
    """A slice of `slice_plans`, taken from `d`."""
    return draw(slice_plans(prof, d))(d)


def between_nodes(d, p):
    r = d.resolve(p)
    if r.text_offset:
        return False
    before, after = r.node_before, r.node_after
    return before is not None and after is not None and not before.is_text and not after.is_text


def starts(d, keep):
    """The positions of the nodes of `d` (the document's own excluded) that
    `keep` picks."""
    found = []

    def visit(node, pos, parent, index):
        if keep(node):
            found.append(pos)
        return True

    d.descendants(visit)
    return found


@st.composite
def node_start(draw, d):
    """The position of an element node, often an inline one; None where
    the document holds text alone (text keyed under block names)."""
    blocks = starts(d, lambda n: not n.is_text and not n.is_inline)
    inline = starts(d, lambda n: not n.is_text and n.is_inline)
    if not blocks:
        return draw(st.sampled_from(inline)) if inline else None
    return draw(st.sampled_from(inline if inline and draw(st.booleans()) else blocks))


@st.composite
def attributed_start(draw, prof, d):
    """The position of a node whose type declares attributes; None where
    the document holds none."""
    found = starts(d, lambda n: prof.attrs(n.type.name))
    return draw(st.sampled_from(found)) if found else None


def grew(tr, before):
    return len(tr.steps) > before


def plan_edit(draw, prof, d):
    """One transform edit drawn against document `d` (planned_edit's)."""
    return planned_edit(draw, prof, d)[1]


def planned_edit(draw, prof, d):
    """One transform edit drawn against document `d`: its name (a Transform
    method's or a query's) and a function that makes it on a transform
    holding a document equal to `d` (what it takes from the document,
    slices and query answers, it takes from that transform's), or None. A
    structure query that answers yes must be honoured by the edit it
    guides."""
    # Often a position between two nodes, where joins and splits happen.
    boundaries = [p for p in range(size(d) + 1) if between_nodes(d, p)]
    pos = draw(st.sampled_from(boundaries) if boundaries and draw(st.booleans()) else st.integers(0, size(d) + 1))
    end = draw(st.integers(pos, size(d) + 1))
    op = draw(st.sampled_from([
        "replace", "replace_with", "insert", "delete", "replace_range", "replace_range_with", "delete_range",
        "add_mark", "remove_mark", "add_node_mark", "remove_node_mark", "set_node_attribute",
        "set_doc_attribute", "set_node_markup", "clear_incompatible", "set_block_type", "join", "lift", "wrap",
        "split", "can_split", "can_join", "join_point", "insert_point", "drop_point", "find_wrapping",
        "lift_target",
    ]))
    return op, edit_of(draw, prof, d, op, pos, end)


def edit_of(draw, prof, d, op, pos, end):
    schema = prof.schema
    if op in ("replace", "replace_range"):
        take = draw(slice_plans(prof, d))
        return lambda tr: getattr(tr, op)(pos, end, take(tr.doc))
    if op in ("replace_with", "insert"):
        content = fragment(prof, draw(valid_nodes(prof, 2)))
        if op == "replace_with":
            return lambda tr: tr.replace_with(pos, end, content)
        return lambda tr: tr.insert(pos, content)
    if op in ("delete", "delete_range"):
        return lambda tr: getattr(tr, op)(pos, end)
    if op == "replace_range_with":
        filled = node_type(prof, draw).create_and_fill()
        return None if filled is None else lambda tr: tr.replace_range_with(pos, end, filled)
    if op in ("add_mark", "remove_mark", "add_node_mark", "remove_node_mark"):
        marks = draw(mark_list(prof, max_size=1))
        if not marks:
            return None
        mark = schema.mark_from_json(marks[0])
        if op == "add_mark":
            return lambda tr: tr.add_mark(pos, end, mark)
        if op == "remove_mark":
            which = draw(st.sampled_from([None, mark, mark.type]))
            return lambda tr: tr.remove_mark(pos, end, which)
        at = draw(node_start(d))
        if at is None:
            return None
        if op == "add_node_mark":
            # A mark that pushes others out undoes as the README says (check_undo).
            return lambda tr: tr.add_node_mark(at, mark)
        which = draw(st.sampled_from([mark, mark.type]))
        return lambda tr: tr.remove_node_mark(at, which)
    if op == "set_node_attribute":
        at = draw(node_start(d))
        target = node_at(d, at) if at is not None else None
        names = prof.attrs(target.type.name) if target else None
        if not names:
            return None
        name, value = draw(st.sampled_from(names)), draw(st.sampled_from([2, "z", None]))
        return lambda tr: tr.set_node_attribute(at, name, value)
    if op == "set_doc_attribute":
        names = prof.attrs(prof.top)
        if not names:
            return None
        name, value = draw(st.sampled_from(names)), draw(st.sampled_from(["fr", None]))
        return lambda tr: tr.set_doc_attribute(name, value)
    if op == "set_node_markup":
        kwargs = {}
        if draw(st.booleans()):
            kwargs["node_type"] = node_type(prof, draw)
        if draw(st.booleans()):
            kwargs["marks"] = [schema.mark_from_json(m) for m in draw(mark_list(prof))]
        return lambda tr: tr.set_node_markup(pos, **kwargs)
    if op == "clear_incompatible":
        t, match = node_type(prof, draw), draw(st.booleans())
        return lambda tr: tr.clear_incompatible(pos, t, match)
    if op == "set_block_type":
        t = node_type(prof, draw)
        return lambda tr: tr.set_block_type(pos, end, t)
    if op == "join":
        depth = draw(st.integers(0, 3))
        return lambda tr: tr.join(pos, depth)
    if op in ("lift", "wrap", "lift_target", "find_wrapping"):
        r = range_of(d, pos, min(end, size(d)))
        if r is None:
            return None
        if op == "lift":
            depth = draw(st.integers(0, r.depth))
            return lambda tr: tr.lift(range_of(tr.doc, pos, min(end, size(d))), depth)
        if op == "wrap":
            types = [node_type(prof, draw) for _ in range(draw(st.integers(1, 2)))]
            return lambda tr: tr.wrap(range_of(tr.doc, pos, min(end, size(d))), types)
        if op == "lift_target":
            def lift(tr):
                r = range_of(tr.doc, pos, min(end, size(d)))
                target = lift_target(r)
                # README: beside text keyed under a block's name the
                # structure queries may promise an edit that then fails or
                # does nothing. The lift moves the range up to the target's
                # depth, beside the children of each level it leaves.
                if target is not None and not block_text_at(r, r.depth - target):
                    n = len(tr.steps)
                    tr.lift(r, target)
                    assert grew(tr, n), ("lift", r.start, r.end, target)
            return lift
        t = node_type(prof, draw)

        def wrap(tr):
            r = range_of(tr.doc, pos, min(end, size(d)))
            wrappers = find_wrapping(r, t)
            # README: as for the lift above, beside block-keyed text.
            if wrappers is not None and not block_text_at(r):
                n = len(tr.steps)
                tr.wrap(r, wrappers)
                assert grew(tr, n), ("wrap", r.start, r.end, [w.name for w in wrappers])
        return wrap
    if op in ("split", "can_split"):
        depth = draw(st.integers(0, 3))
        types_after = draw(st.one_of(st.none(), st.lists(st.sampled_from(prof.types), max_size=3)))
        types_after = None if types_after is None else [schema.nodes[t] for t in types_after]
        return split_edit(op, pos, depth, types_after)
    if op == "can_join":
        def join(tr):
            n = len(tr.steps)
            if can_join(tr.doc, pos):
                tr.join(pos)
                assert grew(tr, n), ("join", pos)
            else:
                before = tr.doc
                tr.join(pos)
                # README: can_join asks of the children of the node around
                # the two as it holds them, and the join joins its texts.
                assert not grew(tr, n) or join_may_apply(before, pos), ("no join", pos)
        return join
    if op == "join_point":
        direction = draw(st.sampled_from([-1, 0, 1]))

        def join_there(tr):
            p = join_point(tr.doc, pos, direction)
            if p is not None:
                n = len(tr.steps)
                tr.join(p)
                assert grew(tr, n), ("join", p)
        return join_there
    if op == "insert_point":
        t = node_type(prof, draw)

        def insert_there(tr):
            p = insert_point(tr.doc, pos, t)
            filled = t.create_and_fill()
            # README: beside text keyed under a block's name the structure
            # queries may promise an edit that fails or does nothing. A
            # position inside such text (in a node without inline content)
            # is answered by child index; the insert would split that text.
            r = tr.doc.resolve(p) if p is not None else None
            inside_block_text = r is not None and r.text_offset and not r.parent.inline_content
            # README: nor where the insert cuts a text into pieces, beside
            # the new node, that the node's content refuses.
            refused = p is not None and cut_text_refused(tr.doc, p, [t])
            if p is not None and filled is not None and not inside_block_text and not refused:
                n = len(tr.steps)
                tr.insert(p, filled)
                assert grew(tr, n) and tr.doc.node_at(p).type.name == t.name, ("insert", p, t.name)
        return insert_there
    take = draw(slice_plans(prof, d))

    def drop(tr):
        s = take(tr.doc)
        p = drop_point(tr.doc, pos, s)
        if p is not None:
            n = len(tr.steps)
            tr.replace(p, p, s)
            # Empty open nodes alone are no content to place.
            inner = s.content
            for _ in range(s.open_start):
                inner = inner.first_child.content
            assert inner.size == 0 or grew(tr, n), ("drop", p)
    return drop


def split_edit(op, pos, depth, types_after):
    """Transform.split at `pos`; for op "can_split" only where can_split
    promises it, which the split must then honour."""
    def split(tr):
        promised = can_split(tr.doc, pos, depth, types_after)
        if op == "can_split" and not promised:
            return
        n = len(tr.steps)
        try:
            tr.split(pos, depth, types_after)
        except ValueError:
            # README: beside text keyed under a block's name, or where a
            # node it rebuilds refuses the children the split leaves it (a
            # text cut, texts held unjoined joined), can_split may promise a
            # split that then fails.
            assert not promised or split_may_fail(tr.doc, pos, depth, types_after), (
                "split", pos, depth, types_after)
            assert len(tr.steps) == n
    return split


def edit_beside_saved_form(data, prof, tr, editor, planned=None):
    """Draws an edit (or takes the `planned` one: its name and function)
    and makes it on the transform and on a transform of its document's
    saved form, which must record the same steps and reach an equal
    document; the editor, holding the same document, applies those steps
    beside its own saved form. The edit's name."""
    op, act = planned or planned_edit(data.draw, prof, tr.doc)
    if act is None:
        return op
    twin = Transform(saved_form(prof.schema, tr.doc))
    n = len(tr.steps)
    act(tr)
    act(twin)
    made = [s.to_json() for s in tr.steps[n:]]
    assert made == [s.to_json() for s in twin.steps], (str(twin.before), made)
    assert tr.doc == twin.doc and tr.doc.eq(twin.doc), (str(twin.before), made)
    assert editor_apply(prof.text, editor, dumps(made), "apply_steps_json") is True
    assert json.loads(editor.doc_json()) == tr.doc.to_json()
    return op


# A promise of can_split the split does not keep, with nothing keyed: the
# piece before the cut, alt("a"), lacks the image its text needs after it.
SPLIT_CASE = fixed_case(Profile({"nodes": {"doc": {"content": "block+"},
                                           "alt": {"content": "(text image)*", "group": "block"},
                                           "text": {}, "image": {"inline": True}}}),
                        [node("alt", "ab", {"type": "image"})], ("can_split", split_edit("can_split", 2, 1, None)))


def split_spec(**content):
    """A document of blocks whose content is given by name; inline chips of
    text, images, text with an attribute, and two marks."""
    nodes = {"doc": {"content": "block+"}, "rule": {"group": "block"},
             **{name: {"content": c, "group": "block"} for name, c in content.items()},
             "chip": {"inline": True, "group": "inline", "content": "text*"},
             "image": {"inline": True, "group": "inline"}, "text": {"group": "inline", "attrs": {"t": {"default": 0}}}}
    return {"nodes": nodes, "marks": {"em": {}, "strong": {}}}


CHIPS, TWO_TEXTS = "chip+ text text", "chip+ text+"
TRI = "(text | image){2,4}"
STRONG_X = text("x", "strong")


@pytest.mark.parametrize("spec, content, pos, depth, fails", [
    # The pieces of the chip go into b0, whose rebuilt children join the two
    # "a": one text where b0 takes two.
    (split_spec(b0=CHIPS), [{"type": "rule"}, node("b0", node("chip"), "a", "a")], 3, 1, True),
    # The second piece joins "abc" and "c", whatever their attributes, or
    # "abc" and an empty text of its marks: three children become one.
    (split_spec(tri=TRI), [node("tri", STRONG_X, "y", "abc", "c")], 3, 1, True),
    (split_spec(tri=TRI), [node("tri", STRONG_X, "y", {"type": "text", "text": "abc", "attrs": {"t": 1}},
                                {"type": "text", "text": "c", "attrs": {"t": 2}})], 3, 1, True),
    (split_spec(tri=TRI), [node("tri", STRONG_X, "y", "abc", "")], 3, 1, True),
    # Text keyed under "image", joined with "a", is text of the type "text",
    # where b0 takes an image.
    (split_spec(b0="chip+ image text"), [node("b0", node("chip"), {"type": "image", "text": "x"}, "a")], 2, 1, True),
    # The cut text's first piece, "a", lacks the image after it.
    (split_spec(alt="(text image)*"), [node("alt", "ab", node("image"))], 2, 1, True),
    # Text keyed under a block's name, joined in the quote that takes the
    # paragraph's pieces.
    ({"nodes": {"doc": {"content": "block+"}, "paragraph": {"content": "text*", "group": "block"},
                "quote": {"content": "block+", "group": "block"}, "text": {}}},
     [node("quote", {"type": "paragraph", "text": "a"}, {"type": "paragraph", "text": "b"}, node("paragraph", "cd"))],
     4, 1, True),
    # The same nodes, the two texts' marks different.
    (split_spec(b0=CHIPS), [{"type": "rule"}, node("b0", node("chip"), text("a", "em"), "a")], 3, 1, False),
    (split_spec(tri=TRI), [node("tri", STRONG_X, "y", "abc", text("c", "em"))], 3, 1, False),
    # The same unjoined texts where the content lets text stand as one node
    # or as several.
    (split_spec(b0=TWO_TEXTS), [{"type": "rule"}, node("b0", node("chip"), "a", "a")], 3, 1, False),
    (split_spec(tri="(text | image)+"), [node("tri", STRONG_X, "y", "abc", "c")], 3, 1, False),
    # An empty text beside an image alone joins nothing.
    (split_spec(tri=TRI), [node("tri", STRONG_X, "y", node("image"), "")], 3, 1, False),
])
def test_split_may_fail_exactly_where_a_rebuilt_node_refuses_its_children(spec, content, pos, depth, fails):
    schema = Schema(spec)
    d = Node.from_json(schema, node("doc", *content))
    d.check()
    assert can_split(d, pos, depth, None) is True
    assert split_may_fail(d, pos, depth) is fails
    tr = Transform(d)
    if fails:
        with pytest.raises(ValueError, match=r'^ApplyFailed\("Invalid resolve"\)$'):
            tr.split(pos, depth)
        assert tr.steps == [] and tr.doc.eq(d)
    else:
        tr.split(pos, depth)
        tr.doc.check()
        check_replay(tr, undo=False)


def chip(s):
    return node("chip", s)


@pytest.mark.parametrize("content, applies", [
    # Held less the second chip, "a", "a" and a chip are refused; the join
    # leaves "aa" and the joined chip, which b takes.
    (["a", "a", chip("x"), chip("y")], True),
    (["a", "", chip("x"), chip("y")], True),
    # The same, the two texts' marks different: nothing joins them.
    (["a", text("a", "em"), chip("x"), chip("y")], False),
])
def test_join_may_apply_exactly_where_the_join_joins_texts_can_join_saw_apart(content, applies):
    d = Node.from_json(Schema(split_spec(b="text (text chip)? chip")), node("doc", node("b", *content)))
    d.check()
    pos = d.child(0).content.size - 2
    assert can_join(d, pos) is False
    assert join_may_apply(d, pos) is applies
    tr = Transform(d).join(pos)
    assert bool(tr.steps) is applies
    tr.doc.check()


@given(data=st.data(), case=st.none())
@with_cases([SPLIT_CASE])
def test_transform_edits_replay_and_undo_exactly_but_for_the_edits_the_readme_lists_and_keep_the_queries_promises(
        data, case):
    prof, d, planned = case_or_drawn(data, case)
    tr = Transform(d)
    editor = Editor(prof.text, dumps(d.to_json()))
    saved_forms = check_saved_forms(prof.schema)
    made_by = []  # the edit that made each step

    def each(step, before, after):
        changes_what_its_map_says(step, before, after)
        saved_forms(step, before, after)
        check_undo(prof, step, before, after, next(edits))

    for one in planned:
        op = edit_beside_saved_form(data, prof, tr, editor, one)
        made_by += [op] * (len(tr.steps) - len(made_by))
        # Each step's undo is checked on its own (check_undo): exact, but
        # for the edits the README lists. (No schema here, fixed or drawn,
        # has a mark type that does not exclude itself, whose marks may
        # come back in another order.)
        edits = iter(made_by)
        check_replay(tr, undo=False, each=each)
    # A service that receives the steps as JSON ends with the same document.
    editor = Editor(prof.text, dumps(d.to_json()))
    assert editor.apply_steps_json(dumps([s.to_json() for s in tr.steps])) is True
    assert json.loads(editor.doc_json()) == tr.doc.to_json()


# ---------------------------------------------------------------- the wrapping and drop queries

# Where a query's first tests fall short of what the edit checks: a list of
# at least two items, a quote whose content takes no marks in a document
# whose blocks take any, a closing block atom, a section whose last block
# takes what the plain blocks before it do not, and an inline atom.
LIMITS_SPEC = {
    "nodes": {
        "doc": {"content": "block+ footer", "marks": "_"},
        "para": {"content": "inline*", "group": "block"},
        "plain": {"content": "text*", "group": "block"},
        "ordered_list": {"content": "item{2,}", "group": "block"},
        "item": {"content": "para"},
        "quote": {"content": "para+", "group": "block", "marks": ""},
        "section": {"content": "(plain | para)+ closing", "group": "block"},
        "closing": {"content": "inline*"},
        "footer": {"atom": True},
        "text": {"group": "inline"},
        "chip": {"inline": True, "group": "inline", "atom": True},
    },
    "marks": {"em": {}, "strong": {}},
}
QUERY_PROFILES = PROFILES + [Profile(LIMITS_SPEC)]


@st.composite
def marked_documents(draw):
    """Documents of every schema, with node marks on some of the top-level
    blocks where the document takes them."""
    prof, d = draw(documents(QUERY_PROFILES, drawn=False))
    marks = [prof.schema.mark(n) for n in prof.mark_names if not prof.mark_attrs(n)]
    tr = Transform(d)
    pos = 0
    for i in range(d.child_count):
        if marks and draw(st.integers(0, 2)) == 0:
            tr.add_node_mark(pos, draw(st.sampled_from(marks)))
        pos += d.child(i).node_size
    tr.doc.check()
    return prof, tr.doc


def node_ranges(d, a, b):
    """The ranges of sibling nodes from a to b at every depth they share."""
    ra, rb = d.resolve(a), d.resolve(b)
    return [NodeRange(ra, rb, depth) for depth in range(ra.shared_depth(b) + 1)]


@given(st.data())
def test_every_wrapping_find_wrapping_answers_away_from_block_keyed_text_is_one_wrap_applies(data):
    prof, d = data.draw(marked_documents())
    a, b = sorted(data.draw(st.lists(st.integers(0, size(d)), min_size=2, max_size=2)))
    for rng in node_ranges(d, a, b):
        for name in prof.types:
            wrappers = find_wrapping(rng, prof.schema.nodes[name])
            # README: beside text keyed under a block's name the structure
            # queries may promise an edit that then fails or does nothing.
            if wrappers is None or block_text_at(rng):
                continue
            tr = Transform(d).wrap(rng, wrappers)
            assert len(tr.steps) == 1, (rng.start, rng.end, rng.depth, [w.name for w in wrappers])
            check_replay(tr, undo=False, each=lambda s, a, b: check_undo(prof, s, a, b, "wrap"))


@given(st.data())
def test_every_position_drop_point_answers_is_one_where_replace_places_the_slice_and_undoes(data):
    prof, d = data.draw(marked_documents())
    s = data.draw(valid_slices(prof, d))
    for pos in range(size(d) + 1):
        p = drop_point(d, pos, s)
        # Empty open nodes alone are nothing for the replace to place.
        if p is None or s.size == 0:
            continue
        tr = Transform(d).replace(p, p, s)
        assert len(tr.steps) == 1, (pos, p)
        check_replay(tr, undo=False, each=lambda s, a, b: check_undo(prof, s, a, b, "replace"))


# ---------------------------------------------------------------- merged steps


def inline_positions(d):
    """Positions whose parent takes inline content (where typing goes)."""
    return [pos for pos in range(size(d) + 1) if d.resolve(pos).parent.type.inline_content]


@st.composite
def typed_text(draw, prof):
    """Text as clients type it: mostly of the type "text", else keyed under
    an inline element type's name or an undeclared one."""
    key = draw(st.sampled_from(["text", "text"] + prof.inline_elements + [UNDECLARED]))
    marks = draw(mark_list(prof, max_size=1))
    return {"type": key, "text": draw(TEXT), **({"marks": marks} if marks else {})}


def units(s):
    return len(s.encode("utf-16-le")) // 2


@st.composite
def adjacent_steps(draw, prof, d):
    """Two steps, the second starting where the first left off: typing on
    (over a selection or not), deleting backwards or forwards, deleting then
    typing, marking on or over. Ranges run mostly between positions where
    typing goes, in one block or across blocks, else over any positions."""
    at = inline_positions(d)
    if not at:
        return None
    i = draw(st.integers(0, len(at) - 1))
    p = at[i]
    k1, k2 = draw(st.integers(1, 3)), draw(st.integers(1, 3))
    if draw(st.integers(0, 3)) == 0:
        def back(k):
            return max(p - k, 0)

        def on(k):
            return p + k
    else:
        def back(k):
            return at[max(i - k, 0)]

        def on(k):
            return at[min(i + k, len(at) - 1)]
    kind = draw(st.sampled_from(["type", "type over", "backspace", "delete", "delete then type", "mark"]))
    if kind in ("type", "type over"):
        one = draw(typed_text(prof))
        # The second often as the first, but for its text.
        two = {**one, "text": draw(TEXT)} if draw(st.booleans()) else draw(typed_text(prof))
        to = on(k1) if kind == "type over" else p
        after = p + units(one["text"])
        return ({"stepType": "replace", "from": p, "to": to, "slice": {"content": [one]}},
                {"stepType": "replace", "from": after, "to": after, "slice": {"content": [two]}})
    if kind == "backspace":
        return ({"stepType": "replace", "from": back(k1), "to": p},
                {"stepType": "replace", "from": back(k1 + k2), "to": back(k1)})
    if kind == "delete":
        # The second in the document the first left: past p, less what it took.
        return ({"stepType": "replace", "from": p, "to": on(k1)},
                {"stepType": "replace", "from": p, "to": max(on(k1 + k2) - (on(k1) - p), p)})
    if kind == "delete then type":
        return ({"stepType": "replace", "from": back(k1), "to": p},
                {"stepType": "replace", "from": back(k1), "to": back(k1),
                 "slice": {"content": [draw(typed_text(prof))]}})
    marks = draw(mark_list(prof, max_size=1))
    if not marks:
        return None
    step_type = draw(st.sampled_from(["addMark", "removeMark"]))
    start = draw(st.integers(p, p + k1))  # on from the first's end, or over it
    return ({"stepType": step_type, "from": p, "to": p + k1, "mark": marks[0]},
            {"stepType": step_type, "from": start, "to": start + k2, "mark": marks[0]})


@st.composite
def step_pairs(draw, prof, d):
    """Two steps as JSON and the document they apply to in turn: adjacent
    typing, deleting or marking, or two steps in a row of one transform
    edit (a block type change over many blocks, a mark over many nodes)."""
    if draw(st.booleans()):
        act = plan_edit(draw, prof, d)
        tr = Transform(d)
        if act is not None:
            act(tr)
        if len(tr.steps) >= 2:
            i = draw(st.integers(0, len(tr.steps) - 2))
            return tr.docs[i], (tr.steps[i].to_json(), tr.steps[i + 1].to_json())
    return d, draw(adjacent_steps(prof, d))


def slice_holds(step_json, found):
    """Whether a node of the step's slice (JSON), at any depth, is one that
    `found` picks."""
    todo = list(step_json.get("slice", {}).get("content", []))
    while todo:
        n = todo.pop()
        if found(n):
            return True
        todo += n.get("content", [])
    return False


def keyed_or_empty_text(n):
    return keyed_json_text(n) or ("text" in n and n["text"] == "")


def rules_merge(schema, a, b):
    """The replace step the rules merge step JSON `a` and `b` into, as
    (from, to, content, open start, open end), or None."""
    if a["stepType"] != "replace" or b["stepType"] != "replace" or a.get("structure") or b.get("structure"):
        return None
    sa, sb = a.get("slice", {}), b.get("slice", {})
    size_a, size_b = (Step.from_json(schema, s).get_map().ranges[2] for s in (a, b))
    if sa.get("openEnd", 0) == 0 and sb.get("openStart", 0) == 0 and a["from"] + size_a == b["from"]:
        span, first, second, ends = (a["from"], a["to"] + b["to"] - b["from"]), sa, sb, (sa, sb)
    elif sa.get("openStart", 0) == 0 and sb.get("openEnd", 0) == 0 and b["to"] == a["from"]:
        span, first, second, ends = (b["from"], a["to"]), sb, sa, (sb, sa)
    else:
        return None
    if size_a + size_b == 0:
        return (*span, [], 0, 0)
    content = [dict(n) for n in first.get("content", [])]
    for n in second.get("content", []):
        prev = content[-1] if content else None
        # Text of equal marks joins at the seam (the slices hold only text of the type "text").
        if prev and "text" in n and "text" in prev and {**prev, "text": ""} == {**n, "text": ""}:
            content[-1] = {**prev, "text": prev["text"] + n["text"]}
        else:
            content.append(n)
    return (*span, content, ends[0].get("openStart", 0), ends[1].get("openEnd", 0))


def text_runs(items):
    """A content list (node JSON) with its text as cuts and joins make it:
    of the type "text", without attributes, each run of equal marks one node."""
    out = []
    for c in items:
        if "text" in c:
            c = made_text(c)
            prev = out[-1] if out else None
            if prev and "text" in prev and prev.get("marks") == c.get("marks"):
                c = {**c, "text": out.pop()["text"] + c["text"]}
        out.append(c)
    return out


def keyed_texts(value):
    """The text nodes keyed under an element's name in node JSON, each as
    its JSON text."""
    if "text" in value:
        return [] if value["type"] == "text" else [json.dumps(value, sort_keys=True)]
    return [k for c in value.get("content", []) for k in keyed_texts(c)]


def same_but_merged_text(merged, twice):
    """Whether node JSON `merged` (a merged step's result) and `twice` (its
    two steps') agree but for their text where keyed text lies: how it is
    cut into nodes, and the type and attributes of keyed text that the
    merged step leaves whole where the two steps made it text of the type
    "text". Everything else must agree to the letter."""
    want = keyed_texts(twice)
    have = keyed_texts(merged)
    # Keyed text that the two steps left whole, the merged step left whole too.
    if any(want.count(k) > have.count(k) for k in want):
        return False

    def same(a, b):
        if "text" in a or "text" in b:
            return a == b
        if {k: v for k, v in a.items() if k != "content"} != {k: v for k, v in b.items() if k != "content"}:
            return False
        ca, cb = text_runs(a.get("content", [])), text_runs(b.get("content", []))
        return len(ca) == len(cb) and all(same(x, y) for x, y in zip(ca, cb))

    return same(merged, twice)


def unjoined_or_empty_text(items):
    """Whether a content list (node JSON), at any depth, holds adjacent
    texts of equal marks or an empty text."""
    for i, n in enumerate(items):
        if "text" in n and (n["text"] == "" or (i and "text" in items[i - 1]
                                                and items[i - 1].get("marks") == n.get("marks"))):
            return True
        if unjoined_or_empty_text(n.get("content", [])):
            return True
    return False


def unjoined_or_empty_anywhere(d, pair):
    """Whether document `d` or the slice of either step of `pair` (JSON)
    holds adjacent texts of equal marks or an empty text."""
    return any(unjoined_or_empty_text(items) for items in
               [d.to_json().get("content", [])] + [s.get("slice", {}).get("content", []) for s in pair])


def merge_may_fail(prof, d, pair, merged_json, failed):
    """Whether a merged step's failure, where its two steps applied in turn,
    is one the README admits: keyed text in the document, left keyed in a
    parent that does not take its type; blocks at the two ends of its range
    whose contents cannot join; text that counts, with unjoined or empty
    text in the document or a slice."""
    if failed.startswith("Replace(CannotJoin("):
        return ends_cannot_join(d, merged_json["from"], merged_json["to"])
    if not failed.startswith("Replace(InvalidContent("):
        return False
    return holds_keyed_text(d) or bool(prof.counting) and unjoined_or_empty_anywhere(d, pair)


def merge_may_differ(prof, d, pair):
    """Whether a merged step's result may differ from its two steps' in
    text, as the README admits: keyed text in the document or a slice;
    attributes on text; text the document holds unjoined or empty;
    unjoined text in a slice."""
    return keyed_text_involved(d, pair) or prof.text_attrs or unjoined_or_empty_anywhere(d, pair)


def text_node(s, *marks, **attrs):
    return {**text(s, *marks), **({"attrs": attrs} if attrs else {})}


# Merges the README admits may fail or differ, with nothing keyed anywhere.
MERGE_CASES = [
    # Deleting 5..7 joins the paragraph and plain; deleting 3..5 then the
    # seq and that paragraph. The merged 3..7 joins the seq and plain,
    # whose contents share no first type.
    fixed_case(Profile({"nodes": {"doc": {"content": "block+"},
                                  "seq": {"content": "image inline*", "group": "block"},
                                  "paragraph": {"content": "inline*", "group": "block"},
                                  "plain": {"content": "text*", "group": "block"},
                                  "text": {"group": "inline"}, "image": {"inline": True, "group": "inline"}}}),
               [node("seq", {"type": "image"}, "d"), p(), node("plain")],
               {"stepType": "replace", "from": 5, "to": 7}, {"stepType": "replace", "from": 3, "to": 5}),
    # Text that counts, held unjoined: the deletion joins "y" and "b", the
    # merged step's closed slice stands beside both.
    fixed_case(Profile({"nodes": {"doc": {"content": "paragraph+"}, "paragraph": {"content": "text{1,2}"},
                                  "text": {}}, "marks": {"em": {}}}),
               [p("xy", "b")], {"stepType": "replace", "from": 1, "to": 2},
               {"stepType": "replace", "from": 1, "to": 1, "slice": slice_json(text("c", "em"))}),
    # Text attributes: typing "c" joins "b" into text without them, which
    # "d" then cuts; the merged step leaves "b" whole, with them.
    fixed_case(Profile({"nodes": {"doc": {"content": "paragraph+"}, "paragraph": {"content": "text*"},
                                  "text": {"attrs": {"t": {"default": 0}}}}, "marks": {"em": {}}}),
               [p(text_node("b", t=1))], {"stepType": "replace", "from": 1, "to": 1, "slice": slice_json(text("c"))},
               {"stepType": "replace", "from": 2, "to": 2, "slice": slice_json(text("d", "em"))}),
]


@given(data=st.data(), case=st.none())
@with_cases(MERGE_CASES)
def test_a_merged_step_is_the_rules_and_gives_what_its_two_steps_did_up_to_keyed_text(data, case):
    if case is not None:
        prof, d, pair = case
    else:
        prof, d = data.draw(documents())
        d, pair = data.draw(step_pairs(prof, d))
    if pair is None:
        return
    first, second = (Step.from_json(prof.schema, s) for s in pair)
    merged = first.merge(second)
    # The merge sees no document: on any, it is the rules' merge, but for
    # slices that hold keyed text or an empty text node, which merge with none.
    read = [first.to_json(), second.to_json()]
    if read[0]["stepType"] == "replace":
        want = None if any(slice_holds(s, keyed_or_empty_text) for s in read) else rules_merge(prof.schema, *read)
        got = merged and merged.to_json()
        got = got and (got["from"], got["to"], got.get("slice", {}).get("content", []),
                       got.get("slice", {}).get("openStart", 0), got.get("slice", {}).get("openEnd", 0))
        assert got == want, (pair, got)
    once = same_step_result(first, d, saved_form(prof.schema, d))
    if once.failed is not None:
        return
    twice = same_step_result(second, once.doc, saved_form(prof.schema, once.doc))
    if twice.failed is not None or merged is None:
        return
    saved_form(prof.schema, twice.doc)
    result = merged.apply(d)
    if result.failed is not None:
        # README: where keyed text lies in the document, where the blocks at
        # the ends of its range cannot join, or where text counts beside
        # unjoined or empty text, the merged step may fail where its two
        # steps applied in turn.
        assert merge_may_fail(prof, d, pair, merged.to_json(), result.failed), (pair, merged.to_json(), result.failed)
        return
    result.doc.check()
    saved_form(prof.schema, result.doc)
    if merge_may_differ(prof, d, pair):
        # README: a merged step may leave text keyed under another name
        # whole and keyed, or text with attributes whole with them, where
        # its two steps cut or joined it into text of the type "text"; and
        # may split or join text held unjoined or empty, in the document or
        # a slice, otherwise than they did.
        assert same_but_merged_text(result.doc.to_json(), twice.doc.to_json()), (pair, merged.to_json())
    else:
        assert result.doc == twice.doc and result.doc.eq(twice.doc), (pair, merged.to_json())
    # The same step read back from its JSON, as a server that gets it would.
    again = Step.from_json(prof.schema, merged.to_json()).apply(d)
    assert again.failed is None and again.doc.eq(result.doc)


# ---------------------------------------------------------------- keyed text after a cut or a join

KEYED = Schema(KEYED_TEXT_SPEC)
KEYED_TEXT = json.dumps(KEYED_TEXT_SPEC)


def keyed_para(*content):
    """A document of KEYED_TEXT_SPEC: one paragraph of text nodes as JSON."""
    return {"type": "doc", "content": [{"type": "paragraph", "content": list(content)}]}


def mention(s, name="mention"):
    return {"type": name, "text": s}


@pytest.mark.parametrize("content, edit, kept", [
    # A piece cut off mention-keyed text, at one end and from the middle.
    ([mention("abcde")], lambda tr: tr.delete(1, 2), "bcde"),
    ([mention("abcde")], lambda tr: tr.delete(3, 4), "abde"),
    # Text under an undeclared name is of type 0, mention here.
    ([mention("abcde", "bogus")], lambda tr: tr.delete(1, 2), "bcde"),
    # Two keyed texts joined where the cut between them closes.
    ([mention("ab"), mention("cd")], lambda tr: tr.delete(2, 4), "ad"),
    # Typed text joined with keyed text beside it.
    ([mention("ab")], lambda tr: tr.insert(1, Fragment.from_array([KEYED.text("x")])), "xab"),
])
def test_text_a_cut_or_a_join_makes_is_what_its_saved_form_reads(content, edit, kept):
    # The made text reads back as the type "text": a retype to plain (text
    # only) keeps it, on the live document, on its saved form and in an
    # Editor that took the same steps, as one that loaded the saved JSON.
    d = Node.from_json(KEYED, keyed_para(*content))
    tr = Transform(d)
    edit(tr)
    saved = saved_form(KEYED, tr.doc)
    editor = Editor(KEYED_TEXT, dumps(d.to_json()))
    assert editor.apply_steps_json(dumps([s.to_json() for s in tr.steps])) is True
    plain = KEYED.nodes["plain"]
    live, again = Transform(tr.doc), Transform(saved)
    live.set_block_type(0, size(tr.doc), plain)
    again.set_block_type(0, size(saved), plain)
    want = {"type": "doc", "content": [{"type": "plain", "content": [{"type": "text", "text": kept}]}]}
    assert live.doc.to_json() == again.doc.to_json() == want
    assert live.doc.eq(again.doc)
    assert editor_apply(KEYED_TEXT, editor, dumps([s.to_json() for s in again.steps]), "apply_steps_json") is True
    assert json.loads(editor.doc_json()) == want


def mark_step(kind, frm, to):
    return {"stepType": kind, "from": frm, "to": to, "mark": {"type": "em"}}


@pytest.mark.parametrize("content, first, second", [
    # Mark steps that meet inside mention-keyed text, which each one cuts at
    # its seam and joins again into text of the type "text"; with the mark
    # or without, adding or removing it.
    *[([{"type": "mention", "text": "ab", **marks}], mark_step(kind, 1, 2), mark_step(kind, 2, 3))
      for kind in ("addMark", "removeMark") for marks in ({}, {"marks": [{"type": "em"}]})],
    # Deletions, the first cutting the second of two keyed texts, whose rest
    # joins the first into text; the second deletes that rest.
    ([mention("ab"), mention("cde")], {"stepType": "replace", "from": 3, "to": 4},
     {"stepType": "replace", "from": 3, "to": 5}),
    # Typing: text that joins the keyed text beside it, then text of other
    # marks after it. (A slice that holds keyed text merges with none.)
    ([mention("ab")], {"stepType": "replace", "from": 1, "to": 1, "slice": {"content": [text("x")]}},
     {"stepType": "replace", "from": 2, "to": 2, "slice": {"content": [text("y", "em")]}}),
], ids=["addMark", "addMark-marked", "removeMark", "removeMark-marked", "delete", "typing"])
def test_steps_that_meet_inside_keyed_text_merge_to_what_they_gave_in_turn_but_its_type(content, first, second):
    # The merge does not see the document. The two steps in turn cut or join
    # the keyed text, which makes it text of the type "text"; the merged step
    # covers it whole and leaves it keyed. Both documents read back as they
    # are, and differ only in that text's type (and the attributes it had).
    d = Node.from_json(KEYED, keyed_para(*content))
    first, second = Step.from_json(KEYED, first), Step.from_json(KEYED, second)
    twice = second.apply(first.apply(d).doc).doc
    saved_form(KEYED, twice)
    merged = first.merge(second)
    assert merged is not None
    result = merged.apply(d)
    assert result.failed is None
    saved_form(KEYED, result.doc)
    assert not result.doc.eq(twice)
    assert unkeyed(result.doc.to_json()) == unkeyed(twice.to_json())


@pytest.mark.parametrize("kind", ["addMark", "removeMark"])
def test_a_mark_step_over_whole_blocks_of_block_keyed_text_leaves_a_valid_document(kind):
    # The quote's two paragraph-keyed texts lie inside the step's range; the
    # step joins them, and the joined text is of the type "text", which a
    # quote does not take: the step fails rather than leave a document its
    # schema refuses.
    d = Node.from_json(KEYED, {"type": "doc", "content": [
        {"type": "quote", "content": [{"type": "paragraph", "text": "a"}, {"type": "paragraph", "text": "b"}]}]})
    d.check()
    result = Step.from_json(KEYED, mark_step(kind, 0, size(d))).apply(d)
    assert result.failed == "Replace(InvalidContent(DynamicNodeType { idx: 4 }))"
    # Inside a paragraph the same texts join, which it takes.
    d = Node.from_json(KEYED, keyed_para(mention("a", "paragraph"), mention("b", "paragraph")))
    result = Step.from_json(KEYED, mark_step(kind, 0, size(d))).apply(d)
    assert result.failed is None
    result.doc.check()
    saved_form(KEYED, result.doc)
