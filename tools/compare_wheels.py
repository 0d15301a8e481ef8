"""Check that two wheels of quillmatch hold the same files, the typing stub among them.

    python tools/compare_wheels.py WHEEL_FROM_PIP WHEEL_FROM_SDIST

`./dev wheel` runs it on the wheel that pip built from the checkout and the one built from the
sdist alone: a file that the sdist lacks would make the second build fail or the second wheel
differ. Exits with status 1 and says what differs.
"""

import sys
import zipfile
from pathlib import Path

STUB = Path(__file__).resolve().parent.parent / "extension" / "quillmatch.pyi"
STUB_PLACES = ("quillmatch.pyi", "quillmatch-stubs/__init__.pyi")


def contents(wheel: Path) -> dict[str, bytes]:
    with zipfile.ZipFile(wheel) as archive:
        return {name: archive.read(name) for name in archive.namelist()}


def problems(wheel: Path, files: dict[str, bytes]) -> list[str]:
    found = []
    stub = STUB.read_bytes()
    for place in STUB_PLACES:
        if files.get(place) != stub:
            found.append(f"{wheel.name}: {place} is {'not the stub' if place in files else 'missing'}")
    if not any(name.startswith("quillmatch.") and name.endswith(".so") for name in files):
        found.append(f"{wheel.name}: no extension module")
    return found


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    first, second = (Path(name) for name in argv)
    files = [contents(first), contents(second)]
    found = problems(first, files[0]) + problems(second, files[1])
    for wheel, mine, other in ((first, files[0], files[1]), (second, files[1], files[0])):
        found += [f"only in {wheel}: {name}" for name in sorted(mine.keys() - other.keys())]
    for name in files[0]:
        print(f"  {name}")
    if found:
        print("\n".join(found), file=sys.stderr)
        return 1
    print(f"both wheels hold the same {len(files[0])} files, the stub beside the module and as quillmatch-stubs")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
