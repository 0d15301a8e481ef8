#!/usr/bin/env python3
"""Writes quillmatch-core/src/lowercase_table.inc from the Unicode Character Database.

    ./dev run -- python3.14 tools/generate_lowercase.py [--ucd DIR] [--output FILE]

Reads UnicodeData.txt (simple lower-case mappings), SpecialCasing.txt (the unconditional full
mappings; language-specific and context-dependent entries are left out, Final_Sigma is handled
in code) and DerivedCoreProperties.txt (Cased and Case_Ignorable, for the Final_Sigma context).
The default UCD directory is the one Debian's unicode-data package installs.

The mapping is stored as a two-stage table: the code point's block selects one of a few
distinct blocks, whose entries index a short list of distinct deltas (lower-case minus code
point). One index value marks the few code points whose lower-case form is several code points.
"""

import argparse
import pathlib
import re
import sys

MAX_CODE_POINT = 0x10FFFF
MULTI_MARKER = 0xFF
BLOCK_SHIFTS = range(4, 10)


def parse_fields(path):
    """Yields the fields of each data line (comments stripped)."""
    with open(path, encoding="utf-8") as lines:
        for line in lines:
            data = line.split("#", 1)[0].strip()
            if data:
                yield [field.strip() for field in data.split(";")]


def code_points(field):
    return [int(item, 16) for item in field.split()]


def file_version(path):
    """The version in the header line, e.g. '# SpecialCasing-17.0.0.txt'."""
    with open(path, encoding="utf-8") as lines:
        header = lines.readline()
    match = re.match(r"#\s*\w+-(\d+\.\d+\.\d+)\.txt", header)
    if not match:
        sys.exit(f"{path}: no version in the first line: {header!r}")
    return match.group(1)


def simple_lowercase(ucd):
    mapping = {}
    for fields in parse_fields(ucd / "UnicodeData.txt"):
        if fields[13]:
            mapping[int(fields[0], 16)] = [int(fields[13], 16)]
    return mapping


def full_lowercase(ucd):
    """Simple mappings overridden by the unconditional entries of SpecialCasing.txt."""
    mapping = simple_lowercase(ucd)
    for fields in parse_fields(ucd / "SpecialCasing.txt"):
        conditions = fields[4] if len(fields) > 4 else ""
        if conditions:
            continue
        code_point = int(fields[0], 16)
        lower = code_points(fields[1])
        if lower == [code_point]:
            mapping.pop(code_point, None)
        else:
            mapping[code_point] = lower
    return mapping


def property_ranges(ucd, name):
    """Merged, sorted inclusive ranges of the code points that have a derived property."""
    members = set()
    for fields in parse_fields(ucd / "DerivedCoreProperties.txt"):
        if len(fields) >= 2 and fields[1] == name:
            first, _, last = fields[0].partition("..")
            members.update(range(int(first, 16), int(last or first, 16) + 1))
    if not members:
        sys.exit(f"DerivedCoreProperties.txt: no code points with {name}")
    ranges = []
    for code_point in sorted(members):
        if ranges and ranges[-1][1] + 1 == code_point:
            ranges[-1][1] = code_point
        else:
            ranges.append([code_point, code_point])
    return ranges


def two_stage_table(entries, shift):
    """Splits `entries` into blocks of 2**shift; returns (block index, distinct blocks)."""
    size = 1 << shift
    padded = entries + [0] * (-len(entries) % size)
    distinct = {}
    index = []
    for start in range(0, len(padded), size):
        block = tuple(padded[start : start + size])
        index.append(distinct.setdefault(block, len(distinct)))
    return index, list(distinct)


def build_tables(mapping):
    singles = {cp: lower[0] - cp for cp, lower in mapping.items() if len(lower) == 1}
    multis = sorted((cp, lower) for cp, lower in mapping.items() if len(lower) > 1)
    deltas = [0] + sorted(set(singles.values()) - {0})
    if len(deltas) >= MULTI_MARKER:
        sys.exit(f"{len(deltas)} distinct deltas do not fit an 8-bit index")
    delta_index = {delta: position for position, delta in enumerate(deltas)}

    limit = max(mapping) + 1
    entries = [0] * limit
    for cp, delta in singles.items():
        entries[cp] = delta_index[delta]
    for cp, _ in multis:
        entries[cp] = MULTI_MARKER

    best = None
    for shift in BLOCK_SHIFTS:
        index, blocks = two_stage_table(entries, shift)
        if len(blocks) > 256:
            continue
        size = len(index) + len(blocks) * (1 << shift)
        if best is None or size < best[0]:
            best = (size, shift, index, blocks)
    if best is None:
        sys.exit("no block size gives at most 256 distinct blocks")
    _, shift, index, blocks = best
    limit = len(index) << shift
    return {"shift": shift, "limit": limit, "index": index, "blocks": blocks, "deltas": deltas, "multis": multis}


def c_array(kind, name, values, per_line=16, form="{}"):
    items = [form.format(value) for value in values]
    lines = [", ".join(items[start : start + per_line]) for start in range(0, len(items), per_line)]
    body = ",\n".join("    " + line for line in lines)
    return f"constexpr {kind} {name}[] = {{\n{body},\n}};\n"


def render(version, tables, cased, ignorable):
    multis = tables["multis"]
    longest = max(len(lower) for _, lower in multis)
    out = []
    out.append(f"// Lower-case data of Unicode {version}, generated by tools/generate_lowercase.py\n")
    out.append("// from UnicodeData.txt, SpecialCasing.txt and DerivedCoreProperties.txt. Do not edit.\n")
    out.append("//\n")
    out.append("// lowercase_delta_index[(lowercase_block_index[u >> lowercase_block_shift]\n")
    out.append("//     << lowercase_block_shift) | (u & lowercase_block_mask)] selects the delta of u in\n")
    out.append("// lowercase_deltas, or is lowercase_multi_marker for the code points of\n")
    out.append("// lowercase_multi. Code points from lowercase_table_limit on map to themselves.\n")
    out.append("// The two range lists are sorted, disjoint and inclusive.\n\n")
    out.append(f'constexpr std::string_view lowercase_table_version = "{version}";\n\n')
    out.append(f"constexpr unsigned lowercase_block_shift = {tables['shift']};\n")
    out.append(f"constexpr char32_t lowercase_block_mask = {(1 << tables['shift']) - 1};\n")
    out.append(f"constexpr char32_t lowercase_table_limit = 0x{tables['limit']:X};\n")
    out.append(f"constexpr std::uint8_t lowercase_multi_marker = 0x{MULTI_MARKER:X};\n")
    out.append(f"constexpr std::size_t lowercase_multi_longest = {longest};\n\n")
    out.append(c_array("std::uint8_t", "lowercase_block_index", tables["index"], 24))
    out.append("\n")
    flat = [value for block in tables["blocks"] for value in block]
    out.append(c_array("std::uint8_t", "lowercase_delta_index", flat, 24))
    out.append("\n")
    out.append(c_array("std::int32_t", "lowercase_deltas", tables["deltas"], 10))
    out.append("\n")
    out.append("constexpr MultiLowercase lowercase_multi[] = {\n")
    for cp, lower in multis:
        padded = ", ".join(f"0x{value:04X}" for value in lower + [0] * (longest - len(lower)))
        out.append(f"    {{0x{cp:04X}, {len(lower)}, {{{padded}}}}},\n")
    out.append("};\n\n")
    for name, ranges in (("cased_ranges", cased), ("case_ignorable_ranges", ignorable)):
        items = [f"{{0x{first:04X}, 0x{last:04X}}}" for first, last in ranges]
        out.append(c_array("CodePointRange", name, items, 6, "{}"))
        out.append("\n")
    return "".join(out).rstrip("\n") + "\n"


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--ucd", type=pathlib.Path, default=pathlib.Path("/usr/share/unicode"))
    parser.add_argument("--output", type=pathlib.Path, default=root / "quillmatch-core/src/lowercase_table.inc")
    args = parser.parse_args()

    versions = {file_version(args.ucd / name) for name in ("SpecialCasing.txt", "DerivedCoreProperties.txt")}
    if len(versions) != 1:
        sys.exit(f"the UCD files disagree on their version: {sorted(versions)}")
    (version,) = versions

    tables = build_tables(full_lowercase(args.ucd))
    text = render(version, tables, property_ranges(args.ucd, "Cased"), property_ranges(args.ucd, "Case_Ignorable"))
    args.output.write_text(text, encoding="utf-8")
    size = len(tables["index"]) + sum(len(block) for block in tables["blocks"]) + 4 * len(tables["deltas"])
    print(f"{args.output}: Unicode {version}, block shift {tables['shift']}, {size} bytes of mapping table")


if __name__ == "__main__":
    main()
