"""A daemon thread that is inside a call of the module, running Python code the
call started, when the main thread exits: the interpreter ends that thread
(by unwinding its stack) and the process exits normally."""

import subprocess
import sys
import textwrap

import pytest

# Each entry starts a call that runs `stay()` in Python: `stay` tells the main
# thread it has arrived, then keeps running Python code until the interpreter
# ends the thread.
PRELUDE = textwrap.dedent(
    """
    import sys, threading
    from folioweave_rs import Editor, Fragment, Node, Schema, Slice, StepMap, Transform, can_join

    S = Schema({"nodes": {"doc": {"content": "paragraph+"}, "paragraph": {"content": "text*"}, "text": {}}})
    DOC = Node.from_json(S, {"type": "doc", "content": [
        {"type": "paragraph", "content": [{"type": "text", "text": "ab"}]},
        {"type": "paragraph", "content": [{"type": "text", "text": "cd"}]}]})
    arrived = threading.Event()

    def stay(*args):
        arrived.set()
        n = 0
        while True:
            n += 1

    class Index:
        def __index__(self):
            stay()

    class Steps:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            stay()
    """
)

CALLS = {
    "Node.descendants": "DOC.descendants(stay)",
    "Node.nodes_between": "DOC.nodes_between(0, DOC.content.size, stay)",
    "Node.for_each": "DOC.for_each(stay)",
    "Fragment.descendants": "DOC.content.descendants(stay)",
    "StepMap.for_each": "StepMap([0, 1, 2]).for_each(stay)",
    "Transform.set_block_type": "Transform(DOC).set_block_type(0, DOC.content.size, S.nodes['paragraph'], stay)",
    "__index__ of a method argument": "DOC.child(Index())",
    "__index__ of a constructor argument": "Slice(Fragment(), Index(), 0)",
    "__index__ of a module function argument": "can_join(DOC, Index())",
    "sequence of a constructor": "StepMap(Steps())",
    "sequence of Editor.apply_steps": (
        "Editor('{\"nodes\":{\"doc\":{\"content\":\"text*\"},\"text\":{}}}', '{\"type\":\"doc\"}')"
        ".apply_steps(Steps())"
    ),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=list(CALLS))
def test_exit_while_a_daemon_thread_runs_python_code_inside_a_call(call):
    script = PRELUDE + textwrap.dedent(
        f"""
        def run():
            {call}

        for _ in range(3):
            threading.Thread(target=run, daemon=True).start()
        if not arrived.wait(60):
            sys.exit("the call never reached the Python code")
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    # A sanitizer's report may lose the race with the exit before it halts the
    # process, but its first line is written at once.
    reports = [line for line in done.stderr.splitlines() if "runtime error" in line or "AddressSanitizer" in line]
    assert not reports, done.stderr
