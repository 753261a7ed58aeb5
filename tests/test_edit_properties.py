"""Properties of steps and transform edits over generated documents.

Every step that applies (through Step.apply, the Editor and the Transform
alike) changes the document's size by exactly its map's net change and keeps
every character and leaf outside the ranges it replaces, where the map puts
them. Every transform edit leaves a valid document and records steps that
replay to it and whose inverses, applied in reverse, give the first document
back; where a structure query answers yes, the edit it guides does what it
promised.
"""

import json

from hypothesis import given
from hypothesis import strategies as st

from folioweave_rs import Editor, Fragment, Node, Schema, Slice, Step, Transform
from folioweave_rs import can_join, can_split, drop_point, find_wrapping, insert_point, join_point, lift_target
from support import EDIT, EDIT_SPEC, dumps, edit_spec, node, text

MARK_ORDER = list(EDIT_SPEC["marks"])
# With a line-break type (newlines and breaks convert) and without one.
SCHEMAS = [EDIT, Schema(edit_spec(linebreak=False))]
SCHEMA_TEXT = {id(s): json.dumps(edit_spec(lb)) for s, lb in zip(SCHEMAS, (True, False))}
TYPE_NAMES = [n for n in EDIT_SPEC["nodes"] if n != "doc"]
ATTR_NAMES = {"heading": ["level"], "image": ["src"]}


# ---------------------------------------------------------------- documents

# Newlines and characters outside the basic plane (two UTF-16 units) included.
TEXT = st.text(alphabet="ab \n\u00e9\U0001f600", min_size=1, max_size=4)


@st.composite
def mark_list(draw, max_size=2):
    names = draw(st.lists(st.sampled_from(MARK_ORDER), unique=True, max_size=max_size))
    if "code" in names:
        names = ["code"]
    out = []
    for n in sorted(names, key=MARK_ORDER.index):
        m = {"type": n}
        if n == "link":
            m["attrs"] = {"href": draw(st.sampled_from(["x", "y"]))}
        out.append(m)
    return out


@st.composite
def inline_content(draw, plain=False, max_size=4):
    items = []
    for kind in draw(st.lists(st.sampled_from(["text", "text", "image", "hard_break"]), max_size=max_size)):
        if plain and kind != "text":
            continue
        marks = [] if plain else draw(mark_list(max_size=2 if kind == "text" else 1))
        if kind == "text":
            item = text(draw(TEXT), *marks)
            prev = items[-1] if items else None
            if prev and prev["type"] == "text" and prev.get("marks") == item.get("marks"):
                prev["text"] += item["text"]
                continue
        else:
            item = node(kind, attrs={"src": "s"} if kind == "image" else None, marks=marks)
        items.append(item)
    return items


@st.composite
def block(draw, depth):
    kinds = ["paragraph", "paragraph", "heading", "pre", "horizontal_rule"]
    if depth > 0:
        kinds += ["blockquote", "bullet_list", "bullet_list"]
    kind = draw(st.sampled_from(kinds))
    if kind in ("paragraph", "heading"):
        attrs = {"level": draw(st.integers(1, 3))} if kind == "heading" else None
        return node(kind, *draw(inline_content()), attrs=attrs)
    if kind == "pre":
        return node(kind, *draw(inline_content(plain=True)))
    if kind == "horizontal_rule":
        return node(kind)
    if kind == "blockquote":
        return node(kind, *draw(st.lists(block(depth - 1), min_size=1, max_size=2)))
    items = []
    for _ in range(draw(st.integers(1, 2))):
        rest = draw(st.lists(block(depth - 1), max_size=1))
        items.append(node("list_item", node("paragraph", *draw(inline_content())), *rest))
    return node(kind, *items)


@st.composite
def documents(draw):
    schema = draw(st.sampled_from(SCHEMAS))
    depth = draw(st.integers(0, 4))
    # Declared attributes are written out: an attribute step's inverse sets
    # an absent one to null (a known limit of attribute steps).
    content = draw(st.lists(block(depth), min_size=1, max_size=3))
    d = Node.from_json(schema, node("doc", *content, attrs={"lang": "en"}))
    d.check()
    return schema, d


# ---------------------------------------------------------------- observing documents


def leaves(d):
    """(position, character or leaf type) for every character and leaf, in
    order; a character outside the basic plane takes two positions."""
    out = []

    def visit(node, pos, parent, index):
        if node.is_text:
            for ch in node.text:
                out.append((pos, ch))
                pos += 2 if ord(ch) > 0xFFFF else 1
        elif node.is_leaf:
            out.append((pos, "<" + node.type.name + ">"))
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


# ---------------------------------------------------------------- slices and steps


def edge_depth(content, end):
    """The number of levels, along the first (end 0) or last (end -1)
    children of a list of node JSON, whose node can hold content."""
    depth = 0
    while content and content[end]["type"] not in ("text", "image", "hard_break", "horizontal_rule"):
        content = content[end].get("content", [])
        depth += 1
    return depth


@st.composite
def slices(draw, schema, d):
    """A slice as JSON: cut from the document (open depths kept or changed),
    or made of generated nodes with open depths at every level, leaves and
    text on the edges included."""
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
        content = draw(
            st.one_of(
                st.lists(block(2), min_size=1, max_size=3),
                inline_content(max_size=3),
                st.lists(st.builds(lambda c: node("list_item", node("paragraph", *c)), inline_content()),
                         min_size=1, max_size=2),
            )
        )
        # Up to one level past each real edge: a leaf or text there, or nothing.
        os = draw(st.integers(0, edge_depth(content, 0) + 1))
        oe = draw(st.integers(0, edge_depth(content, -1) + 1))
    out = {"content": content}
    if os:
        out["openStart"] = os
    if oe:
        out["openEnd"] = oe
    return out


def same_parent(d, a, b):
    ra, rb = d.resolve(a), d.resolve(b)
    return ra.start(ra.depth) == rb.start(rb.depth)


def slice_size(schema, slice_json):
    content = sum(Node.from_json(schema, n).node_size for n in slice_json["content"])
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
def steps(draw, schema, d):
    kind = draw(st.sampled_from(
        ["replace", "replace", "replace", "replaceAround", "replaceAround",
         "addMark", "removeMark", "addNodeMark", "removeNodeMark", "attr", "docAttr"]))
    if kind == "replace":
        slice_json = draw(slices(schema, d))
        frm, to = draw(fitting_range(d, slice_json))
        return {"stepType": kind, "from": frm, "to": to, "slice": slice_json,
                "structure": draw(st.integers(0, 3)) == 0}
    if kind == "replaceAround":
        # A gap that cuts out flat, mostly: two positions in one parent.
        gap_from, gap_to = sorted(draw(st.lists(pos_in(d), min_size=2, max_size=2)))
        if gap_to <= size(d) and draw(st.integers(0, 3)):
            same = [p for p in range(gap_from, size(d) + 1) if same_parent(d, gap_from, p)]
            gap_to = draw(st.sampled_from(same))
        slice_json = draw(slices(schema, d))
        frm, to = draw(fitting_range(d, slice_json, gap_from, gap_to))
        return {"stepType": kind, "from": frm, "to": to, "gapFrom": gap_from, "gapTo": gap_to,
                "insert": draw(st.integers(0, slice_size(schema, slice_json) + 1)), "slice": slice_json,
                "structure": draw(st.integers(0, 3)) == 0}
    mark = draw(mark_list(max_size=1).filter(bool))[0]
    if kind in ("addMark", "removeMark"):
        frm, to = sorted(draw(st.lists(pos_in(d), min_size=2, max_size=2)))
        return {"stepType": kind, "from": frm, "to": to, "mark": mark}
    if kind in ("addNodeMark", "removeNodeMark"):
        return {"stepType": kind, "pos": draw(pos_in(d)), "mark": mark}
    # Attribute names are those the node declares: the steps do not check
    # names, and an undeclared one makes an invalid node.
    value = draw(st.sampled_from([None, 2, "z"]))
    if kind == "attr":
        pos = draw(pos_in(d))
        target = node_at(d, pos)
        names = ATTR_NAMES.get(target.type.name) if target else None
        if names:
            return {"stepType": kind, "pos": pos, "attr": draw(st.sampled_from(names)), "value": value}
    return {"stepType": "docAttr", "attr": "lang", "value": value}


@given(st.data())
def test_a_step_that_applies_changes_exactly_what_its_map_says(data):
    schema, d = data.draw(documents())
    step_json = data.draw(steps(schema, d))
    step = Step.from_json(schema, step_json)
    result = step.apply(d)

    editor = Editor(SCHEMA_TEXT[id(schema)], dumps(d.to_json()))
    applied = editor.apply_step(dumps(step_json))
    tr = Transform(d)
    failure = tr.maybe_step(step)
    assert applied == (result.failed is None) == (failure is None)
    if not applied:
        assert json.loads(editor.doc_json()) == d.to_json()
        assert tr.steps == [] and tr.doc.eq(d)
        return
    new = result.doc
    assert json.loads(editor.doc_json()) == new.to_json()
    assert tr.doc.eq(new)
    ranges = step.get_map().ranges
    assert size(new) - size(d) == sum(n - o for _, o, n in pieces(3, ranges))
    assert_kept_outside(step_json, d, new)
    # A mark step's inverse takes away or adds its mark over the whole range,
    # whatever was there before, and a structure replace-around step's inverse
    # refuses to take away content it put around the gap: exact only for the
    # steps the transform makes of them.
    if step_json["stepType"] in ("replace", "attr", "docAttr") or (
        step_json["stepType"] == "replaceAround" and not step_json["structure"]
    ):
        assert step.invert(d).apply(new).doc.eq(d)


# ---------------------------------------------------------------- transform edits


def range_of(d, a, b):
    try:
        return d.resolve(a).block_range(d.resolve(b))
    except ValueError:
        return None


def node_type(schema, draw, names=TYPE_NAMES):
    return schema.nodes[draw(st.sampled_from(names))]


def mark_value(schema, m):
    return schema.mark(m["type"], m.get("attrs"))


def fragment(schema, nodes):
    return Fragment.from_array([Node.from_json(schema, n) for n in nodes])


@st.composite
def valid_slices(draw, schema, d):
    """Slices whose closed nodes are all valid: cut from the document, or
    generated nodes open along their real edges."""
    if draw(st.booleans()):
        a, b = sorted(draw(st.lists(st.integers(0, size(d)), min_size=2, max_size=2)))
        try:
            return d.slice(a, b, draw(st.booleans()))
        except ValueError:
            return Slice(Fragment.from_array([]), 0, 0)
    content = draw(st.one_of(st.lists(block(2), min_size=1, max_size=2), inline_content(max_size=3).filter(bool)))
    return Slice(fragment(schema, content), draw(st.integers(0, edge_depth(content, 0))),
                 draw(st.integers(0, edge_depth(content, -1))))


def between_nodes(d, p):
    r = d.resolve(p)
    if r.text_offset:
        return False
    before, after = r.node_before, r.node_after
    return before is not None and after is not None and not before.is_text and not after.is_text


@st.composite
def node_start(draw, d):
    """The position of an element node, often an inline one."""
    blocks, inline = [], []

    def visit(node, pos, parent, index):
        if not node.is_text:
            (inline if node.is_inline else blocks).append(pos)
        return True

    d.descendants(visit)
    return draw(st.sampled_from(inline if inline and draw(st.booleans()) else blocks))


def grew(tr, before):
    return len(tr.steps) > before


def edit(data, schema, tr):
    """One edit of the transform, drawn against its current document. A
    structure query that answers yes must be honoured by the edit it guides."""
    d = tr.doc
    draw = data.draw
    # Often a position between two nodes, where joins and splits happen.
    boundaries = [p for p in range(size(d) + 1) if between_nodes(d, p)]
    pos = draw(st.sampled_from(boundaries) if boundaries and draw(st.booleans()) else st.integers(0, size(d) + 1))
    end = draw(st.integers(pos, size(d) + 1))
    n = len(tr.steps)
    op = draw(st.sampled_from([
        "replace", "replace_with", "insert", "delete", "replace_range", "replace_range_with", "delete_range",
        "add_mark", "remove_mark", "add_node_mark", "remove_node_mark", "set_node_attribute",
        "set_doc_attribute", "set_node_markup", "clear_incompatible", "set_block_type", "join", "lift", "wrap",
        "split", "can_split", "can_join", "join_point", "insert_point", "drop_point", "find_wrapping",
        "lift_target",
    ]))
    if op == "replace":
        tr.replace(pos, end, draw(valid_slices(schema, d)))
    elif op in ("replace_with", "insert"):
        content = fragment(schema, draw(st.one_of(st.lists(block(1), max_size=2), inline_content(max_size=2))))
        if op == "replace_with":
            tr.replace_with(pos, end, content)
        else:
            tr.insert(pos, content)
    elif op == "delete":
        tr.delete(pos, end)
    elif op == "replace_range":
        tr.replace_range(pos, end, draw(valid_slices(schema, d)))
    elif op == "replace_range_with":
        tr.replace_range_with(pos, end, node_type(schema, draw).create_and_fill())
    elif op == "delete_range":
        tr.delete_range(pos, end)
    elif op in ("add_mark", "remove_mark"):
        m = draw(mark_list(max_size=1).filter(bool))[0]
        if op == "add_mark":
            tr.add_mark(pos, end, mark_value(schema, m))
        else:
            tr.remove_mark(pos, end, draw(st.sampled_from([None, mark_value(schema, m), schema.marks[m["type"]]])))
    elif op in ("add_node_mark", "remove_node_mark"):
        m = draw(mark_list(max_size=1).filter(bool))[0]
        pos = draw(node_start(d))
        target = node_at(d, pos)
        if op == "add_node_mark":
            # A node mark that takes the place of marks it excludes has an
            # inverse that restores at most one of them (a known limit).
            mark = mark_value(schema, m)
            if target is not None:
                kept = mark.add_to_set(target.marks)
                if any(not old.is_in_set(kept) for old in target.marks):
                    return
            tr.add_node_mark(pos, mark)
        else:
            tr.remove_node_mark(pos, draw(st.sampled_from([mark_value(schema, m), schema.marks[m["type"]]])))
    elif op == "set_node_attribute":
        pos = draw(node_start(d))
        target = node_at(d, pos)
        names = ATTR_NAMES.get(target.type.name) if target else None
        if names:
            tr.set_node_attribute(pos, draw(st.sampled_from(names)), draw(st.sampled_from([2, "z", None])))
    elif op == "set_doc_attribute":
        tr.set_doc_attribute("lang", draw(st.sampled_from(["fr", None])))
    elif op == "set_node_markup":
        kwargs = {}
        if draw(st.booleans()):
            kwargs["node_type"] = node_type(schema, draw, TYPE_NAMES + ["text"])
        if draw(st.booleans()):
            kwargs["marks"] = [mark_value(schema, m) for m in draw(mark_list())]
        tr.set_node_markup(pos, **kwargs)
    elif op == "clear_incompatible":
        tr.clear_incompatible(pos, node_type(schema, draw), draw(st.booleans()))
    elif op == "set_block_type":
        tr.set_block_type(pos, end, node_type(schema, draw))
    elif op == "join":
        tr.join(pos, draw(st.integers(0, 3)))
    elif op in ("lift", "wrap", "lift_target", "find_wrapping"):
        r = range_of(d, pos, min(end, size(d)))
        if r is None:
            return
        if op == "lift":
            tr.lift(r, draw(st.integers(0, r.depth)))
        elif op == "wrap":
            tr.wrap(r, [node_type(schema, draw) for _ in range(draw(st.integers(1, 2)))])
        elif op == "lift_target":
            target = lift_target(r)
            if target is not None:
                tr.lift(r, target)
                assert grew(tr, n), ("lift", r.start, r.end, target)
        else:
            wrappers = find_wrapping(r, node_type(schema, draw))
            if wrappers is not None:
                tr.wrap(r, wrappers)
                assert grew(tr, n), ("wrap", r.start, r.end, [w.name for w in wrappers])
    elif op in ("split", "can_split"):
        depth = draw(st.integers(0, 3))
        types_after = draw(st.one_of(st.none(), st.lists(st.sampled_from(TYPE_NAMES), max_size=3)))
        types_after = None if types_after is None else [schema.nodes[t] for t in types_after]
        promised = can_split(d, pos, depth, types_after)
        if op == "can_split" and not promised:
            return
        try:
            tr.split(pos, depth, types_after)
        except ValueError:
            assert not promised, ("split", pos, depth, types_after)
            assert len(tr.steps) == n
    elif op == "can_join":
        if can_join(d, pos):
            tr.join(pos)
            assert grew(tr, n), ("join", pos)
    elif op == "join_point":
        p = join_point(d, pos, draw(st.sampled_from([-1, 0, 1])))
        if p is not None:
            tr.join(p)
            assert grew(tr, n), ("join", p)
    elif op == "insert_point":
        t = node_type(schema, draw)
        p = insert_point(d, pos, t)
        if p is not None:
            tr.insert(p, t.create_and_fill())
            assert grew(tr, n) and tr.doc.node_at(p).type.name == t.name, ("insert", p, t.name)
    elif op == "drop_point":
        s = draw(valid_slices(schema, d))
        p = drop_point(d, pos, s)
        if p is not None:
            tr.replace(p, p, s)
            # Empty open nodes alone are no content to place.
            inner = s.content
            for _ in range(s.open_start):
                inner = inner.first_child.content
            assert inner.size == 0 or grew(tr, n), ("drop", p)


def check_transform(tr):
    """The steps replay to the document, each changes exactly what its map
    says, and their inverses in reverse give the first document back."""
    tr.doc.check()
    assert len(tr.steps) == len(tr.docs) == len(tr.mapping.maps)
    d = tr.before
    for step, before in zip(tr.steps, tr.docs):
        assert d.eq(before)
        after = step.apply(d).doc
        ranges = step.get_map().ranges
        assert size(after) - size(d) == sum(n - o for _, o, n in pieces(3, ranges))
        assert_kept_outside(step.to_json(), d, after)
        d = after
    assert d.eq(tr.doc)
    for step, before in reversed(list(zip(tr.steps, tr.docs))):
        result = step.invert(before).apply(d)
        assert result.failed is None, (step.to_json(), result.failed)
        d = result.doc
    assert d.eq(tr.before)


@given(st.data())
def test_transform_edits_replay_undo_and_keep_the_queries_promises(data):
    schema, d = data.draw(documents())
    tr = Transform(d)
    for _ in range(data.draw(st.integers(1, 3))):
        edit(data, schema, tr)
        check_transform(tr)
    # A service that receives the steps as JSON ends with the same document.
    editor = Editor(SCHEMA_TEXT[id(schema)], dumps(d.to_json()))
    assert editor.apply_steps_json(dumps([s.to_json() for s in tr.steps])) is True
    assert json.loads(editor.doc_json()) == tr.doc.to_json()
