"""Helpers the test files share: node JSON builders, compact JSON text, and
skipping a test whose class or method the module does not offer."""
import json

import pytest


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


def has(cls_name, *members):
    cls = getattr(pytest.importorskip("folioweave_rs"), cls_name, None)
    return cls is not None and all(hasattr(cls, m) for m in members)


def need(cls_name, *members):
    """The module's class, or a skip when it or one of its members is missing."""
    fw = pytest.importorskip("folioweave_rs")
    cls = getattr(fw, cls_name, None)
    if cls is None:
        pytest.skip(f"{cls_name} is not available yet")
    for m in members:
        if not hasattr(cls, m):
            pytest.skip(f"{cls_name}.{m} is not available yet")
    return cls
