#!/usr/bin/env python3
"""Corrects the Turtle description that the framework's LV2 helper writes into a built LV2 bundle.

Runs after the helper, as a post-build step of the LV2 target:

    mend-lv2-turtle.py <bundle folder> <plug-in class, e.g. ReverbPlugin>

What it corrects in dsp.ttl:
- Scale points of discrete parameters are written at normalised positions (0, 0.5, 1) although the parameter's
  lv2:minimum and lv2:maximum give its plain range (0..2 for a choice of three): hosts show each label at the wrong
  value. The points are moved to minimum + position x (maximum - minimum), the values that select them.
- The plug-in is declared only as lv2:Plugin; the given class (lv2:ReverbPlugin) is added, so hosts file it in
  its category.
- An empty maintainer mail address (foaf:mbox <>) resolves to the Turtle file itself; the line is dropped.

The file is rewritten only when something changed, and a file that carries the marker line is left alone, so the
step can run any number of times.
"""

import re
import sys
from pathlib import Path

MARKER = "# Corrected after the build by mend-lv2-turtle.py"
EPSILON = 1e-6


def format_number(value):
    if abs(value - round(value)) < EPSILON:
        return str(int(round(value)))
    return repr(value)


def parse_number(text):
    return float(text)


def mend_scale_points(block):
    """block: the text of one 'plug:xyz a lv2:Parameter ... .' statement."""
    minimum = re.search(r"lv2:minimum\s+(-?[0-9.eE+-]+)", block)
    maximum = re.search(r"lv2:maximum\s+(-?[0-9.eE+-]+)", block)
    values = list(re.finditer(r"(rdf:value\s+)(-?[0-9.eE+-]+)", block))
    if not (minimum and maximum and len(values) >= 2):
        return block, False

    low, high = parse_number(minimum.group(1)), parse_number(maximum.group(1))
    if abs(low) < EPSILON and abs(high - 1.0) < EPSILON:
        return block, False  # the plain range is 0..1: normalised and plain positions agree

    # Only points that sit exactly at the normalised steps i / (n - 1) are moved; anything else was written by a
    # framework that already uses plain values.
    points = [parse_number(v.group(2)) for v in values]
    steps = len(points) - 1
    if any(abs(p - i / steps) > EPSILON for i, p in enumerate(points)):
        return block, False

    pieces, last = [], 0
    for i, match in enumerate(values):
        pieces.append(block[last:match.start(2)])
        pieces.append(format_number(low + (high - low) * i / steps))
        last = match.end(2)
    pieces.append(block[last:])
    return "".join(pieces), True


def mend(text, plugin_class):
    changed = False

    # Parameter statements: from "plug:<symbol>\n\ta lv2:Parameter" up to the statement's closing " ." line.
    def repair(match):
        nonlocal changed
        block, did = mend_scale_points(match.group(0))
        changed |= did
        return block

    text = re.sub(r"^plug:\S+\n\ta lv2:Parameter ;.*?\s\.\n", repair, text, flags=re.S | re.M)

    if plugin_class:
        declared = "\ta lv2:Plugin ;\n\tdoap:name"
        if declared in text:
            text = text.replace(declared, "\ta lv2:Plugin , lv2:" + plugin_class + " ;\n\tdoap:name", 1)
            changed = True

    without_mail = re.sub(r"^\t\tfoaf:mbox <> ;\n", "", text, flags=re.M)
    if without_mail != text:
        text, changed = without_mail, True

    return text, changed


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: mend-lv2-turtle.py <bundle folder> <plug-in class>\n")
        return 2

    dsp = Path(argv[1]) / "dsp.ttl"
    if not dsp.is_file():
        sys.stderr.write("mend-lv2-turtle.py: no dsp.ttl in %s\n" % argv[1])
        return 1

    text = dsp.read_text(encoding="utf-8")
    if MARKER in text:
        return 0

    mended, changed = mend(text, argv[2])
    if changed:
        dsp.write_text(MARKER + "\n" + mended, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
