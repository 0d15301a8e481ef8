"""Suggest the closest words for misspelt words.

Every word of a word list is scored against each misspelt word in one batch call per measure:
the Levenshtein distance and the optimal string alignment (OSA) distance, which counts a swap of
two neighbouring letters as one edit, rank the suggestions fewest edits first (ties in word
order); the Jaro-Winkler similarity ranks them highest first. With --ignore-case the words are
compared without regard to case, and words that differ only in case are suggested once.

    python examples/demo.py                      # a few misspelt words of our own
    python examples/demo.py teh adress --top 3
    python examples/demo.py --words my-words.txt colour -i
"""

import argparse
import heapq
import sys
import time
from collections.abc import Callable, Sequence
from pathlib import Path

import quillmatch

SYSTEM_WORDS = Path("/usr/share/dict/american-english")
SHIPPED_WORDS = Path(__file__).with_name("words.txt")
DEFAULT_MISSPELLINGS = ["recieve", "definately", "accomodate", "seperate", "wierd"]

# Column title, batch function, whether a higher score is closer.
MEASURES: list[tuple[str, Callable[..., list], bool]] = [
    ("Levenshtein", quillmatch.levenshtein_batch, False),
    ("OSA (Damerau)", quillmatch.damerau_batch, False),
    ("Jaro-Winkler", quillmatch.jaro_winkler_batch, True),
]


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


def best(scores: Sequence[float], words: list[str], top: int, highest_first: bool) -> list[tuple[float, str]]:
    """The top (score, word) pairs; ties keep the word list's order."""
    choose = heapq.nlargest if highest_first else heapq.nsmallest  # both keep ties in list order
    return [(scores[i], words[i]) for i in choose(top, range(len(words)), key=scores.__getitem__)]


def score_all(word: str, words: list[str], fold: bool) -> list[list]:
    """The scores of every word against `word`, one list per measure."""
    return [batch(word, words, case_insensitive=fold) for _, batch, _ in MEASURES]


def suggestions(scores: list[list], words: list[str], top: int) -> list[list[tuple[float, str]]]:
    """One ranked list per measure."""
    return [best(column, words, top, highest_first) for (_, _, highest_first), column in zip(MEASURES, scores)]


def show(word: str, columns: list[list[tuple[float, str]]], width: int) -> None:
    print(word)
    print("    " + "    ".join(f"{title:<{width + 8}}" for title, _, _ in MEASURES).rstrip())
    for rank in range(max(len(column) for column in columns)):
        cells = []
        for (_, _, highest_first), column in zip(MEASURES, columns):
            if rank < len(column):
                score, candidate = column[rank]
                cells.append(f"{score:.4f}  {candidate}" if highest_first else f"{score:>6}  {candidate}")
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
    scores = [score_all(word, words, args.ignore_case) for word in misspelt]
    elapsed = time.perf_counter() - start
    results = [(word, suggestions(columns, words, args.top)) for word, columns in zip(misspelt, scores)]
    width = max(len(title) - 8 for title, _, _ in MEASURES)
    width = max(width, *(len(candidate) for _, columns in results for column in columns for _, candidate in column))
    print(f"Word list: {path} ({len(words):,} words{', one spelling per case' if args.ignore_case else ''})\n")
    for word, columns in results:
        show(word, columns, width)
    print(f"Scored {len(words):,} words against {len(misspelt)} misspelt words with {len(MEASURES)} measures "
          f"({len(words) * len(misspelt) * len(MEASURES):,} scores) in {elapsed * 1e3:.1f} ms.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
