"""The module as the interpreter sees it: what import makes, the nine function objects and their
text signatures, __version__, the execution step run again on fresh module objects, and the
import in other interpreters. The typing stub is checked against the module in test_stub.py."""

import importlib.util
import inspect
import json
import pathlib
import tomllib

import pytest

import quillmatch
from child_code import FAULTS_AND_OUTCOMES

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
    "levenshtein_extract": "(query, candidates, limit=5, score_cutoff=None, case_insensitive=None, workers=1)",
    "damerau_extract": "(query, candidates, limit=5, score_cutoff=None, case_insensitive=None, workers=1)",
    "jaro_winkler_extract": "(query, candidates, limit=5, score_cutoff=None, p=None, case_insensitive=None, workers=1)",
    "levenshtein_cdist": "(queries, candidates, score_cutoff=None, case_insensitive=None, workers=1)",
    "damerau_cdist": "(queries, candidates, score_cutoff=None, case_insensitive=None, workers=1)",
    "jaro_winkler_cdist": "(queries, candidates, score_cutoff=None, p=None, case_insensitive=None, workers=1)",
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


def test_all_lists_the_nine_functions_then_the_new_ones_in_order():
    assert quillmatch.__all__ == NAMES
    assert type(quillmatch.__all__) is list


def test_module_doc_is_the_empty_string():
    assert quillmatch.__doc__ == ""


CHECKOUT = pathlib.Path(__file__).resolve().parent.parent


def test_version_is_the_distributions():
    project = tomllib.loads((CHECKOUT / "pyproject.toml").read_text(encoding="utf-8"))["project"]
    assert type(quillmatch.__version__) is str
    assert quillmatch.__version__ == project["version"]
    assert "__version__" not in quillmatch.__all__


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
    assert module.__version__ == quillmatch.__version__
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


# ---- other interpreters ------------------------------------------------------------------------------

# The module keeps its interned names, the Sequence class and the fault class once for the whole
# process, so an interpreter that checks its extensions (every one that concurrent.interpreters
# makes, and any made with check_multi_interp_extensions) refuses to import it.
REFUSING_INTERPRETERS = r"""
import json, sys

mode = sys.argv[1]
try:
    if mode == "concurrent.interpreters":
        from concurrent import interpreters
    else:
        import _interpreters
except ImportError:
    print(json.dumps("unavailable"))
    raise SystemExit

if mode == "concurrent.interpreters":
    interpreter = interpreters.create()
    try:
        interpreter.exec("import quillmatch")
        outcome = "imported"
    except interpreters.ExecutionFailed as failed:
        outcome = [failed.excinfo.type.__name__, failed.excinfo.msg]
    interpreter.close()
else:
    # Checked extensions but the main interpreter's lock: the declaration alone refuses here.
    interpreter = _interpreters.create(_interpreters.new_config("isolated", gil="shared"))
    failed = _interpreters.exec(interpreter, "import quillmatch")
    outcome = "imported" if failed is None else [failed.type.__name__, failed.msg]
    _interpreters.destroy(interpreter)
import quillmatch
print(json.dumps({"subinterpreter": outcome, "main": quillmatch.levenshtein_bp("flaw", "lawn")}))
"""


@pytest.mark.parametrize("mode", ["concurrent.interpreters", "checked extensions, shared lock"])
def test_an_interpreter_that_checks_extensions_refuses_the_import(child_python, mode):
    child = child_python(REFUSING_INTERPRETERS.replace("sys.argv[1]", repr(mode)), timeout=60)
    assert child.returncode == 0, child.stderr
    report = json.loads(child.stdout)
    if report == "unavailable":
        pytest.skip(f"this interpreter has no {mode}")
    assert report == {
        "subinterpreter": ["ImportError", "module quillmatch does not support loading in subinterpreters"],
        "main": 2,
    }


# A legacy subinterpreter shares the main interpreter's lock and memory and, with a global lock,
# checks nothing: it imports the module, and the once-only objects that it makes first still
# serve the main interpreter after the subinterpreter has gone. A free-threaded interpreter
# checks extensions in legacy subinterpreters too, and so refuses the import there.
FIRST_USES = FAULTS_AND_OUTCOMES + r"""
import json, os
import quillmatch as qm


def fault_class_id():
    try:
        qm._ingest_borrow(Boundless())
    except BaseException as error:
        return id(type(error))


outcomes = {
    "works": outcome(lambda: qm.levenshtein_batch("flaw", ["lawn", "flaw"])),
    "Sequence": outcome(lambda: qm.levenshtein_batch("a", {"a"})),
    "add_note": outcome(lambda: qm.levenshtein_bp(1, "a")),
    "fault class": outcome(lambda: qm._ingest_borrow(Boundless())),
    "fault class id": fault_class_id(),
}
os.write(REPORT_FD, json.dumps(outcomes).encode())
"""

LEGACY_SUBINTERPRETER = r"""
import json, os, sys

FIRST_USES = FIRST_USES_CODE


def first_uses(run):
    read_end, write_end = os.pipe()
    status = run(FIRST_USES.replace("REPORT_FD", str(write_end)))
    os.close(write_end)
    report = os.read(read_end, 1 << 16)
    os.close(read_end)
    return status, json.loads(report) if report else None


def in_legacy_interpreter(code):
    interpreter = _interpreters.create(_interpreters.new_config("legacy"))
    failed = _interpreters.exec(interpreter, code)
    _interpreters.destroy(interpreter)
    return None if failed is None else failed.formatted


def in_main_interpreter(code):
    exec(code, {})


mode = sys.argv[1]
try:
    if mode == "_interpreters":
        import _interpreters
        run_in_subinterpreter = in_legacy_interpreter
    else:
        import _testcapi
        run_in_subinterpreter = lambda code: None if _testcapi.run_in_subinterp(code) == 0 else "failed"
    import _interpreters
except ImportError:
    print(json.dumps("unavailable"))
    raise SystemExit

assert "quillmatch" not in sys.modules
sub_status, sub = first_uses(run_in_subinterpreter)
main_status, main = first_uses(in_main_interpreter)
print(json.dumps({
    "checks extensions": _interpreters.new_config("legacy").check_multi_interp_extensions,
    "subinterpreter": [sub_status, sub],
    "main": [main_status, main],
}))
"""


@pytest.mark.parametrize("mode", ["_interpreters", "_testcapi"])
def test_a_legacy_subinterpreter_shares_the_once_only_objects_or_refuses(child_python, mode):
    script = LEGACY_SUBINTERPRETER.replace("FIRST_USES_CODE", repr(FIRST_USES)).replace("sys.argv[1]", repr(mode))
    child = child_python(script, timeout=60)
    assert child.returncode == 0, child.stderr
    report = json.loads(child.stdout)
    if report == "unavailable":
        pytest.skip(f"this interpreter has no {mode}")
    sub_status, sub = report["subinterpreter"]
    main_status, main = report["main"]
    assert main_status is None
    main_fault_class_id = main.pop("fault class id")
    expected = {
        "works": ["returned", [2, 0]],
        "Sequence": ["TypeError", "'set' object is not an instance of 'Sequence'", ["while processing 'candidates'"]],
        "add_note": ["TypeError", "'int' object is not an instance of 'str'", ["while processing 'str_1'"]],
        "fault class": ["InternalFault", "capacity overflow", None],
    }
    assert main == expected
    if report["checks extensions"]:
        assert sub is None and sub_status is not None
        # _interpreters gives the failure back, _testcapi prints it.
        assert "ImportError: module quillmatch does not support loading in subinterpreters" in sub_status + child.stderr
        return
    assert sub_status is None, sub_status
    # One fault class for the process: the main interpreter raises the one the subinterpreter made.
    assert sub.pop("fault class id") == main_fault_class_id
    assert sub == expected
