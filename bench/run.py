"""Speed of quillmatch against peer libraries and against the cost of taking candidates in.

Cases (see bench/README.md):
  (a) one query against a large list, per measure: our batch function against
      rapidfuzz.process.cdist with one worker, and against _ingest_borrow_and_deref (the
      cost of only taking the list in): short ASCII words, non-ASCII names (a short query and
      one of 69 code points) and short names (single words with diacritics);
  (b) pairwise calls in a Python loop, net of an empty loop, against the pairwise functions of
      rapidfuzz, python-Levenshtein and jellyfish, on short words, on non-ASCII names (also made
      afresh before every run, with no UTF-8 form yet) and on short names; beside them the
      call-path floor, a function of our flags that only reads both strings (bench/call_floor.c,
      compiled for the run), and what ours and rapidfuzz's add above it;
  (c) pairwise calls on long random texts (1,000 and 10,000 code points), near copies and
      unrelated texts;
  (d) one query against the large list of words on N threads (examples/parallel.py: chunks on a
      thread pool) against rapidfuzz.process.cdist with N workers, for N = 1, 4 and the cores;
  (e) ten million candidates: the time against cdist, and the memory one batch call adds
      (only with --cases e).
  (f) long texts where the work must not grow with the square of the length: near-equal texts
      of 200,000 letters (with and without a cutoff), Jaro-Winkler over many distinct code points,
      and the growth of the peak memory for a first text of 10^7 letters against 50;
  (g) ASCII queries of 64, 65 and 128 code points against the words: the step from one word of
      64 bits to two;
  (h) the best matches (extract) against rapidfuzz.process.extract and extractOne and against
      our own batch, and extract on 1, 2, 4 and 8 workers;
  (i) many against many (cdist) against rapidfuzz.process.cdist, on one worker and on all, with
      a cutoff, and the memory a call needs besides its result;
  (j) Arrow arrays and pandas columns: a batch over a pyarrow.array against the same list, over
      a pandas Series against cdist over it, extract on 4 workers, the intake in ns a row.
A row whose function this build lacks (extract, cdist, the Arrow intake) says "not available".
The run says which section starts and how long each took.

A full run writes its figures to bench/results.json (--json FILE for another place);
--chart draws the main rows of such a file as a PNG (bench/chart.py) and runs nothing.

Every figure is the median of several runs in this one process (time.perf_counter), after
one warm-up run; the runs compared take turns round by round, and a ratio is the median of
the per-round ratios. The peers are used as black boxes: only their public functions are called.
A peer that is not installed is reported and skipped.
"""

import argparse
import contextlib
import datetime
import gc
import importlib
import importlib.metadata
import json
import math
import os
import platform
import random
import statistics
import sys
import sysconfig
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

import quillmatch

SYSTEM_WORDS = Path("/usr/share/dict/american-english")
SHIPPED_WORDS = Path(__file__).resolve().parent.parent / "examples" / "words.txt"
RESULTS = Path(__file__).resolve().parent / "results.json"
CHART = Path(__file__).resolve().parent / "speed.png"
QUERY = "definately"
QUERIES = ("saturday", "definately")
NAME_QUERY = "Jürgen Šťastný"
SHORT_NAME_QUERY = "Müller"
LONG_QUERY_LENGTH = 69  # code points: past the one-word kernels
SEED = 20261218

# Targets: pairwise calls on short words net of the loop, and long texts, as shares of a peer's time.
PAIRWISE_TARGET = 0.45
LONG_TEXT_TARGET = 0.9
# Near-equal texts of 200,000 code points, with and without a cutoff: the most a call may take.
NEAR_EQUAL_SECONDS = 0.010
# Jaro-Winkler on texts of many distinct code points, as a share of rapidfuzz's time.
MANY_DISTINCT_TARGET = 1.0
# A first text of 10^7 code points against 50 letters: the most the peak memory may grow.
LONG_FIRST_TEXT_BYTES = 16 * 2**20

# A run that takes longer than this is repeated at most three times (the slowest peers on
# the longest texts would otherwise take minutes).
SLOW_RUN_SECONDS = 0.5


# --- peers ----------------------------------------------------------------------------------------


def optional_import(name: str):
    try:
        return importlib.import_module(name)
    except ImportError:
        return None


rapidfuzz = optional_import("rapidfuzz")
rapidfuzz_distance = optional_import("rapidfuzz.distance") if rapidfuzz else None
rapidfuzz_process = optional_import("rapidfuzz.process") if rapidfuzz else None
numpy = optional_import("numpy")
python_levenshtein = optional_import("Levenshtein")
jellyfish = optional_import("jellyfish")
# Where rapidfuzz has no compiled module for this interpreter (Debian's free-threaded one), it
# falls back to functions written in Python: rows against those are shown without a target.
RAPIDFUZZ_IN_PYTHON = bool(rapidfuzz_distance) and rapidfuzz_distance.Levenshtein.distance.__module__.endswith("_py")


@dataclass
class Peer:
    name: str
    function: Callable | None
    missing: str = ""  # why it is absent
    max_len: int | None = None  # longest text it is run on
    max_len_reason: str = ""


def peer(name: str, module, attribute_path: str, missing: str, **kwargs) -> Peer:
    if module is None:
        return Peer(name, None, missing)
    function = module
    for attribute in attribute_path.split("."):
        function = getattr(function, attribute, None)
        if function is None:
            return Peer(name, None, f"{missing} has no {attribute_path}")
    return Peer(name, function, **kwargs)


@dataclass
class Measure:
    name: str
    pairwise: Callable
    batch: Callable
    cdist_scorer: str  # rapidfuzz.distance attribute path
    peers: list[Peer] = field(default_factory=list)
    prefix: str = ""  # of the module's other functions of this measure: PREFIX_extract, PREFIX_cdist
    cutoff: float = 2  # the score_cutoff of the rows with a cutoff

    def function(self, kind: str) -> Callable | None:
        """quillmatch's PREFIX_KIND function (extract, cdist), or None where this build has none."""
        return getattr(quillmatch, f"{self.prefix}_{kind}", None)

    def missing(self, kind: str) -> str:
        return f"quillmatch has no {self.prefix}_{kind}"


def measures() -> list[Measure]:
    rf = rapidfuzz_distance
    no_rf = "rapidfuzz is not installed"
    no_pl = "python-Levenshtein is not installed"
    no_jf = "jellyfish is not installed"
    return [
        Measure(
            "levenshtein",
            quillmatch.levenshtein_bp,
            quillmatch.levenshtein_batch,
            "Levenshtein.distance",
            [
                peer("rapidfuzz Levenshtein.distance", rf, "Levenshtein.distance", no_rf),
                peer("python-Levenshtein distance", python_levenshtein, "distance", no_pl),
                peer("jellyfish levenshtein_distance", jellyfish, "levenshtein_distance", no_jf),
            ],
            prefix="levenshtein",
        ),
        Measure(
            "damerau (OSA)",
            quillmatch.damerau_bp,
            quillmatch.damerau_batch,
            "OSA.distance",
            [
                peer("rapidfuzz OSA.distance", rf, "OSA.distance", no_rf),
                peer(
                    "jellyfish damerau_levenshtein_distance *",
                    jellyfish,
                    "damerau_levenshtein_distance",
                    no_jf,
                    max_len=2000,
                    max_len_reason="quadratic memory (about 800 MB at 10,000 code points)",
                ),
            ],
            prefix="damerau",
        ),
        Measure(
            "jaro-winkler",
            quillmatch.jaro_winkler_similarity,
            quillmatch.jaro_winkler_batch,
            "JaroWinkler.similarity",
            [
                peer("rapidfuzz JaroWinkler.similarity", rf, "JaroWinkler.similarity", no_rf),
                peer("python-Levenshtein jaro_winkler", python_levenshtein, "jaro_winkler", no_pl),
                peer("jellyfish jaro_winkler_similarity", jellyfish, "jaro_winkler_similarity", no_jf),
            ],
            prefix="jaro_winkler",
            cutoff=0.9,
        ),
    ]


# --- inputs ---------------------------------------------------------------------------------------


def base_words() -> tuple[list[str], Path]:
    """Distinct ASCII words of the system word list (or of the shipped list when it is absent)."""
    path = SYSTEM_WORDS if SYSTEM_WORDS.exists() else SHIPPED_WORDS
    lines = (line.strip() for line in path.read_text(encoding="utf-8").splitlines())
    return list(dict.fromkeys(word for word in lines if word and word.isascii())), path


def repeated(items: list[str], count: int, rng: random.Random) -> list[str]:
    pool = items * math.ceil(count / len(items))
    rng.shuffle(pool)
    return pool[:count]


NAME_SYLLABLES = (
    "an bel car da el fin ga hel ja kar lu ma nor ol pe ra sa to ul ve "
    "jür gen šťa stný łu kasz žo fie ør en ås ö zoë ñu éa çe ði ßa ül "
    "дми трий але ксей ната лья ολ γα ира 李 王 明 华 子 美"
).split()


def random_names(count: int, rng: random.Random) -> list[str]:
    """Names of two parts of one to three syllables, each name with a non-ASCII letter."""
    names = []
    while len(names) < count:
        parts = ["".join(rng.choice(NAME_SYLLABLES) for _ in range(rng.randint(1, 3))) for _ in range(2)]
        name = " ".join(part.capitalize() for part in parts)
        if not name.isascii():
            names.append(name)
    return names


PLAIN_LETTERS = "abcdefghijklmnopqrstuvwxyz"
DIACRITIC_LETTERS = "äàáâãåçéèêëïìíîñöòóôõøßüùúûýÿæœ"


def short_names(count: int, rng: random.Random) -> list[str]:
    """Single words of 4 to 12 Latin letters, each letter with a diacritic one time in four and at
    least one such letter a word, capitalised (Müller, Çelik): names where the work per candidate,
    not the length, is what a call costs."""
    names = []
    while len(names) < count:
        letters = [rng.choice(DIACRITIC_LETTERS if rng.random() < 0.25 else PLAIN_LETTERS)
                   for _ in range(rng.randint(4, 12))]
        if letters[0] == "ß" or all(letter in PLAIN_LETTERS for letter in letters):
            continue  # "ß".upper() is "SS"; a word of plain letters only is not what this list is for
        names.append(letters[0].upper() + "".join(letters[1:]))
    return names


ASCII_TEXT_ALPHABET = "abcdefghijklmnopqrstuvwxyz      "
WIDE_TEXT_ALPHABET = "abcdefghij éüßøåçñ жшщыэюя αβγδ 中文字词语 😀🙂"


def random_text(length: int, alphabet: str, rng: random.Random) -> str:
    return "".join(rng.choice(alphabet) for _ in range(length))


def edited_copy(text: str, alphabet: str, rng: random.Random, rate: float = 0.1) -> str:
    """A copy with about rate edits per code point, differing in its first and last code point."""
    symbols = list(text)
    for _ in range(int(len(symbols) * rate)):
        at = rng.randrange(len(symbols))
        kind = rng.randrange(4)
        if kind == 0:
            symbols.insert(at, rng.choice(alphabet))
        elif kind == 1 and len(symbols) > 2:
            del symbols[at]
        elif kind == 2:
            symbols[at] = rng.choice(alphabet)
        elif at + 1 < len(symbols):
            symbols[at], symbols[at + 1] = symbols[at + 1], symbols[at]
    for end in (0, -1):
        symbols[end] = rng.choice([c for c in alphabet if c != text[end] and c != " "])
    return "".join(symbols)


# --- timing ---------------------------------------------------------------------------------------


def timed_rounds(runs: dict[str, Callable[[], object]], repeat: int,
                 before: Callable[[], None] | None = None) -> dict[str, list[float]]:
    """Wall times of each run, round by round, after one warm-up run each.

    The runs take turns round by round, so that a drift of the machine's speed affects them
    alike; garbage collection is off while they run. `before`, when given, runs untimed before
    every timed run (the cold-cache rows evict the caches with it).
    """
    gc.collect()
    gc.disable()
    try:
        warm_up = {}
        for name, run in runs.items():
            start = time.perf_counter()
            run()
            warm_up[name] = time.perf_counter() - start
        rounds = min(repeat, 3) if max(warm_up.values()) > SLOW_RUN_SECONDS else repeat
        samples = {name: [] for name in runs}
        for _ in range(rounds):
            for name, run in runs.items():
                if before is not None:
                    before()
                start = time.perf_counter()
                run()
                samples[name].append(time.perf_counter() - start)
    finally:
        gc.enable()
    return samples


def medians(runs: dict[str, Callable[[], object]], repeat: int) -> dict[str, float]:
    """Median wall time of each run (see timed_rounds)."""
    return {name: statistics.median(times) for name, times in timed_rounds(runs, repeat).items()}


def paired_ratio(samples: dict[str, list[float]], ours: str, baseline: str) -> float:
    """The median of the per-round ratios ours / baseline: a round's two runs met the same load."""
    return statistics.median(a / b for a, b in zip(samples[ours], samples[baseline], strict=True))


# Writing over more memory than the last-level cache holds leaves none of the candidates' strings
# in it, as after other work.
CACHE_EVICTION_BYTES = 256 << 20
eviction_buffer = bytearray()


def evict_caches() -> None:
    global eviction_buffer
    if not eviction_buffer:
        eviction_buffer = bytearray(CACHE_EVICTION_BYTES)
    eviction_buffer[::64] = b"\x01" * (CACHE_EVICTION_BYTES // 64)


def round_ratio(samples: dict[str, list[float]], ours: str, baseline: str, floor: str | None = None) -> float:
    """Median over the rounds of ours / baseline, both less the floor run of the same round."""
    base = samples[floor] if floor else [0.0] * len(samples[ours])
    ratios = [
        (mine - zero) / (theirs - zero) if theirs > zero else math.inf
        for mine, theirs, zero in zip(samples[ours], samples[baseline], base, strict=True)
    ]
    return statistics.median(ratios)


def repeated_call(function: Callable, args: tuple) -> tuple[Callable[[], None], int]:
    """A run of enough calls of function(*args) to take about 20 ms, and its number of calls."""
    start = time.perf_counter()
    function(*args)
    once = max(time.perf_counter() - start, 1e-7)
    calls = max(1, min(1000, int(0.02 / once)))

    def run():
        for _ in range(calls):
            function(*args)

    return run, calls


def pair_loop(function: Callable, pairs: list[tuple[str, str]]) -> Callable[[], None]:
    def run():
        for a, b in pairs:
            function(a, b)

    return run


def empty_loop(pairs: list[tuple[str, str]]) -> Callable[[], None]:
    def run():
        for a, b in pairs:
            pass

    return run


# --- the call-path floor -------------------------------------------------------------------------

CALL_FLOOR_SOURCE = Path(__file__).resolve().parent / "call_floor.c"


def build_call_floor():
    """bench/call_floor.c compiled for this interpreter into a temporary folder (removed at exit):
    (the module, None), or (None, why it could not be had). It is never part of quillmatch."""
    import atexit
    import importlib.util
    import shutil
    import subprocess
    import tempfile

    compiler = os.environ.get("CC") or shutil.which("cc") or shutil.which("gcc")
    if compiler is None:
        return None, "no C compiler on PATH"
    folder = Path(tempfile.mkdtemp(prefix="quillmatch-call-floor-"))
    atexit.register(shutil.rmtree, folder, True)
    target = folder / f"_call_floor{sysconfig.get_config_var('EXT_SUFFIX')}"
    command = [compiler, "-O2", "-shared", "-fPIC", f"-I{sysconfig.get_paths()['include']}",
               str(CALL_FLOOR_SOURCE), "-o", str(target)]
    built = subprocess.run(command, capture_output=True, text=True)
    if built.returncode != 0:
        return None, f"compiling {CALL_FLOOR_SOURCE.name} failed: {built.stderr.strip().splitlines()[-1:]}"
    spec = importlib.util.spec_from_file_location("_call_floor", target)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module, None


# --- report ---------------------------------------------------------------------------------------


@dataclass
class Verdicts:
    met: list[str] = field(default_factory=list)
    missed: list[str] = field(default_factory=list)
    rows: list[dict] = field(default_factory=list)  # every row, for bench/results.json
    unavailable: list[str] = field(default_factory=list)  # rows this build has no function for


def duration(seconds: float) -> str:
    magnitude = abs(seconds)
    if magnitude >= 1.0:
        return f"{seconds:.2f} s"
    if magnitude >= 1e-3:
        return f"{seconds * 1e3:.1f} ms"
    if magnitude >= 1e-6:
        return f"{seconds * 1e6:.1f} µs"
    return f"{seconds * 1e9:.0f} ns"


BASELINE_WIDTH = 54  # the baseline's column in the rows printed


def heading(title: str) -> None:
    print(f"\n{title}")
    print(f"  {'measure':<14} {'ours':>10}   {'baseline':<{BASELINE_WIDTH}} {'baseline':>10}   {'ratio':>6}   {'target':<8} verdict")


def row(verdicts: Verdicts, case: str, measure: str, ours: float, baseline_name: str, baseline: float,
        target: float | None, ratio: float | None = None, count: int | None = None) -> None:
    """One comparison; the ratio is the median of the per-round ratios where given. count, where
    given, is the number of items (candidates, cells, rows) one run of either side handled."""
    if RAPIDFUZZ_IN_PYTHON and baseline_name.startswith("rapidfuzz"):
        target = None
    if ratio is None:
        ratio = ours / baseline if baseline > 0 else math.inf
    if target is None:
        target_text, verdict = "-", "(no target)"
    else:
        target_text = f"<= {target:.3g}"
        verdict = "met" if ratio <= target else "MISSED"
        label = f"{case} {measure} vs {baseline_name}: {ratio:.3f} (target {target_text})"
        (verdicts.met if ratio <= target else verdicts.missed).append(label)
    verdicts.rows.append({"case": case, "measure": measure, "ours": ours, "baseline_name": baseline_name,
                          "baseline": baseline, "ratio": ratio, "target": target,
                          **({"count": count} if count else {})})
    print(
        f"  {measure:<14} {duration(ours):>10}   {baseline_name:<{BASELINE_WIDTH}} {duration(baseline):>10}   "
        f"{ratio:>6.3f}   {target_text:<8} {verdict}"
    )


def skipped(measure: str, name: str, reason: str) -> None:
    print(f"  {measure:<14} {'':>10}   {name:<{BASELINE_WIDTH}} skipped: {reason}")


def not_available(verdicts: Verdicts, case: str, measure: str, reason: str) -> None:
    """A row whose function this build of quillmatch lacks: reported, not failed."""
    verdicts.unavailable.append(f"{case} {measure}: {reason}")
    print(f"  {measure:<14} {'':>10}   {'':<{BASELINE_WIDTH}} not available: {reason}")


class Progress:
    """Says which section of the run starts, how far the run is and how long the last one took,
    so that a run of several minutes shows where it is (the output is line-buffered)."""

    def __init__(self, sections: int) -> None:
        self.sections = sections
        self.started = time.perf_counter()
        self.done = 0
        self.section_started = self.started

    def begin(self, title: str) -> None:
        self.done += 1
        self.section_started = time.perf_counter()
        print(f"\n=== section {self.done} of {self.sections}: {title} "
              f"(at {self.started_since(self.started)} into the run)", flush=True)

    def end(self) -> None:
        print(f"=== section {self.done} of {self.sections} took {self.started_since(self.section_started)}",
              flush=True)

    @staticmethod
    def started_since(start: float) -> str:
        seconds = time.perf_counter() - start
        return f"{int(seconds // 60)} min {seconds % 60:.0f} s" if seconds >= 60 else f"{seconds:.1f} s"


def cpu_model() -> str:
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def load_average() -> str:
    try:
        return " ".join(f"{value:.2f}" for value in os.getloadavg()) + " (1, 5, 15 minutes)"
    except OSError:
        return "unknown"


ALLOWED_PROCESSORS: list[int] = sorted(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else []


def set_affinity(processors: set[int]) -> None:
    """Every thread of the process on `processors`. The affinity is a thread's own: setting it
    for the process id alone would leave the threads that already run (a peer's pool of workers,
    made on its first call) where they were."""
    threads = [int(tid) for tid in os.listdir("/proc/self/task")] if os.path.isdir("/proc/self/task") else [0]
    for tid in threads:
        try:
            os.sched_setaffinity(tid, processors)
        except ProcessLookupError:  # a thread that ended meanwhile
            pass


def pin_to_one_processor(cpu: int | None) -> str:
    """Keeps the whole run (ours and the peers alike) on one processor; says which."""
    if not ALLOWED_PROCESSORS:
        return "not pinned"
    chosen = cpu if cpu is not None else ALLOWED_PROCESSORS[-1]
    set_affinity({chosen})
    return f"pinned to processor {chosen}"


@contextlib.contextmanager
def on_processors(count: int):
    """The rows of N threads or workers run on N of the processors the run was allowed, ours and
    the peer's alike; the run is pinned to its one processor again afterwards."""
    if not ALLOWED_PROCESSORS:
        yield
        return
    pinned = os.sched_getaffinity(0)
    set_affinity(set(ALLOWED_PROCESSORS[-count:]))
    try:
        yield
    finally:
        set_affinity(pinned)


def versions() -> str:
    found = []
    for label, module, distribution in (
        ("rapidfuzz", rapidfuzz, "rapidfuzz"),
        ("python-Levenshtein", python_levenshtein, "levenshtein"),
        ("jellyfish", jellyfish, "jellyfish"),
        ("numpy", numpy, "numpy"),
    ):
        if module is None:
            found.append(f"{label} missing")
            continue

        version = getattr(module, "__version__", None)
        if version is None:
            try:
                version = importlib.metadata.version(distribution)
            except importlib.metadata.PackageNotFoundError:
                version = "(version unknown)"
        note = " (its fallback written in Python: rows against it carry no target)" \
            if module is rapidfuzz and RAPIDFUZZ_IN_PYTHON else ""
        found.append(f"{label} {version}{note}")
    return ", ".join(found)


# --- cases ----------------------------------------------------------------------------------------


def cdist_scorer(measure: Measure) -> Callable:
    scorer = rapidfuzz_distance
    for attribute in measure.cdist_scorer.split("."):
        scorer = getattr(scorer, attribute)
    return scorer


def same_results(ours: list, theirs, exact: bool) -> bool:
    theirs = theirs.tolist()[0]
    if exact:
        return ours == theirs
    return all(abs(x - y) <= 1e-6 for x, y in zip(ours, theirs, strict=True))


def cdist_run(measure: Measure, query: str, candidates: list[str]) -> Callable[[], object]:
    scorer = cdist_scorer(measure)
    return lambda: rapidfuzz_process.cdist([query], candidates, scorer=scorer, workers=1)


@dataclass
class BatchTargets:
    """Targets of one list: against cdist per measure name (None: no target), against the intake."""
    cdist: dict[str, float | None]
    ingest: float | None


ASCII_WORD_TARGETS = BatchTargets({"levenshtein": 0.25, "damerau (OSA)": 0.25, "jaro-winkler": 0.35}, 1.5)
NAME_TARGETS = BatchTargets({"levenshtein": 0.35, "damerau (OSA)": 0.35, "jaro-winkler": 0.35}, None)
TEN_MILLION_TARGETS = BatchTargets({"levenshtein": 0.25, "damerau (OSA)": 0.25, "jaro-winkler": 0.25}, 1.5)


def case_a(verdicts: Verdicts, label: str, query: str, candidates: list[str], repeat: int,
           targets: BatchTargets, cold: bool = False, letter: str = "a") -> None:
    cdist_missing = (
        "rapidfuzz is not installed" if rapidfuzz_process is None
        else "numpy is not installed" if numpy is None else ""
    )
    shown = query if len(query) <= 24 else f"{query[:20]}... ({len(query)} code points)"
    heading(f"({letter}) one query ({shown!r}) against {len(candidates):,} {label}{', cold cache' if cold else ''}")
    cdist_name, ingest_name = "rapidfuzz.process.cdist, workers=1", "taking the list in (_ingest_borrow_and_deref)"
    # The main query of each list keeps the plain name of its case, which bench/chart.py draws.
    main_query = query in (QUERY, NAME_QUERY, SHORT_NAME_QUERY) and not cold
    case = f"({letter}) {label}" if main_query else f"({letter}) {label}, {'cold cache, ' if cold else ''}query {query[:12]!r}"
    for measure in measures():
        runs = {
            "ours": lambda: measure.batch(query, candidates),
            "ingest": lambda: quillmatch._ingest_borrow_and_deref(candidates),
        }
        if not cdist_missing:
            runs["cdist"] = cdist_run(measure, query, candidates)
        samples = timed_rounds(runs, repeat, evict_caches if cold else None)
        times = {name: statistics.median(values) for name, values in samples.items()}
        if cdist_missing:
            skipped(measure.name, cdist_name, cdist_missing)
        else:
            row(verdicts, case, measure.name, times["ours"], cdist_name, times["cdist"],
                targets.cdist.get(measure.name), paired_ratio(samples, "ours", "cdist"))
            if not same_results(runs["ours"](), runs["cdist"](), exact="jaro" not in measure.name):
                print(f"  {'':<14} warning: our results differ from rapidfuzz's")
        row(verdicts, case, measure.name, times["ours"], ingest_name, times["ingest"], targets.ingest,
            paired_ratio(samples, "ours", "ingest"))


# What a child interpreter runs for the memory rows: the peak resident memory that one batch
# call adds (its result list included), from a reset of the peak just before the call.
MEMORY_CHILD = """
import gc, sys
sys.path.insert(0, sys.argv[1])
import run as bench
import quillmatch
count, query, name = int(sys.argv[2]), sys.argv[3], sys.argv[4]
rng = bench.random.Random(bench.SEED)
vocabulary, _ = bench.base_words()
words = bench.repeated(vocabulary, count, rng)
batch = {m.name: m.batch for m in bench.measures()}[name]
def kib(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1])
gc.collect()
with open("/proc/self/clear_refs", "w") as reset:
    reset.write("5")
before = kib("VmRSS:")
result = batch(query, words)
peak = kib("VmHWM:")
# The float objects of a list of similarities, each counted once however many entries share it.
floats = len({id(item) for item in result if isinstance(item, float)}) * sys.getsizeof(0.5)
print((peak - before) * 1024 / count, floats / count)
"""


def memory_per_candidate(measure: Measure, query: str, count: int) -> tuple[float, float] | None:
    import subprocess

    child = subprocess.run(
        [sys.executable, "-c", MEMORY_CHILD, str(Path(__file__).resolve().parent), str(count), query, measure.name],
        capture_output=True, text=True, timeout=900,
    )
    if child.returncode != 0:
        print(f"  {measure.name:<14} memory child failed: {child.stderr.strip().splitlines()[-1:]}")
        return None
    per_candidate, float_bytes = child.stdout.split()
    return float(per_candidate), float(float_bytes)


def case_e(verdicts: Verdicts, words: list[str], query: str, repeat: int) -> None:
    """Ten million candidates: the time against cdist, and the memory one call adds."""
    case_a(verdicts, "short ASCII words", query, words, min(repeat, 3), TEN_MILLION_TARGETS, letter="e")
    print(f"\n(e) memory one call adds at {len(words):,} candidates (peak resident memory, result list included)")
    for measure in measures():
        measured = memory_per_candidate(measure, query, len(words))
        if measured is None:
            continue
        per_candidate, float_bytes = measured
        # The result floats are objects of their own (one per distinct score, shared by the
        # entries of that score): the target is on what the call needs besides them.
        working = per_candidate - float_bytes
        label = f"{per_candidate:.1f} bytes a candidate"
        if float_bytes:
            label += f", {working:.1f} besides the float objects ({float_bytes:.2f} bytes a candidate)"
        met = working <= MEMORY_TARGET_BYTES
        print(f"  {measure.name:<14} {label}   target <= {MEMORY_TARGET_BYTES}   {'met' if met else 'MISSED'}")
        verdict = f"(e) memory {measure.name}: {working:.1f} bytes a candidate (target <= {MEMORY_TARGET_BYTES})"
        (verdicts.met if met else verdicts.missed).append(verdict)


MEMORY_TARGET_BYTES = 40


# Pairwise calls, net of the loop, as shares of each peer's net time: by list, then by measure.
PAIRWISE_TARGETS = {
    "short ASCII words": {"levenshtein": 0.4, "damerau (OSA)": 0.45, "jaro-winkler": 0.45},
    "non-ASCII names": {"levenshtein": 0.6, "damerau (OSA)": 0.6, "jaro-winkler": 0.6},
    "non-ASCII names, freshly made strings": {"levenshtein": 0.7, "damerau (OSA)": 0.7, "jaro-winkler": 0.7},
    "short names": {"levenshtein": 0.6, "damerau (OSA)": 0.6, "jaro-winkler": 0.6},
}


def fresh_copies(live: list[tuple[str, str]], encoded: list[tuple[bytes, bytes]]) -> Callable[[], None]:
    """Before each run, new string objects decoded from the pairs' UTF-8 bytes in place of the
    last run's: a decoded non-ASCII str holds its code units only, and its UTF-8 form is made
    the first time something asks for it."""
    def refresh():
        live[:] = [(a.decode(), b.decode()) for a, b in encoded]

    return refresh


def case_b(verdicts: Verdicts, label: str, pairs: list[tuple[str, str]], repeat: int, floor,
           fresh: bool = False) -> None:
    """Pairwise calls in a loop, net of the empty loop; beside them the call-path floor: the same
    loop calling a function of our flags that only reads both strings, so that what our call
    and each peer's add above that floor can be given too."""
    heading(f"(b) {len(pairs):,} pairwise calls on {label} in a Python loop, net of the empty loop; "
            f"times per call")
    live, before = list(pairs), None
    if fresh:
        before = fresh_copies(live, [(a.encode(), b.encode()) for a, b in pairs])
    targets = PAIRWISE_TARGETS[label]
    floor_note = ""
    for measure in measures():
        runs = {"empty": empty_loop(live), "ours": pair_loop(measure.pairwise, live)}
        if floor is not None:
            runs["call only"] = pair_loop(floor.call_only, live)
            runs["floor"] = pair_loop(floor.read_both, live)
        present = [other for other in measure.peers if other.function is not None]
        runs.update((other.name, pair_loop(other.function, live)) for other in present)
        samples = timed_rounds(runs, repeat, before)
        times = {name: statistics.median(seconds) for name, seconds in samples.items()}
        net = {name: (seconds - times["empty"]) / len(pairs) for name, seconds in times.items()}
        for other in measure.peers:
            if other.function is None:
                skipped(measure.name, other.name, other.missing)
            else:
                row(verdicts, f"(b) {label}", measure.name, net["ours"], other.name, net[other.name],
                    targets[measure.name], ratio=round_ratio(samples, "ours", other.name, floor="empty"))
        if floor is None:
            continue
        floor_note = (f"  (the call-path floor, net of the loop: a bare call of our flags {duration(net['call only'])}, "
                      f"one that reads both strings {duration(net['floor'])})")
        reference = rapidfuzz_of(measure)
        if reference is not None:
            row(verdicts, f"(b) {label}, above the call floor", measure.name, net["ours"] - net["floor"],
                "rapidfuzz (both above the floor)", net[reference.name] - net["floor"], None,
                ratio=round_ratio(samples, "ours", reference.name, floor="floor"))
    print(f"  (the empty loop took {duration(times['empty'] / len(pairs))} a pair)")
    if floor_note:
        print(floor_note)


# Long texts: a copy with a tenth of its code points edited, and two texts made apart (where no
# band of diagonals can succeed, so that trying one must not cost much). Ours / each peer.
NEAR_COPY_TARGETS = {"levenshtein": LONG_TEXT_TARGET, "damerau (OSA)": LONG_TEXT_TARGET, "jaro-winkler": LONG_TEXT_TARGET}
UNRELATED_TARGETS = {"levenshtein": 0.8, "damerau (OSA)": 0.8, "jaro-winkler": LONG_TEXT_TARGET}


def long_texts(lengths: tuple[int, ...], rng: random.Random) -> dict[str, tuple[str, str, dict[str, float]]]:
    """Per length and alphabet: a text and its edited copy, and two unrelated texts (drawn from a
    generator of their own, so that the copies stay those of earlier runs)."""
    texts, unrelated = {}, random.Random(SEED + 5)
    for length in lengths:
        for kind, alphabet in (("ASCII", ASCII_TEXT_ALPHABET), ("non-ASCII", WIDE_TEXT_ALPHABET)):
            text = random_text(length, alphabet, rng)
            texts[f"{kind}, {length:,} code points"] = (text, edited_copy(text, alphabet, rng), NEAR_COPY_TARGETS)
            texts[f"unrelated {kind}, {length:,} code points"] = (
                random_text(length, alphabet, unrelated), random_text(length, alphabet, unrelated), UNRELATED_TARGETS)
    return texts


def case_c(verdicts: Verdicts, texts: dict[str, tuple[str, str, dict[str, float]]], repeat: int) -> None:
    for label, (a, b, targets) in texts.items():
        heading(f"(c) one pair of long random texts, {label}; times per call")
        for measure in measures():
            usable = [
                other for other in measure.peers
                if other.function is not None and (other.max_len is None or max(len(a), len(b)) <= other.max_len)
            ]
            calls, runs = {}, {}
            for name, function in [("ours", measure.pairwise)] + [(other.name, other.function) for other in usable]:
                runs[name], calls[name] = repeated_call(function, (a, b))
            samples = {name: [seconds / calls[name] for seconds in times]
                       for name, times in timed_rounds(runs, repeat).items()}
            times = {name: statistics.median(seconds) for name, seconds in samples.items()}
            for other in measure.peers:
                if other.function is None:
                    skipped(measure.name, other.name, other.missing)
                elif other not in usable:
                    skipped(measure.name, other.name, other.max_len_reason)
                else:
                    row(verdicts, f"(c) {label}", measure.name, times["ours"], other.name, times[other.name],
                        targets[measure.name], ratio=round_ratio(samples, "ours", other.name))


def limit_row(verdicts: Verdicts, case: str, measure: str, value: float, limit: float, shown: Callable[[float], str],
              note: str = "") -> None:
    """A figure against an absolute limit (a time, a number of bytes)."""
    verdict = "met" if value <= limit else "MISSED"
    (verdicts.met if value <= limit else verdicts.missed).append(
        f"{case} {measure}: {shown(value)} (target <= {shown(limit)})")
    verdicts.rows.append({"case": case, "measure": measure, "ours": value, "limit": limit})
    print(f"  {measure:<14} {shown(value):>10}   {'target <= ' + shown(limit):<{BASELINE_WIDTH}} {'':>10}   {'':>6}   {'':<8} "
          f"{verdict}{'  ' + note if note else ''}")


def megabytes(size: float) -> str:
    return f"{size / 2**20:.1f} MB"


def distance_measures() -> list[Measure]:
    return [measure for measure in measures() if "jaro" not in measure.name]


def rapidfuzz_of(measure: Measure) -> Peer | None:
    return next((other for other in measure.peers if other.name.startswith("rapidfuzz") and other.function), None)


def case_f_near_equal(verdicts: Verdicts, rng: random.Random, length: int, repeat: int) -> None:
    base = random_text(length, "abcdefghijklmnopqrstuvwxyz", rng)
    other_letter = "b" if base[-1] == "a" else "a"
    middle = length // 2
    pairs = {
        "differing in the last letter": ((base, base[:-1] + other_letter), {}),
        "one middle letter changed, score_cutoff=3": (
            (base, base[:middle] + ("b" if base[middle] == "a" else "a") + base[middle + 1:]), {"score_cutoff": 3}),
    }
    for label, ((a, b), options) in pairs.items():
        heading(f"(f) two near-equal texts of {length:,} letters, {label}; times per call")
        for measure in distance_measures():
            runs, calls = {}, {}
            runs["ours"], calls["ours"] = repeated_call(lambda x, y: measure.pairwise(x, y, **options), (a, b))
            peer_used = rapidfuzz_of(measure)
            if peer_used:
                rf_options = {"score_cutoff": options["score_cutoff"]} if options else {}
                runs["peer"], calls["peer"] = repeated_call(lambda x, y: peer_used.function(x, y, **rf_options), (a, b))
            times = {name: statistics.median(seconds) / calls[name] for name, seconds in timed_rounds(runs, repeat).items()}
            note = f"{peer_used.name}: {duration(times['peer'])}" if peer_used else ""
            limit_row(verdicts, f"(f) {length:,} letters, {label}", measure.name, times["ours"], NEAR_EQUAL_SECONDS,
                      duration, note)


def many_distinct_pair(length: int, distinct: int, rng: random.Random) -> tuple[str, str]:
    """A text over `distinct` CJK code points and a copy with a tenth of its code points replaced
    and a few adjacent pairs swapped."""
    alphabet = [chr(0x4E00 + k) for k in range(distinct)]
    text = rng.choices(alphabet, k=length)
    copy = list(text)
    for at in rng.sample(range(length), length // 10):
        copy[at] = rng.choice(alphabet)
    for at in rng.sample(range(length - 1), length // 100):
        copy[at], copy[at + 1] = copy[at + 1], copy[at]
    return "".join(text), "".join(copy)


def case_f_many_distinct(verdicts: Verdicts, rng: random.Random, lengths: tuple[int, ...], repeat: int) -> None:
    jaro = next(measure for measure in measures() if "jaro" in measure.name)
    peer_used = rapidfuzz_of(jaro)
    per_code_point = {}
    for length in lengths:
        heading(f"(f) Jaro-Winkler on two texts of {length:,} code points over 3,000 distinct ones; times per call")
        a, b = many_distinct_pair(length, 3000, rng)
        if peer_used is None:
            skipped(jaro.name, "rapidfuzz JaroWinkler.similarity", "rapidfuzz is not installed")
            continue
        runs = {"ours": lambda: jaro.pairwise(a, b), "peer": lambda: peer_used.function(a, b)}
        samples = timed_rounds(runs, repeat)
        times = {name: statistics.median(seconds) for name, seconds in samples.items()}
        row(verdicts, f"(f) {length:,} distinct-rich code points", jaro.name, times["ours"], peer_used.name,
            times["peer"], MANY_DISTINCT_TARGET, ratio=round_ratio(samples, "ours", "peer"))
        if abs(jaro.pairwise(a, b) - peer_used.function(a, b)) > 1e-9:
            print(f"  {'':<14} warning: our score differs from rapidfuzz's")
        per_code_point[length] = times["ours"] / length
    if len(per_code_point) > 1:
        steps = ", ".join(f"{duration(seconds)} at {length:,}" for length, seconds in per_code_point.items())
        print(f"  ours per code point: {steps}")


LONG_TEXT_MEMORY_CHILD = """
import random, sys, time, quillmatch
def field(name):
    for line in open("/proc/self/status"):
        if line.startswith(name + ":"):
            return int(line.split()[1]) * 1024
rng = random.Random(int(sys.argv[2]))
letters = bytes(range(97, 123))
table = bytes(letters[k % 26] for k in range(256))
long_text = rng.randbytes(10**7).translate(table).decode("ascii")
short_text = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(50))
function = getattr(quillmatch, sys.argv[1])
before = field("VmRSS")
with open("/proc/self/clear_refs", "w") as clear:
    clear.write("5")  # the peak starts again from the current size
start = time.perf_counter()
function(long_text, short_text)
seconds = time.perf_counter() - start
print(field("VmHWM") - before, seconds)
"""


def case_f_long_first_text(verdicts: Verdicts) -> None:
    import subprocess

    heading("(f) a first text of 10,000,000 letters against 50 letters: growth of the peak memory (child process)")
    for measure in measures():
        child = subprocess.run(
            [sys.executable, "-c", LONG_TEXT_MEMORY_CHILD, measure.pairwise.__name__, str(SEED)],
            capture_output=True, text=True, timeout=600,
        )
        if child.returncode != 0:
            print(f"  {measure.name:<14} failed: {child.stderr.strip().splitlines()[-1:]}")
            continue
        growth, seconds = child.stdout.split()
        limit_row(verdicts, "(f) 10^7 letters against 50", measure.name, int(growth), LONG_FIRST_TEXT_BYTES,
                  megabytes, f"the call took {duration(float(seconds))}")


def case_f(verdicts: Verdicts, quick: bool, repeat: int) -> None:
    rng = random.Random(SEED + 4)
    case_f_near_equal(verdicts, rng, 200_000, repeat)
    case_f_many_distinct(verdicts, rng, (90_000,) if quick else (90_000, 300_000), repeat)
    case_f_long_first_text(verdicts)


def case_d(verdicts: Verdicts, label: str, query: str, candidates: list[str], repeat: int) -> None:
    sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "examples"))
    from parallel import ChunkedCandidates

    for threads in sorted({1, 4, len(ALLOWED_PROCESSORS) or os.cpu_count() or 1}):
        heading(f"(d) one query ({query!r}) against {len(candidates):,} {label} on {threads} thread"
                f"{'s' if threads > 1 else ''}: chunks on a thread pool (examples/parallel.py)")
        cdist_name = f"rapidfuzz.process.cdist, workers={threads}"
        with ChunkedCandidates(candidates, threads) as chunked:
            for measure in measures():
                if rapidfuzz_process is None or numpy is None:
                    skipped(measure.name, cdist_name, "rapidfuzz or numpy is not installed")
                    continue
                scorer = cdist_scorer(measure)
                runs = {
                    "ours": lambda: chunked.score(measure.batch, query),
                    "cdist": lambda: rapidfuzz_process.cdist([query], candidates, scorer=scorer, workers=threads),
                }
                with on_processors(threads):
                    times = medians(runs, repeat)
                row(verdicts, f"(d) {label}, {threads} thread{'s' if threads > 1 else ''}", measure.name, times["ours"], cdist_name,
                    times["cdist"], None)


FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


def processors_allowed() -> int:
    return len(ALLOWED_PROCESSORS) or os.cpu_count() or 1


# --- (g) query lengths on both sides of one word ---------------------------------------------------

QUERY_LENGTHS = (64, 65, 128)
# The cost per candidate at 65 and at 128 code points (two words of 64 bits each) against 64 (one).
TWO_WORD_GROWTH_TARGET = 2.0


def case_g(verdicts: Verdicts, vocabulary: list[str], candidates: list[str], repeat: int) -> None:
    """ASCII queries of 64, 65 and 128 code points (words of the list joined by spaces, cut)
    against the short words: 65 needs a second word of 64 bits, 128 fills it."""
    rng = random.Random(SEED + 6)
    text = " ".join(rng.sample(vocabulary, 40))
    queries = {length: text[:length] for length in QUERY_LENGTHS}
    heading(f"(g) ASCII queries of {', '.join(map(str, QUERY_LENGTHS))} code points against {len(candidates):,} "
            f"short ASCII words; times per call")
    for measure in measures():
        runs = {f"ours {length}": (lambda query=query: measure.batch(query, candidates))
                for length, query in queries.items()}
        if rapidfuzz_process is not None and numpy is not None:
            runs.update({f"cdist {length}": cdist_run(measure, query, candidates) for length, query in queries.items()})
        samples = timed_rounds(runs, repeat)
        times = {name: statistics.median(seconds) for name, seconds in samples.items()}
        for length in QUERY_LENGTHS:
            if f"cdist {length}" in times:
                row(verdicts, f"(g) ASCII query of {length} code points", measure.name, times[f"ours {length}"],
                    f"rapidfuzz.process.cdist, {length} code points", times[f"cdist {length}"], None,
                    paired_ratio(samples, f"ours {length}", f"cdist {length}"), count=len(candidates))
        for length in QUERY_LENGTHS[1:]:
            row(verdicts, f"(g) ASCII query of {length} code points against 64", measure.name, times[f"ours {length}"],
                f"ours at {length} against ours at 64", times["ours 64"], TWO_WORD_GROWTH_TARGET,
                paired_ratio(samples, f"ours {length}", "ours 64"), count=len(candidates))
        if "cdist 64" in times:
            growth = ", ".join(f"{paired_ratio(samples, f'cdist {length}', 'cdist 64'):.2f} at {length}"
                               for length in QUERY_LENGTHS[1:])
            print(f"  {'':<14} rapidfuzz's cdist against its own time at 64 code points: {growth}")


# --- (h) the best matches -------------------------------------------------------------------------

# Ours / the peer's, by list: the best ten (extract, limit=10), the best one (extractOne), every
# candidate within a cutoff (extract, limit=None): None where there is no target.
EXTRACT_TARGETS = {
    "short ASCII words": {"limit=10": 0.12, "limit=1": 0.12, "cutoff": 0.15},
    "non-ASCII names": {"limit=10": 0.3, "limit=1": None, "cutoff": None},
}
EXTRACT_VS_BATCH_TARGET = 0.8  # never slower than the batch a caller would sort instead
WORKERS_TARGET_FREE_THREADED = 0.5  # workers=4 against workers=1: twice as fast, free-threaded build


def same_scores(ours: list[tuple], theirs: list[tuple]) -> bool:
    """The same scores in the same order (ties may be ordered apart where the peer's order is its own)."""
    return len(ours) == len(theirs) and all(abs(a[1] - b[1]) <= 1e-6 for a, b in zip(ours, theirs))


def case_h(verdicts: Verdicts, label: str, query: str, candidates: list[str], repeat: int) -> None:
    heading(f"(h) the best matches of one query ({query!r}) among {len(candidates):,} {label}: our extract "
            f"against rapidfuzz.process.extract / extractOne (same scorer) and against our own batch")
    targets = EXTRACT_TARGETS[label]
    for measure in measures():
        extract = measure.function("extract")
        if extract is None:
            not_available(verdicts, f"(h) {label}", measure.name, measure.missing("extract"))
            continue
        cutoff = measure.cutoff
        ours = {
            "limit=10": lambda: extract(query, candidates, limit=10),
            "limit=1": lambda: extract(query, candidates, limit=1),
            "cutoff": lambda: extract(query, candidates, limit=None, score_cutoff=cutoff),
        }
        peers = {}
        if rapidfuzz_process is not None:
            scorer = cdist_scorer(measure)
            peers = {
                "limit=10": ("rapidfuzz.process.extract, limit=10",
                             lambda: rapidfuzz_process.extract(query, candidates, scorer=scorer, limit=10)),
                "limit=1": ("rapidfuzz.process.extractOne",
                            lambda: [rapidfuzz_process.extractOne(query, candidates, scorer=scorer)]),
                "cutoff": (f"rapidfuzz.process.extract, limit=None, score_cutoff={cutoff:g}",
                           lambda: rapidfuzz_process.extract(query, candidates, scorer=scorer, limit=None,
                                                             score_cutoff=cutoff)),
            }
        runs = {**ours, "batch": lambda: measure.batch(query, candidates),
                **{f"peer {name}": run for name, (_, run) in peers.items()}}
        samples = timed_rounds(runs, repeat)
        times = {name: statistics.median(seconds) for name, seconds in samples.items()}
        for name in ours:
            shown = "limit=None, cutoff" if name == "cutoff" else name
            if name in peers:
                peer_name, peer_run = peers[name]
                row(verdicts, f"(h) {label}, {shown}", measure.name, times[name], peer_name, times[f"peer {name}"],
                    targets[name], paired_ratio(samples, name, f"peer {name}"), count=len(candidates))
                if not same_scores(ours[name](), peer_run()):
                    print(f"  {'':<14} warning: our scores differ from rapidfuzz's")
            else:
                skipped(measure.name, "rapidfuzz.process.extract", "rapidfuzz is not installed")
            row(verdicts, f"(h) {label}, {shown}, against our batch", measure.name, times[name],
                f"our batch on the same list (ours: {shown})", times["batch"], EXTRACT_VS_BATCH_TARGET,
                paired_ratio(samples, name, "batch"), count=len(candidates))


def worker_counts() -> list[int]:
    return [count for count in (1, 2, 4, 8) if count <= processors_allowed()]


def case_h_workers(verdicts: Verdicts, label: str, query: str, candidates, repeat: int, case: str = "(h)",
                   target_at_4: float | None = None) -> None:
    """extract(limit=10) on 1, 2, 4 and 8 workers, each against one worker in the same rounds, all
    on as many processors as the most workers."""
    counts = worker_counts()
    heading(f"{case} the best ten for {query!r} among {len(candidates):,} {label} on N workers against one "
            f"(on {counts[-1]} processors)")
    for measure in measures():
        extract = measure.function("extract")
        if extract is None:
            not_available(verdicts, f"{case} {label}, workers", measure.name, measure.missing("extract"))
            continue
        runs = {count: (lambda count=count: extract(query, candidates, limit=10, workers=count)) for count in counts}
        with on_processors(counts[-1]):
            samples = timed_rounds(runs, repeat)
        times = {count: statistics.median(seconds) for count, seconds in samples.items()}
        for count in counts[1:]:
            row(verdicts, f"{case} {label}, limit=10, workers={count} against workers=1", measure.name, times[count],
                f"ours on {count} workers / ours on 1", times[1], target_at_4 if count == 4 else None,
                paired_ratio(samples, count, 1),
                count=len(candidates))
    if target_at_4 is None and not FREE_THREADED:
        print(f"  {'':<14} (no target on the build with the global lock: taking the list in and making the "
              "result hold the interpreter, on the calling thread)")


# --- (i) many queries against many candidates ------------------------------------------------------

# Ours / rapidfuzz's cdist with the same workers, by list; and how much faster N workers make ours.
CDIST_TARGETS = {
    "short ASCII words": {"workers=1": 0.3, "workers=N": 0.3},
    "non-ASCII names": {"workers=1": 0.5, "workers=N": None},
}
CDIST_SCALING_TARGET = 0.7  # ours on N workers at least 0.7 N times as fast as on one
CDIST_MEMORY_TARGET_BYTES = 64  # besides the result, a candidate or query
CDIST_CUTOFF = 2


def same_matrix(ours, theirs, exact: bool) -> bool:
    mine = numpy.asarray(ours)
    if mine.shape != theirs.shape:
        return False
    return bool(numpy.array_equal(mine, theirs) if exact else numpy.allclose(mine, theirs, atol=1e-5))


def case_i(verdicts: Verdicts, label: str, queries: list[str], candidates: list[str], repeat: int) -> None:
    cells = len(queries) * len(candidates)
    workers = processors_allowed()
    targets = CDIST_TARGETS[label]
    heading(f"(i) {len(queries):,} queries against {len(candidates):,} {label} ({cells:,} cells): our cdist against "
            f"rapidfuzz.process.cdist (same scorer); times per matrix")
    for measure in measures():
        cdist = measure.function("cdist")
        if cdist is None:
            not_available(verdicts, f"(i) {label}", measure.name, measure.missing("cdist"))
            continue
        if rapidfuzz_process is None or numpy is None:
            skipped(measure.name, "rapidfuzz.process.cdist", "rapidfuzz or numpy is not installed")
            continue
        scorer, exact = cdist_scorer(measure), "jaro" not in measure.name

        def peer(workers: int, **options):
            return lambda: rapidfuzz_process.cdist(queries, candidates, scorer=scorer, workers=workers, **options)

        samples = timed_rounds({"ours": lambda: cdist(queries, candidates), "peer": peer(1)}, repeat)
        times = {name: statistics.median(seconds) for name, seconds in samples.items()}
        row(verdicts, f"(i) {label}, workers=1", measure.name, times["ours"], "rapidfuzz.process.cdist, workers=1",
            times["peer"], targets["workers=1"], paired_ratio(samples, "ours", "peer"), count=cells)
        if not same_matrix(cdist(queries, candidates), peer(1)(), exact):
            print(f"  {'':<14} warning: our matrix differs from rapidfuzz's")
        if exact:
            samples = timed_rounds({"ours": lambda: cdist(queries, candidates, score_cutoff=CDIST_CUTOFF),
                                    "peer": peer(1, score_cutoff=CDIST_CUTOFF)}, repeat)
            cut = {name: statistics.median(seconds) for name, seconds in samples.items()}
            row(verdicts, f"(i) {label}, score_cutoff={CDIST_CUTOFF}, workers=1", measure.name, cut["ours"],
                f"rapidfuzz.process.cdist, score_cutoff={CDIST_CUTOFF}", cut["peer"], None,
                paired_ratio(samples, "ours", "peer"), count=cells)
        with on_processors(workers):
            samples = timed_rounds({"ours 1": lambda: cdist(queries, candidates),
                                    "ours N": lambda: cdist(queries, candidates, workers=workers),
                                    "peer N": peer(workers)}, repeat)
        times = {name: statistics.median(seconds) for name, seconds in samples.items()}
        row(verdicts, f"(i) {label}, workers={workers}", measure.name, times["ours N"],
            f"rapidfuzz.process.cdist, workers={workers}", times["peer N"],
            targets["workers=N"] if workers >= 4 else None, paired_ratio(samples, "ours N", "peer N"), count=cells)
        row(verdicts, f"(i) {label}, workers={workers} against workers=1", measure.name, times["ours N"],
            f"ours on {workers} workers / ours on 1", times["ours 1"], 1 / (CDIST_SCALING_TARGET * workers),
            paired_ratio(samples, "ours N", "ours 1"), count=cells)
        print(f"  {'':<14} ours on {workers} workers: {times['ours 1'] / times['ours N']:.1f} times as fast as on one "
              f"(target: at least {CDIST_SCALING_TARGET * workers:.1f})")


# The memory one cdist call needs besides its result, in a child interpreter (like MEMORY_CHILD).
CDIST_MEMORY_CHILD = """
import gc, sys
sys.path.insert(0, sys.argv[1])
import run as bench
import quillmatch
kind, query_count, candidate_count, name = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
rng = bench.random.Random(bench.SEED)
if kind == "words":
    vocabulary, _ = bench.base_words()
    queries, candidates = rng.sample(vocabulary, query_count), bench.repeated(vocabulary, candidate_count, rng)
else:
    queries, candidates = bench.random_names(query_count, rng), bench.random_names(candidate_count, rng)
cdist = getattr(quillmatch, name)
def kib(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1])
def extra_bytes():
    gc.collect()
    with open("/proc/self/clear_refs", "w") as reset:
        reset.write("5")
    before = kib("VmRSS:")
    result = cdist(queries, candidates)
    peak = kib("VmHWM:")
    return ((peak - before) * 1024 - result.nbytes) / (query_count + candidate_count)
# The first call on these strings is the figure; a second one is printed beside it: it grows the
# peak less, as whatever the first left resident (a string's cached UTF-8 form, memory the
# allocator kept) serves again.
first = extra_bytes()
print(first, extra_bytes())
"""


def case_i_memory(verdicts: Verdicts, label: str, kind: str, query_count: int, candidate_count: int) -> None:
    import subprocess

    print(f"\n(i) memory one cdist call of {query_count:,} x {candidate_count:,} {label} needs besides its result "
          f"(peak resident memory, child process), bytes a query or candidate")
    for measure in measures():
        cdist = measure.function("cdist")
        if cdist is None:
            not_available(verdicts, f"(i) {label}, memory", measure.name, measure.missing("cdist"))
            continue
        child = subprocess.run(
            [sys.executable, "-c", CDIST_MEMORY_CHILD, str(Path(__file__).resolve().parent), kind, str(query_count),
             str(candidate_count), cdist.__name__],
            capture_output=True, text=True, timeout=900,
        )
        if child.returncode != 0:
            print(f"  {measure.name:<14} memory child failed: {child.stderr.strip().splitlines()[-1:]}")
            continue
        first, later = map(float, child.stdout.split())
        limit_row(verdicts, f"(i) {label}, memory besides the result", measure.name, first,
                  CDIST_MEMORY_TARGET_BYTES, lambda size: f"{size:.1f} B",
                  f"a second call: {later:.1f} B (what the first left resident is reused)")


# --- (j) Arrow columns ----------------------------------------------------------------------------

pyarrow = optional_import("pyarrow")
pandas = optional_import("pandas") if pyarrow else None

ARROW_VS_LIST_TARGET = 0.6  # a batch over a pyarrow.array against the same words as a list
SERIES_VS_PEER_TARGET = 0.1  # a batch over a pandas pyarrow-string Series against cdist over it
ARROW_WORKERS_TARGET = 1 / 3  # extract on 4 workers over an Arrow array, against one worker
ARROW_INTAKE_NS_PER_ROW = 2.0

# How a pandas Series of the pyarrow string dtype is handed over: its Arrow array, taken without a copy.
SERIES_CALL = "pyarrow.array(series.array)"


def series_argument(series):
    return series if hasattr(series, "__arrow_c_stream__") else pyarrow.array(series.array)


def arrow_missing() -> str:
    """Why the Arrow rows cannot run here, or the empty string."""
    if pyarrow is None:
        return "pyarrow cannot be imported by this interpreter"
    try:
        quillmatch._ingest_borrow(pyarrow.array(["a"]))
    except TypeError:
        return "quillmatch takes no Arrow arrays in this build"
    return ""


def case_j(verdicts: Verdicts, words: list[str], repeat: int) -> None:
    heading(f"(j) one query ({QUERY!r}) against {len(words):,} short ASCII words as an Arrow array "
            f"(pyarrow.array) and as a pandas Series of the pyarrow string dtype ({SERIES_CALL})")
    missing = arrow_missing()
    if missing:
        for measure in measures():
            not_available(verdicts, "(j) Arrow", measure.name, missing)
        return
    array = pyarrow.array(words)
    series = pandas.Series(words, dtype="string[pyarrow]") if pandas is not None else None
    for measure in measures():
        runs = {"arrow": lambda: measure.batch(QUERY, array), "list": lambda: measure.batch(QUERY, words)}
        if series is not None:
            runs["series"] = lambda: measure.batch(QUERY, series_argument(series))
            if rapidfuzz_process is not None and numpy is not None:
                scorer = cdist_scorer(measure)
                runs["peer series"] = lambda: rapidfuzz_process.cdist([QUERY], series, scorer=scorer, workers=1)
        samples = timed_rounds(runs, repeat)
        times = {name: statistics.median(seconds) for name, seconds in samples.items()}
        row(verdicts, "(j) batch over an Arrow array, against the list", measure.name, times["arrow"],
            "our batch over the same words as a list", times["list"], ARROW_VS_LIST_TARGET,
            paired_ratio(samples, "arrow", "list"), count=len(words))
        if runs["arrow"]() != runs["list"]():
            print(f"  {'':<14} warning: the Arrow array's results differ from the list's")
        if "peer series" in times:
            row(verdicts, "(j) batch over a pandas Series", measure.name, times["series"],
                "rapidfuzz.process.cdist over the Series", times["peer series"], SERIES_VS_PEER_TARGET,
                paired_ratio(samples, "series", "peer series"), count=len(words))
        elif series is None:
            skipped(measure.name, "the pandas Series", "pandas is not installed")
    samples = timed_rounds({"arrow": lambda: quillmatch._ingest_borrow_and_deref(array),
                            "list": lambda: quillmatch._ingest_borrow_and_deref(words)}, repeat)
    per_row = {name: statistics.median(seconds) / len(words) * 1e9 for name, seconds in samples.items()}
    limit_row(verdicts, "(j) taking an Arrow array in (_ingest_borrow_and_deref), ns a row", "intake", per_row["arrow"],
              ARROW_INTAKE_NS_PER_ROW, lambda ns: f"{ns:.2f} ns", f"the list: {per_row['list']:.2f} ns a row")
    case_h_workers(verdicts, "short ASCII words in an Arrow array", QUERY, array, repeat, case="(j)",
                   target_at_4=ARROW_WORKERS_TARGET)


def write_results(path: Path, header: dict, sizes: dict[str, int], verdicts: Verdicts) -> None:
    """The run's figures (seconds) for bench/chart.py; sizes gives the candidates of each (a) case."""
    path.write_text(json.dumps({**header, "sizes": sizes, "rows": verdicts.rows}, indent=1) + "\n", encoding="utf-8")
    print(f"\nfigures written to {os.path.relpath(path)}")


# --- main -----------------------------------------------------------------------------------------


ALL_CASES = "abcdefghij"
DEFAULT_CASES = "abcdfghij"  # e, ten million candidates, only when asked


@dataclass
class Inputs:
    """What the cases run on, made once with the fixed seed."""
    vocabulary: list[str]
    source: Path
    words: list[str]
    names: list[str]
    short_names: list[str]
    word_pairs: list[tuple[str, str]]
    name_pairs: list[tuple[str, str]]
    short_name_pairs: list[tuple[str, str]]
    texts: dict[str, tuple[str, str, dict[str, float]]]
    cdist_words: tuple[list[str], list[str]]
    cdist_names: tuple[list[str], list[str]]


def make_inputs(quick: bool) -> Inputs:
    word_count, name_count, pair_count = (100_000, 20_000, 20_000) if quick else (1_000_000, 200_000, 200_000)
    query_count, candidate_count = (200, 10_000) if quick else (2_000, 50_000)
    rng = random.Random(SEED)
    vocabulary, source = base_words()
    words = repeated(vocabulary, word_count, rng)
    names = random_names(name_count, rng)
    word_pairs = list(zip(repeated(vocabulary, pair_count, rng), repeated(vocabulary, pair_count, rng)))
    name_pairs = list(zip(repeated(names, pair_count, rng), repeated(names, pair_count, rng)))
    texts = long_texts((1_000,) if quick else (1_000, 10_000), rng)
    # The lists added since draw from generators of their own, so that the inputs above stay those
    # of earlier runs.
    other = random.Random(SEED + 7)
    shorts = short_names(name_count, other)
    short_name_pairs = list(zip(repeated(shorts, pair_count, other), repeated(shorts, pair_count, other)))
    cdist_words = (other.sample(vocabulary, query_count), repeated(vocabulary, candidate_count, other))
    cdist_names = (other.sample(names, query_count), other.sample(names, candidate_count))
    return Inputs(vocabulary, source, words, names, shorts, word_pairs, name_pairs, short_name_pairs, texts,
                  cdist_words, cdist_names)


def sections(inputs: Inputs, repeat: int, quick: bool, floor, floor_missing: str | None
             ) -> list[tuple[str, str, Callable[[Verdicts], None]]]:
    """(case letter, title, run) of every section, in the order they run. floor is the call-path
    floor's module, or None and floor_missing says why."""
    words, names = inputs.words, inputs.names
    long_name_query = " ".join(names[:8])[:LONG_QUERY_LENGTH]
    many_count = 1_000_000 if quick else 10_000_000

    def one_against_many(verdicts: Verdicts) -> None:
        for query in QUERIES:
            case_a(verdicts, "short ASCII words", query, words, repeat, ASCII_WORD_TARGETS)
        case_a(verdicts, "short ASCII words", QUERY, words, repeat, ASCII_WORD_TARGETS, cold=True)
        for query in (NAME_QUERY, long_name_query):
            case_a(verdicts, "non-ASCII names", query, names, repeat, NAME_TARGETS)
        case_a(verdicts, "short names", SHORT_NAME_QUERY, inputs.short_names, repeat, NAME_TARGETS)

    def pairwise(verdicts: Verdicts) -> None:
        if floor is None:
            print(f"  (no call-path floor: {floor_missing})")
        case_b(verdicts, "short ASCII words", inputs.word_pairs, repeat, floor)
        case_b(verdicts, "non-ASCII names", inputs.name_pairs, repeat, floor)
        case_b(verdicts, "non-ASCII names, freshly made strings", inputs.name_pairs, repeat, floor, fresh=True)
        case_b(verdicts, "short names", inputs.short_name_pairs, repeat, floor)

    def extract(verdicts: Verdicts) -> None:
        case_h(verdicts, "short ASCII words", QUERY, words, repeat)
        case_h(verdicts, "non-ASCII names", NAME_QUERY, names, repeat)
        case_h_workers(verdicts, "short ASCII words", QUERY, words, repeat,
                       target_at_4=WORKERS_TARGET_FREE_THREADED if FREE_THREADED else None)

    def many_against_many(verdicts: Verdicts) -> None:
        for label, kind, (queries, candidates) in (("short ASCII words", "words", inputs.cdist_words),
                                                   ("non-ASCII names", "names", inputs.cdist_names)):
            case_i(verdicts, label, queries, candidates, repeat)
            case_i_memory(verdicts, label, kind, len(queries), len(candidates))

    return [
        ("a", "(a) one query against many", one_against_many),
        ("b", "(b) pairwise calls in a loop, with the call-path floor", pairwise),
        ("c", "(c) long texts, near copies and unrelated", lambda verdicts: case_c(verdicts, inputs.texts, repeat)),
        ("d", "(d) one query on N threads", lambda verdicts: case_d(verdicts, "short ASCII words", QUERY, words, repeat)),
        ("e", f"(e) {many_count:,} candidates",
         lambda verdicts: case_e(verdicts, repeated(inputs.vocabulary, many_count, random.Random(SEED + 3)), QUERY,
                                 repeat)),
        ("f", "(f) long texts where the work must not grow with the square", lambda verdicts: case_f(verdicts, quick, repeat)),
        ("g", "(g) queries of 64, 65 and 128 code points",
         lambda verdicts: case_g(verdicts, inputs.vocabulary, words, repeat)),
        ("h", "(h) the best matches: extract", extract),
        ("i", "(i) many against many: cdist", many_against_many),
        ("j", "(j) Arrow arrays and pandas columns", lambda verdicts: case_j(verdicts, words, repeat)),
    ]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Benchmarks of quillmatch against peer libraries.")
    parser.add_argument("--quick", action="store_true", help="smaller inputs and fewer runs, for a smoke run")
    parser.add_argument("--repeat", type=int, metavar="N", help="timed runs per figure (default: 5, quick: 3)")
    parser.add_argument("--cpu", type=int, metavar="N",
                        help="the processor to pin the run to, as taskset -c N would (default: the last one allowed)")
    parser.add_argument("--cases", default=DEFAULT_CASES,
                        help=f"which cases to run, e.g. 'a' or 'bh' (default: {DEFAULT_CASES}; e, ten million "
                             "candidates, only when asked)")
    parser.add_argument("--json", type=Path, metavar="FILE",
                        help=f"where the figures go (default: {RESULTS.name} here, for a run that is not --quick); "
                             "with --chart, the figures to draw")
    parser.add_argument("--chart", nargs="?", type=Path, const=CHART, metavar="PNG",
                        help=f"draw the figures of --json (default: {RESULTS.name}) as a PNG (default: {CHART.name}) "
                             "and run nothing")
    args = parser.parse_args(argv)
    sys.stdout.reconfigure(line_buffering=True)  # a piped run shows each line as it comes
    if args.chart:
        import chart

        chart.render(args.json or RESULTS, args.chart)
        print(f"chart of {os.path.relpath(args.json or RESULTS)} written to {os.path.relpath(args.chart)}")
        return 0
    repeat = args.repeat or (3 if args.quick else 5)
    if repeat < 1:
        parser.error("--repeat must be at least 1")
    if not set(args.cases) <= set(ALL_CASES) or not args.cases:
        parser.error(f"--cases takes letters among {', '.join(ALL_CASES)}")

    inputs = make_inputs(args.quick)
    floor, floor_missing = build_call_floor() if "b" in args.cases else (None, "case b is not run")
    header = [
        f"quillmatch benchmark, {datetime.date.today().isoformat()}",
        f"machine: {cpu_model()}, nproc {os.cpu_count()}, {platform.machine()}; "
        f"Python {platform.python_version()}{' free-threaded' if FREE_THREADED else ''}",
        f"load average before the run: {load_average()}; {pin_to_one_processor(args.cpu)}",
        f"peers: {versions()}",
        f"words: {inputs.source} ({len(inputs.vocabulary):,} distinct ASCII words), repeated and shuffled; "
        f"median of {repeat} runs{' (quick)' if args.quick else ''}",
        "ratio = ours / baseline; * jellyfish's damerau_levenshtein_distance is the unrestricted "
        "Damerau distance, not the optimal string alignment",
    ]
    print("\n".join(header))

    verdicts = Verdicts()
    chosen = [section for section in sections(inputs, repeat, args.quick, floor, floor_missing) if section[0] in args.cases]
    progress = Progress(len(chosen))
    for _, title, run in chosen:
        progress.begin(title)
        run(verdicts)
        progress.end()

    total = len(verdicts.met) + len(verdicts.missed)
    print(f"\ntargets met: {len(verdicts.met)} of {total}; the whole run took {progress.started_since(progress.started)}")
    for label in verdicts.missed:
        print(f"  missed: {label}")
    if verdicts.unavailable:
        print(f"not available in this build: {len(verdicts.unavailable)} rows")
        for label in verdicts.unavailable:
            print(f"  not available: {label}")
    print(f"load average after the run: {load_average()}")
    if args.json or not args.quick:
        sizes = {"(a) short ASCII words": len(inputs.words), "(a) non-ASCII names": len(inputs.names),
                 "(a) short names": len(inputs.short_names)}
        write_results(args.json or RESULTS, {"header": header, "cases": args.cases}, sizes, verdicts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
