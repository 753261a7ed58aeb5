"""The Editor: schema cache, steps as JSON text, atomic batches, document JSON."""

import ctypes
import json
import sys
import threading
import warnings
import weakref

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import folioweave_rs as fw
from folioweave_rs import Editor
from support import (EDITOR_SPEC, around_step, bq, c_heap_in_use, doc, dumps, editor, p, replace_step, slice_json,
                     text)

SCHEMA = dumps(EDITOR_SPEC)


# hello | world: positions 1..6 inside the first paragraph, 8..13 inside the second.
HELLO_WORLD = doc(p(text("hello")), p(text("world")))


def new_editor(d=HELLO_WORLD):
    """An Editor holding `d`, schema and document as compact JSON text."""
    return Editor(SCHEMA, dumps(d))


def insert_text(pos, s):
    return dumps(replace_step(pos, pos, slice_json(text(s))))


def state(e):
    return e.doc_json(), e.version


# ------------------------------------------------------------------ arguments

def test_constructor_reads_document_and_starts_at_version_zero():
    e = new_editor()
    assert e.version == 0
    assert json.loads(e.doc_json()) == HELLO_WORLD
    e2 = Editor(schema_json=SCHEMA, doc_json=dumps(HELLO_WORLD))
    assert e2.doc_json() == e.doc_json()


@pytest.mark.parametrize(
    "call, exc, message",
    [
        # wrong types name the argument
        (lambda: Editor(1, "{}"), TypeError, "argument 'schema_json'"),
        (lambda: Editor(SCHEMA, b"{}"), TypeError, "argument 'doc_json'"),
        (lambda: Editor(None, None), TypeError, "argument 'schema_json'"),
        (lambda: new_editor().apply_step({"stepType": "replace"}), TypeError, "argument 'step_json'"),
        (lambda: new_editor().apply_steps_json([]), TypeError, "argument 'steps_json'"),
        (lambda: new_editor().reset(None), TypeError, "argument 'doc_json'"),
        (lambda: new_editor().apply_steps("[]"), TypeError, "argument 'steps'"),
        (lambda: new_editor().apply_steps(iter([insert_text(1, "a")])), TypeError, "argument 'steps'"),
        (lambda: new_editor().apply_steps({insert_text(1, "a")}), TypeError, "argument 'steps'"),
        (lambda: new_editor().apply_steps({"a": 1}), TypeError, "argument 'steps'"),
        (lambda: new_editor().apply_steps([insert_text(1, "a"), 1]), TypeError, "argument 'steps'"),
        (lambda: new_editor().doc_json(1), TypeError, "argument 'skip_defaults'"),
        (lambda: new_editor().doc_json(None), TypeError, "argument 'skip_defaults'"),
        (lambda: new_editor().doc_json(skip_defaults=0), TypeError, "argument 'skip_defaults'"),
        # missing, surplus and unexpected arguments
        (lambda: Editor(SCHEMA), TypeError, "missing 1 required positional argument: 'doc_json'"),
        (lambda: Editor(SCHEMA, "{}", 1), TypeError, "takes 2 positional arguments but 3 were given"),
        (lambda: Editor(SCHEMA, doc="{}"), TypeError, "unexpected keyword argument 'doc'"),
        (lambda: new_editor().apply_step(), TypeError, "missing 1 required positional argument: 'step_json'"),
        (lambda: new_editor().doc_json(False, 1), TypeError, "takes from 0 to 1 positional arguments"),
        (lambda: new_editor().reset(doc="{}"), TypeError, "unexpected keyword argument 'doc'"),
        # error values of the editor
        (lambda: Editor("{", "{}"), ValueError,
         "Invalid schema JSON: EOF while parsing an object at line 1 column 1"),
        (lambda: Editor("{}", "{}"), ValueError, "Invalid schema: Invalid spec: missing field `nodes`"),
        (lambda: Editor('{"nodes":{"p":{}}}', "{}"), ValueError, "Invalid schema: Unknown node type: doc"),
        (lambda: Editor('{"nodes":{"doc":{"content":"x"}}}', "{}"), ValueError,
         "Invalid schema: Content expression error: Unknown reference: x"),
        (lambda: Editor(SCHEMA, "[1,]"), ValueError,
         "Invalid document JSON: trailing comma at line 1 column 4"),
        (lambda: Editor(SCHEMA, ""), ValueError,
         "Invalid document JSON: EOF while parsing a value at line 1 column 0"),
        (lambda: Editor(SCHEMA, "{}"), ValueError, "Invalid document: Invalid spec: missing field `type`"),
        (lambda: Editor(SCHEMA, '{"type":"doc","content":null}'), ValueError,
         "Invalid document: Invalid spec: invalid type: null, expected a sequence"),
        (lambda: Editor(SCHEMA, '{"type":"doc","marks":[{"type":"nope"}]}'), ValueError,
         "Invalid document: Invalid spec: Unknown mark type: nope"),
        (lambda: new_editor().reset("nope"), ValueError, "Invalid document JSON: expected ident at line 1 column 2"),
        (lambda: new_editor().reset("7"), ValueError,
         "Invalid document: Invalid spec: invalid type: integer `7`, expected struct DynamicNodeHelper"),
        (lambda: new_editor().apply_step("{}"), ValueError,
         "Invalid step JSON: missing field `stepType` at line 1 column 2"),
        (lambda: new_editor().apply_step('{"stepType":"replace","from":1}'), ValueError,
         "Invalid step JSON: missing field `to` at line 1 column 31"),
        (lambda: new_editor().apply_step('{"stepType":"jump"}'), ValueError,
         "Invalid step JSON: unknown variant `jump`, expected one of `replace`, `replaceAround`, "
         "`addMark`, `removeMark`, `addNodeMark`, `removeNodeMark`, `attr`, `docAttr` at line 1 column 18"),
        (lambda: new_editor().apply_step('{"stepType":"addMark","from":1,"to":2,"mark":{"type":"nope"}}'),
         ValueError, "Invalid step JSON: Unknown mark type: nope"),
        (lambda: new_editor().apply_step(insert_text(1, "a") + "x"), ValueError,
         "Invalid step JSON: trailing characters"),
        (lambda: new_editor().apply_steps([insert_text(1, "a"), "{"]), ValueError,
         "Invalid step JSON: EOF while parsing an object at line 1 column 1"),
        (lambda: new_editor().apply_steps_json("null"), ValueError,
         "Invalid steps JSON: invalid type: null, expected a sequence"),
        (lambda: new_editor().apply_steps_json("{}"), ValueError,
         "Invalid steps JSON: invalid type: map, expected a sequence"),
        (lambda: new_editor().apply_steps_json("[" + insert_text(1, "a") + ",{}]"), ValueError,
         "Invalid steps JSON: missing field `stepType`"),
        (lambda: new_editor().apply_steps_json("[] []"), ValueError,
         "Invalid steps JSON: trailing characters at line 1 column 4"),
    ],
)
def test_argument_and_input_errors(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    if exc is ValueError:
        # the editor's own messages, exactly, as the only argument
        assert len(info.value.args) == 1
        assert str(info.value).startswith(message), str(info.value)
    else:
        assert message in str(info.value), str(info.value)


def test_str_subclasses_are_accepted():
    class S(str):
        pass

    e = Editor(S(SCHEMA), S(dumps(HELLO_WORLD)))
    assert e.apply_step(S(insert_text(1, "a")))
    assert e.apply_steps([S(insert_text(1, "b"))])
    assert e.apply_steps_json(S("[" + insert_text(1, "c") + "]"))
    assert e.version == 3


def wide_api_str(s):
    """`s` made through the old wide-character API where the interpreter still
    has it (before 3.12): such a str lays out its characters only when first
    asked to. Later interpreters give `s` itself."""
    make = getattr(ctypes.pythonapi, "PyUnicode_FromUnicode", None)
    if make is None:
        return s
    make.restype, make.argtypes = ctypes.py_object, [ctypes.c_void_p, ctypes.c_ssize_t]
    units = ctypes.pythonapi.PyUnicode_AsUnicode
    units.restype, units.argtypes = ctypes.c_void_p, [ctypes.py_object]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        out = make(None, len(s))
    ctypes.memmove(units(out), ctypes.create_unicode_buffer(s), len(s) * ctypes.sizeof(ctypes.c_wchar))
    return out


def test_document_str_not_yet_laid_out_is_read_whole():
    d = doc(p(text("h\xe9llo \u4e16\U0001f600")))
    e = Editor(SCHEMA, wide_api_str(dumps(d)))
    assert e.doc_json() == dumps(d)
    e.reset(wide_api_str(dumps(HELLO_WORLD)))
    assert e.doc_json() == dumps(HELLO_WORLD)


def test_text_that_has_no_utf8_form_is_refused():
    # A str holding a lone surrogate cannot be handed over as UTF-8.
    e = new_editor()
    for call in [lambda: e.apply_step('{"stepType":"docAttr","attr":"a","value":"\ud800"}'),
                 lambda: e.apply_steps(['{"stepType":"docAttr","attr":"a","value":"\udfff"}']),
                 lambda: e.reset('{"type":"doc","attrs":{"a":"\ud800"}}'),
                 lambda: Editor(SCHEMA + "\ud800", "{}")]:
        with pytest.raises(UnicodeEncodeError):
            call()
    assert state(e) == (dumps(HELLO_WORLD), 0)
    # the escaped form of a surrogate pair is fine, a lone escaped one is not
    assert e.apply_step('{"stepType":"docAttr","attr":"a","value":"\\ud83d\\ude00"}')
    with pytest.raises(ValueError, match="^Invalid step JSON: unexpected end of hex escape at line 1 column "):
        e.apply_step('{"stepType":"docAttr","attr":"a","value":"\\ud83dx"}')


# Characters of every width a str stores them in (one, two or four bytes), in
# runs of any length, so that they fall on either side of every block edge of
# the document str's UTF-8 form; a last paragraph sets the str's kind.
every_width = st.text(
    alphabet=st.one_of(
        st.characters(max_codepoint=0x7F),
        st.characters(min_codepoint=0x80, max_codepoint=0xFF),
        st.characters(min_codepoint=0x100, max_codepoint=0xFFFF, blacklist_categories=("Cs",)),
        st.characters(min_codepoint=0x10000),
    ),
    min_size=1,
    max_size=70,
)


@given(st.integers(min_value=0, max_value=40), every_width, st.sampled_from(["a", "\xff", "\uffff", "\U0010ffff"]),
       st.integers(min_value=0, max_value=70))
def test_document_str_of_any_kind_reads_back_and_a_lone_surrogate_anywhere_is_refused(pad, s, widest, cut):
    d = doc(p(text(s)), p(text(widest)))
    e = Editor(SCHEMA, " " * pad + dumps(d))
    assert json.loads(e.doc_json()) == d
    cut = min(cut, len(s))
    with pytest.raises(UnicodeEncodeError):
        Editor(SCHEMA, " " * pad + dumps(doc(p(text(s[:cut] + "\ud800" + s[cut:])), p(text(widest)))))


def test_apply_steps_takes_tuples_and_other_sequences():
    class Seq:
        def __init__(self, items):
            self.items = items

        def __len__(self):
            return len(self.items)

        def __getitem__(self, i):
            return self.items[i]

    e = new_editor()
    assert e.apply_steps((insert_text(1, "a"), insert_text(1, "b")))
    assert e.apply_steps(Seq([insert_text(1, "c")]))
    assert e.version == 3
    assert json.loads(e.doc_json())["content"][0] == p(text("cbahello"))


def test_doc_json_flag_forms():
    e = new_editor()
    assert e.doc_json() == e.doc_json(False) == e.doc_json(skip_defaults=False)
    assert e.doc_json(True) == e.doc_json(skip_defaults=True)


# ------------------------------------------------------------------ schema cache


def test_doc_json_keeps_no_large_buffer_in_the_thread_that_wrote_it():
    big = dumps(doc(*[p(text("word " * 200)) for _ in range(8000)]))  # about 8 MB of JSON
    small = dumps(HELLO_WORLD)
    growth = []

    def work():
        Editor(SCHEMA, small).doc_json()  # whatever a first call sets up in the thread
        before = c_heap_in_use()
        e = Editor(SCHEMA, big)
        assert len(e.doc_json()) == len(big)
        del e
        growth.append(c_heap_in_use() - before)

    worker = threading.Thread(target=work)
    worker.start()
    worker.join()
    assert growth and growth[0] < len(big) // 4


def test_schema_text_with_nul_is_a_distinct_cache_key():
    # The key is the whole text with its length: with the valid text cached,
    # the same text followed by a NUL (and more) is not taken for it.
    assert Editor(SCHEMA, dumps(HELLO_WORLD)).version == 0
    for tail in ["\x00", "\x00junk", "\x00\x00"]:
        with pytest.raises(ValueError, match="^Invalid schema JSON: trailing characters at line 1 column "):
            Editor(SCHEMA + tail, dumps(HELLO_WORLD))


def test_failed_schema_text_is_not_cached():
    bad = '{"nodes":{"doc":{"content":"para"}}}'
    for _ in range(2):
        with pytest.raises(ValueError) as info:
            Editor(bad, "{}")
        assert str(info.value) == "Invalid schema: Content expression error: Unknown reference: para"


@pytest.mark.parametrize("order", ["abab", "aabb", "baab"])
def test_schema_texts_of_equal_length_are_told_apart(order):
    # Two texts that differ in one byte only: each editor gets its own schema,
    # whichever was asked for just before.
    spec = lambda mark: dumps({"nodes": {"doc": {"content": "text*"}, "text": {}}, "marks": {mark: {}}})
    schemas = {"a": spec("em"), "b": spec("eM")}
    assert len(schemas["a"]) == len(schemas["b"])
    d = '{"type":"doc","content":[{"type":"text","text":"x","marks":[{"type":"em"}]}]}'
    for k in order:
        if k == "a":
            assert Editor(schemas[k], d).doc_json() == d
        else:
            with pytest.raises(ValueError, match="^Invalid document: Invalid spec: Unknown mark type: em$"):
                Editor(schemas[k], d)


def test_invalid_document_leaves_schema_cached_and_usable():
    schema = dumps({"nodes": {"doc": {"content": "text*"}, "text": {}}, "marks": {"u": {}}})
    with pytest.raises(ValueError, match="^Invalid document JSON"):
        Editor(schema, "{")
    e = Editor(schema, '{"type":"doc","content":[{"type":"text","text":"ab"}]}')
    assert e.apply_step('{"stepType":"addMark","from":0,"to":1,"mark":{"type":"u"}}')
    assert e.doc_json() == ('{"type":"doc","content":[{"type":"text","text":"a","marks":[{"type":"u"}]},'
                            '{"type":"text","text":"b"}]}')


# ------------------------------------------------------------------ reading and writing documents


def test_document_is_read_not_validated():
    # Content the schema forbids, unknown node types and attributes are taken as they are.
    d = {"type": "doc", "content": [text("loose"), {"type": "mystery", "attrs": {"x": [1, {"y": None}]}}]}
    e = Editor(SCHEMA, dumps(d))
    assert json.loads(e.doc_json()) == d
    e.reset(dumps(d))
    assert json.loads(e.doc_json()) == d


def test_doc_json_is_the_writers_form_not_the_input_text():
    src = ('{ "content": [ {"attrs": null, "type": "paragraph", "content": [], "extra": 1},'
           ' {"type": "heading", "attrs": {}, "content": [{"text": "t\\u00e9\\ud83d\\ude00", "type": "text",'
           ' "marks": [{"type": "strong"}, {"type": "em"}, {"type": "em"}]}]} ], "type": "doc" }')
    e = Editor(SCHEMA, src)
    assert e.doc_json() == ('{"type":"doc","content":[{"type":"paragraph"},{"type":"heading","content":'
                            '[{"type":"text","text":"té😀","marks":[{"type":"em"},{"type":"strong"}]}]}]}')


@pytest.mark.parametrize(
    "src, expected",
    [
        # a repeated key: the later value wins
        ('{"type":"heading","content":[{"type":"text","text":"a"}],"type":"doc","content":[]}', '{"type":"doc"}'),
        ('{"type":"doc","attrs":{"a":1,"b":2,"a":3}}', '{"type":"doc","attrs":{"a":3,"b":2}}'),
        # positional forms of nodes and marks
        ('["doc",null,[["paragraph",{"align":"right"},[["text",null,[],"hi",[["em"]]]]]]]',
         '{"type":"doc","content":[{"type":"paragraph","attrs":{"align":"right"},"content":'
         '[{"type":"text","text":"hi","marks":[{"type":"em"}]}]}]}'),
        # "text": null is an element; a text node's "content" is read and dropped
        ('{"type":"paragraph","text":null,"content":[{"type":"text","text":"x","content":[{"type":"p"}]}]}',
         '{"type":"paragraph","content":[{"type":"text","text":"x"}]}'),
        # unknown keys are skipped with their values, attrs of any kind kept
        ('{"type":"doc","id":[1,{"x":null}],"attrs":"s","marks":[]}', '{"type":"doc","attrs":"s"}'),
    ],
)
def test_document_forms(src, expected):
    assert Editor(SCHEMA, src).doc_json() == expected
    e = new_editor()
    e.reset(src)
    assert e.doc_json() == expected


def test_fault_deep_inside_the_document_is_reported():
    src = '{"type":"doc","content":[{"type":"text","text":"a","content":[{"text":"b"}]}]}'
    with pytest.raises(ValueError, match="^Invalid document: Invalid spec: missing field `type`$"):
        Editor(SCHEMA, src)
    nested = '{"type":"doc","content":[' * 64 + "]}" * 64
    with pytest.raises(ValueError, match="^Invalid document JSON: recursion limit exceeded at line 1 column "):
        Editor(SCHEMA, nested)


def test_a_step_with_a_slice_as_deep_as_the_document_may_nest_past_the_limit_the_document_keeps_within():
    # README: the step's object, its slice and the slice's content put the
    # slice's nodes one level deeper than the document's content puts them.
    # Doc 1, content 2, two levels a quote: the text's object at 127.
    block = p("x")
    for _ in range(61):
        block = bq(block)
    d = doc(block)
    e = Editor(SCHEMA, dumps(d))
    tr = fw.Transform(fw.Node.from_json(fw.Schema(EDITOR_SPEC), d))
    tr.insert(0, tr.doc.child(0))
    Editor(SCHEMA, dumps(tr.doc.to_json()))
    with pytest.raises(ValueError, match="^Invalid step JSON: recursion limit exceeded at line 1 column "):
        e.apply_step(dumps(tr.steps[0].to_json()))
    assert json.loads(e.doc_json()) == json.loads(Editor(SCHEMA, dumps(d)).doc_json())


# A key with no value is no JSON: refused with the general reader's message,
# whichever key it is and wherever it stands, and reset keeps what it had.
@pytest.mark.parametrize(
    "src, at",
    [
        ('{"type":"doc","attrs":}', "1 column 23"),
        ('{"attrs":,"type":"doc"}', "1 column 10"),
        ('{"type":"doc","attrs":,"content":[]}', "1 column 23"),
        ('{"type":"doc","content":[{"type":"paragraph","attrs": }]}', "1 column 55"),
        ('{"type":"doc","content":[{"type":"heading","attrs":\n]}]}', "2 column 1"),
        ('{"type":"doc","content":[{"type":"paragraph","x":,"attrs":{"align":"left"}}]}', "1 column 50"),
        ('{"type":"doc","content":[{"type":"paragraph","attrs":{"align":}}]}', "1 column 63"),
        ('{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","marks":,"text":"a"}]}]}',
         "1 column 80"),
        ('{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"a","marks":'
         '[{"type":"em","attrs":}]}]}]}', "1 column 113"),
    ],
)
def test_key_without_value_is_refused_and_reset_keeps_the_document(src, at):
    message = "^Invalid document JSON: expected value at line %s$" % at
    with pytest.raises(ValueError, match=message):
        Editor(SCHEMA, src)
    e = new_editor()
    e.apply_step(insert_text(1, "a"))
    before = state(e)
    with pytest.raises(ValueError, match=message):
        e.reset(src)
    assert state(e) == before


@pytest.mark.parametrize(
    "s",
    ["plain", "\x7f", "\x80", "ÿ", "\u0100", "é and ā", "\u07ff", "\u0800", "中文", "\uffff", "😀",
     "\U0010ffff", "a" * 20 + "é" + "b" * 9 + "😀" + "c" * 7, "\n\"\\\x01"],
)
def test_doc_json_text_of_every_width(s):
    # The str must be of the narrowest kind that holds it, or it would not
    # compare equal to the same text built by Python.
    d = doc(p(text(s)))
    e = new_editor(d)
    out = e.doc_json()
    assert out == dumps(d)
    assert json.loads(out) == d


def _with_utf8_form(s):
    # The interpreter keeps the UTF-8 form of a str once something asked for it.
    import ctypes
    f = ctypes.pythonapi.PyUnicode_AsUTF8AndSize
    f.restype, f.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_void_p]
    assert f(s, None)
    return s


@pytest.mark.parametrize("src", [
    dumps(doc(p(text("café 東京 😀 \" \\")))),
    # a fault after non-ASCII text: its position counts the UTF-8 bytes
    dumps(doc(p(text("é😀")))) + "x",
    '{"type":"doc","content":[{"type":"text","text":"é","marks":[{"type":"nope"}]}]}',
])
@pytest.mark.parametrize("how", ["editor", "reset"])
def test_document_str_that_carries_its_utf8_form_reads_the_same(src, how):
    def outcome(text):
        try:
            if how == "editor":
                return Editor(SCHEMA, text).doc_json()
            e = new_editor()
            e.reset(text)
            return e.doc_json()
        except ValueError as exc:
            return str(exc)

    fresh = "".join(list(src))  # a new str without a UTF-8 form
    expected = outcome(fresh)
    assert outcome(_with_utf8_form(src)) == expected
    # reading from the kept form leaves it as it was
    assert outcome(src) == expected


WIDE_DOC = dumps(doc(p(text("é東😀" * 100))))
WIDE_STEP = insert_text(1, "é東😀" * 100)


@pytest.mark.parametrize("call, src", [
    (lambda e, s: Editor(SCHEMA, s), WIDE_DOC),
    (lambda e, s: e.reset(s), WIDE_DOC),
    (lambda e, s: e.apply_step(s), WIDE_STEP),
    (lambda e, s: e.apply_steps([s]), WIDE_STEP),
    (lambda e, s: e.apply_steps_json(s), "[" + WIDE_STEP + "]"),
], ids=["Editor", "reset", "apply_step", "apply_steps", "apply_steps_json"])
def test_text_read_by_the_editor_keeps_no_utf8_form_in_the_str(call, src):
    # The interpreter would keep a str's UTF-8 form for as long as the str
    # lives: a second copy of every text a caller holds on to.
    s = "".join(list(src))  # a new str without a UTF-8 form
    before = sys.getsizeof(s)
    assert call(new_editor(), s) is not False
    assert sys.getsizeof(s) == before


# Characters of every UTF-8 length and every escape form: texts of up to 40
# of them put escapes and multi-byte sequences across every word boundary of
# the reader's and the writer's bulk scans.
TEXT_CHARS = st.sampled_from(["a", "~", '"', "\\", "\n", "\x01", "\x1f", "\x7f", "é", "ÿ", "\u0100", "東", "\uffff",
                              "😀", "\U0010ffff"])


@given(st.lists(TEXT_CHARS, min_size=1, max_size=40).map("".join), st.booleans())
def test_text_reads_writes_and_counts_code_units(s, escaped):
    d = doc(p(text(s)))
    src = json.dumps(d, ensure_ascii=escaped)
    e = Editor(SCHEMA, src)
    assert e.doc_json() == dumps(d)
    # The whole text, by its length in UTF-16 code units, and no more.
    units = len(s.encode("utf-16-le")) // 2
    assert e.apply_step(dumps(replace_step(1, 1 + units)))
    assert e.doc_json() == dumps(doc(p()))


# Texts as runs of one character (up to 40 of it), so that ASCII runs of
# every length sit between wider characters and escapes: the written UTF-8
# is widened into the str sixteen bytes at a time, through a buffer of some
# kilobytes, into a str that grows, and none of these edges may show.
RUNS = st.lists(st.tuples(TEXT_CHARS, st.integers(1, 40)).map(lambda t: t[0] * t[1]), min_size=1,
                max_size=5).map("".join)


@st.composite
def documents_of_every_kind(draw):
    paras = []
    for texts in draw(st.lists(st.lists(RUNS, min_size=1, max_size=3), min_size=1, max_size=5)):
        # an attribute or a mark wider than every text makes the str's kind
        # known only once it is written
        align = draw(st.none() | RUNS)
        content = [text(s, {"type": "link", "attrs": {"href": draw(RUNS)}}) if draw(st.booleans()) else text(s)
                   for s in texts]
        paras.append(p(*content, **({} if align is None else {"align": align})))
    return doc(*(paras * draw(st.sampled_from([1, 7, 300]))))


@settings(suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(documents_of_every_kind())
def test_doc_json_of_every_kind_across_block_edges(d):
    e = Editor(SCHEMA, dumps(d))
    expected = dumps(d)  # no attribute equals its default here: both forms agree
    # a first call guesses the str's size, a second has it from the first
    for skip_defaults in (False, True, False):
        assert e.doc_json(skip_defaults) == expected


@pytest.mark.parametrize("skip_defaults", [False, True])
def test_doc_json_kind_follows_an_attribute_that_widens_and_narrows(skip_defaults):
    # The width a text came out in is kept as the next call's guess: the str
    # must still be of the kind its characters need after the wide value goes
    # (a str of a wider kind than its characters compares unequal).
    d = doc(p(text("ascii only"), align="centre"))
    e = Editor(SCHEMA, dumps(d))
    for value in ["\u00e9", "\U0001f600", "\u6771", "right", "\u00e9", "left"]:
        assert e.apply_step(dumps({"stepType": "attr", "pos": 0, "attr": "align", "value": value}))
        d["content"][0]["attrs"]["align"] = value
        expected = dumps(d) if not skip_defaults or value != "left" else dumps(doc(p(text("ascii only"))))
        for _ in range(2):
            assert e.doc_json(skip_defaults) == expected


def test_doc_json_skip_defaults():
    d = doc(
        p(text("a", {"type": "link", "attrs": {"href": "/x", "title": ""}}), align="left"),
        {"type": "heading", "attrs": {"level": 2, "extra": None}, "content": [text("h")]},
        p(text("b"), align="center"),
        {"type": "paragraph", "attrs": "odd"},
    )
    e = Editor(SCHEMA, dumps(d))
    assert json.loads(e.doc_json()) == d
    assert e.doc_json(True) == (
        '{"type":"doc","content":['
        '{"type":"paragraph","content":[{"type":"text","text":"a","marks":[{"type":"link","attrs":{"href":"/x"}}]}]},'
        '{"type":"heading","attrs":{"level":2,"extra":null},"content":[{"type":"text","text":"h"}]},'
        '{"type":"paragraph","attrs":{"align":"center"},"content":[{"type":"text","text":"b"}]},'
        '{"type":"paragraph"}]}'
    )
    # the compact form reads back, without the left-out attributes
    assert Editor(SCHEMA, e.doc_json(True)).doc_json() == e.doc_json(True)


def test_doc_json_skip_defaults_of_one_attribute_object_under_two_types():
    # Equal attribute texts are read into one shared object; left out in
    # the compact form is what each node's own type declares.
    attrs = {"level": 1, "align": "left"}
    block = {"type": "heading", "attrs": attrs, "content": [text("h")]}
    d = doc(p(text("p"), **attrs), block, p(text("q"), **attrs), block)
    e = Editor(SCHEMA, dumps(d))
    para_out = '{"type":"paragraph","attrs":{"level":1},"content":[{"type":"text","text":"%s"}]}'
    head_out = '{"type":"heading","attrs":{"align":"left"},"content":[{"type":"text","text":"h"}]}'
    assert e.doc_json(True) == '{"type":"doc","content":[%s,%s,%s,%s]}' % (para_out % "p", head_out, para_out % "q",
                                                                           head_out)


# Many type names, many repeated attribute objects (equal texts are read into
# one shared object), long ones and more than the writer keeps as text: both
# forms must still write every node as it is.
MANY_NAMES_SPEC = {
    "nodes": {
        "doc": {"content": "block+"},
        **{"b%d" % i: {"content": "text*", "group": "block",
                       "attrs": {"v": {"default": "left"}, "n": {"default": i}}} for i in range(70)},
        "text": {},
    },
    "marks": {"m%d" % j: {"attrs": {"k": {"default": ""}}} for j in range(12)},
}


def many_names_doc():
    blocks = []

    def block(i, v, k="", n=None):
        attrs = {"v": v, "n": i if n is None else n}
        return {"type": "b%d" % i, "attrs": attrs,
                "content": [{"type": "text", "text": "t", "marks": [{"type": "m%d" % (i % 12), "attrs": {"k": k}}]}]}

    for r in range(3):  # 600 objects met three times each, in turn
        blocks += [block(k % 70, "v%d" % k, k="w%d" % (k % 40), n=r % 2) for k in range(600)]
    blocks += [block(1, "L" * 700, k="K" * 900) for _ in range(3)]  # longer than the writer keeps
    for k in range(2600):  # over a megabyte of objects met twice
        blocks += [block(k % 70, "left", k="%d" % k + "x" * 450)] * 2
    return {"type": "doc", "content": blocks}


def without_defaults(node, spec):
    """`node` as the compact form writes it: attributes equal to their
    type's defaults left out."""
    def strip(x, declared):
        attrs = {k: v for k, v in x.get("attrs", {}).items() if k not in declared or declared[k].get("default") != v}
        out = {"type": x["type"]}
        if attrs:
            out["attrs"] = attrs
        for key in ("content", "text", "marks"):
            if key in x:
                out[key] = x[key]
        return out
    out = strip(node, spec["nodes"][node["type"]].get("attrs", {}))
    if "content" in out:
        out["content"] = [without_defaults(c, spec) for c in out["content"]]
    if "marks" in out:
        out["marks"] = [strip(m, spec["marks"][m["type"]].get("attrs", {})) for m in out["marks"]]
    return out


def test_doc_json_of_many_names_and_repeated_attribute_objects():
    d = many_names_doc()
    e = Editor(dumps(MANY_NAMES_SPEC), dumps(d))
    for _ in range(2):
        assert e.doc_json() == dumps(d)
        assert e.doc_json(True) == dumps(without_defaults(d, MANY_NAMES_SPEC))


def test_numbers_and_escapes_are_written_in_the_writers_form():
    src = ('{"type":"doc","attrs":{"n":[1.0,-0.0,1e20,1.5e-7,18446744073709551615,-9223372036854775808,'
           '1e400e]}}')
    with pytest.raises(ValueError, match="^Invalid document JSON: "):
        Editor(SCHEMA, src)
    src = ('{"type":"doc","attrs":{"n":[1.0,-0.0,1e20,1.5e-7,18446744073709551615,-9223372036854775808,'
           '18446744073709551616],"s":"\\u0001\\"\\\\/\\n"}}')
    assert Editor(SCHEMA, src).doc_json() == (
        '{"type":"doc","attrs":{"n":[1.0,-0.0,1e20,1.5e-7,18446744073709551615,-9223372036854775808,'
        '1.8446744073709552e19],"s":"\\u0001\\"\\\\/\\n"}}')


# ------------------------------------------------------------------ every step kind through JSON text

IMG = {"type": "image", "attrs": {"src": "x.png", "alt": ""}}


@pytest.mark.parametrize(
    "start, step, expected",
    [
        (HELLO_WORLD, dumps(replace_step(1, 3, slice_json(text("J")))), doc(p(text("Jllo")), p(text("world")))),
        (
            HELLO_WORLD,
            dumps({"stepType": "replaceAround", "from": 0, "to": 7, "gapFrom": 0, "gapTo": 7, "insert": 1,
                   "slice": {"content": [{"type": "blockquote"}]}, "structure": True}),
            doc({"type": "blockquote", "content": [p(text("hello"))]}, p(text("world"))),
        ),
        (
            HELLO_WORLD,
            dumps({"stepType": "addMark", "from": 2, "to": 4, "mark": {"type": "em"}}),
            doc(p(text("h"), text("el", "em"), text("lo")), p(text("world"))),
        ),
        (
            doc(p(text("hello", "em", "strong"))),
            dumps({"stepType": "removeMark", "from": 2, "to": 4, "mark": {"type": "strong"}}),
            doc(p(text("h", "em", "strong"), text("el", "em"), text("lo", "em", "strong"))),
        ),
        (
            doc(p(text("ab"), IMG)),
            dumps({"stepType": "addNodeMark", "pos": 3, "mark": {"type": "link", "attrs": {"href": "/l"}}}),
            doc(p(text("ab"), dict(IMG, marks=[{"type": "link", "attrs": {"href": "/l"}}]))),
        ),
        (
            doc(p(text("ab"), dict(IMG, marks=[{"type": "em"}, {"type": "strong"}]))),
            dumps(["removeNodeMark", 3, {"type": "em"}]),
            doc(p(text("ab"), dict(IMG, marks=[{"type": "strong"}]))),
        ),
        (
            HELLO_WORLD,
            dumps({"stepType": "attr", "pos": 7, "attr": "align", "value": "center"}),
            doc(p(text("hello")), p(text("world"), align="center")),
        ),
        (
            HELLO_WORLD,
            dumps({"attr": "lang", "value": {"code": "de"}, "stepType": "docAttr", "clientId": 7}),
            doc(p(text("hello")), p(text("world")), lang={"code": "de"}),
        ),
    ],
    ids=["replace", "replaceAround", "addMark", "removeMark", "addNodeMark", "removeNodeMark", "attr", "docAttr"],
)
def test_step_kind(start, step, expected):
    e = new_editor(start)
    assert e.apply_step(step) is True
    assert e.version == 1
    assert e.doc_json() == dumps(expected)


# ------------------------------------------------------------------ replace shapes


@pytest.mark.parametrize(
    "step, expected",
    [
        # delete across two blocks: the paragraphs join
        (dumps(replace_step(3, 10)), doc(p(text("herld")))),
        # split a paragraph
        (dumps(replace_step(3, 3, slice_json(p(), p(), open_start=1, open_end=1))), doc(p(text("he")), p(text("llo")), p(text("world")))),
        # join two paragraphs
        (dumps(replace_step(6, 8, structure=True)), doc(p(text("helloworld")))),
        # an open slice across blocks
        (dumps(replace_step(3, 10, slice_json(p(text("X")), p(text("Y")), open_start=1, open_end=1))), doc(p(text("heX")), p(text("Yrld")))),
        # a closed block inserted between the paragraphs
        (dumps(replace_step(7, 7, slice_json({"type": "horizontal_rule"}))),
         doc(p(text("hello")), {"type": "horizontal_rule"}, p(text("world")))),
    ],
    ids=["delete-across-blocks", "split", "join", "open-slice", "insert-block"],
)
def test_replace_shapes(step, expected):
    e = new_editor()
    assert e.apply_step(step)
    assert e.doc_json() == dumps(expected)


def test_insert_astral_text_counts_two_positions():
    e = new_editor()
    assert e.apply_step(insert_text(3, "😀"))
    assert e.apply_step(insert_text(5, "é"))  # just after the emoji's two code units
    assert json.loads(e.doc_json())["content"][0] == p(text("he😀éllo"))
    before = state(e)
    assert e.apply_step(insert_text(4, "x")) is False  # between the two halves
    assert e.apply_step(dumps(replace_step(3, 4))) is False
    assert state(e) == before
    assert e.apply_step(dumps(replace_step(3, 5)))
    assert json.loads(e.doc_json())["content"][0] == p(text("heéllo"))


@pytest.mark.parametrize(
    "step",
    [
        insert_text(100, "x"),  # beyond the document
        dumps(replace_step(6, 8, slice_json(text("x"), open_start=3, open_end=0), structure=False)),
        dumps(replace_step(1, 3, structure=True)),  # structure replace over content
        dumps(replace_step(0, 0, slice_json(text("x")))),  # text straight into the doc node
        dumps(replace_step(3, 3, slice_json(text("x"), open_start=5, open_end=5))),  # open depths beyond the content
        dumps({"stepType": "replaceAround", "from": 0, "to": 14, "gapFrom": 1, "gapTo": 13, "insert": 0}),
        dumps({"stepType": "addNodeMark", "pos": 7, "mark": {"type": "em"}}),  # doc allows no marks
        dumps({"stepType": "addNodeMark", "pos": 14, "mark": {"type": "em"}}),  # no node at the end
        dumps({"stepType": "attr", "pos": 14, "attr": "a", "value": 1}),
        # positions at the end of the integer range
        insert_text(2**64 - 1, "x"),
        dumps(replace_step(1, 2**64 - 1)),
        dumps({"stepType": "replaceAround", "from": 2**64 - 2, "to": 2**64 - 1, "gapFrom": 2**64 - 2,
               "gapTo": 2**64 - 1, "insert": 2**64 - 1, "slice": {"content": [p()]}}),
        dumps({"stepType": "addNodeMark", "pos": 2**64 - 1, "mark": {"type": "em"}}),
    ],
)
def test_step_that_does_not_apply_changes_nothing(step):
    e = new_editor()
    before = state(e)
    assert e.apply_step(step) is False
    assert state(e) == before


# ------------------------------------------------------------------ versions, batches, roll-back


def test_versions_count_applied_steps_and_reset_sets_zero():
    e = new_editor()
    assert e.apply_step(insert_text(1, "a"))
    assert e.version == 1
    assert e.apply_step(insert_text(100, "a")) is False
    assert e.version == 1
    assert e.apply_steps([insert_text(1, "b"), insert_text(1, "c")])
    assert e.version == 3
    assert e.apply_steps_json("[" + ",".join(insert_text(1, c) for c in "def") + "]")
    assert e.version == 6
    assert json.loads(e.doc_json())["content"][0] == p(text("fedcbahello"))
    assert e.reset(dumps(doc(p(text("new"))))) is None
    assert e.version == 0
    assert e.doc_json() == dumps(doc(p(text("new"))))
    # the editor keeps its schema after reset
    assert e.apply_step(dumps({"stepType": "addMark", "from": 1, "to": 2, "mark": {"type": "em"}}))
    assert e.version == 1


def test_failed_reset_leaves_editor_unchanged():
    e = new_editor()
    e.apply_step(insert_text(1, "a"))
    before = state(e)
    for bad in ["{", "{}", "[]"]:
        with pytest.raises(ValueError):
            e.reset(bad)
        assert state(e) == before


def test_empty_batches_apply_and_change_nothing():
    e = new_editor()
    e.apply_step(insert_text(1, "a"))
    before = state(e)
    assert e.apply_steps([]) is True
    assert e.apply_steps(()) is True
    assert e.apply_steps_json(" [ ] ") is True
    assert state(e) == before


BATCH = [insert_text(1, "a"), insert_text(2, "b"), insert_text(3, "c"), insert_text(4, "d")]
BAD_STEP = insert_text(1000, "x")


@pytest.mark.parametrize("method", ["apply_steps", "apply_steps_json"])
@pytest.mark.parametrize("fail_at", range(len(BATCH) + 1))
def test_batch_rolls_back_when_any_step_fails(method, fail_at):
    e = new_editor()
    e.apply_step(insert_text(1, ">"))
    before = state(e)
    steps = BATCH[:fail_at] + [BAD_STEP] + BATCH[fail_at:]
    arg = steps if method == "apply_steps" else "[" + ",".join(steps) + "]"
    assert getattr(e, method)(arg) is False
    assert state(e) == before
    # and the same batch without the bad step applies completely
    good = BATCH if method == "apply_steps" else "[" + ",".join(BATCH) + "]"
    assert getattr(e, method)(good) is True
    assert e.version == 1 + len(BATCH)
    assert json.loads(e.doc_json())["content"][0] == p(text("abcd>hello"))


@pytest.mark.parametrize("bad_at", range(3))
def test_unreadable_step_in_batch_applies_nothing(bad_at):
    e = new_editor()
    steps = [insert_text(1, "a"), insert_text(1, "b")]
    steps.insert(bad_at, '{"stepType":"replace","from":1')
    before = state(e)
    with pytest.raises(ValueError, match="^Invalid step JSON: EOF while parsing an object"):
        e.apply_steps(steps)
    assert state(e) == before
    with pytest.raises(ValueError, match="^Invalid steps JSON: "):
        e.apply_steps_json("[" + ",".join(steps) + "]")
    assert state(e) == before


def test_batch_steps_apply_in_order_each_to_the_previous_result():
    e = new_editor()
    steps = [
        insert_text(6, "!"),
        dumps(replace_step(3, 3, slice_json(p(), p(), open_start=1, open_end=1))),  # split after "he"
        dumps({"stepType": "addMark", "from": 5, "to": 7, "mark": {"type": "strong"}}),
        dumps({"stepType": "attr", "pos": 4, "attr": "align", "value": "right"}),
    ]
    assert e.apply_steps_json(dumps([json.loads(s) for s in steps]))
    assert e.version == 4
    assert e.doc_json() == dumps(doc(
        p(text("he")),
        p(text("ll", "strong"), text("o!"), align="right"),
        p(text("world")),
    ))


# ------------------------------------------------------------------ depth limit


def nested_quotes(levels, inner):
    n = inner
    for _ in range(levels):
        n = {"type": "blockquote", "content": [n]}
    return doc(n)


def json_depth(text_):
    depth = best = 0
    in_str = esc = False
    for ch in text_:
        if in_str:
            if esc:
                esc = False
            elif ch == "\\":
                esc = True
            elif ch == '"':
                in_str = False
        elif ch == '"':
            in_str = True
        elif ch in "[{":
            depth += 1
            best = max(best, depth)
        elif ch in "]}":
            depth -= 1
    return best


def nested_value(levels):
    v = 0
    for _ in range(levels):
        v = [v]
    return v


def wrap_in_quote(pos, size):
    return dumps(around_step(pos, pos + size, pos, pos + size, 1, slice_json(bq()), structure=True))


def test_step_that_would_make_the_document_too_deep_is_refused():
    # doc(bq^60(p("x"))): the text object opens at nesting 2 * 62 + 1 = 125.
    e = Editor(SCHEMA, dumps(nested_quotes(60, p(text("x")))))
    assert json_depth(e.doc_json()) == 125
    # one more blockquote around the paragraph (at 60, size 3): the text opens
    # at 127, the deepest the reader takes
    assert e.apply_step(wrap_in_quote(60, 3))
    assert json_depth(e.doc_json()) == 127
    assert Editor(SCHEMA, e.doc_json()).doc_json() == e.doc_json()
    before = state(e)
    # another one would put it at 129: refused, singly and inside a batch
    assert e.apply_step(wrap_in_quote(61, 3)) is False
    assert state(e) == before
    assert e.apply_steps([insert_text(62, "y"), wrap_in_quote(61, 4)]) is False
    assert state(e) == before
    # any mark on the innermost text would open the marks array at 128
    for mark in [{"type": "em"}, {"type": "link", "attrs": {"href": "/"}}]:
        step = dumps({"stepType": "addMark", "from": 62, "to": 63, "mark": mark})
        assert e.apply_step(step) is False
        assert state(e) == before


@pytest.mark.parametrize(
    "make_step, base, ok_levels",
    [
        # the doc object (1) and its "attrs" (2) come before the value
        (lambda v: {"stepType": "docAttr", "attr": "v", "value": v}, 2, 125),
        # the first paragraph's object opens at 3, its "attrs" at 4
        (lambda v: {"stepType": "attr", "pos": 0, "attr": "v", "value": v}, 4, 123),
        # a mark on text inside the first paragraph: text 5, marks 6, mark 7, attrs 8
        (lambda v: {"stepType": "addMark", "from": 1, "to": 2,
                    "mark": {"type": "link", "attrs": {"href": v}}}, 8, 119),
    ],
    ids=["docAttr", "attr", "addMark"],
)
def test_nested_attribute_values_up_to_the_reader_limit(make_step, base, ok_levels):
    assert base + ok_levels == 127
    e = new_editor()
    before = state(e)
    assert e.apply_step(dumps(make_step(nested_value(ok_levels + 1)))) is False
    assert state(e) == before
    assert e.apply_step(dumps(make_step(nested_value(ok_levels))))
    out = e.doc_json()
    assert json_depth(out) == 127
    assert Editor(SCHEMA, out).doc_json() == out


# ------------------------------------------------------------------ class and borrow rules


def test_class_flags():
    e = new_editor()
    with pytest.raises(AttributeError):
        e.extra = 1
    assert not hasattr(e, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(e)
    with pytest.raises(AttributeError):
        e.version = 3
    e2 = new_editor()
    assert e != e2 and e == e and hash(e) == hash(e) and len({e, e2}) == 2
    assert repr(e).startswith("<folioweave_rs.Editor object at ")


def test_borrow_conflicts_raise_and_leave_editor_usable():
    e = new_editor()

    class Reads:
        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i:
                raise IndexError
            e.doc_json()

    class Writes(Reads):
        def __getitem__(self, i):
            if i:
                raise IndexError
            e.apply_step(insert_text(1, "x"))

    class Version(Reads):
        def __getitem__(self, i):
            if i:
                raise IndexError
            return e.version

    for seq, message in [(Reads(), "Already mutably borrowed"), (Writes(), "Already borrowed"),
                         (Version(), "Already mutably borrowed")]:
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            e.apply_steps(seq)
    assert state(e) == (dumps(HELLO_WORLD), 0)
    # a wrong argument to a busy editor reports the borrow first
    class Busy(Reads):
        def __getitem__(self, i):
            if i:
                raise IndexError
            e.reset(None)

    with pytest.raises(RuntimeError, match="^Already borrowed$"):
        e.apply_steps(Busy())
    assert e.apply_step(insert_text(1, "x"))


def test_editor_uses_its_own_schema_inside_another_schemas_callback():
    # Inside a traversal callback the walked node's schema is installed on the
    # thread; the editor must still read steps and measure nodes with its own,
    # and put the walked schema back when it returns.
    other = fw.Schema({"nodes": {"doc": {"content": "text*"}, "text": {}}, "marks": {"x": {}}})
    node = fw.Node.from_json(other, {"type": "doc", "content": [{"type": "text", "text": "abc"}]})
    mine = fw.Schema(EDITOR_SPEC)
    steps = [
        dumps({"stepType": "addMark", "from": 2, "to": 4, "mark": {"type": "em"}}),
        dumps(replace_step(3, 10, slice_json(p(text("X")), p(text("Y")), open_start=1, open_end=1))),
    ]
    e = new_editor()
    seen = []

    def visit(n, pos, parent, index):
        seen.append(e.apply_steps(steps))
        seen.append(e.doc_json(True))
        # the walked schema's store is in force again: "em" is unknown to it
        try:
            fw.Node.from_json(mine, {"type": "text", "text": "a", "marks": [{"type": "em"}]})
            seen.append("em known")
        except ValueError as exc:
            seen.append(str(exc))

    node.descendants(visit)
    reference = new_editor()
    assert reference.apply_steps(steps)
    assert seen[0] is True
    assert seen[1] == reference.doc_json(True)
    assert "Unknown mark type: em" in seen[2]
    assert state(e) == state(reference)


# ------------------------------------------------------------------ properties

MARKS = [None, {"type": "em"}, {"type": "strong"}, {"type": "code"}, {"type": "link", "attrs": {"href": "/a"}}]
TEXTS = st.text(alphabet=st.sampled_from(list("ab \"\\\n") + ["é", "😀", "\u2028", "\x00"]), min_size=1, max_size=6)


@st.composite
def inline_nodes(draw):
    if draw(st.integers(0, 5)) == 0:
        return dict(IMG)
    n = {"type": "text", "text": draw(TEXTS)}
    marks = [m for m in draw(st.lists(st.sampled_from(MARKS), max_size=2)) if m]
    if marks:
        n["marks"] = marks
    return n


def blocks(depth):
    paragraph = st.builds(lambda c: p(*c), st.lists(inline_nodes(), max_size=3))
    if depth == 0:
        return paragraph
    inner = blocks(depth - 1)
    return st.one_of(
        paragraph,
        st.builds(lambda c: {"type": "blockquote", "content": c}, st.lists(inner, min_size=1, max_size=2)),
        st.builds(lambda items: {"type": "bullet_list", "content": [
            {"type": "list_item", "content": [p(text("i"))] + i} for i in items]},
            st.lists(st.lists(inner, max_size=1), min_size=1, max_size=2)),
        st.just({"type": "horizontal_rule"}),
    )


documents = st.builds(lambda c: doc(*c), st.lists(blocks(2), min_size=1, max_size=3))


@st.composite
def step_jsons(draw):
    pos = st.integers(0, 40)
    kind = draw(st.sampled_from(["replace", "replaceAround", "addMark", "removeMark", "addNodeMark",
                                 "removeNodeMark", "attr", "docAttr"]))
    a, b = sorted([draw(pos), draw(pos)])
    content = draw(st.lists(st.one_of(inline_nodes(), blocks(1)), max_size=2))
    slc = {"content": content, "openStart": draw(st.integers(0, 3)), "openEnd": draw(st.integers(0, 3))}
    mark = draw(st.sampled_from(MARKS[1:]))
    if kind == "replace":
        step = {"stepType": kind, "from": a, "to": b, "slice": slc, "structure": draw(st.booleans())}
    elif kind == "replaceAround":
        g1, g2 = sorted([draw(st.integers(a, b)), draw(st.integers(a, b))])
        step = {"stepType": kind, "from": a, "to": b, "gapFrom": g1, "gapTo": g2, "slice": slc,
                "insert": draw(st.integers(0, 3)), "structure": draw(st.booleans())}
    elif kind in ("addMark", "removeMark"):
        step = {"stepType": kind, "from": a, "to": b, "mark": mark}
    elif kind in ("addNodeMark", "removeNodeMark"):
        step = {"stepType": kind, "pos": a, "mark": mark}
    elif kind == "attr":
        step = {"stepType": kind, "pos": a, "attr": draw(st.sampled_from(["align", "level", "z"])),
                "value": draw(st.sampled_from([None, "center", 2, [1]]))}
    else:
        step = {"stepType": kind, "attr": "k", "value": draw(st.sampled_from([None, 1, "v"]))}
    s = dumps(step)
    if draw(st.integers(0, 4)) == 0:
        # a byte-level mutation: cut, duplicated or replaced characters
        i = draw(st.integers(0, len(s)))
        how = draw(st.sampled_from(["cut", "dup", "sub", "tail"]))
        if how == "cut":
            s = s[:i]
        elif how == "dup":
            s = s[:i] + s[i:i + 3] + s[i:]
        elif how == "sub":
            s = s[:i] + draw(st.sampled_from(list('{}[]":,\\0-e\x00é😀'))) + s[i + 1:]
        else:
            s = s + draw(st.sampled_from([" ", "x", "}", ",{}"]))
    return s


PROPS = settings(suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])


@PROPS
@given(documents, st.lists(step_jsons(), max_size=5), st.sampled_from(["one", "list", "array"]))
def test_property_failures_leave_editor_unchanged(d, steps, how):
    e = Editor(SCHEMA, dumps(d))
    for i in range(len(steps)):
        before = state(e)
        try:
            if how == "one":
                n, ok = 1, e.apply_step(steps[i])
            elif how == "list":
                n, ok = len(steps) - i, e.apply_steps(steps[i:])
            else:
                array = "[" + ",".join(steps[i:]) + "]"
                ok = e.apply_steps_json(array)
                # mutated texts may merge or vanish as elements: count what was read
                n = len(json.loads(array)) if ok else 0
        except ValueError:
            ok = None
        if ok:
            assert e.version == before[1] + n
            out = e.doc_json()
            assert json_depth(out) <= 127
        else:
            assert state(e) == before
        if how != "one":
            break


@PROPS
@given(documents, st.lists(step_jsons(), max_size=6))
def test_property_doc_json_reads_back_exactly(d, steps):
    e = Editor(SCHEMA, dumps(d))
    for s in steps:
        try:
            e.apply_step(s)
        except ValueError:
            pass
    for skip in (False, True):
        out = e.doc_json(skip)
        assert Editor(SCHEMA, out).doc_json(skip) == out
    again = Editor(SCHEMA, e.doc_json())
    assert again.doc_json(True) == e.doc_json(True)


@pytest.mark.parametrize("value, written", [(7, "7"), (-123456789012345678, "-123456789012345678"),
                                            (18446744073709551615, "18446744073709551615"), (0.1, "0.1"),
                                            (-1.2345678901234568e-300, "-1.2345678901234568e-300"), (1e20, "1e20")])
@pytest.mark.parametrize("ascii_only", [True, False])
def test_a_number_at_the_very_end_of_the_text_written_again(value, written, ascii_only):
    # The second call writes into room of exactly the text's size, so the
    # closing number has only its own length left.
    spec = {"nodes": {"doc": {"content": "block+"}, "text": {"group": "inline"},
                      "paragraph": {"content": "inline*", "group": "block", "attrs": {"n": {"default": 0}}}}}
    value_doc = {"type": "doc", "content": [
        {"type": "paragraph", "content": [{"type": "text", "text": "x" if ascii_only else "é中😀"}]},
        {"type": "paragraph", "attrs": {"n": value}}]}
    ed = editor(spec, value_doc)
    first = ed.doc_json()
    assert first == ed.doc_json() and json.loads(first) == value_doc
    assert first.endswith(written + "}}]}")
