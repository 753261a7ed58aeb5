"""Helpers the test files share: node JSON builders and compact JSON text."""

import json


def dumps(value):
    """Compact JSON text, non-ASCII characters kept as they are."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def mark(m):
    """A mark's JSON: a dict as it is, a name as a mark without attributes."""
    return m if isinstance(m, dict) else {"type": m}


def text(s, *marks):
    """A text node's JSON; each mark a dict or a mark name."""
    n = {"type": "text", "text": s}
    if marks:
        n["marks"] = [mark(m) for m in marks]
    return n

