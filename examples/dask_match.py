"""Search a large table of names for the rows closest to each name of a query set, with Dask.

The table is a column of a Dask dataframe, of the pyarrow string dtype, cut into partitions.
Each partition is scored on a worker: its rows go to quillmatch as an Arrow column, with no copy
and no Python object per row (pyarrow.array(part.array)), and one *_extract call per query keeps
that partition's best rows; a missing name (a null) is never a match. The query set is one piece
of the task graph, sent once to each worker. A query's best rows in the whole table are among the
best rows of each partition, so sorting what the partitions found gives the answer; rows of equal
score keep the table's order. Dask's progress bar shows the partitions as they finish.

    python examples/dask_match.py                          # a local cluster of 4 worker processes
    python examples/dask_match.py --workers 8 --rows 2000000
    python examples/dask_match.py --scheduler tcp://10.0.0.5:8786   # a cluster already running

The local cluster listens on the loopback only (127.0.0.1) and has no dashboard. On a cluster of
several machines, every worker needs quillmatch, pandas and pyarrow installed and this file
importable (or sent with client.upload_file). A real table comes in partitions already, for
example dask.dataframe.read_parquet(path)["name"].
"""

import argparse
import contextlib
import json
import os
import random
import sys
import time
from collections.abc import Callable, Sequence
from pathlib import Path

import quillmatch

# The search of each measure, and whether a higher score is closer.
MEASURES: dict[str, tuple[Callable[..., list], bool]] = {
    "levenshtein": (quillmatch.levenshtein_extract, False),
    "damerau": (quillmatch.damerau_extract, False),
    "jaro-winkler": (quillmatch.jaro_winkler_extract, True),
}

# What each partition gives: one line per match, the query by its number in the query set and
# the row by its label in the table.
COLUMNS = ("query", "row", "name", "score")


def no_matches(measure: str):
    """An empty table of matches with the columns' types: Dask's `meta` of the partitions' results."""
    import pandas

    score = "float64" if MEASURES[measure][1] else "int64"
    return pandas.DataFrame({column: pandas.Series(dtype=dtype)
                             for column, dtype in zip(COLUMNS, ("int64", "int64", "object", score))})


def best_rows(part, queries: Sequence[str], top: int, measure: str, case_insensitive: bool):
    """Each query's `top` best rows of one partition (a pandas Series of names): what each Dask task runs."""
    import pandas
    import pyarrow

    extract, _ = MEASURES[measure]
    column = pyarrow.array(part.array)  # the partition's own Arrow buffers, for the pyarrow string dtype
    labels = part.index
    found = [(number, labels[row], name, score)
             for number, query in enumerate(queries)
             for name, score, row in extract(query, column, limit=top, case_insensitive=case_insensitive)]
    return pandas.DataFrame(found, columns=list(COLUMNS)).astype(no_matches(measure).dtypes.to_dict())


def match_with_dask(table, queries: Sequence[str], *, top: int = 3, measure: str = "damerau",
                    case_insensitive: bool = True):
    """A Dask dataframe of every partition's best rows for each query (compute() gives pandas')."""
    import dask

    shared_queries = dask.delayed(list(queries), traverse=False)
    return table.map_partitions(best_rows, shared_queries, top, measure, case_insensitive, meta=no_matches(measure))


def best_of_partitions(found, top: int, measure: str):
    """Each query's `top` best rows of the whole table, from what the partitions found: best first,
    rows of equal score in the table's order."""
    higher_is_closer = MEASURES[measure][1]
    ordered = found.sort_values(["query", "score", "row"], ascending=[True, not higher_is_closer, True], kind="stable")
    return ordered.groupby("query", sort=True).head(top).reset_index(drop=True)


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


def made_up_table(rows: int, queries: int, seed: int, missing: float = 0.01) -> tuple[list[str | None], list[str]]:
    """A query set of names, and a table of names drawn from it with typing errors, a few missing."""
    rng = random.Random(seed)
    query_set = made_up_names(queries, rng)
    table = [None if rng.random() < missing else misspelt(rng.choice(query_set), rng) for _ in range(rows)]
    return table, query_set


# --- command line ------------------------------------------------------------------------------


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Search a table of names for each name of a query set, with Dask.")
    parser.add_argument("--rows", type=int, default=200_000, help="names in the table (default: 200,000)")
    parser.add_argument("--queries", type=int, default=2_000, help="names in the query set (default: 2,000)")
    parser.add_argument("--top", type=int, default=3, help="best rows kept per query (default: 3)")
    parser.add_argument("--measure", choices=sorted(MEASURES), default="damerau")
    parser.add_argument("--case-sensitive", action="store_true", help="compare with regard to case")
    parser.add_argument("--workers", type=int, default=4, help="worker processes of the local cluster (default: 4)")
    parser.add_argument("--partitions", type=int, help="partitions of the table (default: 4 per worker)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="use a running cluster instead of a local one")
    parser.add_argument("--seed", type=int, default=20261218)
    parser.add_argument("--json", type=Path, metavar="FILE", help="write the table, the query set and the matches")
    args = parser.parse_args(argv)
    if min(args.rows, args.queries, args.top, args.workers) < 1:
        parser.error("--rows, --queries, --top and --workers must be at least 1")

    import dask.dataframe
    import pandas
    from dask.distributed import Client, progress

    rows, queries = made_up_table(args.rows, args.queries, args.seed)
    with contextlib.ExitStack() as stack:
        cluster = args.scheduler or stack.enter_context(local_cluster(args.workers))
        client = stack.enter_context(Client(cluster))
        workers = client.scheduler_info()["workers"]
        partitions = args.partitions or 4 * len(workers)
        table = dask.dataframe.from_pandas(pandas.Series(rows, dtype="string[pyarrow]", name="name"),
                                           npartitions=min(partitions, args.rows))
        start = time.perf_counter()
        found = client.compute(match_with_dask(table, queries, top=args.top, measure=args.measure,
                                               case_insensitive=not args.case_sensitive))
        progress(found)
        print(flush=True)
        best = best_of_partitions(found.result(), args.top, args.measure)
        elapsed = time.perf_counter() - start
        worker_pids = sorted(client.run(os.getpid).values())
        scheduler = client.scheduler.address

    print(f"{len(queries):,} queries against {len(rows):,} rows ({args.measure}), "
          f"{table.npartitions} partitions on {len(workers)} workers: {elapsed:.2f} s")
    matches: list[list[list]] = [[] for _ in queries]
    for query, row, name, score in best.itertuples(index=False):
        matches[query].append([row, name, score])
    for query, found_rows in list(zip(queries, matches))[:5]:
        print(f"  {query:<24} " + ", ".join(f"row {row}: {name} ({score:g})" for row, name, score in found_rows))
    if args.json:
        args.json.write_text(json.dumps({
            "rows": rows, "queries": queries, "matches": matches, "partitions": table.npartitions,
            "scheduler": scheduler, "workers": sorted(workers), "worker_pids": worker_pids,
        }), encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
