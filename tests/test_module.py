"""The module as the interpreter sees it: what import makes, the nine function objects and their
text signatures, the typing stub, and the execution step run again on fresh module objects."""

import ast
import importlib.util
import inspect
import pathlib

import pytest

import quillmatch

SIGNATURES = {
    "levenshtein_bp": "(str_1, str_2, max_len=None, case_insensitive=None, score_cutoff=None)",
    "damerau_bp": "(str_1, str_2, max_len=None, case_insensitive=None, score_cutoff=None)",
    "jaro_winkler_similarity": "(str_1, str_2, p=None, max_len=None, case_insensitive=None, score_cutoff=None)",
    "levenshtein_batch": "(query, candidates, case_insensitive=None)",
    "damerau_batch": "(query, candidates, case_insensitive=None)",
    "jaro_winkler_batch": "(query, candidates, p=None, case_insensitive=None)",
    "_ingest_owned": "(candidates)",
    "_ingest_borrow": "(candidates)",
    "_ingest_borrow_and_deref": "(candidates)",
}
NAMES = list(SIGNATURES)


def fresh_module(before_exec=None):
    """A new module object of the same extension, with the execution step run on it;
    `before_exec(module)` may prepare the module first."""
    spec = importlib.util.find_spec("quillmatch")
    module = importlib.util.module_from_spec(spec)
    if before_exec is not None:
        before_exec(module)
    spec.loader.exec_module(module)
    return module


def test_all_lists_the_nine_functions_in_order():
    assert quillmatch.__all__ == NAMES
    assert type(quillmatch.__all__) is list


def test_module_doc_is_the_empty_string():
    assert quillmatch.__doc__ == ""


def test_the_module_exports_only_the_functions():
    public = {name for name in vars(quillmatch) if not name.startswith("__")}
    assert public == set(NAMES)


@pytest.mark.parametrize("name", NAMES)
def test_function_object(name):
    function = getattr(quillmatch, name)
    assert type(function).__name__ == "builtin_function_or_method"
    assert function.__name__ == name
    assert function.__qualname__ == name
    assert function.__module__ == "quillmatch"
    assert function.__text_signature__ == SIGNATURES[name]
    assert function.__doc__ is None
    # The records carry METH_STATIC, for which CPython reports no bound object.
    assert function.__self__ is None


@pytest.mark.parametrize("name", NAMES)
def test_inspect_reads_the_signature(name):
    signature = inspect.signature(getattr(quillmatch, name))
    assert f"{signature}" == SIGNATURES[name]
    for parameter in signature.parameters.values():
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD


def test_each_execution_makes_new_function_objects():
    module = fresh_module()
    assert module.__all__ == NAMES
    assert module.__doc__ == ""
    for name in NAMES:
        assert getattr(module, name) is not getattr(quillmatch, name)
        assert getattr(module, name).__module__ == "quillmatch"
    assert module.levenshtein_bp("flaw", "lawn") == 2


def test_an_existing_all_list_is_appended_to():
    def prepare(module):
        module.__all__ = ["already_there"]

    assert fresh_module(prepare).__all__ == ["already_there", *NAMES]


def test_a_list_subclass_as_all_is_appended_to():
    class Names(list):
        pass

    def prepare(module):
        module.__all__ = Names()

    module = fresh_module(prepare)
    assert type(module.__all__) is Names
    assert module.__all__ == NAMES


@pytest.mark.parametrize(
    "value, message",
    [
        (("a", "b"), "'tuple' object is not an instance of 'list'"),
        (None, "'None' is not an instance of 'list'"),
        ("abc", "'str' object is not an instance of 'list'"),
    ],
    ids=["tuple", "None", "str"],
)
def test_an_all_that_is_not_a_list_fails_the_execution(value, message):
    def prepare(module):
        module.__all__ = value

    with pytest.raises(TypeError) as caught:
        fresh_module(prepare)
    assert str(caught.value) == message
    assert not hasattr(caught.value, "__notes__")


# ---- the typing stub --------------------------------------------------------------------------------

STUB = pathlib.Path(__file__).resolve().parent.parent / "extension" / "quillmatch.pyi"


def stub_signatures():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    signatures = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            arguments = node.args
            assert not arguments.posonlyargs and not arguments.kwonlyargs and not arguments.vararg
            defaults = [None] * (len(arguments.args) - len(arguments.defaults)) + arguments.defaults
            signatures[node.name] = "(" + ", ".join(
                a.arg if d is None else f"{a.arg}={ast.unparse(d)}" for a, d in zip(arguments.args, defaults)
            ) + ")"
    return signatures


def test_typing_stub_matches_every_function():
    signatures = stub_signatures()
    assert list(signatures) == quillmatch.__all__
    for name, signature in signatures.items():
        assert getattr(quillmatch, name).__text_signature__ == signature, name
        assert str(inspect.signature(getattr(quillmatch, name))) == signature, name


def test_typing_stub_annotations():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    returns = {n.name: ast.unparse(n.returns) for n in tree.body if isinstance(n, ast.FunctionDef)}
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
    }
    annotations = {
        (n.name, a.arg): ast.unparse(a.annotation)
        for n in tree.body
        if isinstance(n, ast.FunctionDef)
        for a in n.args.args
    }
    assert annotations[("levenshtein_bp", "max_len")] == "int | None"
    assert annotations[("jaro_winkler_similarity", "score_cutoff")] == "float | None"
    assert annotations[("jaro_winkler_batch", "p")] == "float | None"
    assert {v for (f, a), v in annotations.items() if a == "candidates"} == {"Sequence[str]"}
    assert {v for (f, a), v in annotations.items() if a == "case_insensitive"} == {"bool | None"}
