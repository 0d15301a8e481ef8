"""The module as a user gets it: installed from the wheel into a fresh virtual environment.

`./dev test` (and `./dev wheel`'s users) run this folder from an empty working directory with the
wheel installed and the checkout off sys.path; QUILLMATCH_CHECKOUT names the checkout, which is
read for the README, the stub, the pyproject and the license only. The checks: the module and its
stub come from the environment's site-packages, the distribution's license and version, a smoke
test of every function, mypy accepting and rejecting typed uses, and every `>>>` example of the
README run as a doctest.
"""

import doctest
import importlib.metadata
import os
import re
import subprocess
import sys
import sysconfig
import tomllib
from pathlib import Path

import pytest

import quillmatch

CHECKOUT = Path(os.environ.get("QUILLMATCH_CHECKOUT", Path(__file__).resolve().parents[2])).resolve()
HERE = Path(__file__).resolve().parent
SITE_PACKAGES = Path(sysconfig.get_path("platlib")).resolve()
MODULE = Path(quillmatch.__file__).resolve()


# --- where the module comes from -------------------------------------------------------------------


def test_the_module_is_the_one_installed_in_the_virtual_environment():
    assert sys.prefix != sys.base_prefix, "not run inside a virtual environment"
    assert MODULE.parent == SITE_PACKAGES
    assert MODULE.name.startswith("quillmatch.") and MODULE.suffix == ".so"


def test_no_part_of_the_checkout_is_on_sys_path():
    on_path = [entry for entry in sys.path if Path(entry or os.getcwd()).resolve().is_relative_to(CHECKOUT)]
    assert on_path == []


def test_the_distribution_is_the_pyproject_version_and_lists_the_module_and_stubs():
    pyproject = tomllib.loads((CHECKOUT / "pyproject.toml").read_text(encoding="utf-8"))
    assert importlib.metadata.version("quillmatch") == pyproject["project"]["version"]
    recorded = {str(path) for path in importlib.metadata.files("quillmatch")}
    assert {MODULE.name, "quillmatch.pyi", "quillmatch-stubs/__init__.pyi"} <= recorded


def test_pydoc_on_the_installed_stub_shows_every_public_function_documented():
    shown = subprocess.run([sys.executable, "-m", "pydoc", str(SITE_PACKAGES / "quillmatch.pyi")],
                           capture_output=True, text=True, timeout=60, check=True).stdout
    # pydoc leaves out the names that begin with an underscore, the ingestion probes.
    for name in [name for name in quillmatch.__all__ if not name.startswith("_")]:
        entry = shown[shown.index(f"    {name}(") :]
        assert "Args:" in entry[: entry.index("Example")], name


@pytest.mark.parametrize("place", ["quillmatch.pyi", "quillmatch-stubs/__init__.pyi"])
def test_the_stub_is_installed_beside_the_module(place):
    stub = (CHECKOUT / "extension" / "quillmatch.pyi").read_bytes()
    assert (SITE_PACKAGES / place).read_bytes() == stub


# --- the distribution's metadata -------------------------------------------------------------------


def test_the_license_is_an_spdx_expression_with_its_file_installed():
    distribution = importlib.metadata.distribution("quillmatch")
    metadata = distribution.metadata
    assert metadata["License-Expression"] == "MIT"
    assert metadata.get_all("License-File") == ["LICENSE"]
    assert "License" not in metadata
    installed = [path for path in distribution.files if path.parts[-2:] == ("licenses", "LICENSE")]
    assert len(installed) == 1
    assert installed[0].locate().read_bytes() == (CHECKOUT / "LICENSE").read_bytes()


def test_the_module_version_is_the_distribution_version():
    assert quillmatch.__version__ == importlib.metadata.version("quillmatch")


def test_the_readme_names_the_wheel_and_the_glibc_it_needs():
    distribution = importlib.metadata.distribution("quillmatch")
    tags = [line.removeprefix("Tag: ") for line in distribution.read_text("WHEEL").splitlines() if line.startswith("Tag: ")]
    manylinux = [match for tag in tags if (match := re.fullmatch(r"[^-]+-[^-]+-manylinux_(\d+)_(\d+)_\w+", tag))]
    if not manylinux:
        pytest.skip(f"the wheel was not repaired to a manylinux tag: {tags}")
    readme = (CHECKOUT / "README.md").read_text(encoding="utf-8")
    major, minor = manylinux[0].groups()
    assert f"glibc {major}.{minor} or newer" in readme
    wheel = f"quillmatch-{distribution.version}-{tags[0]}.whl"
    assert set(re.findall(r"quillmatch-[^\s/]+\.whl", readme)) == {wheel}


# --- smoke test ------------------------------------------------------------------------------------

SMOKE = [
    ("levenshtein_bp", ("kitten", "sitting"), 3),
    ("damerau_bp", ("wierd", "weird"), 1),
    ("jaro_winkler_similarity", ("abcdx", "abcdy", 0.25), 1.0),
    ("levenshtein_batch", ("kitten", ["sitting", "kitten", "Kitten"]), [3, 0, 1]),
    ("damerau_batch", ("ab", ("ba", "ab", "")), [1, 0, 2]),
    ("jaro_winkler_batch", ("MARTHA", ["MARTHA", ""]), [1.0, 0.0]),
    ("_ingest_owned", (["a", "bc"],), 2),
    ("_ingest_borrow", (["a", "bc"],), 2),
    ("_ingest_borrow_and_deref", (["a", "bc", "é"],), 5),
    ("levenshtein_extract", ("kitten", ["sitting", "kitten", "mitten"], 2), [("kitten", 0, 1), ("mitten", 1, 2)]),
    ("damerau_extract", ("wierd", ["weird", "word"], 1), [("weird", 1, 0)]),
    ("jaro_winkler_extract", ("MARTHA", ["MARHTA", "MARTHA"], 1), [("MARTHA", 1.0, 1)]),
    ("levenshtein_cdist", (["ab"], ["ab", "ba"]), [[0, 2]]),
    ("damerau_cdist", (["ab"], ["ab", "ba"]), [[0, 1]]),
    ("jaro_winkler_cdist", (["ab"], ["ab", ""]), [[1.0, 0.0]]),
]


def answer(name, args):
    """A function's answer as plain Python values (a matrix comes back as a memoryview)."""
    result = getattr(quillmatch, name)(*args)
    return result.tolist() if isinstance(result, memoryview) else result


def test_every_function_is_exported_in_order():
    assert quillmatch.__all__ == [name for name, _, _ in SMOKE]


@pytest.mark.parametrize(("name", "args", "expected"), SMOKE, ids=[name for name, _, _ in SMOKE])
def test_each_function_answers(name, args, expected):
    assert answer(name, args) == expected


def test_a_large_batch_detaches_and_gives_the_pairwise_results():
    words = ["weird", "wired", "wierd", "word"] * 2_500
    assert quillmatch.damerau_batch("wierd", words) == [quillmatch.damerau_bp("wierd", w) for w in words]


# --- the stub with mypy ----------------------------------------------------------------------------


def run_mypy(path: Path, cache: Path) -> tuple[int, list[tuple[int, str, str]]]:
    """mypy's exit status and its (line, severity, message) reports on one file."""
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--cache-dir", str(cache), "--no-error-summary",
         "--hide-error-context", "--no-pretty", str(path)],
        capture_output=True, text=True, timeout=300, cwd=cache,
    )
    reports = []
    for line in result.stdout.splitlines():
        match = re.match(rf"{re.escape(str(path))}:(\d+): (error|note): (.*?)(?:  \[[a-z-]+\])?$", line)
        assert match, f"unexpected mypy output: {line!r}\n{result.stdout}{result.stderr}"
        reports.append((int(match[1]), match[2], match[3]))
    return result.returncode, reports


def expectations(path: Path, marker: str) -> dict[int, str]:
    """The text after `# marker: ` on each line of the file that has one, by line number."""
    lines = path.read_text(encoding="utf-8").splitlines()
    return {number: line.split(f"# {marker}: ", 1)[1] for number, line in enumerate(lines, 1) if f"# {marker}: " in line}


@pytest.fixture(scope="module")
def mypy_cache(tmp_path_factory):
    return tmp_path_factory.mktemp("mypy")


def test_mypy_accepts_typed_use_and_reveals_the_stub_types(mypy_cache):
    path = HERE / "typed_usage.py"
    status, reports = run_mypy(path, mypy_cache)
    assert [report for report in reports if report[1] == "error"] == []
    assert status == 0
    revealed = {line: message for line, severity, message in reports if severity == "note"}
    assert revealed == {line: f'Revealed type is "{type_name}"' for line, type_name in expectations(path, "revealed").items()}


def test_mypy_rejects_each_wrong_use_on_its_line(mypy_cache):
    path = HERE / "typed_misuse.py"
    status, reports = run_mypy(path, mypy_cache)
    assert status == 1
    errors: dict[int, list[str]] = {}
    for line, severity, message in reports:
        if severity == "error":
            errors.setdefault(line, []).append(message)
    assert errors == {line: [message] for line, message in expectations(path, "error").items()}


# --- the README's examples -------------------------------------------------------------------------

PYTHON_FENCE = re.compile(r"^```python\s*$")


def python_blocks_only(text: str) -> str:
    """The text with every line outside ```python fences blanked, so that line numbers stay."""
    kept, inside = [], False
    for line in text.splitlines():
        if inside and line.strip() == "```":
            inside = False
        kept.append(line if inside else "")
        if not inside and PYTHON_FENCE.match(line):
            inside = True
    return "\n".join(kept) + "\n"


def run_examples(text: str, name: str) -> tuple[doctest.TestResults, str]:
    """Runs the `>>>` examples of the ```python blocks of a Markdown text as one doctest, in one
    namespace, as a reader would type them one after another; returns the results and the report."""
    test = doctest.DocTestParser().get_doctest(python_blocks_only(text), {}, name, name, 0)
    report: list[str] = []
    runner = doctest.DocTestRunner(verbose=False)
    results = runner.run(test, out=report.append, clear_globs=True)
    return results, "".join(report)


def test_every_readme_example_gives_what_the_readme_shows():
    text = (CHECKOUT / "README.md").read_text(encoding="utf-8")
    results, report = run_examples(text, "README.md")
    prompts = sum(1 for line in text.splitlines() if line.lstrip().startswith(">>> "))
    assert results.failed == 0, report
    assert results.attempted == prompts > 0, "a >>> example stands outside a ```python block"


WRONG_EXAMPLES = {
    "wrong value": '>>> quillmatch.levenshtein_bp("saturday", "sunday")\n4\n',
    "wrong exception text": '>>> quillmatch.jaro_winkler_similarity("a", "b", p=0.3)\n'
                            "Traceback (most recent call last):\n  ...\nValueError: InvalidPrefixScale { value: 0.5 }\n",
    "exception where a value is shown": '>>> quillmatch.levenshtein_bp("abcd", "ab", max_len=3)\n4\n',
}


@pytest.mark.parametrize("example", WRONG_EXAMPLES.values(), ids=WRONG_EXAMPLES.keys())
def test_a_wrong_example_fails(example):
    text = f"Some prose.\n\n```python\n>>> import quillmatch\n{example}```\n\n```sh\n>>> 1 + 1\n3\n```\n"
    results, report = run_examples(text, "wrong.md")
    assert results == doctest.TestResults(failed=1, attempted=2), report
