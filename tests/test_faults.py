"""The fault boundary: internal faults reach Python as native_runtime.InternalFault after a fault
report on standard error, fault exceptions raised by Python code called from a conversion
resume as faults, and the module keeps working afterwards.

Faults write to standard error and the first one of a process differs from later ones, so most
tests run in a child interpreter. A fault is provoked through a sequence whose length hint is
more than the platform can address; the fault class is taken from the exception it gives,
since the module does not export it."""

import json
import os
import sys
import textwrap

import pytest

import quillmatch

PRELUDE = """
import json, sys, threading
import quillmatch

class HugeHint:
    # A sequence claiming more items than the platform can address.
    def __len__(self):
        return sys.maxsize
    def __getitem__(self, index):
        raise IndexError(index)

def provoke_fault():
    try:
        quillmatch._ingest_borrow(HugeHint())
    except BaseException as error:
        return error
    raise AssertionError("no fault")

def caught(function, *args, **kwargs):
    try:
        function(*args, **kwargs)
    except BaseException as error:
        return error
    raise AssertionError("nothing raised")

def mark(text):
    sys.stderr.flush()
    sys.stderr.write(f"<<{text}>>\\n")
    sys.stderr.flush()

def report(**values):
    print(json.dumps(values))
"""

FAULT_MESSAGE = "capacity overflow"
FALLBACK_MESSAGE = "a fault exception from Python could not be turned into text"
BACKTRACE_NOTE_KEY = "QUILLMATCH_BACKTRACE"
REPORT_HEADER_KEY = "faulted at"


def run(child_python, body, env=None):
    child = child_python(PRELUDE + textwrap.dedent(body), env=env)
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout), child.stderr


def section(stderr, name):
    """The part of the child's stderr after the marker <<name>> and before the next marker."""
    after = stderr.split(f"<<{name}>>\n", 1)[1]
    return after.split("<<", 1)[0]


def test_the_fault_class(child_python):
    values, _ = run(
        child_python,
        """
        error = provoke_fault()
        cls = type(error)
        report(module=cls.__module__, name=cls.__name__, qualname=cls.__qualname__,
               bases=[base.__name__ for base in cls.__bases__], doc=cls.__doc__,
               args=list(error.args), args_is_tuple=type(error.args) is tuple,
               exported=any(value is cls for value in vars(quillmatch).values()),
               same_class_again=type(provoke_fault()) is cls)
        """,
    )
    assert values["module"] == "native_runtime"
    assert values["name"] == values["qualname"] == "InternalFault"
    assert values["bases"] == ["BaseException"]
    assert "internal code called from Python faults" in values["doc"]
    assert "SystemExit" in values["doc"] and "BaseException" in values["doc"]
    assert values["args"] == [FAULT_MESSAGE] and values["args_is_tuple"]
    assert not values["exported"]
    assert values["same_class_again"]


def test_except_exception_does_not_catch_a_fault(child_python):
    values, _ = run(
        child_python,
        """
        outcome = []
        try:
            try:
                quillmatch._ingest_borrow(HugeHint())
            except Exception:
                outcome.append("Exception")
        except BaseException as error:
            outcome.append(type(error).__name__)
        report(outcome=outcome)
        """,
    )
    assert values["outcome"] == ["InternalFault"]


def test_the_module_works_normally_after_a_fault(child_python):
    values, _ = run(
        child_python,
        """
        provoke_fault()
        provoke_fault()
        note_error = caught(quillmatch.levenshtein_bp, 1, "b")
        report(distance=quillmatch.levenshtein_bp("flaw", "lawn"),
               similarity=quillmatch.jaro_winkler_similarity("martha", "marhta"),
               borrowed=quillmatch._ingest_borrow(["ab", "c"]),
               batch=quillmatch.levenshtein_batch("Saturday", ["sunday", "SATURDAY", "sat"], case_insensitive=True),
               notes=note_error.__notes__)
        """,
    )
    assert values["distance"] == 2
    assert values["similarity"] == pytest.approx(0.9611111111111111)
    assert values["borrowed"] == 2
    assert values["batch"] == [3, 0, 5]
    assert values["notes"] == ["while processing 'str_1'"]


def test_only_the_first_fault_report_carries_the_backtrace_note(child_python):
    _, stderr = run(
        child_python,
        """
        mark("first")
        provoke_fault()
        mark("second")
        provoke_fault()
        mark("end")
        report()
        """,
    )
    first, second = section(stderr, "first"), section(stderr, "second")
    for part in (first, second):
        assert part.count(REPORT_HEADER_KEY) == 1
        assert f"\n{FAULT_MESSAGE}\n" in part
    assert first.count(BACKTRACE_NOTE_KEY) == 1
    assert BACKTRACE_NOTE_KEY not in second


# Python code called during a conversion raises the fault class; `site` builds the call.
RESUME_SITES = {
    "max_len-__index__": """
        class Faulting:
            def __index__(self):
                raise original
        call = lambda: quillmatch.levenshtein_bp("a", "b", max_len=Faulting())
    """,
    "score_cutoff-__index__": """
        class Faulting:
            def __index__(self):
                raise original
        call = lambda: quillmatch.damerau_bp("a", "b", score_cutoff=Faulting())
    """,
    "p-__float__": """
        class Faulting:
            def __float__(self):
                raise original
        call = lambda: quillmatch.jaro_winkler_similarity("a", "b", p=Faulting())
    """,
    "numpy-bool-truth": """
        def truth(self):
            raise original
        Faulting = type("bool_", (), {"__module__": "numpy", "__bool__": truth})
        call = lambda: quillmatch.levenshtein_bp("a", "b", case_insensitive=Faulting())
    """,
    "add_note-of-a-conversion-error": """
        class NoteFaults(Exception):
            def add_note(self, note):
                raise original
        class Faulting:
            def __index__(self):
                raise NoteFaults("ordinary")
        call = lambda: quillmatch.levenshtein_bp("a", "b", max_len=Faulting())
    """,
}


@pytest.mark.parametrize("site", list(RESUME_SITES))
def test_a_fault_exception_from_python_resumes_as_a_fault(child_python, site):
    values, stderr = run(
        child_python,
        """
        cls = type(provoke_fault())
        original = cls("raised from Python code")
        """
        + RESUME_SITES[site]
        + """
        mark("resume")
        error = caught(call)
        mark("end")
        report(same_class=type(error) is cls, new_instance=error is not original,
               args=list(error.args), notes=hasattr(error, "__notes__"))
        """,
    )
    assert values == dict(same_class=True, new_instance=True, args=["raised from Python code"], notes=False)

    lines = section(stderr, "resume").splitlines()
    banner = next(index for index, line in enumerate(lines) if line.startswith("---"))
    assert lines[banner].endswith("---")
    assert "fault exception was fetched from Python" in lines[banner]
    assert lines[banner + 1] == "Python stack trace below:"
    assert lines[banner + 2] == "Traceback (most recent call last):"
    printed_exception = lines.index("native_runtime.InternalFault: raised from Python code")
    header = next(index for index, line in enumerate(lines) if REPORT_HEADER_KEY in line)
    assert banner + 2 < printed_exception < header
    assert lines[header + 1] == "raised from Python code"
    # The first fault of the process came before, so this report carries no note.
    assert BACKTRACE_NOTE_KEY not in section(stderr, "resume")


def test_a_fault_exception_whose_str_fails_resumes_with_the_fallback_message(child_python):
    values, stderr = run(
        child_python,
        """
        cls = type(provoke_fault())
        def unreadable(self):
            raise RuntimeError("no text")
        cls.__str__ = unreadable
        class Faulting:
            def __index__(self):
                raise cls("hidden")
        mark("resume")
        error = caught(quillmatch.levenshtein_bp, "a", "b", max_len=Faulting())
        mark("end")
        report(same_class=type(error) is cls, args=list(error.args))
        """,
    )
    assert values == dict(same_class=True, args=[FALLBACK_MESSAGE])
    resumed = section(stderr, "resume")
    assert "Python stack trace below:" in resumed
    assert f"\n{FALLBACK_MESSAGE}\n" in resumed


def test_a_subclass_of_the_fault_class_is_an_ordinary_error(child_python):
    values, stderr = run(
        child_python,
        """
        cls = type(provoke_fault())
        class Derived(cls):
            pass
        original = Derived("ordinary after all")
        class Raising:
            def __index__(self):
                raise original
        mark("call")
        error = caught(quillmatch.levenshtein_bp, "a", "b", max_len=Raising())
        mark("end")
        report(same_object=error is original, notes=error.__notes__)
        """,
    )
    assert values == dict(same_object=True, notes=["while processing 'max_len'"])
    assert section(stderr, "call") == ""


def test_concurrent_first_faults_share_one_class(child_python):
    values, _ = run(
        child_python,
        """
        threads_count = 8
        barrier = threading.Barrier(threads_count)
        faults = [None] * threads_count
        notes = [None] * threads_count
        def work(index):
            barrier.wait()
            faults[index] = provoke_fault()
            notes[index] = caught(quillmatch.levenshtein_bp, "a", "b", max_len=-1).__notes__
        threads = [threading.Thread(target=work, args=(index,)) for index in range(threads_count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        classes = {id(type(fault)) for fault in faults}
        report(classes=len(classes), name=type(faults[0]).__qualname__,
               args=sorted({fault.args for fault in faults}), notes=notes)
        """,
    )
    assert values["classes"] == 1
    assert values["name"] == "InternalFault"
    assert values["args"] == [[FAULT_MESSAGE]]
    assert values["notes"] == [["while processing 'max_len'"]] * 8


@pytest.mark.refleaks
def test_faults_give_back_what_they_take(refcount_growth, capfd):
    class HugeHint:
        def __len__(self):
            return sys.maxsize

        def __getitem__(self, index):
            raise IndexError(index)

    def fault():
        try:
            quillmatch._ingest_borrow(HugeHint())
        except BaseException as error:
            return error

    fault_class = type(fault())

    class Faulting:
        def __index__(self):
            raise fault_class("from __index__")

    def faults():
        fault()
        try:
            quillmatch.levenshtein_bp("a", "b", max_len=Faulting())
        except BaseException:
            pass

    assert refcount_growth(faults, repeat=40) < 40
    capfd.readouterr()


# ---- messages of any length and content ---------------------------------------------------------

# Python expressions, so that a long message is made in the child rather than on its command line.
WHOLE_MESSAGES = {
    "long": "'x' * 1000",
    "embedded-nul": "'a\\x00b'",
    "code-point-across-the-old-cut": "'x' * 510 + '\\u00e9' + 'tail'",
    "nul-in-a-long-one": "'\\x00'.join(['part'] * 5000)",
    "very-long": "'\\U0001f600' * 100_000",
}


@pytest.mark.parametrize("expression", list(WHOLE_MESSAGES.values()), ids=list(WHOLE_MESSAGES))
def test_a_fault_from_python_keeps_its_whole_message(child_python, expression):
    message = eval(expression)
    values, stderr = run(
        child_python,
        f"""
        cls = type(provoke_fault())
        message = {expression}
        class Faulting:
            def __index__(self):
                raise cls(message)
        mark("resume")
        error = caught(quillmatch.levenshtein_bp, "a", "b", max_len=Faulting())
        mark("end")
        report(same_class=type(error) is cls, whole=error.args == (message,), length=len(error.args[0]))
        """,
    )
    assert values == dict(same_class=True, whole=True, length=len(message))
    # The report gives the message whole on the line after its header, and ends the line.
    resumed = section(stderr, "resume")
    header_end = resumed.index(REPORT_HEADER_KEY)
    report_text = resumed[resumed.index("\n", header_end) + 1 :]
    assert report_text == message + "\n"


# ---- out of memory while the result list is made -------------------------------------------------

# Each distance of 300 needs an int of its own. The soft address-space limit leaves room above
# the present size for the module's peak while it scores (a view of each candidate and its
# distance) and for the list, but for only part of the ints, halfway between the two needs.
# The allocators are told to reserve little address space ahead (malloc one arena for all
# threads, mimalloc of the free-threaded build small arenas instead of 1 GiB ones), so that it
# grows as the ints are made instead of holding them in what is reserved already. The caller is a thread that has never faulted: a new one,
# started and parked before the limit so that its stack exists, or the main thread, which has
# called the module without a fault.
OUT_OF_MEMORY = """
import resource, struct

def address_space():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[0]) * resource.getpagesize()

count = 4_000_000
# Against an empty candidate every distance is 300, which needs an int of its own, and costs
# no scoring, so the child is quick under emulation too. Short hexadecimal numbers are strings
# of their own, each held by the list alone, and as far from the query: a reference the call
# gave back twice, or kept, shows in their counts.
query = "a" * 300
candidates = [""] * count if CANDIDATES == "empty" else [format(i, "x") for i in range(count)]
sampled = candidates[:: count // 1000]
counts_before = [sys.getrefcount(c) for c in sampled]
quillmatch.levenshtein_batch(query, candidates[:1])
pointer = struct.calcsize("P")
int_size = -(-sys.getsizeof(300) // (2 * pointer)) * 2 * pointer
scoring = count * (2 * pointer + pointer)
listing = count * (pointer + pointer + int_size)
headroom = (scoring + listing) // 2

outcome = {}
def call():
    try:
        quillmatch.levenshtein_batch(query, candidates)
        outcome["result"] = ["returned"]
    except BaseException as error:
        outcome["result"] = [type(error).__name__, *error.args]

go = threading.Event()
def parked():
    go.wait()
    call()

if CALLER == "new thread":
    thread = threading.Thread(target=parked)
    thread.start()
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (address_space() + headroom, hard))
# Under user-mode emulation the limit lands on the emulator, whose address space is not the
# program's, and nothing is refused: then there is nothing to show.
try:
    bytearray(2 * headroom)
    enforced = False
except MemoryError:
    enforced = True
if enforced:
    mark("call")
    if CALLER == "new thread":
        go.set()
        thread.join()
    else:
        call()
elif CALLER == "new thread":
    go.set()
    thread.join()
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
mark("end")
report(result=outcome["result"] if enforced else None,
       counts_kept=[sys.getrefcount(c) for c in sampled] == counts_before)
"""

sanitized = "asan" in os.environ.get("LD_PRELOAD", "")


@pytest.mark.skipif(sanitized, reason="the sanitizer's shadow memory does not fit an address-space limit")
@pytest.mark.parametrize("candidates", ["empty", "own strings"])
@pytest.mark.parametrize("caller", ["new thread", "main thread"])
def test_out_of_memory_in_the_result_list_is_a_fault_on_a_thread_that_never_faulted(child_python, caller, candidates):
    values, stderr = run(
        child_python,
        f"CALLER = {caller!r}\nCANDIDATES = {candidates!r}\n" + OUT_OF_MEMORY,
        env=dict(MALLOC_ARENA_MAX="1", MIMALLOC_ARENA_RESERVE="8MiB"),
    )
    if values["result"] is None:
        pytest.skip("the address-space limit is not enforced here (user-mode emulation)")
    assert values["result"] == ["InternalFault", "PyObject pointer is null"]
    assert values["counts_kept"]
    during = section(stderr, "call")
    assert "MemoryError" in during
    assert f"{REPORT_HEADER_KEY}" in during and "\nPyObject pointer is null\n" in during


# ---- a fault class that Python code has changed ------------------------------------------------

CLASS_PATCHES = {
    "__init__-raises": "cls.__init__ = lambda *args: 1 / 0",
    "__new__-raises": "cls.__new__ = staticmethod(lambda *args: 1 / 0)",
    "__init__-changes-args": "cls.__init__ = lambda self, *args: setattr(self, 'args', ('changed',))",
    "__new__-returns-another-object": "cls.__new__ = staticmethod(lambda *args: 'not a fault')",
}


@pytest.mark.parametrize("patch", list(CLASS_PATCHES.values()), ids=list(CLASS_PATCHES))
def test_a_patched_fault_class_still_gives_the_fault(child_python, patch):
    values, _ = run(
        child_python,
        f"""
        cls = type(provoke_fault())
        {patch}
        class Faulting:
            def __index__(self):
                raise BaseException.__new__(cls, "from Python")
        internal = provoke_fault()
        resumed = caught(quillmatch.levenshtein_bp, "a", "b", max_len=Faulting())
        report(classes=[type(internal) is cls, type(resumed) is cls],
               args=[list(internal.args), list(resumed.args)],
               works=quillmatch.levenshtein_bp("flaw", "lawn"))
        """,
    )
    assert values == dict(classes=[True, True], args=[[FAULT_MESSAGE], ["from Python"]], works=2)
