"""Many threads call every function on shared lists while other threads clear, extend and replace
those lists, for a bounded time and a bounded number of calls.

Each list has two changers. Each changer alternates a clear with an extend by one of its own
blocks (or replaces the whole list by one, a clear and an extend in one step), so a list only
ever holds, in either order, at most one block of each changer. Every such state is enumerated
and scored serially beforehand; a result made from the list while it changes must be the serial
result of one whole state. Some blocks are longer than the detach threshold, so that batches score
detached while the changers run. At the end no reference to a candidate is left behind.

Run by tests/test_threads.py in a child process (a hang fails the test, not the run); by hand:
    ./dev --free-threaded run -- python3 tests/thread_stress.py --seconds 30
It prints one JSON line: threads, seconds, calls by function, mismatches, leaked references."""

import argparse
import itertools
import json
import random
import sys
import threading
import time

import quillmatch as qm

RELEASE_THRESHOLD = 10000
QUERY = "Saturday"


def made(text):
    """A copy made at run time: literals are immortal, and their references are not counted."""
    return "".join([text, "-"])[:-1]


def small_blocks(seed):
    words = ["sunday", "SATURDAY", "", "sat", "satruday", "ΣΑΒΒΑΤΟ", "kandidát ж", "é" * 70 + "ab", "Saturday"]
    rng = random.Random(seed)
    return [[made(rng.choice(words) + str(rng.randrange(3))) for _ in range(rng.randrange(1, 6))] for _ in range(3)]


def large_blocks(seed):
    return [[made(f"satur{seed}day {i}") for i in range(RELEASE_THRESHOLD + 1 + 7 * k)] for k in range(2)]


def reachable_states(blocks_a, blocks_b):
    """Every content a list can have when its two changers work as described above."""
    states = [[]]
    for a in blocks_a:
        states.append(a)
    for b in blocks_b:
        states.append(b)
    for a, b in itertools.product(blocks_a, blocks_b):
        states.append(a + b)
        states.append(b + a)
    return states


BATCHES = {
    "levenshtein_batch": lambda c: qm.levenshtein_batch(QUERY, c, case_insensitive=True),
    "damerau_batch": lambda c: qm.damerau_batch(QUERY, c),
    "jaro_winkler_batch": lambda c: qm.jaro_winkler_batch(QUERY, c, p=0.2),
    "_ingest_owned": qm._ingest_owned,
    "_ingest_borrow": qm._ingest_borrow,
    "_ingest_borrow_and_deref": qm._ingest_borrow_and_deref,
}
PAIRWISE = {
    "levenshtein_bp": lambda s: qm.levenshtein_bp(QUERY, s, score_cutoff=5),
    "damerau_bp": lambda s: qm.damerau_bp(s, QUERY, case_insensitive=True),
    "jaro_winkler_similarity": lambda s: qm.jaro_winkler_similarity(QUERY, s),
}


def frozen(result):
    return tuple(result) if isinstance(result, list) else result


class SharedList:
    def __init__(self, blocks_a, blocks_b):
        self.items = []
        self.changers = (blocks_a, blocks_b)
        states = reachable_states(blocks_a, blocks_b)
        # The serial run: each function on each whole state.
        self.expected = {name: {frozen(call(list(state))) for state in states} for name, call in BATCHES.items()}
        strings = {text for state in states for text in state} | {QUERY}
        self.pairwise = {name: {text: call(text) for text in strings} for name, call in PAIRWISE.items()}
        self.strings = [text for blocks in self.changers for block in blocks for text in block]


def change(shared, blocks, seed, stop, counts):
    rng = random.Random(seed)
    changes = 0
    while not stop.is_set():
        block = rng.choice(blocks)
        if rng.random() < 0.3:
            shared.items[:] = block  # a clear and an extend in one step
        else:
            shared.items.clear()
            shared.items.extend(block)
        changes += 1
        if changes % 16 == 0:
            time.sleep(0)
    counts.append(changes)


def call_all(lists, seed, deadline, max_calls, calls, mismatches):
    """Calls every function on every list once, in a shuffled order, however slow that is (under
    a sanitizer it is), then random ones until the deadline or `max_calls`."""
    rng = random.Random(seed)
    names = list(BATCHES) + list(PAIRWISE)
    first = [(shared, name) for shared in lists for name in names]
    rng.shuffle(first)
    done = 0
    while done < max_calls and (done < len(first) or time.monotonic() < deadline):
        shared, name = first[done] if done < len(first) else (rng.choice(lists), rng.choice(names))
        if name in BATCHES:
            got = frozen(BATCHES[name](shared.items))
            good = got in shared.expected[name]
        else:
            try:
                text = shared.items[rng.randrange(-3, 3)]
            except IndexError:
                text = QUERY  # the list was empty at that moment
            got = PAIRWISE[name](text)
            good = got == shared.pairwise[name][text]
        calls[name] = calls.get(name, 0) + 1
        if not good and len(mismatches) < 5:
            mismatches.append([name, repr(got)[:200]])
        done += 1


def reference_counts(lists):
    return [sys.getrefcount(text) for shared in lists for text in shared.strings]


def run(callers, seconds, max_calls, seed=0):
    lists = [
        SharedList(small_blocks(seed * 10 + 1), small_blocks(seed * 10 + 2)),
        SharedList(small_blocks(seed * 10 + 3), small_blocks(seed * 10 + 4)),
        SharedList(large_blocks(1), large_blocks(2)),
    ]
    references = reference_counts(lists)
    if hasattr(sys, "setswitchinterval"):
        sys.setswitchinterval(1e-5)  # with a global lock, the threads still interleave often
    stop = threading.Event()
    change_counts = []
    changers = [
        threading.Thread(target=change, args=(shared, blocks, seed * 100 + index, stop, change_counts))
        for index, (shared, blocks) in enumerate((shared, blocks) for shared in lists for blocks in shared.changers)
    ]
    per_caller = [({}, []) for _ in range(callers)]
    started = time.monotonic()
    deadline = started + seconds
    workers = [
        threading.Thread(target=call_all, args=(lists, seed * 1000 + index, deadline, max_calls, *per_caller[index]))
        for index in range(callers)
    ]
    for thread in changers + workers:
        thread.start()
    for thread in workers:
        thread.join()
    stop.set()
    for thread in changers:
        thread.join()
    elapsed = time.monotonic() - started
    for shared in lists:
        shared.items.clear()
    leaked = sum(after - before for before, after in zip(references, reference_counts(lists)))
    calls = {}
    for caller_calls, _ in per_caller:
        for name, count in caller_calls.items():
            calls[name] = calls.get(name, 0) + count
    return {
        "gil": getattr(sys, "_is_gil_enabled", lambda: True)(),
        "callers": callers,
        "changers": len(changers),
        "seconds": round(elapsed, 2),
        "calls": calls,
        "changes": sum(change_counts),
        "mismatches": [m for _, caller_mismatches in per_caller for m in caller_mismatches],
        "leaked references": leaked,
    }


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--callers", type=int, default=8)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--max-calls", type=int, default=20000, help="per calling thread")
    parser.add_argument("--seed", type=int, default=0)
    args = parser.parse_args(argv)
    print(json.dumps(run(args.callers, args.seconds, args.max_calls, args.seed)))


if __name__ == "__main__":
    main()
