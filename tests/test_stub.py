"""The typing stub against the module: an entry for every name of __all__, in order, whose
parameters, order and defaults are those of the function's __text_signature__; a documentation
of each that names every parameter, the result and the errors, with examples that hold when
run; and the annotations."""

import ast
import builtins
import doctest
import pathlib
import re

import pytest

import quillmatch

STUB_PATH = pathlib.Path(__file__).resolve().parent.parent / "extension" / "quillmatch.pyi"
STUB = ast.parse(STUB_PATH.read_text(encoding="utf-8"), filename=str(STUB_PATH))
STUB_FUNCTIONS = {node.name: node for node in STUB.body if isinstance(node, ast.FunctionDef)}

# The sections of a function's documentation, in this order, after a summary paragraph.
SECTIONS = ["Args", "Returns", "Raises", "Example"]
NO_DEFAULT = object()


def stub_function(name):
    assert name in STUB_FUNCTIONS, f"{name} is in __all__ but the stub has no entry for it"
    return STUB_FUNCTIONS[name]


def parameters(arguments: ast.arguments):
    """Each parameter of a definition as (kind, name, default value), in order."""
    positional = [("positional-only", a) for a in arguments.posonlyargs] + [
        ("positional or keyword", a) for a in arguments.args
    ]
    defaults = [NO_DEFAULT] * (len(positional) - len(arguments.defaults)) + list(arguments.defaults)
    rows = [(kind, a.arg, default) for (kind, a), default in zip(positional, defaults)]
    if arguments.vararg:
        rows.append(("var-positional", arguments.vararg.arg, NO_DEFAULT))
    for a, default in zip(arguments.kwonlyargs, arguments.kw_defaults):
        rows.append(("keyword-only", a.arg, NO_DEFAULT if default is None else default))
    if arguments.kwarg:
        rows.append(("var-keyword", arguments.kwarg.arg, NO_DEFAULT))
    # A default is compared by value: `...` in the stub would not pass for None or 5.
    return [(kind, name, default if default is NO_DEFAULT else ast.literal_eval(default)) for kind, name, default in rows]


def text_signature_parameters(function):
    """The parameters of a builtin's __text_signature__, read as Python reads a definition."""
    [definition] = ast.parse(f"def _{function.__text_signature__}: pass").body
    return parameters(definition.args)


def documentation_sections(name):
    """The documentation of a stub entry as its summary and {section: lines}, the lines
    dedented by the section's own indentation."""
    text = ast.get_docstring(stub_function(name), clean=True)
    assert text, f"the stub entry of {name} has no documentation"
    summary, _, rest = text.partition("\n\n")
    sections = {}
    current = None
    for line in rest.splitlines():
        if heading := re.fullmatch(r"(\w+):", line):
            current = heading[1]
            assert current not in sections, f"{name}: section {current} twice"
            sections[current] = []
        elif line.strip():
            assert current is not None and line.startswith("    "), f"{name}: text outside a section: {line!r}"
            sections[current].append(line[4:])
    return summary, sections


def entries(lines):
    """The `key: text` entries of a section; continuation lines are indented further."""
    found = []
    for line in lines:
        if not line.startswith(" "):
            key, colon, text = line.partition(": ")
            assert colon and text, f"not an entry: {line!r}"
            found.append(key)
    return found


def test_the_stub_has_an_entry_for_every_name_of_all_in_order():
    assert list(STUB_FUNCTIONS) == quillmatch.__all__


def test_the_stub_declares_the_module_attributes():
    declared = {
        node.target.id: ast.unparse(node.annotation) for node in STUB.body if isinstance(node, ast.AnnAssign)
    }
    assert declared == {"__all__": "list[str]", "__version__": "str"}
    assert type(quillmatch.__all__) is list and type(quillmatch.__version__) is str


@pytest.mark.parametrize("name", quillmatch.__all__)
def test_the_stub_parameters_are_those_of_the_text_signature(name):
    stub = parameters(stub_function(name).args)
    assert stub == text_signature_parameters(getattr(quillmatch, name))


@pytest.mark.parametrize("name", quillmatch.__all__)
def test_every_function_is_documented(name):
    summary, sections = documentation_sections(name)
    assert summary.strip() and not re.match(r"\w+:$", summary), f"{name}: no summary"
    assert list(sections) == SECTIONS, name
    documented = entries(sections["Args"])
    assert documented == [parameter for _, parameter, _ in parameters(stub_function(name).args)], name
    assert sections["Returns"], name
    raised = entries(sections["Raises"])
    assert raised and "TypeError" in raised, name
    for exception in raised:
        raised_class = getattr(builtins, exception, None)
        assert isinstance(raised_class, type) and issubclass(raised_class, BaseException), f"{name}: {exception}"
    assert any(line.lstrip().startswith(">>> ") for line in sections["Example"]), name


@pytest.mark.parametrize("name", quillmatch.__all__)
def test_the_examples_of_the_documentation_hold(name):
    text = ast.get_docstring(stub_function(name), clean=True)
    test = doctest.DocTestParser().get_doctest(text, {}, name, str(STUB_PATH), stub_function(name).lineno)
    report = []
    runner = doctest.DocTestRunner(verbose=False, optionflags=doctest.ELLIPSIS)
    results = runner.run(test, out=report.append)
    assert results.failed == 0, "".join(report)
    # The import and at least one call of the function.
    calls = [example for example in test.examples if f"{name}(" in example.source]
    assert calls, name


def test_typing_stub_annotations():
    returns = {name: ast.unparse(node.returns) for name, node in STUB_FUNCTIONS.items()}
    assert returns == {
        "levenshtein_bp": "int",
        "damerau_bp": "int",
        "jaro_winkler_similarity": "float",
        "levenshtein_batch": "list[int]",
        "damerau_batch": "list[int]",
        "jaro_winkler_batch": "list[float]",
        "_ingest_owned": "int",
        "_ingest_borrow": "int",
        "_ingest_borrow_and_deref": "int",
        "levenshtein_extract": "list[tuple[str, int, int]]",
        "damerau_extract": "list[tuple[str, int, int]]",
        "jaro_winkler_extract": "list[tuple[str, float, int]]",
        "levenshtein_cdist": "memoryview",
        "damerau_cdist": "memoryview",
        "jaro_winkler_cdist": "memoryview",
    }
    annotations = {
        (name, a.arg): ast.unparse(a.annotation) for name, node in STUB_FUNCTIONS.items() for a in node.args.args
    }
    assert annotations[("levenshtein_bp", "max_len")] == "int | None"
    assert annotations[("jaro_winkler_similarity", "score_cutoff")] == "float | None"
    assert annotations[("jaro_winkler_batch", "p")] == "float | None"
    assert {v for (f, a), v in annotations.items() if a in ("candidates", "queries")} == {"Sequence[str]"}
    assert {v for (f, a), v in annotations.items() if a == "case_insensitive"} == {"bool | None"}
    assert {v for (f, a), v in annotations.items() if a == "limit"} == {"int | None"}
    assert {v for (f, a), v in annotations.items() if a == "workers"} == {"int"}
