"""The examples do what they say: every `>>>` example of README.md and CONTRIBUTING.md, the demo's
columns and case switch, the thread-pool recipe, the Dask recipe without a cluster and on a local
cluster of two worker processes. Example scripts run in child processes with a timeout, so that a
hang fails its test."""

import doctest
import importlib
import importlib.util
import json
import os
import re
import subprocess
import sys
import sysconfig
import textwrap
from pathlib import Path

import pytest

import quillmatch

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"
MODULE_DIRECTORY = str(Path(quillmatch.__file__).resolve().parent)


def load_example(name: str):
    spec = importlib.util.spec_from_file_location(f"example_{name}", EXAMPLES / f"{name}.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def run_example(script: str | Path, *args: str, timeout: float, extra_path: tuple[str, ...] = (),
                env: dict | None = None):
    """Runs a script of examples/ (or any script) in a child process that can import quillmatch."""
    child_env = dict(os.environ, **(env or {}))
    child_env["PYTHONPATH"] = os.pathsep.join((*extra_path, MODULE_DIRECTORY, child_env.get("PYTHONPATH", "")))
    result = subprocess.run([sys.executable, str(EXAMPLES / script), *args], capture_output=True, text=True,
                            env=child_env, timeout=timeout)
    assert result.returncode == 0, result.stderr
    return result.stdout


# --- the documentation's examples ----------------------------------------------------------------

DOCUMENTS = ["README.md", "CONTRIBUTING.md"]
PYTHON_FENCE = re.compile(r"^```python\s*$")
# Examples may use these; where one cannot be imported (the free-threaded interpreter, armhf), the
# blocks that use it are left out and the rest must hold without them.
OPTIONAL_MODULES = ("numpy", "pandas", "pyarrow")


def optional_module(name: str):
    """The module, or a skip where it cannot be imported. Debian's numpy on a free-threaded
    interpreter is found but fails to load (an ImportError, not ModuleNotFoundError), and pandas
    with it."""
    try:
        return importlib.import_module(name)
    except ImportError as error:
        pytest.skip(f"{name} cannot be imported here ({type(error).__name__})")


def python_blocks(lines: list[str]) -> list[range]:
    """The line numbers (0-based) of the insides of the document's ```python blocks."""
    blocks, start = [], None
    for number, line in enumerate(lines):
        if start is None and PYTHON_FENCE.match(line):
            start = number + 1
        elif start is not None and line.strip() == "```":
            blocks.append(range(start, number))
            start = None
    return blocks


def modules_used(lines: list[str]) -> set[str]:
    """The optional modules that the examples (`>>>` and `...` lines) of a block name."""
    code = " ".join(line for line in lines if line.lstrip().startswith((">>>", "...")))
    return {module for module in OPTIONAL_MODULES if re.search(rf"\b{module}\b", code)}


def document_examples(name: str, keep) -> doctest.DocTest:
    """The `>>>` examples of the document's ```python blocks for which keep(modules used) is true,
    as one doctest, to run in one namespace as a reader would type them one after another. Every
    other line is blanked, so that a report's line numbers are the document's."""
    lines = (ROOT / name).read_text(encoding="utf-8").splitlines()
    kept = [""] * len(lines)
    for block in python_blocks(lines):
        if keep(modules_used([lines[number] for number in block])):
            for number in block:
                kept[number] = lines[number]
    return doctest.DocTestParser().get_doctest("\n".join(kept) + "\n", {}, name, str(ROOT / name), 0)


def run_examples(test: doctest.DocTest) -> tuple[doctest.TestResults, str]:
    report: list[str] = []
    results = doctest.DocTestRunner(verbose=False).run(test, out=report.append, clear_globs=True)
    return results, "".join(report)


@pytest.mark.parametrize("name", DOCUMENTS)
def test_the_examples_that_name_no_optional_module_hold_without_them(name):
    """Each interpreter runs every example it can: those that use no optional module depend on
    none that do."""
    prompts = sum(1 for line in (ROOT / name).read_text(encoding="utf-8").splitlines() if line.lstrip().startswith(">>> "))
    assert len(document_examples(name, lambda used: True).examples) == prompts, "a >>> example stands outside a ```python block"
    test = document_examples(name, lambda used: not used)
    results, report = run_examples(test)
    assert results.failed == 0, report
    assert results.attempted == len(test.examples) > 0


@pytest.mark.parametrize("name", DOCUMENTS)
def test_every_example_of_the_documents_gives_what_they_show(name):
    lines = (ROOT / name).read_text(encoding="utf-8").splitlines()
    for module in sorted(set().union(*(modules_used([lines[n] for n in block]) for block in python_blocks(lines)))):
        optional_module(module)
    results, report = run_examples(document_examples(name, lambda used: True))
    assert results.failed == 0, report


def layout_block() -> str:
    text = (ROOT / "CONTRIBUTING.md").read_text(encoding="utf-8")
    return text.split("\n## Layout\n", 1)[1].split("```")[1]


def tree_entries() -> list[str]:
    """What the layout names: the top-level folders (but build output and hidden ones other than
    .ci), the folders and loose files of the core's sources, and the extension's files, each
    file by its stem (the layout may write `binding.*` for binding.cpp and binding.hpp)."""
    top = [f"{path.name}/" for path in ROOT.iterdir()
           if path.is_dir() and path.name not in {"build", "__pycache__"} and (not path.name.startswith(".") or path.name == ".ci")]
    source = ROOT / "quillmatch-core" / "src"
    core = [f"{path.name}/" if path.is_dir() else f"{path.stem}." for path in source.iterdir()]
    extension = [f"{path.stem}." for path in (ROOT / "extension").iterdir() if path.is_file() and path.name != "CMakeLists.txt"]
    return sorted({*top, *core, *extension, "dev", "CMakeLists.txt", "pyproject.toml", "LICENSE"})


def test_the_layout_names_every_folder_and_source_of_the_tree():
    block = layout_block()
    assert [entry for entry in tree_entries() if entry not in block] == []


# --- the demo ------------------------------------------------------------------------------------

DEMO_WORDS = ["wield", "weird", "wired", "Bird", "bird", "BIRD", "word", "Weird"]


def demo_columns(output: str, word: str) -> list[list[tuple[str, str]]]:
    """The demo's three ranked columns for one word, as (score, candidate) pairs."""
    lines = output.splitlines()
    rows = lines[lines.index(word) + 2:]
    rows = rows[:rows.index("")]
    columns: list[list[tuple[str, str]]] = [[], [], []]
    for row in rows:
        for column, cell in zip(columns, re.findall(r"(\S+) {2}(\S+)", row), strict=True):
            column.append(cell)
    return columns


@pytest.fixture
def demo_words(tmp_path):
    path = tmp_path / "words.txt"
    path.write_text("\n".join(DEMO_WORDS) + "\n", encoding="utf-8")
    return path


# The demo's order of each column, written with the pairwise functions: its own measure, then the
# tie-breaks (a swap of neighbouring letters costs one OSA edit and two Levenshtein edits, so the
# OSA column takes the higher Levenshtein distance first), then the word list's order.
PAIRWISE = {"lev": quillmatch.levenshtein_bp, "osa": quillmatch.damerau_bp, "jw": quillmatch.jaro_winkler_similarity}
COLUMN_RANKS = [
    [("lev", False), ("osa", False), ("jw", True)],
    [("osa", False), ("lev", True), ("jw", True)],
    [("jw", True), ("osa", False)],
]


def expected_column(word: str, words: list[str], ranks, top: int, fold: bool = False) -> list[tuple[str, str]]:
    def score(measure, candidate):
        return PAIRWISE[measure](word, candidate, case_insensitive=fold)

    def key(index):
        return (*(-score(m, words[index]) if higher else score(m, words[index]) for m, higher in ranks), index)

    shown = lambda value: f"{value:.4f}" if isinstance(value, float) else str(value)  # noqa: E731
    return [(shown(score(ranks[0][0], words[i])), words[i]) for i in sorted(range(len(words)), key=key)[:top]]


@pytest.mark.parametrize(("word", "top"), [("wierd", 8), ("wierd", 2), ("bird", 4), ("wrod", 3)])
def test_the_demo_columns_rank_by_their_measure_then_break_ties(demo_words, word, top):
    output = run_example("demo.py", "--words", str(demo_words), "--top", str(top), word, timeout=60)
    columns = demo_columns(output, word)
    assert columns == [expected_column(word, DEMO_WORDS, ranks, top) for ranks in COLUMN_RANKS]


def test_the_demo_osa_column_finds_a_swap_at_distance_one(demo_words):
    output = run_example("demo.py", "--words", str(demo_words), "--top", "8", "wierd", timeout=60)
    levenshtein, osa, jaro_winkler = demo_columns(output, "wierd")
    assert sorted(osa[:2]) == [("1", "weird"), ("1", "wired")]  # the swaps before the substitution
    assert osa[2] == ("1", "wield")
    assert ("2", "weird") in levenshtein
    assert {candidate for _, candidate in jaro_winkler} == set(DEMO_WORDS)


@pytest.mark.parametrize("word_list", [(), ("--words", str(EXAMPLES / "words.txt"))], ids=["default list", "shipped list"])
def test_the_demo_suggests_the_for_teh_and_says_how_it_breaks_ties(word_list):
    output = run_example("demo.py", *word_list, "-i", "teh", timeout=60)
    osa = demo_columns(output, "teh")[1]
    assert osa[0] == ("1", "the")
    assert "Ties: among equal distances the word reached by swaps" in output


@pytest.mark.parametrize("word", ["wierd", "bird", "BIRD", "wrd", "xyz"])
@pytest.mark.parametrize("top", [1, 2, 3, 8, 9])
def test_the_demo_suggests_the_same_with_extract_as_from_the_batches(monkeypatch, word, top):
    demo = load_example("demo")
    with_extract = [demo.suggestions(column, word, DEMO_WORDS, top, True) for column in demo.COLUMNS]
    monkeypatch.setattr(demo.Column, "extract", lambda column: None)
    assert [demo.suggestions(column, word, DEMO_WORDS, top, True) for column in demo.COLUMNS] == with_extract


@pytest.mark.parametrize(("switch", "birds"), [((), ["Bird", "bird", "BIRD"]), (("-i",), ["bird"])], ids=["as written", "ignore case"])
def test_the_demo_case_switch_suggests_each_word_once(demo_words, switch, birds):
    output = run_example("demo.py", "--words", str(demo_words), "--top", "8", *switch, "bird", timeout=60)
    for column in demo_columns(output, "bird"):
        assert sorted(candidate for _, candidate in column if candidate.lower() == "bird") == sorted(birds)


def test_the_demo_says_how_many_words_it_scored_and_how_long_it_took(demo_words):
    output = run_example("demo.py", "--words", str(demo_words), "-i", "wierd", "bird", timeout=60)
    last = output.splitlines()[-1]
    match = re.fullmatch(r"Scored (\d+) words against 2 misspelt words with 3 measures \((\d+) scores\) in (\d+\.\d) ms\.", last)
    assert match, last
    distinct = len({word.lower() for word in DEMO_WORDS})
    assert (int(match[1]), int(match[2])) == (distinct, distinct * 2 * 3)


def test_one_spelling_per_case_keeps_the_lower_case_one_in_first_order():
    demo = load_example("demo")
    assert demo.one_spelling_per_case(["Apple", "Bird", "bird", "apple", "CAT", "Cat"]) == ["apple", "bird", "CAT"]


# --- all the cores -------------------------------------------------------------------------------

BATCHES = [quillmatch.levenshtein_batch, quillmatch.damerau_batch, quillmatch.jaro_winkler_batch]


@pytest.mark.parametrize("count", [0, 1, 6, 7, 8, 28, 3 * 7 + 5])
@pytest.mark.parametrize("batch", BATCHES, ids=lambda batch: batch.__name__)
def test_chunks_on_threads_give_one_batch_calls_results(batch, count):
    parallel = load_example("parallel")
    words = [f"w{i % 13}rd{'é' * (i % 3)}" for i in range(count)]
    with parallel.ChunkedCandidates(words, threads=3, chunk_size=7) as chunked:
        assert chunked.score(batch, "word", case_insensitive=True) == batch("word", words, case_insensitive=True)


def test_chunks_above_the_detach_threshold_give_one_batch_calls_results():
    parallel = load_example("parallel")
    words = [f"word{i}" for i in range(3 * parallel.DETACH_THRESHOLD + 17)]
    with parallel.ChunkedCandidates(words, threads=4) as chunked:
        assert chunked.chunk_size == parallel.DETACH_THRESHOLD
        assert len(chunked.chunks) == 4
        assert chunked.score(quillmatch.levenshtein_batch, "word42") == quillmatch.levenshtein_batch("word42", words)


@pytest.mark.parametrize(("count", "threads", "expected"), [
    (0, 1, 10_000), (9_999, 8, 10_000), (1_000_000, 1, 250_000), (1_000_000, 16, 15_625), (1_000_001, 16, 15_626),
])
def test_chunk_size_is_at_least_the_detach_threshold_and_four_chunks_a_thread(count, threads, expected):
    assert load_example("parallel").chunk_size_for(count, threads) == expected


def test_the_thread_recipe_script_checks_chunks_and_workers_against_one_call():
    """The script asserts that the chunks give one batch call's list and that the search on each
    number of workers gives its best matches sorted from that list."""
    output = run_example("parallel.py", "wierd", "--count", "40000", "--threads", "1", "3", timeout=120)
    assert re.search(r"^  +3 +\d+\.\d ms", output, re.M)
    assert re.fullmatch(r"closest: '.+' at distance \d+", output.splitlines()[-1])


# --- more than one machine -----------------------------------------------------------------------

# Loaded into every process of the Dask run (PYTHONPATH), which it writes down: a connection, a
# bind or a datagram to anything but the loopback is written down too, and refused.
LOOPBACK_ONLY = '''
import ipaddress, os, socket

with open(os.environ["QUILLMATCH_GUARDED_LOG"], "a") as log:
    log.write(f"{os.getpid()}\\n")

def _on_loopback(address):
    host = address[0] if isinstance(address, tuple) else address
    if host == "localhost":
        return True
    try:
        return ipaddress.ip_address(host.split("%")[0]).is_loopback
    except ValueError:
        return False

def _guard(method, address_at):
    def guarded(self, *args):
        address = args[address_at]
        if self.family in (socket.AF_INET, socket.AF_INET6) and not _on_loopback(address):
            with open(os.environ["QUILLMATCH_NETWORK_LOG"], "a") as log:
                log.write(f"{os.getpid()} {method.__name__} {address!r}\\n")
            raise PermissionError(f"not on the loopback: {address!r}")
        return method(self, *args)
    return guarded

for _name in ("connect", "connect_ex", "bind"):
    setattr(socket.socket, _name, _guard(getattr(socket.socket, _name), 0))
socket.socket.sendto = _guard(socket.socket.sendto, -1)
'''


@pytest.fixture
def loopback_only(tmp_path):
    """(PYTHONPATH entry, environment, log of guarded processes, log of refused addresses)."""
    guard = tmp_path / "guard"
    guard.mkdir()
    (guard / "sitecustomize.py").write_text(LOOPBACK_ONLY, encoding="utf-8")
    guarded, refused = tmp_path / "guarded.log", tmp_path / "refused.log"
    env = {"QUILLMATCH_GUARDED_LOG": str(guarded), "QUILLMATCH_NETWORK_LOG": str(refused)}
    return str(guard), env, guarded, refused


def test_the_loopback_guard_refuses_other_addresses(loopback_only):
    path, env, guarded, refused = loopback_only
    code = textwrap.dedent("""
        import socket
        with socket.socket() as server:
            server.bind(("127.0.0.1", 0))
            server.listen()
            with socket.create_connection(server.getsockname(), timeout=5):
                pass
        try:
            socket.create_connection(("192.0.2.1", 9), timeout=5)
        except PermissionError as error:
            print(error)
    """)
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60,
                            env=dict(os.environ, PYTHONPATH=path, **env))
    assert result.stdout == "not on the loopback: ('192.0.2.1', 9)\n", result.stderr
    assert refused.read_text().split()[1:] == ["connect", "('192.0.2.1',", "9)"]
    assert guarded.read_text().split() != []


def needs_dask():
    """Dask, or a skip where it cannot be had. On a free-threaded interpreter even trying is
    unsafe: Debian builds Dask's C dependencies (psutil among them) for the interpreter with a
    global lock only, and loading them there ends the process instead of failing the import."""
    if sysconfig.get_config_var("Py_GIL_DISABLED"):
        pytest.skip("Dask's C dependencies are built for the interpreter with a global lock only")
    pytest.importorskip("dask.bag")
    pytest.importorskip("dask.distributed")


def needs_dask_dataframe():
    """What the Dask recipe needs (Dask's dataframes, its distributed scheduler, pandas and
    pyarrow), or a skip where it cannot be had."""
    needs_dask()
    for module in ("pandas", "pyarrow"):
        optional_module(module)
    # Found, not imported: Debian's Dask warns on import that it lacks dask-expr, which the recipe's
    # own processes may do, but this one need not.
    if importlib.util.find_spec("dask.dataframe") is None:
        pytest.skip("dask.dataframe cannot be imported here")


def best_rows_pairwise(rows: list[str | None], queries: list[str], top: int, measure: str = "damerau",
                       case_insensitive: bool = True) -> list[list[list]]:
    """Each query's `top` best rows by the pairwise function, ties in row order: [[row, name, score], ...]."""
    pairwise, higher_is_closer = {"levenshtein": (quillmatch.levenshtein_bp, False), "damerau": (quillmatch.damerau_bp, False),
                                  "jaro-winkler": (quillmatch.jaro_winkler_similarity, True)}[measure]
    matches = []
    for query in queries:
        scored = [(pairwise(query, name, case_insensitive=case_insensitive), row, name)
                  for row, name in enumerate(rows) if name is not None]
        scored.sort(key=lambda match: (-match[0] if higher_is_closer else match[0], match[1]))
        matches.append([[row, name, score] for score, row, name in scored[:top]])
    return matches


@pytest.mark.parametrize("measure", ["levenshtein", "damerau", "jaro-winkler"])
@pytest.mark.parametrize("case_insensitive", [True, False], ids=["ignore case", "as written"])
def test_the_dask_recipe_partitions_best_rows_make_the_whole_tables(measure, case_insensitive):
    """The recipe's two steps without a cluster: the best rows of each partition of a pandas Series
    (a partition's label is its row, nulls among them), then the best of those, for partitions cut
    at uneven places, an empty one among them."""
    pandas = optional_module("pandas")
    optional_module("pyarrow")
    dask_match = load_example("dask_match")
    rows, queries = dask_match.made_up_table(300, 40, seed=5, missing=0.1)
    rows[:3] = ["Anna Ko", "anna ko", None]  # ties at the front, across a partition border
    queries[0] = "Anna Ko"
    series = pandas.Series(rows, dtype="string[pyarrow]")
    borders = [0, 2, 2, 77, 200, 300]
    found = pandas.concat([dask_match.best_rows(series.iloc[start:end], queries, 4, measure, case_insensitive)
                           for start, end in zip(borders, borders[1:])])
    best = dask_match.best_of_partitions(found, 4, measure)
    got = [[[row, name, score] for _, row, name, score in best[best["query"] == number].itertuples(index=False)]
           for number in range(len(queries))]
    assert got == best_rows_pairwise(rows, queries, 4, measure, case_insensitive)


@pytest.mark.slow
def test_dask_on_two_worker_processes_gives_the_single_process_answer(tmp_path, loopback_only):
    needs_dask_dataframe()
    path, env, guarded, refused = loopback_only
    out = tmp_path / "matches.json"
    output = run_example("dask_match.py", "--rows", "3000", "--queries", "60", "--top", "3", "--workers", "2",
                         "--partitions", "5", "--json", str(out), timeout=180, extra_path=(path,), env=env)
    assert not refused.exists(), refused.read_text()
    assert "100% Completed" in output  # Dask's progress bar, shown while the partitions ran
    result = json.loads(out.read_text(encoding="utf-8"))
    assert len(result["rows"]) == 3000 and None in result["rows"] and len(result["queries"]) == 60
    assert result["partitions"] == 5
    assert len(set(result["worker_pids"])) == 2 and os.getpid() not in result["worker_pids"]
    assert set(result["worker_pids"]) <= {int(pid) for pid in guarded.read_text().split()}
    assert all(address.startswith("tcp://127.0.0.1:") for address in [result["scheduler"], *result["workers"]])
    assert result["matches"] == best_rows_pairwise(result["rows"], result["queries"], 3)


def readme_python_block(containing: str) -> str:
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    [block] = [block for block in re.findall(r"^```python\n(.*?)^```", text, re.S | re.M) if containing in block]
    return block


@pytest.mark.slow
def test_the_readme_dask_recipe_gives_the_single_process_answer(tmp_path, loopback_only):
    needs_dask_dataframe()
    path, env, guarded, refused = loopback_only
    names, queries = load_example("dask_match").made_up_table(2000, 50, seed=7, missing=0.05)
    data, out, script = tmp_path / "data.json", tmp_path / "matches.json", tmp_path / "recipe.py"
    data.write_text(json.dumps([names, queries]), encoding="utf-8")
    script.write_text(
        "import json, sys\nimport quillmatch\n\nif __name__ == '__main__':\n"
        "    names, queries = json.loads(open(sys.argv[1]).read())\n"
        + textwrap.indent(readme_python_block("map_partitions"), "    ")
        + "    matches = [[[row, name, distance] for _, row, name, distance in best[best['query'] == number].itertuples(index=False)]\n"
        + "               for number in range(len(queries))]\n"
        + "    open(sys.argv[2], 'w').write(json.dumps(matches))\n",
        encoding="utf-8",
    )
    output = run_example(script, str(data), str(out), timeout=180, extra_path=(path,), env=env)
    assert not refused.exists(), refused.read_text()
    assert "100% Completed" in output
    assert json.loads(out.read_text(encoding="utf-8")) == best_rows_pairwise(names, queries, 3)
