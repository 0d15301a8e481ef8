"""Match a large table of names against a reference list with Dask, on many processes or machines.

The names are a Dask bag cut into partitions; each partition goes to a worker, which scores
every one of its names against the whole reference list with one batch call per name and keeps
the best few reference names. The reference list travels to each worker once, as one piece of
the task graph that every partition's task depends on.

    python examples/dask_match.py                          # a local cluster of 4 worker processes
    python examples/dask_match.py --workers 8 --names 100000
    python examples/dask_match.py --scheduler tcp://10.0.0.5:8786   # a cluster already running

The local cluster listens on the loopback only (127.0.0.1) and has no dashboard. On a cluster of
several machines, every worker needs quillmatch installed and this file importable (or sent with
client.upload_file).
"""

import argparse
import contextlib
import heapq
import json
import os
import random
import sys
import time
from collections.abc import Callable, Sequence
from pathlib import Path

import quillmatch

# Batch function and whether a higher score is closer.
MEASURES: dict[str, tuple[Callable[..., list], bool]] = {
    "levenshtein": (quillmatch.levenshtein_batch, False),
    "damerau": (quillmatch.damerau_batch, False),
    "jaro-winkler": (quillmatch.jaro_winkler_batch, True),
}

# A name and its best (reference name, score) pairs, best first.
Match = tuple[str, list[tuple[str, float]]]


def best_matches(name: str, reference: Sequence[str], top: int, measure: str, case_insensitive: bool) -> list[tuple[str, float]]:
    """The top (reference name, score) pairs for one name; ties keep the reference list's order."""
    batch, highest_first = MEASURES[measure]
    scores = batch(name, reference, case_insensitive=case_insensitive)
    choose = heapq.nlargest if highest_first else heapq.nsmallest  # both keep ties in list order
    return [(reference[i], scores[i]) for i in choose(top, range(len(scores)), key=scores.__getitem__)]


def match_partition(names: Sequence[str], reference: Sequence[str], top: int, measure: str,
                    case_insensitive: bool) -> list[Match]:
    """The matches of every name of one partition, in its order: what each Dask task runs."""
    return [(name, best_matches(name, reference, top, measure, case_insensitive)) for name in names]


def match_with_dask(names: Sequence[str], reference: Sequence[str], *, top: int = 3, measure: str = "damerau",
                    case_insensitive: bool = True, partitions: int = 32):
    """A Dask bag of the matches of all names, in the names' order (compute() gives a list)."""
    import dask
    import dask.bag

    shared_reference = dask.delayed(list(reference), traverse=False)
    bag = dask.bag.from_sequence(names, npartitions=max(1, min(partitions, len(names))))
    return bag.map_partitions(match_partition, shared_reference, top, measure, case_insensitive)


def local_cluster(workers: int, threads_per_worker: int = 1):
    """A cluster of worker processes on this machine that listens on the loopback only."""
    from dask.distributed import LocalCluster

    return LocalCluster(n_workers=workers, threads_per_worker=threads_per_worker, processes=True,
                        host="127.0.0.1", protocol="tcp", dashboard_address=None)


# --- made-up data ------------------------------------------------------------------------------

SYLLABLES = "an bel car da el fin ga hel jo kar lu ma nor ol pe ra sa to ul ve wen yo zu mi ko".split()


def made_up_names(count: int, rng: random.Random) -> list[str]:
    """Distinct names of two parts of one to three syllables."""
    names: dict[str, None] = {}
    while len(names) < count:
        parts = ("".join(rng.choice(SYLLABLES) for _ in range(rng.randint(1, 3))) for _ in range(2))
        names[" ".join(part.capitalize() for part in parts)] = None
    return list(names)


def misspelt(name: str, rng: random.Random) -> str:
    """A copy with up to two typing errors (a swap, a lost or a doubled letter) and perhaps in
    upper case, as names come from forms."""
    letters = list(name)
    for _ in range(rng.randint(0, 2)):
        at = rng.randrange(len(letters) - 1)
        kind = rng.randrange(3)
        if kind == 0:
            letters[at], letters[at + 1] = letters[at + 1], letters[at]
        elif kind == 1:
            del letters[at]
        else:
            letters.insert(at, letters[at])
    text = "".join(letters)
    return text.upper() if rng.random() < 0.2 else text


def made_up_table(names: int, references: int, seed: int) -> tuple[list[str], list[str]]:
    """A reference list, and a table of names drawn from it with typing errors."""
    rng = random.Random(seed)
    reference = made_up_names(references, rng)
    return [misspelt(rng.choice(reference), rng) for _ in range(names)], reference


# --- command line ------------------------------------------------------------------------------


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Match a table of names against a reference list with Dask.")
    parser.add_argument("--names", type=int, default=20_000, help="names in the table (default: 20,000)")
    parser.add_argument("--reference", type=int, default=20_000, help="names in the reference list (default: 20,000)")
    parser.add_argument("--top", type=int, default=3, help="best matches kept per name (default: 3)")
    parser.add_argument("--measure", choices=sorted(MEASURES), default="damerau")
    parser.add_argument("--case-sensitive", action="store_true", help="compare with regard to case")
    parser.add_argument("--workers", type=int, default=4, help="worker processes of the local cluster (default: 4)")
    parser.add_argument("--partitions", type=int, help="partitions of the table (default: 4 per worker)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="use a running cluster instead of a local one")
    parser.add_argument("--seed", type=int, default=20261218)
    parser.add_argument("--json", type=Path, metavar="FILE", help="write the table, the reference list and the matches")
    args = parser.parse_args(argv)
    if min(args.names, args.reference, args.top, args.workers) < 1:
        parser.error("--names, --reference, --top and --workers must be at least 1")

    from dask.distributed import Client

    names, reference = made_up_table(args.names, args.reference, args.seed)
    with contextlib.ExitStack() as stack:
        cluster = args.scheduler or stack.enter_context(local_cluster(args.workers))
        client = stack.enter_context(Client(cluster))
        workers = client.scheduler_info()["workers"]
        partitions = args.partitions or 4 * len(workers)
        start = time.perf_counter()
        matches = match_with_dask(names, reference, top=args.top, measure=args.measure,
                                  case_insensitive=not args.case_sensitive, partitions=partitions).compute()
        elapsed = time.perf_counter() - start
        worker_pids = sorted(client.run(os.getpid).values())
        scheduler = client.scheduler.address

    print(f"{len(names):,} names against {len(reference):,} reference names ({args.measure}), "
          f"{partitions} partitions on {len(workers)} workers: {elapsed:.2f} s")
    for name, best in matches[:5]:
        print(f"  {name:<28} " + ", ".join(f"{candidate} ({score:g})" for candidate, score in best))
    if args.json:
        args.json.write_text(json.dumps({
            "names": names, "reference": reference, "matches": matches,
            "scheduler": scheduler, "workers": sorted(workers), "worker_pids": worker_pids, "partitions": partitions,
        }), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
