"""Check an sdist of quillmatch and wheels of it: the same files in every wheel, the typing stub,
the module and the license among them.

    python tools/compare_wheels.py SDIST WHEEL_FROM_PIP WHEEL_FROM_SDIST [MORE_WHEELS...]

`./dev wheel` runs it on the sdist, the wheel that pip built from the checkout, the one built from
the sdist alone and pip's wheel once auditwheel has repaired it: a file that the sdist lacks would
make the second build fail or the second wheel differ, and a library that the repair copied in
would show as a file of its own. The license file must be in the sdist and in every wheel's
metadata, declared as an SPDX expression. Exits with status 1 and says what differs.
"""

import email.parser
import sys
import tarfile
import zipfile
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parent.parent
STUB = CHECKOUT / "extension" / "quillmatch.pyi"
LICENSE = CHECKOUT / "LICENSE"
STUB_PLACES = ("quillmatch.pyi", "quillmatch-stubs/__init__.pyi")
LICENSE_EXPRESSION = "MIT"


def wheel_contents(wheel: Path) -> dict[str, bytes]:
    """The wheel's files; the folder entries that auditwheel's archive has and pip's has not are
    left out."""
    with zipfile.ZipFile(wheel) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist() if not info.is_dir()}


def sdist_contents(sdist: Path) -> dict[str, bytes]:
    """The sdist's files by their path below its one top folder."""
    with tarfile.open(sdist) as archive:
        return {member.name.split("/", 1)[1]: archive.extractfile(member).read()
                for member in archive.getmembers() if member.isfile() and "/" in member.name}


def license_problems(where: str, metadata: bytes | None, files: dict[str, bytes], license_place: str) -> list[str]:
    """What is wrong with the license of one archive: its metadata's fields and its license file."""
    if metadata is None:
        return [f"{where}: no metadata"]
    fields = email.parser.BytesParser().parsebytes(metadata, headersonly=True)
    found = []
    if fields.get("License-Expression") != LICENSE_EXPRESSION:
        found.append(f"{where}: License-Expression is {fields.get('License-Expression')!r}, not {LICENSE_EXPRESSION!r}")
    if fields.get_all("License-File") != ["LICENSE"]:
        found.append(f"{where}: License-File is {fields.get_all('License-File')!r}, not ['LICENSE']")
    if "License" in fields:
        found.append(f"{where}: the legacy License field is set (PEP 639 replaces it by License-Expression)")
    if files.get(license_place) != LICENSE.read_bytes():
        found.append(f"{where}: {license_place} is {'not the LICENSE file' if license_place in files else 'missing'}")
    return found


def dist_info(files: dict[str, bytes]) -> str:
    folders = {name.split("/", 1)[0] for name in files if name.split("/", 1)[0].endswith(".dist-info")}
    return folders.pop() if len(folders) == 1 else "?.dist-info"


def wheel_problems(wheel: Path, files: dict[str, bytes]) -> list[str]:
    found = []
    stub = STUB.read_bytes()
    for place in STUB_PLACES:
        if files.get(place) != stub:
            found.append(f"{wheel.name}: {place} is {'not the stub' if place in files else 'missing'}")
    if not any(name.startswith("quillmatch.") and name.endswith(".so") for name in files):
        found.append(f"{wheel.name}: no extension module")
    info = dist_info(files)
    found += license_problems(wheel.name, files.get(f"{info}/METADATA"), files, f"{info}/licenses/LICENSE")
    return found


def sdist_problems(sdist: Path, files: dict[str, bytes]) -> list[str]:
    return license_problems(sdist.name, files.get("PKG-INFO"), files, "LICENSE")


def main(argv: list[str]) -> int:
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    sdist, *wheels = (Path(name) for name in argv)
    found = sdist_problems(sdist, sdist_contents(sdist))
    files = [wheel_contents(wheel) for wheel in wheels]
    for wheel, contents in zip(wheels, files):
        found += wheel_problems(wheel, contents)
    for wheel, contents in zip(wheels[1:], files[1:]):
        found += [f"only in {wheels[0]}: {name}" for name in sorted(files[0].keys() - contents.keys())]
        found += [f"only in {wheel}: {name}" for name in sorted(contents.keys() - files[0].keys())]
    for name in files[0]:
        print(f"  {name}")
    if found:
        print("\n".join(found), file=sys.stderr)
        return 1
    print(f"the {len(wheels)} wheels hold the same {len(files[0])} files, the stub beside the module and as "
          f"quillmatch-stubs; the sdist and each wheel carry the LICENSE file under License-Expression {LICENSE_EXPRESSION}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
