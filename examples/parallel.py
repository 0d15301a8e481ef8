"""Score queries against a large list on several cores: a batch over chunks on a thread pool,
and beside it a search that spreads itself over threads (levenshtein_extract(..., workers=N)).

The searches and the matrices (*_extract, *_cdist) take a `workers` argument and need nothing of
this: their threads share the candidates, taken in once, and run detached. The batches take none;
for them the list is cut into chunks once, and each query goes to a batch function once per chunk, each
chunk on a thread of the pool; the chunks' results, joined in order, are the results of one
batch call on the whole list. A batch call of 10000 candidates or more detaches from the
interpreter while it scores, so the chunks score at the same time on the free-threaded build
and on a build with the global lock alike. What stays attached (taking the candidates in,
making the result list) runs one thread at a time on a build with the global lock, so there
the gain is largest where scoring outweighs taking the candidates in: longer or non-ASCII texts.

Choosing a chunk size: at least 10000 candidates, or the chunk never lets go of the
interpreter; and about four chunks per thread, so that a thread that is held up (by another
process, by a slow chunk) does not keep the others waiting at the end. chunk_size_for() does
this. The chunks are cut once because cutting touches every string of the list, about as
much work as the batch's own intake: a list that is queried many times keeps its chunks. A
list whose strings lie scattered in memory (shuffled, say) gains less on a build with the
global lock, since taking each candidate in then waits on memory while holding the lock.

Where only the best few candidates matter, the search does better than any batch: it makes no
list of every score.

    python examples/parallel.py                      # the word list, repeated to 1,000,000 words
    python examples/parallel.py --count 3000000 --threads 1 2 4 8
"""

import argparse
import math
import os
import sys
import time
from collections.abc import Callable, Sequence
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import quillmatch

DETACH_THRESHOLD = 10_000  # a batch of this many candidates or more detaches while it scores
CHUNKS_PER_THREAD = 4
EXTRACT_LIMIT = 5

SYSTEM_WORDS = Path("/usr/share/dict/american-english")
SHIPPED_WORDS = Path(__file__).with_name("words.txt")


def chunk_size_for(count: int, threads: int) -> int:
    """About CHUNKS_PER_THREAD chunks per thread, never fewer than DETACH_THRESHOLD candidates."""
    return max(DETACH_THRESHOLD, math.ceil(count / (threads * CHUNKS_PER_THREAD)))


class ChunkedCandidates:
    """A candidate list cut into chunks once, scored chunk by chunk on a pool of threads.

        with ChunkedCandidates(words, threads=8) as chunked:
            distances = chunked.score(quillmatch.levenshtein_batch, "query")
    """

    def __init__(self, candidates: Sequence[str], threads: int, chunk_size: int | None = None) -> None:
        if threads < 1:
            raise ValueError("threads must be at least 1")
        self.threads = threads
        self.chunk_size = chunk_size or chunk_size_for(len(candidates), threads)
        self.chunks = [candidates[start:start + self.chunk_size] for start in range(0, len(candidates), self.chunk_size)]
        self.pool = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="quillmatch")

    def __enter__(self) -> "ChunkedCandidates":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.pool.shutdown()

    def score(self, batch: Callable[..., list], query: str, **options: object) -> list:
        """What batch(query, candidates, **options) gives on the whole list."""
        futures = [self.pool.submit(batch, query, chunk, **options) for chunk in self.chunks]
        results: list = []
        for future in futures:
            results.extend(future.result())
        return results


def large_word_list(count: int) -> list[str]:
    """The word list read again and again until it holds count words, as a list read from a
    large file would be: new string objects, in the order they were read."""
    path = SYSTEM_WORDS if SYSTEM_WORDS.exists() else SHIPPED_WORDS
    words: list[str] = []
    while len(words) < count:
        words.extend(line for line in path.read_text(encoding="utf-8").splitlines() if line)
    return words[:count]


def timed(run: Callable[[], object], rounds: int = 3) -> float:
    """The fastest of a few runs, in seconds."""
    best = math.inf
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - start)
    return best


def main(argv: list[str] | None = None) -> int:
    cores = os.cpu_count() or 1
    parser = argparse.ArgumentParser(description="One query against a large list on a thread pool, and a search on N workers.")
    parser.add_argument("query", nargs="?", default="definately")
    parser.add_argument("--count", type=int, default=1_000_000, help="candidates (default: 1,000,000)")
    parser.add_argument("--threads", type=int, nargs="+", default=sorted({1, 2, 4, cores}),
                        help=f"thread counts to try (default: 1 2 4 {cores})")
    args = parser.parse_args(argv)
    if args.count < 1 or min(args.threads) < 1:
        parser.error("--count and --threads must be at least 1")

    words = large_word_list(args.count)
    single = quillmatch.levenshtein_batch(args.query, words)
    one_call = timed(lambda: quillmatch.levenshtein_batch(args.query, words))
    print(f"levenshtein_batch({args.query!r}, {len(words):,} words): one call {one_call * 1e3:.1f} ms")
    print(f"  {'threads':>7}  {'chunk':>9}  {'time':>9}  {'speed-up':>8}")
    for threads in args.threads:
        with ChunkedCandidates(words, threads) as chunked:
            assert chunked.score(quillmatch.levenshtein_batch, args.query) == single
            seconds = timed(lambda: chunked.score(quillmatch.levenshtein_batch, args.query))
        print(f"  {threads:>7}  {chunked.chunk_size:>9,}  {seconds * 1e3:>6.1f} ms  {one_call / seconds:>7.2f}x")
    best = sorted(range(len(words)), key=lambda i: (single[i], i))[:EXTRACT_LIMIT]
    expected = [(words[i], single[i], i) for i in best]
    print(f"levenshtein_extract({args.query!r}, {len(words):,} words, limit={EXTRACT_LIMIT}, workers=N):")
    print(f"  {'workers':>7}  {'time':>9}  {'vs one batch call':>17}")
    for threads in args.threads:
        search = lambda: quillmatch.levenshtein_extract(args.query, words, limit=EXTRACT_LIMIT, workers=threads)  # noqa: E731
        assert search() == expected
        seconds = timed(search)
        print(f"  {threads:>7}  {seconds * 1e3:>6.1f} ms  {one_call / seconds:>16.2f}x")
    print(f"closest: {words[best[0]]!r} at distance {single[best[0]]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
