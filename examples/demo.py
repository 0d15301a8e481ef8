"""Suggest the closest words for misspelt words.

Every word of a word list is scored against each misspelt word with three measures: the
Levenshtein distance and the optimal string alignment (OSA) distance, which counts a swap of two
neighbouring letters as one edit, rank the suggestions fewest edits first; the Jaro-Winkler
similarity ranks them highest first. The best few come from quillmatch's *_extract functions
(where this build of quillmatch has none, they are picked here from the batch functions' scores).

Many words often share a score (a dozen words are one edit from "teh"), so ties are broken by a
second measure: a swap of neighbouring letters is the commonest slip when typing, and it costs one
edit in OSA and two in Levenshtein, so among equal distances the word that the misspelling reaches
by swaps comes first (in the OSA column the higher Levenshtein distance, in the Levenshtein column
the lower OSA distance), then the higher Jaro-Winkler similarity; among equal similarities the
lower OSA distance comes first. The word list's order decides what is left. With --ignore-case
the words are compared without regard to case, and words that differ only in case are suggested
once.

    python examples/demo.py                      # a few misspelt words of our own
    python examples/demo.py teh adress --top 3
    python examples/demo.py --words my-words.txt colour -i
"""

import argparse
import heapq
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

import quillmatch

SYSTEM_WORDS = Path("/usr/share/dict/american-english")
SHIPPED_WORDS = Path(__file__).with_name("words.txt")
DEFAULT_MISSPELLINGS = ["recieve", "definately", "accomodate", "seperate", "wierd"]

LEVENSHTEIN, OSA, JARO_WINKLER = "levenshtein", "damerau", "jaro_winkler"


@dataclass(frozen=True)
class Column:
    title: str
    measure: str  # the prefix of the measure's functions: MEASURE_batch, MEASURE_extract
    highest_first: bool
    # How words of equal score are ordered: (measure, whether higher comes first), in turn.
    ties: tuple[tuple[str, bool], ...]

    def extract(self) -> Callable[..., list] | None:
        return getattr(quillmatch, f"{self.measure}_extract", None)


def batch(measure: str) -> Callable[..., list]:
    return getattr(quillmatch, f"{measure}_batch")


COLUMNS = [
    Column("Levenshtein", LEVENSHTEIN, False, ((OSA, False), (JARO_WINKLER, True))),
    Column("OSA (Damerau)", OSA, False, ((LEVENSHTEIN, True), (JARO_WINKLER, True))),
    Column("Jaro-Winkler", JARO_WINKLER, True, ((OSA, False),)),
]
TIES_NOTE = ("Ties: among equal distances the word reached by swaps of neighbouring letters comes first "
             "(OSA counts a swap once, Levenshtein twice), then the higher Jaro-Winkler similarity; among equal "
             "similarities the lower OSA distance; then the word list's order.")


def read_words(path: Path, drop_possessives: bool) -> list[str]:
    """The distinct non-empty lines of a file, in file order."""
    lines = (line.strip() for line in path.read_text(encoding="utf-8").splitlines())
    words = (word for word in lines if word and not (drop_possessives and "'" in word))
    return list(dict.fromkeys(words))


def one_spelling_per_case(words: list[str]) -> list[str]:
    """One word for each group of words equal but for case ("Bird", "bird"): the lower-case
    spelling where the list has it, else the first; in the order the groups first appear."""
    spellings: dict[str, str] = {}
    for word in words:
        folded = word.lower()
        if folded not in spellings or word == folded:
            spellings[folded] = word
    return list(spellings.values())


def default_word_list() -> Path:
    return SYSTEM_WORDS if SYSTEM_WORDS.exists() else SHIPPED_WORDS


def contenders(column: Column, word: str, words: list[str], top: int, fold: bool) -> list[int]:
    """The indices of every word that scores at least as well as the top-th best: the best `top`
    and everything tied with the last of them, which the tie-break then orders. Without an extract
    function, the same from the batch's scores of every word."""
    extract = column.extract()
    if extract is None:
        scores = batch(column.measure)(word, words, case_insensitive=fold)
        if len(scores) <= top:
            return list(range(len(scores)))
        if column.highest_first:
            worst = heapq.nlargest(top, scores)[-1]
            return [index for index, score in enumerate(scores) if score >= worst]
        worst = heapq.nsmallest(top, scores)[-1]
        return [index for index, score in enumerate(scores) if score <= worst]
    best = extract(word, words, limit=top, case_insensitive=fold)
    if len(best) < top:
        return [index for _, _, index in best]
    tied = extract(word, words, limit=None, score_cutoff=best[-1][1], case_insensitive=fold)
    return [index for _, _, index in tied]


def suggestions(column: Column, word: str, words: list[str], top: int, fold: bool) -> list[tuple[float, str]]:
    """The top (score, word) pairs of one column, ties broken as TIES_NOTE says."""
    indices = contenders(column, word, words, top, fold)
    pool = [words[index] for index in indices]
    ranks = [(column.measure, column.highest_first), *column.ties]
    scores = {measure: batch(measure)(word, pool, case_insensitive=fold) for measure, _ in ranks}

    def key(k: int) -> tuple:
        return (*(-scores[measure][k] if higher else scores[measure][k] for measure, higher in ranks), indices[k])

    order = sorted(range(len(pool)), key=key)[:top]
    return [(scores[column.measure][k], pool[k]) for k in order]


def source_note() -> str:
    if all(column.extract() for column in COLUMNS):
        return "Best matches by " + ", ".join(f"{column.measure}_extract" for column in COLUMNS) + "."
    return "This quillmatch has no *_extract functions: the best matches are picked here from the batch functions' scores."


def show(word: str, columns: list[list[tuple[float, str]]], width: int) -> None:
    print(word)
    print("    " + "    ".join(f"{column.title:<{width + 8}}" for column in COLUMNS).rstrip())
    for rank in range(max(len(column) for column in columns)):
        cells = []
        for kind, column in zip(COLUMNS, columns):
            if rank < len(column):
                score, candidate = column[rank]
                cells.append(f"{score:.4f}  {candidate}" if kind.highest_first else f"{score:>6}  {candidate}")
            else:
                cells.append("")
        print("    " + "    ".join(f"{cell:<{width + 8}}" for cell in cells).rstrip())
    print()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Suggest the closest words for misspelt words.")
    parser.add_argument("misspelt", nargs="*", metavar="WORD", help="words to look up (default: a few examples)")
    parser.add_argument(
        "--words",
        type=Path,
        metavar="FILE",
        help=f"word list, one word a line (default: {SYSTEM_WORDS} when present, else {SHIPPED_WORDS.name})",
    )
    parser.add_argument("--top", type=int, default=5, metavar="N", help="suggestions per word (default: 5)")
    parser.add_argument("-i", "--ignore-case", action="store_true",
                        help="compare without regard to case; words that differ only in case count once")
    args = parser.parse_args(argv)
    if args.top < 1:
        parser.error("--top must be at least 1")

    path = args.words or default_word_list()
    try:
        words = read_words(path, drop_possessives=args.words is None)
    except (OSError, UnicodeDecodeError) as error:
        parser.error(f"cannot read the word list {path}: {error}")
    if not words:
        parser.error(f"the word list {path} holds no words")

    if args.ignore_case:
        words = one_spelling_per_case(words)

    misspelt = args.misspelt or DEFAULT_MISSPELLINGS
    start = time.perf_counter()
    results = [(word, [suggestions(column, word, words, args.top, args.ignore_case) for column in COLUMNS])
               for word in misspelt]
    elapsed = time.perf_counter() - start
    width = max(len(column.title) - 8 for column in COLUMNS)
    width = max(width, *(len(candidate) for _, columns in results for column in columns for _, candidate in column))
    print(f"Word list: {path} ({len(words):,} words{', one spelling per case' if args.ignore_case else ''})")
    print(f"{source_note()}\n{TIES_NOTE}\n")
    for word, columns in results:
        show(word, columns, width)
    print(f"Scored {len(words):,} words against {len(misspelt)} misspelt words with {len(COLUMNS)} measures "
          f"({len(words) * len(misspelt) * len(COLUMNS):,} scores) in {elapsed * 1e3:.1f} ms.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
