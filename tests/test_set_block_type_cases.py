"""Transform.set_block_type replayed over a recorded table of cases: the
resulting document and every step must stay exactly what they were when the
table was captured (tools/capture_set_block_type_cases.py), whatever changes
in its implementation. The cases cover flat and nested documents, newline
and line-break conversion, attributes as None, a dict or a callable, and
wide documents with ranges at the 64-child block edges of the fragment
tree."""

import json
import os

import pytest

from folioweave_rs import Node, Schema, Transform
from support import wide_doc

with open(os.path.join(os.path.dirname(__file__), "data", "set_block_type_cases.json"), encoding="utf-8") as f:
    TABLE = json.load(f)
SCHEMAS = {name: Schema(spec) for name, spec in TABLE["schemas"].items()}


def rows_of(d, recipe):
    return d["content"][0]["content"] if recipe.get("inside") else d["content"]


def input_doc(name):
    """The case's document as JSON; a wide one is built from its recipe: the
    cycle of rows repeated, "{i}" in texts replaced by the row's index."""
    d = TABLE["docs"][name]
    if "build" not in d:
        return d
    return wide_doc(d["build"])


def expected_doc(case):
    exp = case["expected"]
    if "doc" in exp:
        return exp["doc"]
    d = input_doc(case["doc"])
    rows = rows_of(d, TABLE["docs"][case["doc"]]["build"])
    for i, block in exp["changed"].items():
        rows[int(i)] = block
    return d


@pytest.mark.parametrize("case", TABLE["cases"], ids=[c["id"] for c in TABLE["cases"]])
def test_set_block_type_matches_recorded_case(case):
    schema = SCHEMAS[case["schema"]]
    tr = Transform(Node.from_json(schema, input_doc(case["doc"])))
    node_type = schema.nodes[case["type"]]
    calls = []
    if "callable" in case:
        spec = TABLE["callables"][case["callable"]]

        def attrs(node):
            calls.append(node.to_json())
            return spec["table"].get(node.text_content, spec["default"])

        assert tr.set_block_type(case["from"], case["to"], node_type, attrs) is tr
        assert calls == case["expected"]["calls"]
    else:
        assert tr.set_block_type(case["from"], case["to"], node_type, case.get("attrs")) is tr
    assert [s.to_json() for s in tr.steps] == case["expected"]["steps"]
    assert tr.doc.to_json() == expected_doc(case)
    tr.doc.check()
