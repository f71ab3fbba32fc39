"""Writes the data of kesh's canonical composition (Compose.cpp): the pairs
that compose into one character and the combining classes of the marks.

Taken from Python's frozen Unicode 3.2 database (unicodedata.ucd_3_2_0),
which every Python 3 carries unchanged, so the output is the same on every
build machine; every character of the Windows ANSI code pages is in it.

usage: make_compositions.py OUTPUT"""

import sys
import unicodedata

UCD = unicodedata.ucd_3_2_0


def composition_pairs():
    """(first, second, composite) for every primary composite: a canonical
    decomposition into two characters, and not excluded from composition
    (an excluded character never comes out of NFC)."""
    pairs = []
    for code in range(0x110000):
        character = chr(code)
        decomposition = UCD.decomposition(character)
        if not decomposition or decomposition.startswith("<"):
            continue
        parts = [int(part, 16) for part in decomposition.split()]
        if len(parts) == 2 and UCD.normalize("NFC", character) == character:
            pairs.append((parts[0], parts[1], code))
    return sorted(pairs)


def combining_ranges():
    """(first, last, class) for the runs of characters with one nonzero
    canonical combining class."""
    ranges = []
    for code in range(0x110000):
        combining = UCD.combining(chr(code))
        if not combining:
            continue
        if ranges and ranges[-1][1] == code - 1 and ranges[-1][2] == combining:
            ranges[-1][1] = code
        else:
            ranges.append([code, code, combining])
    return ranges


def main():
    lines = ["// Written by tools/kesh/text/make_compositions.py from Unicode %s; do not edit."
             % UCD.unidata_version,
             "", "const TCompositionPair CompositionPairs[] = {"]
    lines += ["    {0x%04X, 0x%04X, 0x%04X}," % pair for pair in composition_pairs()]
    lines += ["};", "", "const TCombiningRange CombiningRanges[] = {"]
    lines += ["    {0x%04X, 0x%04X, %d}," % tuple(item) for item in combining_ranges()]
    lines += ["};", ""]
    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as output:
        output.write("\n".join(lines))


if __name__ == "__main__":
    main()
