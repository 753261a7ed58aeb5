"""Random schemas for the edit properties, and what their content automata
say of text.

The fixed schemas of the properties let text stand as one node or as
several wherever they take it. The schemas drawn here also count text
(`text{2}`, `text?`, a bare `text`), place it among other nodes
(`text image text`, `(image text)+`, `(text+ image)*`), start blocks with
other types (`image inline*` beside `text*`), and have inline nodes with
content, marks that exclude each other and attributes declared on text.

What a property may promise on such a schema is computed from the schema
itself, through the content automata (ContentMatch) or NodeType's own
answers, never from the text of its expressions.
"""

import json

from hypothesis import strategies as st

# Items of the inline content expressions, and how often each repeats.
INLINE_ITEMS = ["text", "text", "image", "inline", "(text | image)"]
REPEATS = ["", "", "?", "*", "+", "{2}", "{1,2}", "{2,4}"]
PAIR_REPEATS = ["", "?", "*", "+"]
INNER_REPEATS = ["", "", "", "?", "*", "+"]
BLOCK_REPEATS = ["", "?", "*", "+", "+", "{1,2}"]


@st.composite
def expression(draw, items, repeats, max_parts=3):
    """A content expression: one to `max_parts` items in a row, each alone
    or as a pair in parentheses, each with a repeat, a pair's items too."""
    parts = []
    for _ in range(draw(st.integers(1, max_parts))):
        if draw(st.integers(0, 3)) == 0:
            # A pair repeats as a whole, uncounted; now and then an item of
            # it repeats inside, as in `(text+ image)*`.
            pair = [draw(st.sampled_from(items)) + draw(st.sampled_from(INNER_REPEATS)) for _ in range(2)]
            parts.append("(" + " ".join(pair) + ")" + draw(st.sampled_from(PAIR_REPEATS)))
        else:
            parts.append(draw(st.sampled_from(items)) + draw(st.sampled_from(repeats)))
    return " ".join(parts)


@st.composite
def random_specs(draw):
    """A schema spec: a document of blocks; a paragraph of `inline*` and up
    to three more textblocks of random inline content; now and then a
    container of blocks, a block leaf, an inline node that holds text;
    marks that may exclude each other; attributes, on text too."""
    chip = draw(st.booleans())
    items = INLINE_ITEMS + (["chip"] if chip else [])
    nodes = {"doc": {"content": "block+"}}
    if draw(st.booleans()):
        nodes["doc"]["attrs"] = {"lang": {"default": "en"}}
    if draw(st.integers(0, 3)) == 0:
        nodes["doc"]["marks"] = "_"
    nodes["paragraph"] = {"content": "inline*", "group": "block"}
    blocks = []
    for i in range(draw(st.integers(1, 3))):
        name = f"b{i}"
        nodes[name] = {"content": draw(expression(items, REPEATS)), "group": "block"}
        marks = draw(st.sampled_from([None, "", "em"]))
        if marks is not None:
            nodes[name]["marks"] = marks
        if draw(st.integers(0, 3)) == 0:
            nodes[name]["attrs"] = {"level": {"default": 1}}
        if draw(st.integers(0, 4)) == 0:
            nodes[name]["defining"] = True
        blocks.append(name)
    if draw(st.booleans()):
        nodes["box"] = {"content": draw(expression(["block", "paragraph"] + blocks, BLOCK_REPEATS, 2)),
                        "group": "block"}
    if draw(st.booleans()):
        nodes["rule"] = {"group": "block"}
    nodes["text"] = {"group": "inline"}
    if draw(st.integers(0, 2)) == 0:
        nodes["text"]["attrs"] = {"t": {"default": 0}}
    nodes["image"] = {"inline": True, "group": "inline", "attrs": {"src": {"default": ""}}}
    if draw(st.booleans()):
        nodes["image"]["atom"] = True
    if chip:
        nodes["chip"] = {"inline": True, "group": "inline", "content": "text*"}
    marks = {"em": {}}
    if draw(st.booleans()):
        # Each excludes itself, as marks do by default, and may exclude
        # the other too.
        marks["strong"] = {"excludes": "strong em"} if draw(st.booleans()) else {}
        if draw(st.booleans()):
            marks["em"] = {"excludes": "em strong"}
    if draw(st.booleans()):
        marks["code"] = {"excludes": "_"}
    if draw(st.booleans()):
        marks["link"] = {"attrs": {"href": {"default": ""}}, "inclusive": False}
    return {"nodes": nodes, "marks": marks}


# ---------------------------------------------------------------- what the automata say of text

# Two states count as one where no word of up to `word` + 1 nodes tells
# them apart. Most expressions drawn above need no longer word than six
# nodes; counted runs in a row need more. distinct_states checks that the
# states it finds for a class are not told apart by one node more, and
# texts_stand_as_one_or_several looks further until they are not.
WORDS = (5, 9, 13, 17)


def signature(m, k):
    """What content state `m` takes to words of up to `k` + 1 nodes:
    whether it may end there, and each type it takes with what follows."""
    edges = []
    for i in range(m.edge_count):
        after = m.edge_match(i)
        edges.append((m.edge_type(i).name, signature(after, k - 1) if k > 0 else after.valid_end))
    return m.valid_end, tuple(edges)


def distinct_states(t, word):
    """One state for each distinct state of `t`'s content automaton that a
    walk from its start reaches, told apart by words of up to `word` + 1
    nodes; None where a state met in a class is told apart from the others
    by one node more."""
    start = t.content_match
    found = {signature(start, word): [start]}
    todo = [start]
    while todo:
        m = todo.pop()
        for i in range(m.edge_count):
            after = m.edge_match(i)
            key = signature(after, word)
            if key not in found:
                found[key] = []
                todo.append(after)
            found[key].append(after)
    for same in found.values():
        if len({signature(m, word + 1) for m in same}) > 1:
            return None
    return [same[0] for same in found.values()]


def text_type(schema):
    return schema.nodes["text"]


def texts_stand_as_one_or_several(t):
    """Whether `t`'s content lets text stand as one node or as several:
    wherever it takes a text node, what may follow one text is what may
    follow two in a row. `text*`, `text+`, `inline*`, `(text | image)*` do;
    `text`, `text?`, `text{2}`, `text image text`, `(image text)+` do not."""
    txt = text_type(t.schema)
    for word in WORDS:
        states = distinct_states(t, word)
        if states is not None:
            break
    assert states is not None, t.name
    for m in states:
        one = m.match_type(txt)
        if one is None:
            continue
        two = one.match_type(txt)
        if two is None or signature(two, word) != signature(one, word):
            return False
    return True


_counts_text = {}


def types_that_count_text(spec, schema):
    """The names of the node types of `schema` (made from `spec`) whose
    content does not let text stand as one node or as several. Remembered
    by what the answer depends on: a type's content expression and the
    inline types."""
    inline = json.dumps(sorted((n, t.spec.get("group")) for n, t in schema.nodes.items() if t.is_inline))
    out = set()
    for name, t in schema.nodes.items():
        if not t.inline_content:
            continue
        key = (spec["nodes"][name].get("content"), inline)
        if key not in _counts_text:
            _counts_text[key] = not texts_stand_as_one_or_several(t)
        if _counts_text[key]:
            out.add(name)
    return frozenset(out)


def cut_text_refused(d, pos, between):
    """Whether `pos` cuts a text, in a node whose content refuses the
    children an insert of nodes of the types `between` leaves there: those
    nodes between the two pieces of the text. The structure queries ask of
    whole children, the text uncut, and may promise an insert there that
    fails."""
    r = d.resolve(pos)
    if not r.text_offset:
        return False
    parent, i, txt = r.parent, r.index(), text_type(d.type.schema)
    kids = [declared_type(parent.child(k)) for k in range(parent.child_count)]
    return not takes(declared_type(parent), kids[:i] + [txt, *between, txt] + kids[i + 1:])


def takes(t, types):
    """Whether the content of type `t` takes children of `types` in a row."""
    m = t.content_match
    for c in types:
        m = m.match_type(c)
        if m is None:
            return False
    return m.valid_end


def text_beside_blocks(d, pos, depth):
    """Whether a node that a split of `depth` levels at `pos` rebuilds holds
    text (keyed under a block's name) without taking inline content: the
    rebuilt children join such text into text of the type "text", which the
    node does not take, though can_split asks only of the levels split."""
    r = d.resolve(pos)
    for k in range(max(r.depth - depth, 0), r.depth + 1):
        n = r.node(k)
        if not n.inline_content and any(n.child(i).is_text for i in range(n.child_count)):
            return True
    return False


def joined(children, txt):
    """The types of `children` ((type, marks) pairs, marks None for an
    element) as a rebuild leaves them: adjacent texts of equal marks, empty
    ones included and whatever their attributes, joined into one of the
    type "text"."""
    types, last = [], None
    for t, marks in children:
        if marks is not None and marks == last:
            types[-1] = txt
            continue
        types.append(t)
        last = marks
    return types


def declared(schema, name):
    """The type a node read under `name` is of: a name the schema does not
    declare reads as its first declared type (type 0)."""
    return schema.nodes.get(name) or next(iter(schema.nodes.values()))


def declared_type(n):
    """The type `n` is of, though its `type` keeps a name the schema does
    not declare, which is what ContentMatch.match_type follows."""
    return declared(n.type.schema, n.type.name)


def declared_names(schema, value):
    """Node JSON `value` with each element named as the type it is of."""
    if "text" not in value:
        value = {**value, "type": declared(schema, value["type"]).name}
    if "content" in value:
        value = {**value, "content": [declared_names(schema, c) for c in value["content"]]}
    return value


def as_child(n):
    return declared_type(n), ([m.to_json() for m in n.marks] if n.is_text else None)


def split_may_fail(d, pos, depth, types_after=None):
    """Whether a split of `depth` levels at `pos` of `d` (types_after as
    Transform.split takes it) may fail where can_split promises it, as the
    README says: a node the split rebuilds holds text keyed under a block's
    name (text_beside_blocks), or the content of a node it rebuilds refuses
    the children the rebuild leaves it. The rebuilt nodes are the one that
    receives the two pieces and both pieces of each node the split cuts;
    the rebuild cuts the text at `pos` and joins adjacent texts of equal
    marks (joined). can_split asks of the children as the nodes hold them."""
    r = d.resolve(pos)
    top = r.depth
    if depth < 1 or depth > top:
        return False
    if text_beside_blocks(d, pos, depth):
        return True
    txt = text_type(d.type.schema)

    def second_type(k):  # the type Transform.split gives the piece after the cut at level k
        i = depth - 1 - (top - k)
        return types_after[i] if types_after and i < len(types_after) else declared_type(r.node(k))

    parent, i = r.parent, r.index()
    kids = [as_child(parent.child(k)) for k in range(parent.child_count)]
    if r.text_offset:
        # Both pieces of a cut text are of the type "text".
        cut = [(txt, kids[i][1])]
        before, after = kids[:i] + cut, cut + kids[i + 1:]
    else:
        before, after = kids[:i], kids[i:]
    rebuilt = [(declared_type(parent), before), (second_type(top), after)]
    for k in range(top - 1, top - depth - 1, -1):
        n, i = r.node(k), r.index(k)
        kids = [as_child(n.child(j)) for j in range(n.child_count)]
        first, second = (declared_type(r.node(k + 1)), None), (second_type(k + 1), None)
        if k == top - depth:
            rebuilt.append((declared_type(n), kids[:i] + [first, second] + kids[i + 1:]))
        else:
            rebuilt += [(declared_type(n), kids[:i] + [first]), (second_type(k), [second] + kids[i + 1:])]
    return any(not takes(t, joined(children, txt)) for t, children in rebuilt)


def join_may_apply(d, pos):
    """Whether Transform.join at `pos` of `d` may apply where can_join
    answers False, as the README says: the node that holds the two nodes
    around `pos` refuses its children as it holds them less the second of
    the two (which is what can_join asks), but takes them with adjacent
    texts of equal marks joined, as the join's rebuild leaves them."""
    r = d.resolve(pos)
    parent, i = r.parent, r.index()
    if r.text_offset or i == 0 or i >= parent.child_count:
        return False
    kids = [as_child(parent.child(k)) for k in range(parent.child_count) if k != i]
    txt = text_type(d.type.schema)
    t = declared_type(parent)
    return not takes(t, [c for c, _ in kids]) and takes(t, joined(kids, txt))


def ends_cannot_join(d, frm, to):
    """Whether, at some level below the one they share, the nodes around
    positions `frm` and `to` of `d` are of types whose contents cannot join
    (NodeType.compatible_content)."""
    a, b = d.resolve(frm), d.resolve(to)
    shared = a.shared_depth(to)
    for k in range(shared + 1, min(a.depth, b.depth) + 1):
        if not a.node(k).type.compatible_content(b.node(k).type):
            return True
    return False
