"""Writes the tables of the full case mappings that Windows' own case mapping
lacks (the mappings that change length, and the properties the final-sigma
rule asks for) from the Unicode data files of Debian's unicode-data package.

    unicode_casing_tables.py UNICODE_DATA_DIR OUTPUT_CPP
"""
import re
import sys
from pathlib import Path


def unconditional_special_casing(path):
    """(code, lower, upper) of every mapping without a condition; a side
    that maps to the code point itself is None."""
    rows = []
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if not line:
            continue
        fields = [f.strip() for f in line.split(";")]
        if len(fields) > 4 and fields[4]:
            continue  # language- or context-dependent
        code = int(fields[0], 16)
        lower = [int(c, 16) for c in fields[1].split()]
        upper = [int(c, 16) for c in fields[3].split()]
        rows.append((code, None if lower == [code] else lower, None if upper == [code] else upper))
    return sorted(rows)


def property_ranges(path, name):
    ranges = []
    pattern = re.compile(r"^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*" + name + r"\s*(#|$)")
    for line in Path(path).read_text(encoding="utf-8").splitlines():
        match = pattern.match(line)
        if match:
            first = int(match.group(1), 16)
            ranges.append((first, int(match.group(2) or match.group(1), 16)))
    return sorted(ranges)


def utf16_literal(codes):
    if codes is None:
        return "nullptr"
    units = []
    for c in codes:
        if c >= 0x10000:
            c -= 0x10000
            units += [0xD800 + (c >> 10), 0xDC00 + (c & 0x3FF)]
        else:
            units.append(c)
    return 'u"' + "".join("\\x%04X" % u for u in units) + '"'


def ranges_table(name, ranges):
    body = ",\n".join("    {0x%04X, 0x%04X}" % r for r in ranges)
    return (f"const CodeRange {name}[] = {{\n{body}}};\n"
            f"const std::size_t {name}_count = sizeof {name} / sizeof {name}[0];\n")


def main():
    data, output = Path(sys.argv[1]), Path(sys.argv[2])
    special = unconditional_special_casing(data / "SpecialCasing.txt")
    properties = data / "DerivedCoreProperties.txt"
    rows = ",\n".join("    {0x%04X, %s, %s}" % (code, utf16_literal(lower), utf16_literal(upper))
                      for code, lower, upper in special)
    text = ("// Generated from the Unicode data files by unicode_casing_tables.py.\n"
            '#include "platform/windows/system/unicode_casing_tables.h"\n\n'
            "namespace vox::platform {\n\n"
            f"const SpecialCasing special_casings[] = {{\n{rows}}};\n"
            "const std::size_t special_casings_count = sizeof special_casings / sizeof special_casings[0];\n\n"
            + ranges_table("cased_ranges", property_ranges(properties, "Cased")) + "\n"
            + ranges_table("case_ignorable_ranges", property_ranges(properties, "Case_Ignorable")) +
            "\n}  // namespace vox::platform\n")
    output.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    main()
