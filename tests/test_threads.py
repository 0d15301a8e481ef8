"""Many threads at once: every function, called from many threads on shared inputs (batches above
the detach threshold among them, errors and internal faults too), gives exactly what a serial run
gives; and the once-only objects (the interned name add_note, the Sequence class of
collections.abc, the fault class) come out as one object each when several threads need them
first at the same moment, in a fresh process, and a fork while one of them is being made leaves
the child free to make them itself.

With a global lock the threads take turns at it, with a very short switch interval so that they
interleave often, and the batches run without the lock; on a free-threaded interpreter the same
tests run with the threads truly at once. tests/thread_stress.py adds lists that other threads
change while the calls read them."""

import json
import pathlib
import random
import sys
import sysconfig
import threading

import pytest

import quillmatch as qm
from child_code import FAULTS_AND_OUTCOMES
from facts import RELEASE_THRESHOLD
import thread_stress

THREADS = 8
ROUNDS = 3


class Claiming:
    """A sequence that claims more entries than can be addressed: an internal fault."""

    def __len__(self):
        return sys.maxsize

    def __getitem__(self, index):
        raise IndexError(index)


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


MANY = [f"candidate {i}" for i in range(RELEASE_THRESHOLD + 1)]
MANY_WIDE = [f"kandidát {i} ж" for i in range(RELEASE_THRESHOLD)]
SOME = ["sunday", "SATURDAY", "", "sat", "satruday", "Saturday", "ΣΑΒΒΑΤΟ"]
LONG = "the quick brown fox jumps over the lazy dog " * 3

# Shared by every thread; none of them changes anything.
CALLS = [
    ("levenshtein_bp", qm.levenshtein_bp, ("saturday", "sunday"), {}),
    ("levenshtein_bp options", qm.levenshtein_bp, ("Saturday", "SUNDAY"), {"case_insensitive": True, "score_cutoff": Index(2)}),
    ("levenshtein_bp long", qm.levenshtein_bp, (LONG, LONG[::-1]), {}),
    ("damerau_bp", qm.damerau_bp, ("abcd", "badc"), {}),
    ("damerau_bp wide", qm.damerau_bp, ("é" * 70 + "ab", "é" * 70 + "ba"), {"max_len": 80}),
    ("jaro_winkler_similarity", qm.jaro_winkler_similarity, ("MARTHA", "marhta"), {"case_insensitive": True}),
    ("jaro_winkler_similarity general", qm.jaro_winkler_similarity, ("Müller" * 12, "Mueller" * 12), {"p": 0.2}),
    ("levenshtein_batch", qm.levenshtein_batch, ("saturday", SOME), {"case_insensitive": True}),
    ("levenshtein_batch detached", qm.levenshtein_batch, ("candidate 77", MANY), {}),
    ("damerau_batch", qm.damerau_batch, ("saturday", SOME), {}),
    ("damerau_batch detached", qm.damerau_batch, ("kandidát ж", MANY_WIDE), {"case_insensitive": True}),
    ("jaro_winkler_batch", qm.jaro_winkler_batch, ("MARTHA", SOME), {"p": 0.25}),
    ("jaro_winkler_batch detached", qm.jaro_winkler_batch, ("candidate", MANY), {}),
    ("_ingest_owned", qm._ingest_owned, (MANY_WIDE,), {}),
    ("_ingest_borrow", qm._ingest_borrow, (tuple(MANY),), {}),
    ("_ingest_borrow_and_deref", qm._ingest_borrow_and_deref, (MANY_WIDE,), {}),
    # Failures take the same paths at the same time.
    ("InputTooLong", qm.damerau_bp, ("abcd", "ab"), {"max_len": 3}),
    ("InvalidPrefixScale detached size", qm.jaro_winkler_batch, ("a", MANY), {"p": 0.3}),
    ("note", qm.levenshtein_bp, (1, "a"), {}),
    ("not a Sequence", qm.damerau_batch, ("a", {"a"}), {}),
    ("bad item after many", qm._ingest_borrow, (MANY + [None],), {}),
    ("internal fault", qm._ingest_borrow, (Claiming(),), {}),
]


def outcome(function, args, kwargs):
    """What a call gives, in a form that compares by value: the result, or the exception's type,
    arguments and notes."""
    try:
        return ("returned", function(*args, **kwargs))
    except BaseException as error:  # the fault class derives from BaseException
        return ("raised", type(error), error.args, getattr(error, "__notes__", None))


@pytest.fixture
def short_switch_interval():
    previous = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    yield
    sys.setswitchinterval(previous)


def test_calls_from_many_threads_give_what_serial_calls_give(short_switch_interval):
    serial = {name: outcome(function, args, kwargs) for name, function, args, kwargs in CALLS}
    assert serial["internal fault"][2] == ("capacity overflow",)  # a real fault is among them
    start = threading.Barrier(THREADS)
    results = [None] * THREADS

    def work(index):
        order = list(CALLS) * ROUNDS
        random.Random(index).shuffle(order)
        start.wait()
        results[index] = [(name, outcome(function, args, kwargs)) for name, function, args, kwargs in order]

    threads = [threading.Thread(target=work, args=(index,)) for index in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()

    for index, outcomes in enumerate(results):
        assert outcomes is not None, f"thread {index} did not finish"
        assert len(outcomes) == len(CALLS) * ROUNDS
        for name, got in outcomes:
            assert got == serial[name], f"thread {index}, {name}"
    assert qm.levenshtein_bp("flaw", "lawn") == 2


def test_importing_the_module_keeps_a_free_threaded_interpreter_free_threaded():
    # A module that did not declare that it needs no global lock would switch it on at import.
    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        assert not sys._is_gil_enabled()
    else:
        assert sys._is_gil_enabled()


# ---- shared lists changed meanwhile -----------------------------------------------------------------

STRESS = """
import sys
sys.path.insert(0, {tests!r})
import thread_stress
thread_stress.main(["--callers", "8", "--seconds", "2", "--max-calls", "4000"])
"""


@pytest.mark.stress
def test_lists_changed_by_other_threads_give_the_results_of_one_whole_state(child_python):
    tests = str(pathlib.Path(__file__).resolve().parent)
    child = child_python(STRESS.format(tests=tests), timeout=600)
    assert child.returncode == 0, child.stderr
    report = json.loads(child.stdout)
    assert report["gil"] == sys._is_gil_enabled()
    assert report["mismatches"] == []
    assert report["leaked references"] == 0
    assert report["changes"] > 0
    assert set(report["calls"]) == set(thread_stress.BATCHES) | set(thread_stress.PAIRWISE)


# ---- the collector while batches score ---------------------------------------------------------

# A batch's result list holds the scores themselves until it is filled with their objects; the
# collector, and gc.get_objects() in another thread, must never see it then. Reading the first
# items of every list of the candidates' length would touch a score as if it were an object.
COLLECTOR_DURING_BATCHES = """
import gc, json, sys, threading
import quillmatch as qm

sys.setswitchinterval(1e-5)
count = {count}
names = [f"kandidát {{i}} ж" for i in range(count)]
batches = {{name: getattr(qm, name) for name in ("levenshtein_batch", "damerau_batch", "jaro_winkler_batch")}}
expected = {{name: batch("kandidát 7", names) for name, batch in batches.items()}}
stop = threading.Event()
sweeps = [0]

def collector():
    while not stop.is_set():
        gc.collect()
        for item in gc.get_objects():
            if type(item) is list and len(item) == count:
                [type(entry) for entry in item[:8]]
        sweeps[0] += 1

thread = threading.Thread(target=collector)
thread.start()
mismatches = []
for _ in range(8):
    for name, batch in batches.items():
        if batch("kandidát 7", names) != expected[name]:
            mismatches.append(name)
stop.set()
thread.join()
print(json.dumps({{"mismatches": mismatches, "sweeps": sweeps[0]}}))
"""


def test_the_collector_never_sees_a_result_list_before_it_is_filled(child_python):
    child = child_python(COLLECTOR_DURING_BATCHES.format(count=2 * RELEASE_THRESHOLD), timeout=300)
    assert child.returncode == 0, child.stderr
    report = json.loads(child.stdout)
    assert report["mismatches"] == []
    assert report["sweeps"] > 0


# ---- first use of the once-only objects, in a fresh process -------------------------------------

FIRST_USE = r"""
import json
import sys
import threading

import quillmatch as qm

sys.setswitchinterval(1e-6)
THREADS = 12


class Claiming:
    def __len__(self):
        return sys.maxsize

    def __getitem__(self, index):
        raise IndexError(index)


# What makes each once-only object on first need.
FIRST_NEEDS = {
    "add_note": lambda: qm.levenshtein_bp(1, "a"),
    "Sequence": lambda: qm.damerau_batch("a", {"a"}),
    "fault class": lambda: qm._ingest_borrow(Claiming()),
}


def attempt(need):
    try:
        FIRST_NEEDS[need]()
    except BaseException as error:
        return error
    return None


def race(needs):
    # All threads wait at the barrier, then each makes its first call at the same moment.
    start = threading.Barrier(len(needs))
    errors = [None] * len(needs)

    def work(index):
        start.wait()
        errors[index] = attempt(needs[index])

    threads = [threading.Thread(target=work, args=(index,)) for index in range(len(needs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return errors


def describe(error):
    return {
        "type": f"{type(error).__module__}.{type(error).__qualname__}",
        "type id": id(type(error)),
        "base": type(error).__base__.__name__,
        "args": [str(arg) for arg in error.args],
        "notes": getattr(error, "__notes__", None),
    }


mode = sys.argv[1]
if mode == "mixed":
    # Every once-only object raced for at once, by threads that need different ones.
    needs = [list(FIRST_NEEDS)[index % len(FIRST_NEEDS)] for index in range(THREADS)]
else:
    needs = [mode] * THREADS
errors = race(needs)
# Later calls take the objects made in the race; a second fault is the same class again.
later = {need: describe(attempt(need)) for need in FIRST_NEEDS}
print(json.dumps({
    "race": [[need, describe(error)] for need, error in zip(needs, errors)],
    "later": later,
    "works": qm.levenshtein_bp("flaw", "lawn") == 2,
}))
"""

EXPECTED = {
    "add_note": {
        "type": "builtins.TypeError",
        "base": "Exception",
        "args": ["'int' object is not an instance of 'str'"],
        "notes": ["while processing 'str_1'"],
    },
    "Sequence": {
        "type": "builtins.TypeError",
        "base": "Exception",
        "args": ["'set' object is not an instance of 'Sequence'"],
        "notes": ["while processing 'candidates'"],
    },
    "fault class": {
        "type": "native_runtime.InternalFault",
        "base": "BaseException",
        "args": ["capacity overflow"],
        "notes": None,
    },
}


def without_id(description):
    return {key: value for key, value in description.items() if key != "type id"}


@pytest.mark.parametrize("mode", ["add_note", "Sequence", "fault class", "mixed"])
def test_first_use_of_the_once_only_objects_from_many_threads_at_once(child_python, mode):
    for attempt in range(3):  # fresh processes: each race is a first use
        child = child_python(FIRST_USE.replace("sys.argv[1]", repr(mode)))
        assert child.returncode == 0, child.stderr
        report = json.loads(child.stdout)
        assert report["works"]
        for need, description in report["race"] + list(report["later"].items()):
            assert without_id(description) == EXPECTED[need], (attempt, need)
        # One fault class for the whole process: every thread's fault and the later one.
        fault_ids = {description["type id"] for need, description in report["race"] if need == "fault class"}
        fault_ids.add(report["later"]["fault class"]["type id"])
        assert len(fault_ids) == 1
        # Every fault wrote its report; none took the process down.
        faults = sum(need == "fault class" for need, _ in report["race"]) + 1
        assert child.stderr.count("capacity overflow") == faults


# ---- fork while a once-only object is being made ------------------------------------------------

# A worker thread makes the first refusal, and the Sequence lookup (a lazy module's __getattr__)
# holds it there until the main thread has forked. The child has no worker: whatever the worker
# held at the fork is held for good, so the child's own first refusal, first note and first
# fault must not wait for anything. An alarm ends a child that hangs all the same.
FORK_DURING_FIRST_USE = FAULTS_AND_OUTCOMES + r"""
import json, os, signal, threading, time, types, warnings
import collections.abc as real_abc
import quillmatch as qm

warnings.simplefilter("ignore", DeprecationWarning)  # fork() with a thread running
CHILD_SECONDS = 20


def first_uses():
    return {
        "Sequence": outcome(lambda: qm.levenshtein_batch("a", {"a"})),
        "add_note": outcome(lambda: qm.levenshtein_bp(1, "a")),
        "fault class": outcome(lambda: qm._ingest_borrow(Boundless())),
    }


parent = os.getpid()
looking_up = threading.Event()
forked = threading.Event()


class SlowAbc(types.ModuleType):
    def __getattr__(self, name):
        if os.getpid() == parent and threading.current_thread().name == "first user":
            looking_up.set()
            forked.wait()
        return getattr(real_abc, name)


sys.modules["collections.abc"] = SlowAbc("collections.abc")
worker_outcome = []
worker = threading.Thread(
    target=lambda: worker_outcome.append(outcome(lambda: qm.damerau_batch("a", {"a"}))), name="first user"
)
worker.start()
looking_up.wait()
# The worker now holds whatever the first refusal holds, inside the Sequence lookup.
read_end, write_end = os.pipe()
pid = os.fork()
if pid == 0:
    signal.alarm(CHILD_SECONDS)  # its default action ends a child that hangs
    os.close(read_end)
    os.write(write_end, json.dumps(first_uses()).encode())
    os._exit(0)
os.close(write_end)
deadline = time.monotonic() + CHILD_SECONDS + 10
status = None
while status is None and time.monotonic() < deadline:
    finished, status = os.waitpid(pid, os.WNOHANG)
    if finished == 0:
        status = None
        time.sleep(0.05)
if status is None:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
child_report = os.read(read_end, 1 << 16).decode()
forked.set()
worker.join()
print(json.dumps({
    "child exit": None if status is None else os.waitstatus_to_exitcode(status),
    "child": json.loads(child_report) if child_report else None,
    "worker": worker_outcome,
    "parent later": first_uses(),
}))
"""


def test_a_fork_while_another_thread_makes_a_once_only_object(child_python):
    child = child_python(FORK_DURING_FIRST_USE, timeout=90)
    assert child.returncode == 0, child.stderr
    report = json.loads(child.stdout)
    assert report["child exit"] == 0, "the forked child hung or failed"
    expected = {need: [description["type"].rpartition(".")[2], *description["args"], description["notes"]]
                for need, description in EXPECTED.items()}
    assert report["child"] == expected
    assert report["worker"] == [expected["Sequence"]]
    assert report["parent later"] == expected
