"""Suggest the closest words for misspelt words.

Every word of a word list is scored against each misspelt word in one batch call: the
Levenshtein distance ranks the suggestions (fewest edits first, ties in word order), and
the Jaro-Winkler ranking (highest similarity first) is shown beside it.

    python examples/demo.py                      # a few misspelt words of our own
    python examples/demo.py teh adress --top 3
    python examples/demo.py --words my-words.txt colour
"""

import argparse
import heapq
import sys
from pathlib import Path

import quillmatch

SYSTEM_WORDS = Path("/usr/share/dict/american-english")
SHIPPED_WORDS = Path(__file__).with_name("words.txt")
DEFAULT_MISSPELLINGS = ["recieve", "definately", "accomodate", "seperate", "wierd"]


def read_words(path: Path, drop_possessives: bool) -> list[str]:
    """The distinct non-empty lines of a file, in file order."""
    lines = (line.strip() for line in path.read_text(encoding="utf-8").splitlines())
    words = (word for word in lines if word and not (drop_possessives and "'" in word))
    return list(dict.fromkeys(words))


def default_word_list() -> Path:
    return SYSTEM_WORDS if SYSTEM_WORDS.exists() else SHIPPED_WORDS


def by_distance(word: str, words: list[str], top: int, fold: bool) -> list[tuple[int, str]]:
    distances = quillmatch.levenshtein_batch(word, words, case_insensitive=fold)
    return heapq.nsmallest(top, zip(distances, words))


def by_similarity(word: str, words: list[str], top: int, fold: bool) -> list[tuple[float, str]]:
    scores = quillmatch.jaro_winkler_batch(word, words, case_insensitive=fold)
    best = heapq.nsmallest(top, zip((-score for score in scores), words))
    return [(-negated, candidate) for negated, candidate in best]


def show(word: str, distances: list[tuple[int, str]], similarities: list[tuple[float, str]], width: int) -> None:
    print(word)
    print(f"    {'Levenshtein':<{width + 4}}    Jaro-Winkler")
    for rank in range(max(len(distances), len(similarities))):
        left = right = ""
        if rank < len(distances):
            d, candidate = distances[rank]
            left = f"{d:>2}  {candidate}"
        if rank < len(similarities):
            score, candidate = similarities[rank]
            right = f"{score:.4f}  {candidate}"
        print(f"    {left:<{width + 4}}    {right}".rstrip())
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
    parser.add_argument("-i", "--ignore-case", action="store_true", help="compare case-insensitively")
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

    results = [
        (word, by_distance(word, words, args.top, args.ignore_case), by_similarity(word, words, args.top, args.ignore_case))
        for word in args.misspelt or DEFAULT_MISSPELLINGS
    ]
    width = max(len("Levenshtein") - 4, *(len(candidate) for _, ranked, _ in results for _, candidate in ranked))
    print(f"Word list: {path} ({len(words):,} words)\n")
    for word, distances, similarities in results:
        show(word, distances, similarities, width)
    return 0


if __name__ == "__main__":
    sys.exit(main())
