"""Running out of memory raises MemoryError and never ends the process; a call
that raises it gives no result and changes nothing.

Two ways, each in a child process of its own. An injector (data/fail_alloc.c,
preloaded) makes the n-th allocation of the module's own code fail, for n
from 1 until a try sees no failure, over each class's main operations, each
try on a fresh thread (a thread's first call makes its per-thread state, at
a point where that can fail); after the first use, the allocations the
interpreter makes for the module's calls count too, such as a str's UTF-8
form made when the module asks for it (one group converts non-ASCII strs
that have none yet). Every try gives MemoryError or the result of the try
that saw no failure. The objects changed in place (Transform, Mapping,
Editor) are held across each try, and a try that raised leaves their whole
state as it was: a Transform's document, steps, documents, maps, mirrors and
doc_changed() (its steps replaying from `before` to its document after any
try), a Mapping's maps and mirror pairs, an Editor's document and version.
The one exception the rules make is the callable form of set_block_type,
which keeps the textblocks it changed before it was cut short.

And a limit on the address space a few MiB above what the process has,
reached while a large document is read on two threads that have not yet
used the module: each read raises MemoryError or gives the whole document,
and the limit is reached by at least one of them."""

import os
import shutil
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

HERE = Path(__file__).parent
# The instrumented build runs with the address sanitizer's runtime preloaded.
SANITIZED = "libasan" in os.environ.get("LD_PRELOAD", "")


@pytest.fixture(scope="module")
def injector(tmp_path_factory):
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler to build the injector")
    out = tmp_path_factory.mktemp("injector") / "fail_alloc.so"
    subprocess.run([cc, "-shared", "-fPIC", "-fexceptions", "-O2", "-o", str(out), str(HERE / "data" / "fail_alloc.c"),
                    "-ldl"], check=True)
    return out


def run_child(script, *args, preload=None, **extra_env):
    env = dict(os.environ, **extra_env)
    if preload is not None:
        # In front of the sanitizer's runtime, if any: its allocator is then
        # the one the injector passes calls on to.
        env["LD_PRELOAD"] = " ".join(filter(None, [str(preload), env.get("LD_PRELOAD", "")]))
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "verify_asan_link_order=0"]))
    return subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, text=True,
                          timeout=600, env=env)


PRELUDE = textwrap.dedent(
    """
    import json, sys, threading
    import folioweave_rs as fw
    from folioweave_rs import (Editor, Fragment, Mapping, Mark, Node, NodeRange, Schema, Slice, Step, StepMap,
                               Transform, can_join, can_split, drop_point, find_wrapping, insert_point, join_point,
                               lift_target)

    SPEC = {
        "nodes": {
            "doc": {"content": "block+"},
            "paragraph": {"content": "inline*", "group": "block"},
            "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}}},
            "quote": {"content": "block+", "group": "block"},
            "text": {"group": "inline"},
            "image": {"inline": True, "group": "inline", "attrs": {"src": {}}},
        },
        "marks": {"em": {}, "strong": {}, "link": {"attrs": {"href": {}}}},
    }
    SPEC_TEXT = json.dumps(SPEC)
    DOC = {"type": "doc", "content": [
        {"type": "heading", "attrs": {"level": 2}, "content": [{"type": "text", "text": "Title"}]},
        {"type": "paragraph", "content": [
            {"type": "text", "text": "one "},
            {"type": "text", "text": "two", "marks": [{"type": "em"}, {"type": "link", "attrs": {"href": "/x"}}]},
            {"type": "image", "attrs": {"src": "a.png"}}]},
        {"type": "quote", "content": [{"type": "paragraph", "content": [{"type": "text", "text": "déjà 😀"}]}]}]}
    DOC_TEXT = json.dumps(DOC)


    def js(x):
        \"\"\"A result as plain values, to compare.\"\"\"
        if isinstance(x, (Node, Mark)):
            return x.to_json()
        if isinstance(x, Fragment):
            return [x.child(i).to_json() for i in range(x.child_count)]
        if isinstance(x, Slice):
            return ["slice", js(x.content), x.open_start, x.open_end]
        if isinstance(x, (list, tuple)):
            return [js(v) for v in x]
        if isinstance(x, dict):
            return {k: js(v) for k, v in x.items()}
        if isinstance(x, (fw.NodeType, fw.MarkType)):
            return ["type", x.name]
        return x
    """
)

INJECTED = PRELUDE + textwrap.dedent(
    """
    import ctypes
    inj = ctypes.CDLL(sys.argv[1])
    inj.fw_fail_arm.argtypes = [ctypes.c_long]
    module = ctypes.CDLL(fw.__file__)
    assert inj.fw_fail_module(ctypes.cast(module.PyInit_folioweave_rs, ctypes.c_void_p))


    def attempt(op, n):
        box = {}

        def run():
            inj.fw_fail_arm(n)
            try:
                box["value"] = js(op())
            except MemoryError:
                box["value"] = "MemoryError"
            except BaseException as e:
                box["value"] = ["raised", "%s: %s" % (type(e).__name__, e)]
            finally:
                box["failed"] = inj.fw_fail_disarm()

        t = threading.Thread(target=run)
        t.start()
        t.join()
        return box["value"], box["failed"]


    def sweep(name, op, state=lambda: None, undo=lambda: None):
        \"\"\"Fails the module's 1st, 2nd, ... allocation in `op` until one try
        sees none fail: that try's result is the one every other try gives
        when it gives one, and `state` is as before every try that raised
        (`undo` puts back what a try that succeeded changed).\"\"\"
        before = js(state())
        results = []
        n = 1
        while True:
            got, failed = attempt(op, n)
            results.append(got)
            if got == "MemoryError":
                assert failed, (name, n, "MemoryError with no allocation failed")
                after = js(state())
                assert after == before, (name, n, after, before)
            else:
                undo()
            if not failed:
                break
            n += 1
        expected = results[-1]
        assert expected != "MemoryError" and not (isinstance(expected, list) and expected[:1] == ["raised"]), (
            name, expected)
        for n, got in enumerate(results, 1):
            assert got in ("MemoryError", expected), (name, n, got, expected)
        # still usable: the operation gives its result once more
        assert js(op()) == expected, name
        undo()
        return n


    group = sys.argv[2]
    # What the interpreter allocates for the module's calls (a str's UTF-8
    # form made when the module first asks for it, the objects it builds)
    # counts as the module's too; but not while the module's classes are
    # made, where the interpreter can fail with no error set.
    if group != "first use":
        assert ctypes.PyDLL(sys.argv[1]).fw_fail_interpreter(12)
    if group == "first use":
        # Before anything else in the process, so that whatever the module
        # makes once per process is made under the injector: schema, reading,
        # node names, cutting and replacing (the default node), writing.
        sweep(group, lambda: [(d := Node.from_json(Schema(SPEC), DOC)), d.slice(2, 9), d.cut(1, 6),
                              d.replace(1, 3, Slice(Fragment(), 0, 0)), d.child(1).child(0).type.name,
                              d.to_json(), d.child(2).attrs])
        print("done")
        sys.exit()

    S = Schema(SPEC)
    D = Node.from_json(S, DOC)
    T = S.nodes
    M = S.marks
    EM, LINK = S.mark("em"), S.mark("link", {"href": "/y"})
    P3 = D.content  # the document's blocks
    SL = D.slice(3, 12)
    WIDE_DOC = {"type": "doc", "content": [{"type": "paragraph", "content": [{"type": "text", "text": "w"}]}] * 320}


    def doc_state():
        return D, P3, SL, EM, LINK


    GROUPS = {
        "Schema": {
            "Schema(spec)": lambda: sorted(Schema(SPEC).nodes),
            "node": lambda: S.node("heading", {"level": 3}, [S.text("a", [EM])]),
            "text and mark": lambda: [S.text("b", [LINK, EM]), S.mark("link", {"href": "/z"})],
            "node_from_json": lambda: S.node_from_json(DOC),
            "mark_from_json": lambda: S.mark_from_json({"type": "link", "attrs": {"href": "/q"}}),
        },
        "NodeType and MarkType": {
            "create": lambda: T["heading"].create({"level": 4}, Fragment.from_array([S.text("h")])),
            "create_checked": lambda: T["paragraph"].create_checked(None, [S.text("p")], [EM]),
            "create_and_fill": lambda: T["doc"].create_and_fill(),
            "valid_content": lambda: T["quote"].valid_content(P3),
            "allowed_marks": lambda: T["paragraph"].allowed_marks([EM, LINK]),
            "mark create": lambda: [M["link"].create({"href": "/m"}), M["em"].create()],
            "mark sets": lambda: [M["em"].is_in_set([EM, LINK]), M["em"].remove_from_set([EM, LINK])],
        },
        "Node": {
            "from_json and to_json": lambda: Node.from_json(S, DOC_TEXT).to_json(),
            "slice": lambda: [D.slice(2, 16), D.slice(1, 20, True)],
            "cut": lambda: [D.cut(0, 10), D.child(1).cut(2)],
            "replace": lambda: D.replace(3, 13, SL),
            "resolve": lambda: [(r := D.resolve(11)).depth, r.parent, r.marks(), r.node_before, r.node_after],
            "text_between": lambda: D.text_between(0, D.content.size, "|", "*"),
            "node_at and child": lambda: [D.node_at(9), D.child(2), D.maybe_child(5)],
            "mark and copy": lambda: [D.child(1).mark([EM]), D.child(0).copy(Fragment.from_array([S.text("x")]))],
            "check": lambda: D.check(),
            "can_replace": lambda: [D.can_replace(0, 1, Fragment.from_array([D.child(2)])),
                                    D.content_match_at(1).valid_end],
            "walks": lambda: [(seen := []), D.descendants(lambda n, pos, parent, i: seen.append([n.type.name, pos])),
                              D.nodes_between(2, 12, lambda n, *a: seen.append(n.text_content)), seen],
            "eq": lambda: [D.eq(Node.from_json(S, DOC)), D == D.copy(D.content)],
            # Freed while the allocations fail: five full blocks of 64
            # paragraphs wait to be freed at once, more than the release's
            # own buffer holds.
            "freeing a wide node": lambda: Node.from_json(S, WIDE_DOC).child_count,
        },
        "Fragment and Slice": {
            "from_array and append": lambda: Fragment.from_array([D.child(0)]).append(P3),
            "add and replace": lambda: [P3.add_to_start(D.child(2)), P3.add_to_end(D.child(0)),
                                        P3.replace_child(1, D.child(0))],
            "text_between": lambda: P3.text_between(0, P3.size, "\\n"),
            "find_diff": lambda: [P3.find_diff_start(D.cut(0, 12).content), P3.find_diff_end(D.cut(3).content)],
            "Slice": lambda: [Slice(P3, 1, 1), SL.eq(D.slice(3, 12))],
        },
        "ResolvedPos and NodeRange": {
            "positions": lambda: [(r := D.resolve(20)).node(1), r.index(1), r.start(2), r.end(2), r.before(1),
                                  r.after(1), r.pos_at_index(0, 1), r.shared_depth(3)],
            "block_range": lambda: [(g := D.resolve(2).block_range(D.resolve(12))).start, g.end, g.depth, g.parent],
            "NodeRange": lambda: [(g := NodeRange(D.resolve(8), D.resolve(12), 1)).start_index, g.end_index],
            "marks_across": lambda: D.resolve(10).marks_across(D.resolve(12)),
        },
        "Mark": {
            "sets": lambda: [EM.add_to_set([LINK]), LINK.remove_from_set([EM, LINK]), EM.is_in_set([EM])],
            "set_from and same_set": lambda: [Mark.set_from(S, [LINK, EM]), Mark.same_set([EM], [EM])],
            "to_json and eq": lambda: [LINK.to_json(), EM.eq(S.mark("em"))],
        },
        "StepMap and Mapping": {
            "StepMap": lambda: [(m := StepMap([2, 3, 1])).map(9), m.map_result(3, -1).deleted, m.invert().map(4)],
            "Mapping": lambda: [(mp := Mapping([StepMap([2, 3, 1]), StepMap([0, 0, 4])])).map(7),
                                mp.map_result(3).pos, mp.invert().map(12), mp.slice(1, 2).map(1), mp.copy().map(2)],
        },
        "Step": {
            "from_json and to_json": lambda: Step.from_json(S, {"stepType": "addMark", "from": 8, "to": 11,
                                                               "mark": {"type": "strong"}}).to_json(),
            "apply": lambda: [(r := Step.replace(3, 13, SL, False).apply(D)).doc, r.failed],
            "invert and map": lambda: [(st := Step.add_mark(8, 11, EM)).invert(D).to_json(),
                                       st.map(Mapping([StepMap([0, 0, 2])])).to_json(), st.get_map().map(3)],
            "merge": lambda: Step.add_mark(8, 10, EM).merge(Step.add_mark(10, 12, EM)).to_json(),
        },
        "structure functions": {
            "queries": lambda: [can_join(D, 14), can_split(D, 4, 1, None), insert_point(D, 3, T["paragraph"]),
                                drop_point(D, 3, SL), join_point(D, 14, -1),
                                find_wrapping(D.resolve(2).block_range(), T["quote"])],
            "content match": lambda: [(cm := T["doc"].content_match).match_type(T["paragraph"]).valid_end,
                                      cm.fill_before(Fragment.from_array([S.text("x")])),
                                      cm.find_wrapping(T["text"]), cm.edge_count],
        },
    }



    def fresh(s):
        \"\"\"A str equal to s (non-ASCII, two characters or more) whose UTF-8
        form is not yet made.\"\"\"
        return (s + "!")[:-1]


    def fresh_doc():
        return {"type": "doc", "content": [
            {"type": "heading", "attrs": {"level": 2}, "content": [{"type": "text", "text": fresh("Déjà")}]},
            {"type": "paragraph", "content": [
                {"type": "text", "text": fresh("vu 😀"), "marks": [{"type": "link", "attrs": {"href": fresh("/é")}}]},
                {"type": "image", "attrs": {"src": fresh("ça.png")}}]}]}


    GROUPS["str conversion"] = {
        "Node.from_json": lambda: Node.from_json(S, fresh_doc()),
        "node_from_json": lambda: S.node_from_json(fresh_doc()),
        "Step.from_json": lambda: [Step.from_json(S, {"stepType": "replace", "from": 3, "to": 3, "slice": {
            "content": [{"type": "text", "text": fresh("naïve")}]}}).to_json(),
            Step.from_json(S, {"stepType": "addMark", "from": 8, "to": 11,
                               "mark": {"type": "link", "attrs": {"href": fresh("/à")}}}).to_json()],
        "attributes": lambda: [S.node("image", {"src": fresh("où.png")}), S.mark("link", {"href": fresh("/ü")}),
                               M["link"].create({"href": fresh("/ö")}), T["image"].create({"src": fresh("là.png")}),
                               T["heading"].create({"level": fresh("trois à")})],
    }

    # Objects changed in place: each try holds the object across the call
    # that fails and compares its whole state with the state before; after
    # the failure the call is made once more, unfailed, and must give what it
    # gives on an untouched object.
    def sweep_in_place(name, make, call, state, check=lambda obj: None, kept=None):
        \"\"\"`make()` gives a fresh object, `call(obj)` changes it. Every try on
        a fresh object that raises MemoryError leaves `state(obj)` as before
        (or, with `kept`, equal to one of the states it lists: what the rules
        keep of a call cut short), and `check(obj)` holding.\"\"\"
        untouched = make()
        call(untouched)
        expected = state(untouched)
        allowed = kept if kept is not None else [state(make())]
        n = 1
        while True:
            obj = make()
            got, failed = attempt(lambda: call(obj), n)
            check(obj)
            if got == "MemoryError":
                assert failed, (name, n, "MemoryError with no allocation failed")
                after = state(obj)
                assert after in allowed, (name, n, after, allowed)
                if kept is None:
                    call(obj)
                    check(obj)
                    assert state(obj) == expected, (name, n, "once more", state(obj), expected)
            else:
                assert got is None, (name, n, got)
                assert state(obj) == expected, (name, n, state(obj), expected)
            if not failed:
                return n
            n += 1


    # The Transform's own schema: a heading takes text only, so that joining
    # into one, or turning a paragraph with an image into one, clears first
    # (steps before the step that was asked for), and the document has an
    # attribute.
    TSPEC = json.loads(SPEC_TEXT)
    TSPEC["nodes"]["doc"]["attrs"] = {"lang": {"default": "en"}}
    TSPEC["nodes"]["heading"]["content"] = "text*"
    TS = Schema(TSPEC)
    TD = Node.from_json(TS, DOC)
    TT, TM = TS.nodes, TS.marks
    STRONG = TS.mark("strong")


    def tr_make():
        # One step already made: a failed edit goes back to it, not to no step.
        tr = Transform(TD)
        tr.add_mark(19, 23, STRONG)
        return tr


    def tr_state(tr):
        maps = tr.mapping.maps
        return [tr.doc.to_json(), [s.to_json() for s in tr.steps], [d.to_json() for d in tr.docs],
                [[m.ranges, m.invert().map(30)] for m in maps], [tr.mapping.get_mirror(i) for i in range(len(maps) + 2)],
                tr.doc_changed()]


    def tr_check(tr):
        \"\"\"Document, steps, docs and maps agree: the steps replay from
        `before` to `doc`.\"\"\"
        assert len(tr.docs) == len(tr.steps) == len(tr.mapping.maps), tr_state(tr)
        d = tr.before
        for step, doc, m in zip(tr.steps, tr.docs, tr.mapping.maps):
            assert doc.to_json() == d.to_json()
            r = step.apply(d)
            assert not r.failed, (step.to_json(), r.failed)
            assert step.get_map() == m
            d = r.doc
        assert d.to_json() == tr.doc.to_json(), (d.to_json(), tr.doc.to_json())
        assert tr.doc_changed() == bool(tr.steps)


    def edit(f):
        return lambda tr: (f(tr), None)[1]


    def lift_quoted(tr):
        r = tr.doc.resolve(20).block_range()
        tr.lift(r, lift_target(r))


    TRANSFORM_EDITS = {
        "delete": lambda tr: tr.delete(2, 14),
        "insert": lambda tr: tr.insert(1, TS.text("new")),
        "replace": lambda tr: tr.replace(3, 13, TD.slice(3, 12)),
        "replace_with": lambda tr: tr.replace_with(8, 12, TS.text("four ")),
        "replace_range": lambda tr: tr.replace_range(2, 16, TD.slice(18, 24)),
        "replace_range_with": lambda tr: tr.replace_range_with(2, 16, TT["paragraph"].create(None, TS.text("new"))),
        "delete_range": lambda tr: tr.delete_range(1, 3),
        # one step for each node, and one removing the link it replaces
        "add_mark": lambda tr: tr.add_mark(1, 27, TS.mark("link", {"href": "/y"})),
        "remove_mark": lambda tr: tr.remove_mark(1, 27, None),
        "remove_mark of a type": lambda tr: tr.remove_mark(1, 27, TM["strong"]),
        "add_node_mark": lambda tr: tr.add_node_mark(15, STRONG),
        "set_node_markup": lambda tr: tr.set_node_markup(0, TT["paragraph"]),
        "set_node_markup of a leaf": lambda tr: tr.set_node_markup(15, None, {"src": "c.png"}),
        "set_node_attribute": lambda tr: tr.set_node_attribute(15, "src", "b.png"),
        # a str whose UTF-8 form is made during the call
        "set_node_attribute, new str": lambda tr: tr.set_node_attribute(15, "src", fresh("b é.png")),
        "set_doc_attribute": lambda tr: tr.set_doc_attribute("lang", "fr"),
        "split": lambda tr: tr.split(21, 2),
        # the image cleared first, then the joining step
        "join": lambda tr: tr.join(7),
        "lift": lift_quoted,
        "wrap": lambda tr: tr.wrap(tr.doc.resolve(2).block_range(), [{"type": TT["quote"]}]),
        "set_block_type": lambda tr: tr.set_block_type(1, 27, TT["heading"], {"level": 3}),
        "clear_incompatible": lambda tr: tr.clear_incompatible(7, TT["heading"], True),
        "step": lambda tr: tr.step(Step.replace(3, 13, TD.slice(3, 12), False)),
        "maybe_step": lambda tr: tr.maybe_step(Step.add_mark(8, 16, STRONG)),
    }
    GROUPS["Transform"] = {name: (tr_make, edit(f), tr_state, tr_check) for name, f in TRANSFORM_EDITS.items()}


    def tr_make_node_marked():
        # The image marked too, for the edits that take a node mark off.
        tr = tr_make()
        tr.add_node_mark(15, STRONG)
        return tr


    GROUPS["Transform"].update({
        "remove_node_mark": (tr_make_node_marked, edit(lambda tr: tr.remove_node_mark(15, STRONG)), tr_state,
                             tr_check),
        "remove_node_mark of a type": (tr_make_node_marked, edit(lambda tr: tr.remove_node_mark(15, TM["strong"])),
                                       tr_state, tr_check),
    })


    class Stop(Exception):
        pass


    def level_4_until(k):
        \"\"\"The callable form of set_block_type, its callable raising at the
        k-th textblock (never for k None).\"\"\"
        def call(tr):
            seen = []

            def attrs(node):
                seen.append(node)
                if len(seen) == k:
                    raise Stop
                return {"level": 4}

            tr.set_block_type(1, 27, TT["heading"], attrs)
        return call


    def kept_blocks():
        \"\"\"The states the callable form may leave when cut short at some
        textblock: those its callable leaves by raising there (the blocks
        before it done, and only those).\"\"\"
        states = []
        for k in range(1, 4):
            tr = tr_make()
            try:
                level_4_until(k)(tr)
            except Stop:
                pass
            states.append(tr_state(tr))
        return states


    # A Mapping with maps and mirror pairs, and another to append.
    def mp_make(mirrors=True):
        mp = Mapping([StepMap([2, 3, 1]), StepMap([0, 0, 4]), StepMap([2, 1, 3]).invert()])
        if mirrors:
            mp.set_mirror(0, 2)
        return mp


    OTHER = Mapping([StepMap([1, 0, 2]), StepMap([4, 2, 0]), StepMap([1, 0, 2]).invert(), StepMap([3, 1, 1])])
    OTHER.set_mirror(0, 2)
    OTHER.set_mirror(3, 9)  # a pair naming a map beyond the end


    def mp_state(mp):
        # then a pair set afterwards, which a pair half stored would shift
        maps = mp.maps
        mp = mp.copy()
        mp.set_mirror(20, 21)
        return [[[m.ranges, m.invert().map(30)] for m in maps], [mp.get_mirror(i) for i in range(24)],
                [[mp.map(p), mp.map(p, -1), mp.map_result(p).deleted] for p in range(12)]]


    MAPPING_CALLS = {
        "append_map": (mp_make, lambda mp: mp.append_map(StepMap([1, 1, 0]))),
        "append_map with a mirror": (mp_make, lambda mp: mp.append_map(StepMap([2, 0, 2]), 1)),
        "append_map, first mirror": (lambda: mp_make(False), lambda mp: mp.append_map(StepMap([2, 0, 2]), 1)),
        "set_mirror": (mp_make, lambda mp: mp.set_mirror(1, 2)),
        "set_mirror, first pair": (lambda: mp_make(False), lambda mp: mp.set_mirror(0, 1)),
        "append_mapping": (mp_make, lambda mp: mp.append_mapping(OTHER)),
        "append_mapping, first mirror": (lambda: mp_make(False), lambda mp: mp.append_mapping(OTHER)),
        "append_mapping_inverted": (mp_make, lambda mp: mp.append_mapping_inverted(OTHER)),
        "append_mapping_inverted, first mirror": (lambda: mp_make(False),
                                                  lambda mp: mp.append_mapping_inverted(OTHER)),
    }
    GROUPS["Mapping in place"] = {name: (make, lambda mp, f=f: (f(mp), None)[1], mp_state)
                                  for name, (make, f) in MAPPING_CALLS.items()}

    E = Editor(SPEC_TEXT, DOC_TEXT)
    STEP = json.dumps({"stepType": "addMark", "from": 2, "to": 6, "mark": {"type": "strong"}})


    def editor_state():
        return E.doc_json(), E.version


    changed = set()  # what each call that succeeded left


    def editor_undo():
        changed.add(editor_state())
        E.reset(DOC_TEXT)


    EDITOR = {
        "Editor()": lambda: Editor(SPEC_TEXT, DOC_TEXT).doc_json(True),
        "apply_step": lambda: E.apply_step(STEP),
        "apply_steps": lambda: E.apply_steps([STEP, STEP]),
        "apply_steps_json": lambda: E.apply_steps_json("[%s]" % STEP),
        "reset": lambda: E.reset(json.dumps(D.replace(3, 13, SL).to_json())),
        "doc_json": lambda: [E.doc_json(), E.doc_json(True)],
    }

    if group == "Editor":
        for name, op in EDITOR.items():
            changed.clear()
            print(name, sweep(name, op, editor_state, editor_undo), file=sys.stderr)
            assert len(changed) == 1, (name, changed)
    elif group == "Transform, set_block_type with a callable":
        # Cut short at a textblock, it keeps the blocks done before that one,
        # as when its callable raises there.
        kept = kept_blocks()
        print(group, sweep_in_place(group, tr_make, level_4_until(None), tr_state, tr_check, kept), file=sys.stderr)
    elif group in ("Transform", "Mapping in place"):
        for name, args in GROUPS[group].items():
            print(name, sweep_in_place(name, *args), file=sys.stderr)
    else:
        for name, op in GROUPS[group].items():
            print(name, sweep(name, op, doc_state), file=sys.stderr)
    print("done")
    """
)

INJECTED_GROUPS = ["first use", "Schema", "NodeType and MarkType", "Node", "Fragment and Slice",
                   "ResolvedPos and NodeRange", "Mark", "StepMap and Mapping", "Mapping in place", "Step",
                   "Transform", "Transform, set_block_type with a callable", "structure functions", "Editor",
                   "str conversion"]


@pytest.mark.parametrize("group", INJECTED_GROUPS)
def test_every_allocation_that_fails_gives_memory_error_and_leaves_the_objects_as_they_were(injector, group):
    done = run_child(INJECTED, injector, group, preload=injector)
    assert done.returncode == 0 and done.stdout.endswith("done\n"), done.stderr[-4000:]


LIMITED = PRELUDE + textwrap.dedent(
    """
    import resource

    headroom = int(sys.argv[1]) << 20
    paragraph = json.dumps({"type": "paragraph", "content": [{"type": "text", "text": "some words in a paragraph",
                                                              "marks": [{"type": "em"}]}]})
    # made with little else allocated and freed on the way: the memory a read
    # can take below the limit is what the limit leaves
    big = '{"type": "doc", "content": [%s]}' % ", ".join([paragraph] * 100_000)
    S = Schema(SPEC)
    Editor(SPEC_TEXT, DOC_TEXT)  # the schema is cached


    def address_space():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[0]) * resource.getpagesize()


    def load(read):
        # On threads made before the limit (a thread's stack is address
        # space too), which have not used the module yet.
        results = []
        go = threading.Event()

        def run():
            go.wait()
            try:
                results.append(read())
            except MemoryError:
                results.append("MemoryError")

        threads = [threading.Thread(target=run) for _ in range(2)]
        for t in threads:
            t.start()
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + headroom, hard))
        try:
            go.set()
            for t in threads:
                t.join()
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        return results


    results = {name: load(read) for name, read in [("Editor()", lambda: Editor(SPEC_TEXT, big)),
                                                   ("Node.from_json", lambda: Node.from_json(S, big))]}
    # The limit was reached: else this tells nothing of running out.
    assert any(got == "MemoryError" for got in results["Editor()"] + results["Node.from_json"]), results
    # afterwards, everything works, and a read that did not run out read the
    # whole document
    whole = Editor(SPEC_TEXT, big).doc_json()
    assert json.loads(whole) == json.loads(big)
    assert all(got == "MemoryError" or got.doc_json() == whole for got in results["Editor()"]), results
    node = Node.from_json(S, big)
    assert node.child_count == 100_000
    assert all(got == "MemoryError" or got.eq(node) for got in results["Node.from_json"]), results
    print("done")
    """
)


@pytest.mark.skipif(SANITIZED, reason="the address sanitizer reserves far more address space than any limit here")
@pytest.mark.parametrize("headroom_mib", [2, 4, 8, 32])
def test_a_large_document_read_as_the_address_space_runs_out_raises_memory_error_or_reads_it_whole(headroom_mib):
    # One malloc arena: a thread's own arena is address space taken before
    # the limit, with room to grow inside it.
    done = run_child(LIMITED, headroom_mib, MALLOC_ARENA_MAX="1")
    assert done.returncode == 0 and done.stdout.endswith("done\n"), done.stderr[-4000:]
