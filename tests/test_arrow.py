"""Arrow string columns as candidates: every function that takes candidates in also takes an
object exporting __arrow_c_array__ or __arrow_c_stream__ (utf8, large_utf8, string_view), reads it
in place, and gives what the same texts in a list give, with None for a null row of a batch.

Columns come from pyarrow (and pandas) where they import, and on every interpreter from producers
written here with ctypes, which build the C structures by hand: correct ones, to test the intake
where pyarrow does not load, and broken ones, each of which must give its own error and have every
release callback it handed over run exactly once."""

import ctypes
import gc
import itertools
import re
import struct
import sys
import threading

import pytest

import quillmatch as qm
from facts import BATCHES, PAIRWISE, PROBES, RELEASE_THRESHOLD, name_of
from test_refleaks import assert_cases_leak_nothing, raises, returns

# Texts of every kind a string view holds: empty, inline (up to 12 bytes, with a non-ASCII byte on
# either side of the eighth and at the twelfth), and in a variadic buffer.
WORDS = ["sunday", "SATURDAY", "", "sat", "ünïcödé", "a longer text than twelve bytes", "жжж", "😀x", "saturday",
         "abcdefgé", "abcdefghijé", "abcdefghijkl"]


def list_results(function, query, texts):
    """What `function` gives for `texts` as a list, with None where a text is missing."""
    present = [t for t in texts if t is not None]
    if function in BATCHES:
        scores = iter(function(query, present))
        return [None if t is None else next(scores) for t in texts]
    return function(present) if function is qm._ingest_borrow_and_deref else len(texts)


def call(function, query, candidates):
    return function(query, candidates) if function in BATCHES else function(candidates)


ALL_TAKERS = BATCHES + PROBES


# ---- a producer written with ctypes ------------------------------------------------------------------


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


class ArrowArrayStream(ctypes.Structure):
    pass


SCHEMA_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
ARRAY_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))
STREAM_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArrayStream))
GET_SCHEMA = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowSchema))
GET_NEXT = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ArrowArrayStream), ctypes.POINTER(ArrowArray))
GET_LAST_ERROR = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.POINTER(ArrowArrayStream))

ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p), ("name", ctypes.c_char_p), ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64), ("n_children", ctypes.c_int64), ("children", ctypes.c_void_p),
    ("dictionary", ctypes.c_void_p), ("release", SCHEMA_RELEASE), ("private_data", ctypes.c_void_p),
]
ArrowArray._fields_ = [
    ("length", ctypes.c_int64), ("null_count", ctypes.c_int64), ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64), ("n_children", ctypes.c_int64), ("buffers", ctypes.c_void_p),
    ("children", ctypes.c_void_p), ("dictionary", ctypes.c_void_p), ("release", ARRAY_RELEASE),
    ("private_data", ctypes.c_void_p),
]
ArrowArrayStream._fields_ = [
    ("get_schema", GET_SCHEMA), ("get_next", GET_NEXT), ("get_last_error", GET_LAST_ERROR),
    ("release", STREAM_RELEASE), ("private_data", ctypes.c_void_p),
]

CAPSULE_DESTRUCTOR = ctypes.CFUNCTYPE(None, ctypes.c_void_p)
_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, CAPSULE_DESTRUCTOR]
_capsule_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_capsule_pointer.restype = ctypes.c_void_p
_capsule_pointer.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
_capsule_name = ctypes.pythonapi.PyCapsule_GetName
_capsule_name.restype = ctypes.c_char_p
_capsule_name.argtypes = [ctypes.c_void_p]

# Capsule names must outlive their capsules: these bytes live as long as the module.
SCHEMA_CAPSULE, ARRAY_CAPSULE, STREAM_CAPSULE = b"arrow_schema", b"arrow_array", b"arrow_array_stream"
STRUCT_OF_CAPSULE = {SCHEMA_CAPSULE: ArrowSchema, ARRAY_CAPSULE: ArrowArray, STREAM_CAPSULE: ArrowArrayStream}


@CAPSULE_DESTRUCTOR
def _release_unless_moved(capsule):
    """As the interface asks of a producer's capsule: a structure that the consumer did not move
    out is released when the capsule goes. The capsule is dying, so it is only read by address."""
    name = _capsule_name(capsule)
    pointer = _capsule_pointer(capsule, name)
    structure = STRUCT_OF_CAPSULE[name].from_address(pointer)
    if structure.release:
        structure.release(ctypes.byref(structure))


def capsule(structure, name):
    return _capsule_new(ctypes.addressof(structure), name, _release_unless_moved)


class Releases:
    """The release callbacks that one producer handed out and that have not run yet: every one
    must run exactly once."""

    def __init__(self):
        self.handed_out = 0
        self.outstanding = set()

    def register(self, keep, then=None):
        """A key for a structure's private_data, which keeps `keep` (what the structure points
        into) alive until the structure is released; `then` runs at the release."""
        with _registry_lock:
            key = next(_keys)
            self.handed_out += 1
            self.outstanding.add(key)
            _registry[key] = (self, keep, then)
        return key

    def all_once(self):
        return not _released_twice and not self.outstanding


# The release callbacks are the same few functions for every structure, so that none of them is
# freed while it runs; each finds what its structure belongs to by the key in private_data.
_registry = {}
_registry_lock = threading.Lock()
_keys = itertools.count(1)
_released_twice = []


def _release(pointer, prototype):
    structure = pointer.contents
    with _registry_lock:
        entry = _registry.pop(structure.private_data, None)
        if entry is None:
            _released_twice.append(structure.private_data)
        else:
            entry[0].outstanding.discard(structure.private_data)
    structure.release = prototype()
    if entry is not None and entry[2] is not None:
        entry[2]()


_release_schema = SCHEMA_RELEASE(lambda pointer: _release(pointer, SCHEMA_RELEASE))
_release_array = ARRAY_RELEASE(lambda pointer: _release(pointer, ARRAY_RELEASE))
_release_stream = STREAM_RELEASE(lambda pointer: _release(pointer, STREAM_RELEASE))


def _stream_of(pointer):
    with _registry_lock:
        return _registry[pointer.contents.private_data][1]


_get_schema = GET_SCHEMA(lambda stream, out: _stream_of(stream).get_schema(out))
_get_next = GET_NEXT(lambda stream, out: _stream_of(stream).get_next(out))
_get_last_error = GET_LAST_ERROR(lambda stream: ctypes.addressof(_stream_of(stream).message))


def address(buffer):
    return None if buffer is None else ctypes.addressof(buffer)


def c_buffer(data, ctype=ctypes.c_char):
    """A C array holding `data` (bytes, or numbers of `ctype`)."""
    if isinstance(data, (bytes, bytearray)):
        return (ctypes.c_char * max(len(data), 1)).from_buffer_copy(bytes(data) or b"\0")
    return (ctype * max(len(data), 1))(*data)


def validity_bitmap(texts):
    if all(t is not None for t in texts):
        return None
    bits = bytearray((len(texts) + 7) // 8)
    for row, text in enumerate(texts):
        if text is not None:
            bits[row // 8] |= 1 << (row % 8)
    return c_buffer(bits)


def encoded(text):
    return b"" if text is None else text if isinstance(text, bytes) else text.encode()


class Layout:
    """The buffers of one array of texts (str, bytes taken as they are, or None), as a correct
    producer lays them out; tests then break what they test."""

    def __init__(self, format, texts, *, offset=0, length=None, variadic_size=40):
        self.format = format
        self.offset = offset
        self.length = len(texts) - offset if length is None else length
        self.null_count = sum(t is None for t in texts[offset:offset + self.length])
        self.buffers = [validity_bitmap(texts)]
        if format == b"vu":
            self._views(texts, variadic_size)
        else:
            self._offsets(texts, ctypes.c_int32 if format == b"u" else ctypes.c_int64)
        self.n_buffers = len(self.buffers)

    def _offsets(self, texts, offset_type):
        data = b"".join(encoded(t) for t in texts)
        offsets = list(itertools.accumulate((len(encoded(t)) for t in texts), initial=0))
        self.buffers += [c_buffer(offsets, offset_type), c_buffer(data) if data else None]

    def _views(self, texts, variadic_size):
        views = bytearray(16 * len(texts))
        variadic = [bytearray()]
        for row, text in enumerate(texts):
            data = encoded(text)
            if len(data) <= 12:
                struct.pack_into("=i12s", views, 16 * row, len(data), data)
                continue
            if len(variadic[-1]) + len(data) > variadic_size:
                variadic.append(bytearray())
            struct.pack_into("=i4sii", views, 16 * row, len(data), data[:4], len(variadic) - 1, len(variadic[-1]))
            variadic[-1] += data
        self.buffers += [c_buffer(views)] + [c_buffer(b) for b in variadic]
        self.buffers.append(c_buffer([len(b) for b in variadic], ctypes.c_int64))


class Export:
    """The structures of one export and the buffers they point to, which live until both
    structures are released."""

    def __init__(self, layout, releases, *, schema_released=False, array_released=False):
        self.layout = layout
        self.pointers = (ctypes.c_void_p * max(len(layout.buffers), 1))(*map(address, layout.buffers))
        self.schema = ArrowSchema(format=layout.format, private_data=releases.register(self))
        self.schema.release = SCHEMA_RELEASE() if schema_released else _release_schema
        self.array = ArrowArray(length=layout.length, null_count=layout.null_count, offset=layout.offset,
                                n_buffers=layout.n_buffers, buffers=ctypes.addressof(self.pointers),
                                private_data=releases.register(self))
        self.array.release = ARRAY_RELEASE() if array_released else _release_array
        # A structure handed over released has nothing to release.
        for released, structure in ((schema_released, self.schema), (array_released, self.array)):
            if released:
                with _registry_lock:
                    _registry.pop(structure.private_data)
                    releases.outstanding.discard(structure.private_data)

    def capsules(self):
        return capsule(self.schema, SCHEMA_CAPSULE), capsule(self.array, ARRAY_CAPSULE)


class Exporter:
    """An object exporting `make_layout()` through __arrow_c_array__, a new export at every call;
    all exports' release counts are kept in `releases`."""

    def __init__(self, make_layout, **export_options):
        self.make_layout, self.export_options = make_layout, export_options
        self.releases = Releases()

    def __arrow_c_array__(self, requested_schema=None):
        return Export(self.make_layout(), self.releases, **self.export_options).capsules()


class StreamExport:
    """A stream of chunks of one format, made by hand; `fail_at` ("schema" or a chunk's number)
    is where it gives an error instead. Releasing the stream releases the chunks it did not hand
    over, as a producer's stream does."""

    def __init__(self, format, chunks, releases, *, fail_at=None, message=b"the producer gave up"):
        self.releases = releases
        self.format = format
        self.chunks = [Export(layout, releases) for layout in chunks]
        self.message = ctypes.create_string_buffer(message)
        self.fail_at = fail_at
        self.next_chunk = 0
        self.stream = ArrowArrayStream(get_schema=_get_schema, get_next=_get_next, get_last_error=_get_last_error,
                                       release=_release_stream,
                                       private_data=releases.register(self, then=self._release_the_rest))

    def get_schema(self, out):
        if self.fail_at == "schema":
            return 22
        ctypes.memmove(out, ctypes.byref(ArrowSchema(format=self.format, release=_release_schema,
                                                     private_data=self.releases.register(self))),
                       ctypes.sizeof(ArrowSchema))
        return 0

    def get_next(self, out):
        if self.fail_at == self.next_chunk:
            return 5
        if self.next_chunk == len(self.chunks):
            ctypes.memset(out, 0, ctypes.sizeof(ArrowArray))
            return 0
        array = self.chunks[self.next_chunk].array
        ctypes.memmove(out, ctypes.byref(array), ctypes.sizeof(ArrowArray))
        array.release = ARRAY_RELEASE()  # moved to the consumer
        self.next_chunk += 1
        return 0

    def _release_the_rest(self):
        for export in self.chunks:
            for structure in (export.schema, export.array):
                if structure.release:
                    structure.release(ctypes.byref(structure))


class StreamExporter:
    def __init__(self, format, make_chunks, **options):
        self.format, self.make_chunks, self.options = format, make_chunks, options
        self.releases = Releases()

    def __arrow_c_stream__(self, requested_schema=None):
        export = StreamExport(self.format, self.make_chunks(), self.releases, **self.options)
        return capsule(export.stream, STREAM_CAPSULE)


FORMATS = [pytest.param(b"u", id="utf8"), pytest.param(b"U", id="large_utf8"), pytest.param(b"vu", id="string_view")]


# ---- correct producers, on every interpreter ----------------------------------------------------------


@pytest.mark.parametrize("function", ALL_TAKERS, ids=name_of)
@pytest.mark.parametrize("format", FORMATS)
def test_hand_made_column_gives_what_the_list_gives(format, function):
    texts = WORDS + [None] + WORDS[::-1]
    exporter = Exporter(lambda: Layout(format, texts))
    assert call(function, "saturday", exporter) == list_results(function, "saturday", texts)
    assert exporter.releases.all_once() and exporter.releases.handed_out == 2


@pytest.mark.parametrize("format", FORMATS)
@pytest.mark.parametrize("offset, length", [(0, 0), (1, 3), (4, 5), (3, 0), (0, 9)])
def test_hand_made_slices(format, offset, length):
    texts = WORDS[:4] + [None] + WORDS[4:]
    exporter = Exporter(lambda: Layout(format, texts, offset=offset, length=length))
    expected = list_results(qm.damerau_batch, "sat", texts[offset:offset + length])
    assert qm.damerau_batch("sat", exporter) == expected
    assert exporter.releases.all_once()


@pytest.mark.parametrize("format", FORMATS)
def test_hand_made_stream_with_empty_chunks(format):
    pieces = [[], WORDS[:3], [], [None, "x"], WORDS[3:], []]
    exporter = StreamExporter(format, lambda: [Layout(format, piece) for piece in pieces])
    texts = [t for piece in pieces for t in piece]
    assert qm.jaro_winkler_batch("saturday", exporter) == list_results(qm.jaro_winkler_batch, "saturday", texts)
    # The stream, its schema, and every chunk's schema (released with the stream) and array.
    assert exporter.releases.all_once() and exporter.releases.handed_out == 2 + 2 * len(pieces)


@pytest.mark.parametrize("format", FORMATS)
def test_many_rows_are_read_detached_and_give_the_same(format):
    texts = [f"kandidát {i}" if i % 7 else None for i in range(RELEASE_THRESHOLD + 5)]
    exporter = Exporter(lambda: Layout(format, texts, offset=3, variadic_size=1 << 20))
    assert qm.levenshtein_batch("kandidát 77", exporter) == list_results(qm.levenshtein_batch, "kandidát 77", texts[3:])
    assert exporter.releases.all_once()


def test_an_exporter_that_is_also_a_sequence_is_read_as_arrow():
    class Both(Exporter):
        def __len__(self):
            return 1

        def __getitem__(self, index):
            return ["from the sequence"][index]

    both = Both(lambda: Layout(b"u", ["from arrow", "two"]))
    assert qm._ingest_borrow(both) == 2


# ---- broken producers ---------------------------------------------------------------------------------


def with_buffer(format, texts, index, buffer, **options):
    layout = Layout(format, texts, **options)
    layout.buffers[index] = buffer
    return layout


def with_fields(layout_format, texts, **fields):
    layout = Layout(layout_format, texts)
    for name, value in fields.items():
        setattr(layout, name, value)
    return layout


def with_offsets(format, texts, offsets):
    layout = Layout(format, texts)
    layout.buffers[1] = c_buffer(offsets, ctypes.c_int32 if format == b"u" else ctypes.c_int64)
    return layout


def with_view(texts, row, length, prefix, buffer, offset):
    layout = Layout(b"vu", texts)
    view = struct.pack("=i4sii", length, prefix, buffer, offset)
    ctypes.memmove(ctypes.addressof(layout.buffers[1]) + 16 * row, view, 16)
    return layout


LONG = "a text longer than twelve bytes"

BROKEN = [
    ("offsets go back", b"u", lambda: with_offsets(b"u", ["ab", "cd", "ef"], [0, 2, 1, 6]), 1, "offsets go back, from 2 to 1"),
    ("large offsets go back", b"U", lambda: with_offsets(b"U", ["ab", "cd", "ef"], [0, 2, 4, 3]), 2, "offsets go back"),
    ("negative first offset", b"u", lambda: with_offsets(b"u", ["ab", "cd"], [-1, 2, 4]), 0, "offset is negative"),
    ("negative length", b"u", lambda: with_fields(b"u", ["ab"], length=-1), 0, "length is negative"),
    ("negative array offset", b"vu", lambda: with_fields(b"vu", ["ab"], offset=-3), 0, "offset is negative"),
    ("null count below -1", b"U", lambda: with_fields(b"U", ["ab"], null_count=-2), 0, "null count is negative"),
    ("missing offsets", b"u", lambda: with_buffer(b"u", ["ab", "c"], 1, None), 0, "offsets buffer is missing"),
    ("missing data", b"U", lambda: with_buffer(b"U", ["", "", "abc"], 2, None), 2, "data buffer is missing"),
    ("missing validity", b"u", lambda: with_fields(b"u", ["a", "b"], null_count=1), 0, "validity bitmap is missing"),
    ("missing views", b"vu", lambda: with_buffer(b"vu", ["a"], 1, None), 0, "views buffer is missing"),
    ("missing variadic buffer", b"vu", lambda: with_buffer(b"vu", [LONG], 2, None), 0, "variadic buffer 0 is missing"),
    ("missing variadic sizes", b"vu", lambda: with_buffer(b"vu", [LONG], 3, None), 0, "sizes of the 1 variadic buffers are missing"),
    ("too few buffers", b"u", lambda: with_fields(b"u", ["ab"], n_buffers=2), 0, r"has 3 buffers \(validity, offsets, data\), this one has 2"),
    ("too few view buffers", b"vu", lambda: with_fields(b"vu", ["ab"], n_buffers=2), 0, "has 3 buffers or more"),
    ("view past its buffer", b"vu", lambda: with_view(["x", LONG], 1, len(LONG), b"a te", 0, 1), 1, "lie outside variadic buffer 0"),
    ("view in a buffer that is not there", b"vu", lambda: with_view(["x", LONG], 1, len(LONG), b"a te", 1, 0), 1, "names variadic buffer 1, but there are 1"),
    ("view of negative length", b"vu", lambda: with_view(["x", "y"], 0, -5, b"", 0, 0), 0, "length is negative"),
    ("view at a negative offset", b"vu", lambda: with_view([LONG], 0, len(LONG), b"a te", 0, -1), 0, "offset is negative"),
    ("view whose prefix differs", b"vu", lambda: with_view([LONG], 0, len(LONG), b"nope", 0, 0), 0, "prefix"),
    ("invalid UTF-8", b"u", lambda: Layout(b"u", ["ok", b"b\xffad"]), 1, r"not valid UTF-8 \(byte 1 of 4\)"),
    ("overlong UTF-8", b"U", lambda: Layout(b"U", ["ok", "ok", b"\xc0\xaf"]), 2, "not valid UTF-8"),
    ("surrogate in UTF-8", b"vu", lambda: Layout(b"vu", [b"\xed\xa0\x80"]), 0, "not valid UTF-8"),
    ("truncated UTF-8 in a long view", b"vu", lambda: Layout(b"vu", ["x", LONG.encode() + b"\xe2\x82"]), 1, "not valid UTF-8"),
    ("past U+10FFFF", b"u", lambda: Layout(b"u", [b"\xf4\x90\x80\x80"]), 0, "not valid UTF-8"),
    ("invalid twelfth inline byte", b"vu", lambda: Layout(b"vu", ["x", b"abcdefghijk\xff"]), 1, r"\(byte 11 of 12\)"),
    ("invalid ninth inline byte", b"vu", lambda: Layout(b"vu", [b"abcdefgh\xc3"]), 0, r"\(byte 8 of 9\)"),
    # The rows laid end to end are valid UTF-8; each row on its own is not.
    ("a sequence split between rows", b"u", lambda: Layout(b"u", ["ok", b"\xc3", b"\xa9x"]), 1, r"\(byte 0 of 1\)"),
    ("a sequence split between large rows", b"U", lambda: Layout(b"U", ["é", b"\xe2\x82", b"\xac"]), 1, "not valid UTF-8"),
]


@pytest.mark.parametrize("format, make_layout, row, problem", [pytest.param(*case[1:], id=case[0]) for case in BROKEN])
def test_broken_data_names_the_row_and_the_problem(format, make_layout, row, problem):
    exporter = Exporter(make_layout)
    with pytest.raises(ValueError, match=rf"^invalid Arrow data in 'candidates' at row {row}: .*{problem}") as caught:
        qm.levenshtein_batch("query", exporter)
    assert caught.value.__notes__ == ["while processing 'candidates'"]
    assert exporter.releases.all_once()


@pytest.mark.parametrize("format", FORMATS)
def test_the_row_is_counted_over_the_chunks(format):
    pieces = [["ab", "cd"], [], ["ok", b"\xff"]]
    exporter = StreamExporter(format, lambda: [Layout(format, piece) for piece in pieces])
    with pytest.raises(ValueError, match="at row 3: the text is not valid UTF-8"):
        qm._ingest_borrow(exporter)
    assert exporter.releases.all_once()


@pytest.mark.parametrize("format", FORMATS)
def test_invalid_texts_in_null_rows_are_not_read(format):
    texts = ["ok", b"\xff\xfe" * 10, "fine"]
    layout = Layout(format, texts)
    layout.buffers[0] = c_buffer(bytes([0b101]))
    layout.null_count = 1
    assert qm.levenshtein_batch("ok", Exporter(lambda: layout)) == [0, None, 4]


def test_bytes_past_an_inline_text_are_not_read():
    layout = Layout(b"vu", ["ab", "abcdefgh"])
    for row, length in enumerate((2, 8)):
        ctypes.memmove(ctypes.addressof(layout.buffers[1]) + 16 * row + 4 + length, b"\xff" * (12 - length), 12 - length)
    assert qm.levenshtein_batch("ab", Exporter(lambda: layout)) == [0, 6]


@pytest.mark.parametrize("format_string", [b"i", b"z", b"+s", b"vz", b"\xff\xfe"])
def test_a_type_other_than_a_string_type_is_a_type_error_naming_its_format(format_string):
    exporter = Exporter(lambda: with_fields(b"u", ["a"], format=format_string))
    shown = format_string.decode(errors="replace")
    with pytest.raises(TypeError, match=re.escape(f"the Arrow type '{shown}' of 'candidates' is not a string type")):
        qm.jaro_winkler_batch("a", exporter)
    assert exporter.releases.all_once()


@pytest.mark.parametrize("released", ["schema_released", "array_released"])
def test_an_export_already_released(released):
    exporter = Exporter(lambda: Layout(b"u", ["a"]), **{released: True})
    what = "schema of 'candidates'" if released == "schema_released" else "data in 'candidates' at row 0: the array"
    with pytest.raises(ValueError, match=f"{what} has been released already"):
        qm._ingest_owned(exporter)
    # The one handed over released counts as released.
    assert exporter.releases.all_once() and exporter.releases.handed_out == 2


class Raising:
    def __init__(self, method, make_error):
        setattr(self, method, lambda requested_schema=None: (_ for _ in ()).throw(make_error()))


@pytest.mark.parametrize("method", ["__arrow_c_array__", "__arrow_c_stream__"])
def test_an_exporter_that_raises(method):
    with pytest.raises(ZeroDivisionError) as caught:
        qm.damerau_batch("a", Raising(method, lambda: ZeroDivisionError("no export today")))
    assert caught.value.__notes__ == ["while processing 'candidates'"]


class ExportsThis:
    def __init__(self, result):
        self.result = result

    def __arrow_c_array__(self, requested_schema=None):
        return self.result()


def good_capsules():
    export = Export(Layout(b"u", ["a"]), Releases())
    return export, export.capsules()


@pytest.mark.parametrize("make, message", [
    (lambda: None, r"__arrow_c_array__\(\) gave a 'NoneType', not a pair of capsules"),
    (lambda: good_capsules()[1] * 2, "not a pair of capsules"),
    (lambda: good_capsules()[1][::-1], "where a capsule named 'arrow_schema' belongs"),
    (lambda: (good_capsules()[1][0], "array"), "gave a 'str' where a capsule named 'arrow_array' belongs"),
], ids=["None", "four capsules", "swapped", "not a capsule"])
def test_an_export_of_the_wrong_shape(make, message):
    with pytest.raises(TypeError, match=message):
        qm._ingest_borrow(ExportsThis(make))


def test_a_failing_stream_gives_its_error_and_releases_what_it_gave():
    for fail_at, step in [("schema", "its schema at row 0 (error code 22)"), (1, "a chunk at row 2 (error code 5)")]:
        exporter = StreamExporter(b"u", lambda: [Layout(b"u", ["ab", "c"]), Layout(b"u", ["d"])], fail_at=fail_at)
        with pytest.raises(ValueError, match=re.escape(f"stream of 'candidates' failed to give {step}: the producer gave up")):
            qm.levenshtein_batch("a", exporter)
        assert exporter.releases.all_once()


def test_releases_run_when_a_fault_passes_through(fault_class):
    exporter = Exporter(lambda: Layout(b"vu", WORDS))

    class FaultingFloat:
        def __float__(self):
            raise fault_class("a fault raised by the caller's own code")

    with pytest.raises(fault_class):
        qm.jaro_winkler_batch("a", exporter, p=FaultingFloat())
    assert exporter.releases.all_once() and exporter.releases.handed_out == 2


@pytest.fixture(scope="module")
def fault_class():
    from test_refleaks import Candidates

    try:
        qm._ingest_borrow(Candidates([], length=sys.maxsize))
    except BaseException as error:
        return type(error)
    pytest.fail("no fault")


def test_lists_keep_refusing_none():
    with pytest.raises(TypeError, match="'None' is not an instance of 'str'"):
        qm.levenshtein_batch("a", ["a", None])


# ---- threads ------------------------------------------------------------------------------------------


def run_in_four_threads(work):
    barrier = threading.Barrier(4)
    results = [None] * 4

    def run(index):
        barrier.wait()
        results[index] = work(index)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=120)
    assert not any(thread.is_alive() for thread in threads)
    return results


def test_four_threads_share_one_hand_made_column():
    texts = [f"word {i}" if i % 11 else None for i in range(RELEASE_THRESHOLD * 2)]
    exporter = Exporter(lambda: Layout(b"U", texts))
    functions = [qm.levenshtein_batch, qm.damerau_batch, qm.jaro_winkler_batch, qm.levenshtein_batch]
    results = run_in_four_threads(lambda i: [functions[i]("word 123", exporter) for _ in range(3)])
    for function, result in zip(functions, results):
        assert result == [list_results(function, "word 123", texts)] * 3
    assert exporter.releases.all_once() and exporter.releases.handed_out == 2 * 4 * 3


# ---- pyarrow and pandas ---------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def pa():
    return pytest.importorskip("pyarrow")


STRING_TYPES = ["string", "large_string", "string_view"]


@pytest.mark.parametrize("function", ALL_TAKERS, ids=name_of)
@pytest.mark.parametrize("type_name", STRING_TYPES)
def test_pyarrow_arrays_give_what_the_list_gives(pa, type_name, function):
    texts = WORDS * 3
    column = pa.array(texts, type=getattr(pa, type_name)())
    assert call(function, "saturday", column) == list_results(function, "saturday", texts)


@pytest.mark.parametrize("type_name", STRING_TYPES)
def test_pyarrow_slices_and_chunks(pa, type_name):
    texts = WORDS + [None] + [w.upper() for w in WORDS]
    column = pa.array(texts, type=getattr(pa, type_name)())
    for start, stop in [(0, 0), (1, 4), (5, len(texts)), (9, 10), (3, len(texts) - 2)]:
        assert qm.levenshtein_batch("Sat", column[start:stop], case_insensitive=True) == list_results(
            qm.levenshtein_batch, "sat", [None if t is None else t.lower() for t in texts[start:stop]])
    chunked = pa.chunked_array([column[:0], column[2:5], column[:0], column[7:], column[1:2], column[:0]])
    expected = texts[2:5] + texts[7:] + texts[1:2]
    assert qm.jaro_winkler_batch("sunday", chunked) == list_results(qm.jaro_winkler_batch, "sunday", expected)
    assert qm._ingest_borrow_and_deref(chunked) == list_results(qm._ingest_borrow_and_deref, None, expected)


@pytest.mark.parametrize("type_name", STRING_TYPES)
def test_nulls_in_every_position(pa, type_name):
    for mask in itertools.product([False, True], repeat=5):
        texts = [None if missing else word for missing, word in zip(mask, ["ab", LONG, "", "ünï", "ab"])]
        column = pa.array(texts, type=getattr(pa, type_name)())
        for function in BATCHES:
            assert function("ab", column) == list_results(function, "ab", texts), mask
        assert qm._ingest_borrow(column) == 5


@pytest.mark.parametrize("type_name", STRING_TYPES)
def test_empty_and_all_null_columns(pa, type_name):
    string_type = getattr(pa, type_name)()
    for texts in ([], [None], [None] * 70):
        column = pa.array(texts, type=string_type)
        for function in ALL_TAKERS:
            assert call(function, "q", column) == list_results(function, "q", texts)
        assert qm.levenshtein_batch("q", pa.chunked_array([], type=string_type)) == []


@pytest.mark.parametrize("type_name", STRING_TYPES)
def test_many_pyarrow_rows_over_chunk_borders(pa, type_name):
    texts = [f"kandidát {i}" if i % 13 else None for i in range(3 * RELEASE_THRESHOLD)]
    column = pa.array(texts, type=getattr(pa, type_name)())
    chunked = pa.chunked_array([column[:RELEASE_THRESHOLD - 1], column[RELEASE_THRESHOLD - 1:][5:]])
    expected = texts[:RELEASE_THRESHOLD - 1] + texts[RELEASE_THRESHOLD - 1:][5:]
    assert qm.damerau_batch("kandidát 1", chunked) == list_results(qm.damerau_batch, "kandidát 1", expected)


def test_pyarrow_invalid_utf8_names_its_row(pa):
    column = pa.array([b"fine", b"also fine", b"\xffbad"], type=pa.binary()).view(pa.string())
    with pytest.raises(ValueError, match="in 'candidates' at row 2: the text is not valid UTF-8"):
        qm.levenshtein_batch("a", column)


@pytest.mark.parametrize("make, format", [
    (lambda pa: pa.array([1, 2]), "l"),
    (lambda pa: pa.array([b"a"]), "z"),
    (lambda pa: pa.array(["a", "a"]).dictionary_encode(), "i"),
    (lambda pa: pa.table({"x": ["a"]}), "+s"),
])
def test_pyarrow_types_refused_by_their_format(pa, make, format):
    with pytest.raises(TypeError, match=re.escape(f"the Arrow type '{format}' of 'candidates' is not a string type")):
        qm._ingest_borrow(make(pa))


@pytest.fixture(params=["string[pyarrow]", "str"])
def string_series(request, pa):
    """A pandas Series of strings backed by Arrow, with a missing value and an index of its own:
    the pyarrow string dtype, and the str dtype that future.infer_string makes the default."""
    pd = pytest.importorskip("pandas")
    texts = ["sunday", None, "saturday", "ünï"] * 5
    if request.param == "str":
        with pd.option_context("future.infer_string", True):
            series = pd.Series(texts, index=range(100, 120))
        assert str(series.dtype) == "str"
    else:
        series = pd.Series(texts, dtype=request.param, index=range(100, 120))
    return pd, series, texts


def test_a_pandas_series_through_its_arrow_array(string_series, pa):
    """`pyarrow.array(series.array)` hands the Series's own Arrow buffers over, no copy; the batch's
    result lines up with the Series's index."""
    pd, series, texts = string_series
    column = pa.array(series.array)
    chunks = column.chunks if isinstance(column, pa.ChunkedArray) else [column]
    own = series.array.__arrow_array__().chunks
    assert [c.buffers()[1:] for c in chunks] == [c.buffers()[1:] for c in own]
    assert [c.buffers()[2].address for c in chunks] == [c.buffers()[2].address for c in own]
    result = pd.Series(qm.levenshtein_batch("saturday", column), index=series.index)
    expected = pd.Series(list_results(qm.levenshtein_batch, "saturday", texts), index=series.index)
    pd.testing.assert_series_equal(result, expected)
    assert result.isna().tolist() == [t is None for t in texts]


def test_four_threads_share_one_pyarrow_array(pa):
    texts = [f"word {i}" if i % 11 else None for i in range(RELEASE_THRESHOLD * 2)]
    column = pa.array(texts, type=pa.large_string())
    functions = [qm.levenshtein_batch, qm.damerau_batch, qm.jaro_winkler_batch, qm._ingest_borrow_and_deref]
    results = run_in_four_threads(lambda i: [call(functions[i], "word 9", column) for _ in range(3)])
    for function, result in zip(functions, results):
        assert result == [list_results(function, "word 9", texts)] * 3


# ---- nothing leaks ------------------------------------------------------------------------------------


def broken_actions():
    cases = []
    for name, format, make_layout, _, _ in BROKEN:
        cases.append((name, raises(ValueError, qm.levenshtein_batch, "query", Exporter(make_layout))))
    cases += [
        ("wrong format", raises(TypeError, qm._ingest_borrow, Exporter(lambda: with_fields(b"u", ["a"], format=b"i")))),
        ("schema released", raises(ValueError, qm._ingest_borrow, Exporter(lambda: Layout(b"u", ["a"]), schema_released=True))),
        ("array released", raises(ValueError, qm._ingest_borrow, Exporter(lambda: Layout(b"u", ["a"]), array_released=True))),
        ("exporter raises", raises(ZeroDivisionError, qm._ingest_borrow, Raising("__arrow_c_array__", ZeroDivisionError))),
        ("stream raises", raises(KeyError, qm._ingest_borrow, Raising("__arrow_c_stream__", KeyError))),
        ("not a pair", raises(TypeError, qm._ingest_borrow, ExportsThis(lambda: None))),
    ]
    return cases


@pytest.mark.refleaks
def test_broken_producers_leak_nothing():
    assert_cases_leak_nothing(broken_actions(), repeat=20, warm_up=20)


@pytest.mark.refleaks
def test_hand_made_columns_leak_nothing():
    cases = [(f"{function.__name__} {format}", returns(call, function, "sat", Exporter(lambda f=format: Layout(f, WORDS + [None]))))
             for function in ALL_TAKERS for format in (b"u", b"U", b"vu")]
    cases.append(("stream", returns(qm.levenshtein_batch, "sat", StreamExporter(b"u", lambda: [Layout(b"u", WORDS), Layout(b"u", [])]))))
    assert_cases_leak_nothing(cases, repeat=20, warm_up=20)


@pytest.mark.refleaks
def test_pyarrow_columns_leak_nothing(pa):
    column = pa.array(WORDS + [None], type=pa.string_view())
    many = pa.chunked_array([pa.array([f"w {i}" for i in range(RELEASE_THRESHOLD)])] * 2)
    invalid = pa.array([b"\xff"], type=pa.large_binary()).view(pa.large_string())
    cases = [(function.__name__, returns(call, function, "sat", column)) for function in ALL_TAKERS]
    cases += [("many detached", returns(qm.levenshtein_batch, "w 5", many)),
              ("invalid UTF-8", raises(ValueError, qm.levenshtein_batch, "a", invalid)),
              ("not a string type", raises(TypeError, qm.levenshtein_batch, "a", pa.array([1])))]
    assert_cases_leak_nothing(cases, repeat=10, warm_up=5)
