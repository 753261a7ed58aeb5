"""Running out of memory raises MemoryError and leaves every object as it was;
it never ends the process.

Two ways, each in a child process of its own. An injector (data/fail_alloc.c,
preloaded) makes the n-th allocation of the module's own code fail, for n
from 1 until a try sees no failure, over each class's main operations, each
try on a fresh thread (a thread's first call makes its per-thread state, at
a point where that can fail); after the first use, the allocations the
interpreter makes for the module's calls count too, such as a str's UTF-8
form made when the module asks for it (one group converts non-ASCII strs
that have none yet). And a limit on the address space a few MiB
above what the process has, hit while a large document is read on a thread
that has not yet used the module."""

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


    def transform(edit):
        def op():
            tr = Transform(D)
            edit(tr)
            return [tr.doc, len(tr.steps), [s.to_json() for s in tr.steps]]
        return op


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
            "append": lambda: [(mp := Mapping()).append_map(StepMap([1, 1, 0])), mp.append_mapping(Mapping([StepMap([0, 2, 2])])),
                               mp.map(5)],
        },
        "Step": {
            "from_json and to_json": lambda: Step.from_json(S, {"stepType": "addMark", "from": 8, "to": 11,
                                                               "mark": {"type": "strong"}}).to_json(),
            "apply": lambda: [(r := Step.replace(3, 13, SL, False).apply(D)).doc, r.failed],
            "invert and map": lambda: [(st := Step.add_mark(8, 11, EM)).invert(D).to_json(),
                                       st.map(Mapping([StepMap([0, 0, 2])])).to_json(), st.get_map().map(3)],
            "merge": lambda: Step.add_mark(8, 10, EM).merge(Step.add_mark(10, 12, EM)).to_json(),
        },
        "Transform": {
            "replace and insert": transform(lambda tr: (tr.replace(3, 13, SL), tr.insert(1, S.text("new")))),
            "delete": transform(lambda tr: tr.delete(2, 14)),
            "marks": transform(lambda tr: (tr.add_mark(8, 13, S.mark("strong")), tr.remove_mark(1, 12, EM),
                                           tr.add_node_mark(12, EM))),
            "split and join": transform(lambda tr: (tr.split(4), tr.join(tr.doc.child(0).node_size))),
            "lift and wrap": transform(lambda tr: (
                tr.lift(r := tr.doc.resolve(21).block_range(), lift_target(r)),
                tr.wrap(tr.doc.resolve(2).block_range(), [{"type": T["quote"]}]))),
            "set_block_type": transform(lambda tr: tr.set_block_type(1, 14, T["heading"], {"level": 3})),
            "attributes": transform(lambda tr: (tr.set_node_markup(0, T["paragraph"]),
                                                tr.set_node_attribute(12, "src", "b.png"))),
            "replace_range": transform(lambda tr: (tr.replace_range(2, 16, D.slice(18, 24)),
                                                   tr.delete_range(1, 3))),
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
        "set_node_attribute": transform(lambda tr: tr.set_node_attribute(12, "src", fresh("b é.png"))),
    }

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
    else:
        for name, op in GROUPS[group].items():
            print(name, sweep(name, op, doc_state), file=sys.stderr)
    print("done")
    """
)

INJECTED_GROUPS = ["first use", "Schema", "NodeType and MarkType", "Node", "Fragment and Slice",
                   "ResolvedPos and NodeRange", "Mark", "StepMap and Mapping", "Step", "Transform",
                   "structure functions", "Editor", "str conversion"]


@pytest.mark.parametrize("group", INJECTED_GROUPS)
def test_every_allocation_that_fails_gives_memory_error_and_changes_nothing(injector, group):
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


    for name, read in [("Editor()", lambda: Editor(SPEC_TEXT, big).version),
                       ("Node.from_json", lambda: Node.from_json(S, big).child_count)]:
        for got in load(read):
            assert got in ("MemoryError", 0, 100_000), (name, got)
    # afterwards, everything works
    assert Node.from_json(S, big).child_count == 100_000
    assert json.loads(Editor(SPEC_TEXT, big).doc_json()) == json.loads(big)
    print("done")
    """
)


@pytest.mark.skipif(SANITIZED, reason="the address sanitizer reserves far more address space than any limit here")
@pytest.mark.parametrize("headroom_mib", [2, 4, 8, 32])
def test_address_space_running_out_while_a_large_document_is_read(headroom_mib):
    # One malloc arena: a thread's own arena is address space taken before
    # the limit, with room to grow inside it.
    done = run_child(LIMITED, headroom_mib, MALLOC_ARENA_MAX="1")
    assert done.returncode == 0 and done.stdout.endswith("done\n"), done.stderr[-4000:]
