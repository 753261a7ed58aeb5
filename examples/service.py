"""A tiny document service: one shared document, steps arrive as JSON from clients.

The service keeps the document inside an Editor, applies each client's batch of
steps atomically, and answers with the new version and the document as JSON.
"""

import json

from folioweave_rs import Editor

SCHEMA = json.dumps({
    "nodes": {
        "doc": {"content": "block+"},
        "paragraph": {"content": "inline*", "group": "block", "attrs": {"align": {"default": "left"}}},
        "heading": {"content": "inline*", "group": "block", "attrs": {"level": {"default": 1}}},
        "text": {"group": "inline"},
    },
    "marks": {"em": {}, "strong": {}},
})

STORED_DOC = json.dumps({
    "type": "doc",
    "content": [
        {"type": "heading", "attrs": {"level": 1}, "content": [{"type": "text", "text": "Notes"}]},
        {"type": "paragraph", "content": [{"type": "text", "text": "Hello world"}]},
    ],
})

# What a client sends over the network: a JSON array of steps made against version 0.
# Positions: the heading spans 0..7, the paragraph's text starts at 8.
CLIENT_BATCH = """[
  {"stepType": "replace", "from": 13, "to": 13,
   "slice": {"content": [{"type": "text", "text": ", brave new"}]}},
  {"stepType": "addMark", "from": 15, "to": 24, "mark": {"type": "em"}},
  {"stepType": "attr", "pos": 7, "attr": "align", "value": "center"}
]"""

# A second client's batch, made against the right version, whose last step points
# past the end of the document: the batch is refused as a whole, its first step is
# rolled back too.
OUT_OF_RANGE_BATCH = """[
  {"stepType": "replace", "from": 8, "to": 8, "slice": {"content": [{"type": "text", "text": "Oh, "}]}},
  {"stepType": "replace", "from": 40, "to": 41}
]"""


def handle(editor, client_version, steps_json):
    """Apply a client's batch if it was made against the current version."""
    if client_version != editor.version:
        return {"ok": False, "version": editor.version,
                "reason": "made against version %d, not the current one" % client_version}
    if not editor.apply_steps_json(steps_json):
        return {"ok": False, "version": editor.version,
                "reason": "a step does not apply, so none of the batch is applied"}
    return {"ok": True, "version": editor.version}


def main():
    editor = Editor(SCHEMA, STORED_DOC)  # the schema is parsed once per process and cached
    print("client A:", handle(editor, 0, CLIENT_BATCH))
    print("client B:", handle(editor, 3, OUT_OF_RANGE_BATCH))
    # The version counts applied steps, not batches: client A's batch of three
    # steps took it from 0 to 3, which is why client B sent 3.
    print("version:", editor.version, "(steps applied so far, not batches)")
    print("document:", editor.doc_json())
    print("stored (defaults left out):", editor.doc_json(skip_defaults=True))


if __name__ == "__main__":
    main()
