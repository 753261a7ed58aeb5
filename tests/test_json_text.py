"""JSON text in and out: reader messages and positions, number kinds, string
escapes, the nesting limit, records read straight from text, and the compact
writer, seen through the Editor (its document, schema and step texts)."""

import json
import math
import re

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import folioweave_rs as fw
from support import X_ATTR_SPEC, dumps

SCHEMA = dumps(X_ATTR_SPEC)
PREFIX = '{"type":"doc","content":[{"type":"paragraph","attrs":{"x":'
SUFFIX = "}}]}"
EMPTY_DOC = '{"type":"doc","content":[{"type":"paragraph"}]}'


def doc_with(x_text):
    return PREFIX + x_text + SUFFIX


def attr_text(x_text):
    """The attribute as the compact writer gives it back."""
    out = fw.Editor(SCHEMA, doc_with(x_text)).doc_json()
    assert out.startswith(PREFIX) and out.endswith(SUFFIX), out
    return out[len(PREFIX):-len(SUFFIX)]


def doc_error(text):
    with pytest.raises(ValueError) as info:
        fw.Editor(SCHEMA, text)
    return str(info.value)


# Each syntax message once, with the position rules: the column counts bytes
# up to and including the faulty byte; an early end counts the last line.
@pytest.mark.parametrize(
    "text, message",
    [
        ("", "EOF while parsing a value at line 1 column 0"),
        ("[1,2", "EOF while parsing a list at line 1 column 4"),
        ('{"a":1', "EOF while parsing an object at line 1 column 6"),
        ('"abc', "EOF while parsing a string at line 1 column 4"),
        ('{"a" 1}', "expected `:` at line 1 column 6"),
        ("[1 2]", "expected `,` or `]` at line 1 column 4"),
        ('{"a":1 "b":2}', "expected `,` or `}` at line 1 column 8"),
        ("trux", "expected ident at line 1 column 4"),
        ("nul", "EOF while parsing a value at line 1 column 3"),
        ("[x]", "expected value at line 1 column 2"),
        ("[NaN]", "expected value at line 1 column 2"),
        ("+1", "expected value at line 1 column 1"),
        ('"\\x"', "invalid escape at line 1 column 3"),
        ('"\\u12g4"', "invalid escape at line 1 column 7"),
        ("01", "invalid number at line 1 column 2"),
        ("1.", "EOF while parsing a value at line 1 column 2"),
        (".5", "expected value at line 1 column 1"),
        ("1.x", "invalid number at line 1 column 3"),
        ("1ex", "invalid number at line 1 column 3"),
        ("-a", "invalid number at line 1 column 2"),
        ("1e400", "number out of range at line 1 column 5"),
        ("-1.5e309", "number out of range at line 1 column 8"),
        ("[1e99999999999]", "number out of range at line 1 column 13"),
        ('"a\tb"', "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"),
        ("{1:2}", "key must be a string at line 1 column 2"),
        ('"\\udc00"', "lone leading surrogate in hex escape at line 1 column 7"),
        ('"\\ud800\\u0041"', "lone leading surrogate in hex escape at line 1 column 13"),
        ('"\\ud800x"', "unexpected end of hex escape at line 1 column 8"),
        ('"\\ud800', "EOF while parsing a string at line 1 column 7"),
        ('"\\', "EOF while parsing a string at line 1 column 2"),
        ('"\\u12', "EOF while parsing a string at line 1 column 5"),
        ('"\\ud800\\', "EOF while parsing a string at line 1 column 8"),
        ('"\\ud800\\u', "EOF while parsing a string at line 1 column 9"),
        ('"\\ud800\\udc0', "EOF while parsing a string at line 1 column 12"),
        ('"\\ud800\\x"', "unexpected end of hex escape at line 1 column 9"),
        ('"\\ud800\\udc0g"', "invalid escape at line 1 column 13"),
        ('"\\ud800\\ud800"', "lone leading surrogate in hex escape at line 1 column 13"),
        ("[1,]", "trailing comma at line 1 column 4"),
        ('{"a":1,}', "trailing comma at line 1 column 8"),
        ("{} x", "trailing characters at line 1 column 4"),
        ("[" * 127, "EOF while parsing a list at line 1 column 127"),
        ("[" * 128, "recursion limit exceeded at line 1 column 128"),
        # lines and bytes
        ("\n\n  [1,\n  ]", "trailing comma at line 4 column 3"),
        ("tru\n", "expected ident at line 2 column 0"),
        ('["é",]', "trailing comma at line 1 column 7"),
        ("[\r\n1 2]", "expected `,` or `]` at line 2 column 3"),
        ("[1,\u00a02]", "expected value at line 1 column 4"),
    ],
)
def test_document_syntax_messages(text, message):
    assert doc_error(text) == "Invalid document JSON: " + message


# The same faults inside a text node's text, where the document reader meets
# them first: it must refuse each one, and the message is the general
# reader's, counted from where the text starts.
TEXT_PREFIX = '{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"ab'


@pytest.mark.parametrize(
    "escape, column, message",
    [
        ("\\x", 2, "invalid escape"),
        ("\\u12g4", 6, "invalid escape"),
        ("\\udc00", 6, "lone leading surrogate in hex escape"),
        ("\\ud800x", 7, "unexpected end of hex escape"),
        ("\\ud800\\x", 8, "unexpected end of hex escape"),
        ("\\ud800\\u0041", 12, "lone leading surrogate in hex escape"),
        ("\\ud800\\udc0g", 12, "invalid escape"),
    ],
)
def test_escape_faults_in_a_text_node(escape, column, message):
    assert doc_error(TEXT_PREFIX + escape + '"}]}]}') == "Invalid document JSON: %s at line 1 column %d" % (
        message,
        len(TEXT_PREFIX) + column,
    )


def test_schema_text_uses_the_same_reader():
    with pytest.raises(ValueError) as info:
        fw.Editor('{"nodes":{}},', EMPTY_DOC)
    assert str(info.value) == "Invalid schema JSON: trailing characters at line 1 column 13"


def test_nesting_limit_counts_every_open_array_and_object():
    # doc object, content array, paragraph object, attrs object: 4 levels.
    deepest = doc_with("[" * 123 + "]" * 123)
    assert fw.Editor(SCHEMA, deepest).doc_json() == deepest
    assert doc_error(doc_with("[" * 124 + "]" * 124)) == (
        "Invalid document JSON: recursion limit exceeded at line 1 column %d" % (len(PREFIX) + 124)
    )


# Numbers: the reader's kinds and the writer's forms.
@pytest.mark.parametrize(
    "given_text, written",
    [
        ("0", "0"),
        ("18446744073709551615", "18446744073709551615"),
        ("-9223372036854775808", "-9223372036854775808"),
        ("18446744073709551616", "1.8446744073709552e19"),
        ("-9223372036854775809", "-9.223372036854776e18"),
        ("-0", "-0.0"),
        ("-0.0", "-0.0"),
        ("0.0", "0.0"),
        ("1e-400", "0.0"),
        ("-1e-400", "-0.0"),
        ("1.0", "1.0"),
        ("1E2", "100.0"),
        ("1e15", "1000000000000000.0"),
        ("1e16", "1e16"),
        ("1e20", "1e20"),
        ("1.5e300", "1.5e300"),
        ("12.34", "12.34"),
        ("0.1", "0.1"),
        ("0.001234", "0.001234"),
        ("1e-5", "0.00001"),
        ("1e-7", "1e-7"),
        ("1.5e-7", "1.5e-7"),
        ("123456789012345678", "123456789012345678"),
        ("1234567890123456.7", "1234567890123456.8"),
        ("12345678901234567.0", "1.2345678901234568e16"),
        ("0.30000000000000004", "0.30000000000000004"),
        ("5e-324", "5e-324"),
        ("1.7976931348623157e308", "1.7976931348623157e308"),
        # correctly rounded, not merely close
        ("2.2250738585072011e-308", "2.225073858507201e-308"),
        ("9007199254740993", "9007199254740993"),
        ("9007199254740993.0", "9007199254740992.0"),
        ("[1,1.0,-1,-1.0]", "[1,1.0,-1,-1.0]"),
    ],
)
def test_number_kinds_and_forms(given_text, written):
    assert attr_text(given_text) == written


@pytest.mark.parametrize(
    "given_text, written",
    [
        # surrogate pairs join into one code point; non-ASCII is written raw
        ('"\\ud83d\\ude00 \\u00e9 \\u2028"', '"😀 é \u2028"'),
        ('"😀é"', '"😀é"'),
        # escapes: quote and backslash, the five short forms, other controls
        # as \u00xx in lower case; '/' and DEL stay raw
        ('"\\"\\\\\\/\\b\\f\\n\\r\\t\\u0001\\u001F\\u007f"', '"\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\u007f"'),
        ('"\\u0000"', '"\\u0000"'),
        # a repeated key: the later value, at the first key's place
        ('{"a":1,"b":2,"a":{"c":[]}}', '{"a":{"c":[]},"b":2}'),
        ('{"":null,"k":[true,false]}', '{"":null,"k":[true,false]}'),
        (' [ 1 ,\t"x" ,\r\n{ } ] ', '[1,"x",{}]'),
    ],
)
def test_strings_objects_and_whitespace(given_text, written):
    assert attr_text(given_text) == written


# ---- records read straight from step text -------------------------------------

STEP_TAGS = (
    "one of `replace`, `replaceAround`, `addMark`, `removeMark`, "
    "`addNodeMark`, `removeNodeMark`, `attr`, `docAttr`"
)


@pytest.mark.parametrize(
    "text, message",
    [
        # the tag is read as the text streams: faults sit after the tag value
        ('{"stepType":"jump"}', "unknown variant `jump`, expected " + STEP_TAGS + " at line 1 column 18"),
        ('{"stepType":7}', "invalid type: integer `7`, expected variant identifier at line 1 column 13"),
        ('{"stepType":[1]}', "invalid type: sequence, expected variant identifier at line 1 column 12"),
        ('{"stepType":"docAttr" , "stepType":"attr"}', "duplicate field `stepType` at line 1 column 34"),
        ("[]", "missing field `stepType` at line 1 column 2"),
        ("2.5", "invalid type: floating point `2.5`, expected internally tagged enum Step at line 1 column 3"),
        ('"x\\ty"', 'invalid type: string "x\\ty", expected internally tagged enum Step at line 1 column 6'),
        # the rest of the record is buffered and read after its closing brace,
        # a key given twice included
        ('{"attr":"a","stepType":"docAttr","attr":"b","value":1}',
         "duplicate field `attr` at line 1 column 54"),
        ('{"value":1,"stepType":"docAttr"}', "missing field `attr` at line 1 column 32"),
        ('{"stepType":"docAttr","attr":-3,"value":1}', "invalid type: integer `-3`, expected a string at line 1 column 42"),
        ('{"stepType":"attr","pos":-1,"attr":"x","value":1}',
         "invalid value: integer `-1`, expected u64 at line 1 column 49"),
        ('["docAttr","x"]', "invalid length 1, expected struct DocAttrStep with 2 elements at line 1 column 15"),
        ('["docAttr","x",1,2]', "invalid length 3, expected 2 elements in sequence at line 1 column 19"),
        ('{"stepType":"docAttr","attr":"x","value":1} x', "trailing characters at line 1 column 45"),
    ],
)
def test_step_text_messages(text, message):
    editor = fw.Editor(SCHEMA, EMPTY_DOC)
    with pytest.raises(ValueError) as info:
        editor.apply_step(text)
    assert str(info.value) == "Invalid step JSON: " + message


# The debug form of a string, as messages quote it: which characters are
# escaped and how.
@pytest.mark.parametrize(
    "char, shown",
    [
        ("a", "a"), ("'", "'"), ("é", "é"), ("\u4e2d", "\u4e2d"), ("\U0001F600", "\U0001F600"),
        ("\ufffd", "\ufffd"), ("\u00a1", "\u00a1"),
        ('"', '\\"'), ("\\", "\\\\"), ("\n", "\\n"), ("\r", "\\r"), ("\t", "\\t"), ("\0", "\\0"),
        ("\x01", "\\u{1}"), ("\x1b", "\\u{1b}"), ("\x7f", "\\u{7f}"), ("\x85", "\\u{85}"),
        ("\x9f", "\\u{9f}"), ("\xa0", "\\u{a0}"), ("\xad", "\\u{ad}"),
        ("\u0301", "\\u{301}"), ("\u0600", "\\u{600}"), ("\u200b", "\\u{200b}"), ("\u2028", "\\u{2028}"),
        ("\u202e", "\\u{202e}"), ("\u2060", "\\u{2060}"), ("\u3000", "\\u{3000}"), ("\ufe0f", "\\u{fe0f}"),
        ("\ufeff", "\\u{feff}"), ("\ue000", "\\u{e000}"), ("\ufdd0", "\\u{fdd0}"), ("\uffff", "\\u{ffff}"),
        ("\U000E0001", "\\u{e0001}"), ("\U0010FFFD", "\\u{10fffd}"),
    ],
)
def test_debug_string_escapes(char, shown):
    editor = fw.Editor(SCHEMA, EMPTY_DOC)
    with pytest.raises(ValueError) as info:
        editor.apply_step(json.dumps({"stepType": "replace", "from": "x" + char, "to": 1}, ensure_ascii=False))
    assert str(info.value).startswith(f'Invalid step JSON: invalid type: string "x{shown}", expected u64')


def test_step_array_text_positions():
    editor = fw.Editor(SCHEMA, EMPTY_DOC)
    good = '{"stepType":"docAttr","attr":"a","value":1}'
    cases = [
        # a record fault is reported where the array reader stands after it:
        # past the following comma and blanks, or past the closing bracket
        ("[" + good + ',{"stepType":"docAttr"} , 1]', "missing field `attr` at line 1 column 70"),
        ("[" + good + ',{"stepType":"docAttr"}]', "missing field `attr` at line 1 column 68"),
        ("[" + good + ",{}]", "missing field `stepType` at line 1 column 47"),
        ("null", "invalid type: null, expected a sequence at line 1 column 4"),
        ("{}", "invalid type: map, expected a sequence at line 1 column 0"),
        ("[" + good + ",]", "trailing comma at line 1 column 46"),
    ]
    for text, message in cases:
        with pytest.raises(ValueError) as info:
            editor.apply_steps_json(text)
        assert str(info.value) == "Invalid steps JSON: " + message, text
    assert editor.version == 0


def test_step_values_keep_their_number_kinds():
    editor = fw.Editor(SCHEMA, EMPTY_DOC)
    assert editor.apply_step('{"stepType":"attr","pos":0,"attr":"x","value":{"a":2.0,"b":2,"a":-0.0}}')
    assert editor.doc_json() == doc_with('{"a":-0.0,"b":2}')


# ---- the writer against an independent rendering --------------------------------


def ref_double(v):
    """The compact writer's double form, from Python's shortest repr."""
    if v == 0:
        return "-0.0" if math.copysign(1.0, v) < 0 else "0.0"
    sign = "-" if v < 0 else ""
    mant, _, exp = ("%r" % abs(v)).partition("e")
    whole, _, frac = mant.partition(".")
    digits = (whole + frac).lstrip("0")
    kk = len(whole.lstrip("0")) if whole.strip("0") else -(len(frac) - len(frac.lstrip("0")))
    kk += int(exp or 0)
    digits = digits.rstrip("0") or "0"
    n = len(digits)
    if n <= kk <= 16:
        body = digits + "0" * (kk - n) + ".0"
    elif 0 < kk <= 16:
        body = digits[:kk] + "." + digits[kk:]
    elif -5 < kk <= 0:
        body = "0." + "0" * -kk + digits
    else:
        body = digits[0] + ("." + digits[1:] if n > 1 else "") + "e" + str(kk - 1)
    return sign + body


SHORT = {"\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t", '"': '\\"', "\\": "\\\\"}


def ref_dump(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return ref_double(v)
    if isinstance(v, str):
        return '"' + re.sub(
            r'[\x00-\x1f"\\]', lambda m: SHORT.get(m.group(), "\\u%04x" % ord(m.group())), v
        ) + '"'
    if isinstance(v, list):
        return "[" + ",".join(ref_dump(x) for x in v) + "]"
    return "{" + ",".join(ref_dump(k) + ":" + ref_dump(x) for k, x in v.items()) + "}"


def same(a, b):
    """Equal as JSON values, number kinds and the sign of zero included."""
    if isinstance(a, float) or isinstance(b, float):
        return type(a) is type(b) and a == b and math.copysign(1, a) == math.copysign(1, b)
    if isinstance(a, list):
        return isinstance(b, list) and len(a) == len(b) and all(map(same, a, b))
    if isinstance(a, dict):
        return isinstance(b, dict) and list(a) == list(b) and all(same(a[k], b[k]) for k in a)
    return type(a) is type(b) and a == b


texts = st.text(st.characters(blacklist_categories=("Cs",)), max_size=12)
json_values = st.recursive(
    st.none()
    | st.booleans()
    | st.integers(-(2**63), 2**64 - 1)
    | st.floats(allow_nan=False, allow_infinity=False)
    | texts,
    lambda inner: st.lists(inner, max_size=4) | st.dictionaries(texts, inner, max_size=4),
    max_leaves=12,
)


@given(json_values, st.booleans())
def test_written_text_reads_back_and_matches_the_reference(value, ascii_only):
    given_text = json.dumps(value, ensure_ascii=ascii_only)
    written = attr_text(given_text)
    assert written == ref_dump(value)
    assert same(json.loads(written), value)
    assert attr_text(written) == written


# ---- bad input never harms the process ----------------------------------------

SEEDS = [
    '{"type":"doc","content":[{"type":"paragraph","attrs":{"x":[1,-2.5e-3,"\\ud83d\\ude00",{"k":null}]},'
    '"content":[{"type":"text","text":"hi \\u00e9","marks":[]}]}]}',
    '{"stepType":"replace","from":1,"to":1,"slice":{"content":[{"type":"text","text":"ab"}],'
    '"openStart":0,"openEnd":0},"structure":false}',
    '{"stepType":"attr","pos":0,"attr":"x","value":{"a":[true,false,null,18446744073709551615]}}',
    '["docAttr","x",[1e300,-9223372036854775808]]',
]


@st.composite
def mutated(draw):
    data = bytearray(draw(st.sampled_from(SEEDS)).encode())
    for _ in range(draw(st.integers(1, 6))):
        pos = draw(st.integers(0, len(data)))
        kind = draw(st.integers(0, 3))
        byte = draw(st.sampled_from(b'{}[],:"\\0123456789.eE+-ntfu \n\x01\xc3\xa9'))
        if kind == 0 and pos < len(data):
            del data[pos]
        elif kind == 1:
            data.insert(pos, byte)
        elif kind == 2 and pos < len(data):
            data[pos] = byte
        elif kind == 3:
            data[pos:pos] = data[pos:pos + draw(st.integers(0, 40))]
    return data.decode("utf-8", "ignore")


@settings(suppress_health_check=[HealthCheck.too_slow])
@given(st.one_of(mutated(), st.text(max_size=40).map(lambda s: s.encode("utf-8", "ignore").decode())))
def test_malformed_text_gives_a_message_or_a_value(text):
    editor = fw.Editor(SCHEMA, EMPTY_DOC)
    for call in (
        lambda: fw.Editor(SCHEMA, text),
        lambda: editor.apply_step(text),
        lambda: editor.apply_steps_json("[" + text + "]"),
        lambda: fw.Editor(text, EMPTY_DOC),
    ):
        try:
            call()
        except ValueError as e:
            assert str(e).startswith("Invalid ")
