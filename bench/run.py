"""Speed of quillmatch against peer libraries and against the cost of taking candidates in.

Cases (see bench/README.md):
  (a) one query against a large list of words, per measure: our batch function against
      rapidfuzz.process.cdist with one worker, and against _ingest_borrow_and_deref (the
      cost of only taking the list in);
  (b) pairwise calls on short words in a Python loop, net of an empty loop, against the
      pairwise functions of rapidfuzz, python-Levenshtein and jellyfish;
  (c) pairwise calls on long random texts (1,000 and 10,000 code points);
  (d) one query against the large list of words on N threads (examples/parallel.py: chunks on a
      thread pool) against rapidfuzz.process.cdist with N workers, for N = 1, 4 and the cores;
  (e) ten million candidates: the time against cdist, and the memory one batch call adds
      (only with --cases e).
  (f) long texts where the work must not grow with the square of the length: near-equal texts
      of 200,000 letters (with and without a cutoff), Jaro-Winkler over many distinct code points,
      and the growth of the peak memory for a first text of 10^7 letters against 50.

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
LONG_QUERY_LENGTH = 80  # code points: past the one-word kernels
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


# --- report ---------------------------------------------------------------------------------------


@dataclass
class Verdicts:
    met: list[str] = field(default_factory=list)
    missed: list[str] = field(default_factory=list)
    rows: list[dict] = field(default_factory=list)  # every row, for bench/results.json


def duration(seconds: float) -> str:
    magnitude = abs(seconds)
    if magnitude >= 1.0:
        return f"{seconds:.2f} s"
    if magnitude >= 1e-3:
        return f"{seconds * 1e3:.1f} ms"
    if magnitude >= 1e-6:
        return f"{seconds * 1e6:.1f} µs"
    return f"{seconds * 1e9:.0f} ns"


def heading(title: str) -> None:
    print(f"\n{title}")
    print(f"  {'measure':<14} {'ours':>10}   {'baseline':<44} {'baseline':>10}   {'ratio':>6}   {'target':<8} verdict")


def row(verdicts: Verdicts, case: str, measure: str, ours: float, baseline_name: str, baseline: float,
        target: float | None, ratio: float | None = None) -> None:
    """One comparison; the ratio is the median of the per-round ratios where given."""
    if ratio is None:
        ratio = ours / baseline if baseline > 0 else math.inf
    if target is None:
        target_text, verdict = "-", "(no target)"
    else:
        target_text = f"<= {target:g}"
        verdict = "met" if ratio <= target else "MISSED"
        label = f"{case} {measure} vs {baseline_name}: {ratio:.3f} (target {target_text})"
        (verdicts.met if ratio <= target else verdicts.missed).append(label)
    verdicts.rows.append({"case": case, "measure": measure, "ours": ours, "baseline_name": baseline_name,
                          "baseline": baseline, "ratio": ratio, "target": target})
    print(
        f"  {measure:<14} {duration(ours):>10}   {baseline_name:<44} {duration(baseline):>10}   "
        f"{ratio:>6.3f}   {target_text:<8} {verdict}"
    )


def skipped(measure: str, name: str, reason: str) -> None:
    print(f"  {measure:<14} {'':>10}   {name:<44} skipped: {reason}")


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
        found.append(f"{label} {version}")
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
NAME_TARGETS = BatchTargets({"levenshtein": 0.5, "damerau (OSA)": 0.5, "jaro-winkler": 0.5}, None)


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
    main_query = query in (QUERY, NAME_QUERY) and not cold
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
    case_a(verdicts, "short ASCII words", query, words, min(repeat, 3), ASCII_WORD_TARGETS, letter="e")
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


def case_b(verdicts: Verdicts, label: str, pairs: list[tuple[str, str]], repeat: int) -> None:
    heading(f"(b) {len(pairs):,} pairwise calls on {label} in a Python loop, net of the empty loop; "
            f"times per call")
    for measure in measures():
        runs = {"empty": empty_loop(pairs), "ours": pair_loop(measure.pairwise, pairs)}
        present = [other for other in measure.peers if other.function is not None]
        runs.update((other.name, pair_loop(other.function, pairs)) for other in present)
        samples = timed_rounds(runs, repeat)
        times = {name: statistics.median(seconds) for name, seconds in samples.items()}
        net = {name: (seconds - times["empty"]) / len(pairs) for name, seconds in times.items()}
        for other in measure.peers:
            if other.function is None:
                skipped(measure.name, other.name, other.missing)
            else:
                row(verdicts, f"(b) {label}", measure.name, net["ours"], other.name, net[other.name], PAIRWISE_TARGET,
                    ratio=round_ratio(samples, "ours", other.name, floor="empty"))
    print(f"  (the empty loop took {duration(times['empty'] / len(pairs))} a pair)")


def case_c(verdicts: Verdicts, texts: dict[str, tuple[str, str]], repeat: int) -> None:
    for label, (a, b) in texts.items():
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
                        LONG_TEXT_TARGET, ratio=round_ratio(samples, "ours", other.name))


def limit_row(verdicts: Verdicts, case: str, measure: str, value: float, limit: float, shown: Callable[[float], str],
              note: str = "") -> None:
    """A figure against an absolute limit (a time, a number of bytes)."""
    verdict = "met" if value <= limit else "MISSED"
    (verdicts.met if value <= limit else verdicts.missed).append(
        f"{case} {measure}: {shown(value)} (target <= {shown(limit)})")
    verdicts.rows.append({"case": case, "measure": measure, "ours": value, "limit": limit})
    print(f"  {measure:<14} {shown(value):>10}   {'target <= ' + shown(limit):<44} {'':>10}   {'':>6}   {'':<8} "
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


def write_results(path: Path, header: dict, sizes: dict[str, int], verdicts: Verdicts) -> None:
    """The run's figures (seconds) for bench/chart.py; sizes gives the candidates of each (a) case."""
    path.write_text(json.dumps({**header, "sizes": sizes, "rows": verdicts.rows}, indent=1) + "\n", encoding="utf-8")
    print(f"\nfigures written to {os.path.relpath(path)}")


# --- main -----------------------------------------------------------------------------------------


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Benchmarks of quillmatch against peer libraries.")
    parser.add_argument("--quick", action="store_true", help="smaller inputs and fewer runs, for a smoke run")
    parser.add_argument("--repeat", type=int, metavar="N", help="timed runs per figure (default: 5, quick: 3)")
    parser.add_argument("--cpu", type=int, metavar="N",
                        help="the processor to pin the run to, as taskset -c N would (default: the last one allowed)")
    parser.add_argument("--cases", default="abcdf",
                        help="which cases to run, e.g. 'a' or 'bf' (default: abcdf; e, ten million candidates, "
                             "only when asked)")
    parser.add_argument("--json", type=Path, metavar="FILE",
                        help=f"where the figures go (default: {RESULTS.name} here, for a run that is not --quick); "
                             "with --chart, the figures to draw")
    parser.add_argument("--chart", nargs="?", type=Path, const=CHART, metavar="PNG",
                        help=f"draw the figures of --json (default: {RESULTS.name}) as a PNG (default: {CHART.name}) "
                             "and run nothing")
    args = parser.parse_args(argv)
    if args.chart:
        import chart

        chart.render(args.json or RESULTS, args.chart)
        print(f"chart of {os.path.relpath(args.json or RESULTS)} written to {os.path.relpath(args.chart)}")
        return 0
    repeat = args.repeat or (3 if args.quick else 5)
    if repeat < 1:
        parser.error("--repeat must be at least 1")
    if not set(args.cases) <= set("abcdef") or not args.cases:
        parser.error("--cases takes letters among a, b, c, d, e and f")

    word_count, name_count, pair_count = (100_000, 20_000, 20_000) if args.quick else (1_000_000, 200_000, 200_000)
    many_count = 1_000_000 if args.quick else 10_000_000
    long_lengths = (1_000,) if args.quick else (1_000, 10_000)

    rng = random.Random(SEED)
    vocabulary, source = base_words()
    words = repeated(vocabulary, word_count, rng)
    names = random_names(name_count, rng)
    long_name_query = " ".join(names[:8])[:LONG_QUERY_LENGTH]
    word_pairs = list(zip(repeated(vocabulary, pair_count, rng), repeated(vocabulary, pair_count, rng)))
    name_pairs = list(zip(repeated(names, pair_count, rng), repeated(names, pair_count, rng)))
    texts = {}
    for length in long_lengths:
        for kind, alphabet in (("ASCII", ASCII_TEXT_ALPHABET), ("non-ASCII", WIDE_TEXT_ALPHABET)):
            text = random_text(length, alphabet, rng)
            texts[f"{kind}, {length:,} code points"] = (text, edited_copy(text, alphabet, rng))

    header = [
        f"quillmatch benchmark, {datetime.date.today().isoformat()}",
        f"machine: {cpu_model()}, nproc {os.cpu_count()}, {platform.machine()}; "
        f"Python {platform.python_version()}{' free-threaded' if sysconfig.get_config_var('Py_GIL_DISABLED') else ''}",
        f"load average before the run: {load_average()}; {pin_to_one_processor(args.cpu)}",
        f"peers: {versions()}",
        f"words: {source} ({len(vocabulary):,} distinct ASCII words), repeated and shuffled; "
        f"median of {repeat} runs{' (quick)' if args.quick else ''}",
        "ratio = ours / baseline; * jellyfish's damerau_levenshtein_distance is the unrestricted "
        "Damerau distance, not the optimal string alignment",
    ]
    print("\n".join(header))

    verdicts = Verdicts()
    if "a" in args.cases:
        for query in QUERIES:
            case_a(verdicts, "short ASCII words", query, words, repeat, ASCII_WORD_TARGETS)
        case_a(verdicts, "short ASCII words", QUERY, words, repeat, ASCII_WORD_TARGETS, cold=True)
        for query in (NAME_QUERY, long_name_query):
            case_a(verdicts, "non-ASCII names", query, names, repeat, NAME_TARGETS)
    if "b" in args.cases:
        case_b(verdicts, "short ASCII words", word_pairs, repeat)
        case_b(verdicts, "non-ASCII names", name_pairs, repeat)
    if "c" in args.cases:
        case_c(verdicts, texts, repeat)
    if "d" in args.cases:
        case_d(verdicts, "short ASCII words", QUERY, words, repeat)
    if "e" in args.cases:
        case_e(verdicts, repeated(vocabulary, many_count, rng), QUERY, repeat)
    if "f" in args.cases:
        case_f(verdicts, args.quick, repeat)

    total = len(verdicts.met) + len(verdicts.missed)
    print(f"\ntargets met: {len(verdicts.met)} of {total}")
    for label in verdicts.missed:
        print(f"  missed: {label}")
    if args.json or not args.quick:
        sizes = {"(a) short ASCII words": len(words), "(a) non-ASCII names": len(names)}
        write_results(args.json or RESULTS, {"header": header, "cases": args.cases}, sizes, verdicts)
    return 0


if __name__ == "__main__":
    sys.exit(main())
