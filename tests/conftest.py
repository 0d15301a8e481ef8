"""Shared fixtures: running a snippet in a child interpreter, for behaviour that writes fault
reports to standard error or that needs a process in which nothing has happened yet."""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

import quillmatch

MODULE_DIRECTORY = str(pathlib.Path(quillmatch.__file__).resolve().parent)


def run_python(code, *, env=None, timeout=120):
    """Runs `code` (dedented) with `sys.executable -c` in a child process that can import
    quillmatch, and returns the CompletedProcess with text stdout and stderr."""
    child_env = dict(os.environ)
    child_env.pop("QUILLMATCH_BACKTRACE", None)
    child_env["PYTHONPATH"] = os.pathsep.join(
        path for path in (MODULE_DIRECTORY, child_env.get("PYTHONPATH")) if path
    )
    child_env.update(env or {})
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=child_env,
        timeout=timeout,
    )


@pytest.fixture
def child_python():
    """The run_python helper: child_python(code, env=..., timeout=...) -> CompletedProcess."""
    return run_python


def total_refcount_growth(action, *, rounds=5, repeat=200):
    """The smallest growth of sys.gettotalrefcount() over `rounds` rounds of `repeat` calls of
    `action`. A leak of one reference per call grows every round by at least `repeat`, while
    caches that fill once grow only the first rounds."""
    import gc

    action()
    growths = []
    for _ in range(rounds):
        gc.collect()
        before = sys.gettotalrefcount()
        for _ in range(repeat):
            action()
        gc.collect()
        growths.append(sys.gettotalrefcount() - before)
    return min(growths)


@pytest.fixture
def refcount_growth():
    """total_refcount_growth(action, rounds=..., repeat=...); skips without a debug interpreter."""
    if not hasattr(sys, "gettotalrefcount"):
        pytest.skip("sys.gettotalrefcount needs a debug build of the interpreter")
    return total_refcount_growth
