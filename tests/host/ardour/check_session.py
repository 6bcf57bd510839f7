#!/usr/bin/env python3
"""Checks one Ardour session run of tests/host/ardour/session.lua (see .ci/host-checks.sh).

    check_session.py <session folder> <printed lines> <program chosen: 0|1>

The host's values (the lines that session.lua printed) and the plug-in's own state (the VST3 state that Ardour
keeps in each saved session file) must be the program's after the choice and the edits' after the save, in the
saving process and in the reopened one. Prints what it finds; exits 1 on any difference.
"""
import base64
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

folder, printed, program_chosen = sys.argv[1], sys.argv[2], sys.argv[3] == "1"

# Normalised, as the host shows them.
defaults = {"Room": 0.4, "Tile": 0.8, "Door": 0.0, "Mix": 0.35, "Duck": 0.0, "Input": 0.5, "Output": 0.5,
            "Bypass": 0.0, "Space": 0.0}
after_program = dict(defaults, Room=1.0, Space=0.5)  # "Room / Large Restroom": CAFE RESTROOM, ROOM 1
edited = dict(defaults, Room=0.9, Space=1.0, Door=0.25)
# Plain, as the plug-in's state holds them.
edited_plain = {"room": 0.9, "space": 2.0, "door": 0.25, "tile": 0.8, "mix": 0.35}

failures = []


def compare(what, seen, expected):
    for key, value in expected.items():
        if key not in seen:
            failures.append(f"{what}: no {key}")
        elif abs(seen[key] - value) > 1e-3:
            failures.append(f"{what}: {key} is {seen[key]:.4f} instead of {value:.4f}")


stages = {}
with open(printed, encoding="utf-8", errors="replace") as lines:
    for line in lines:
        match = re.match(r"^values (\w+) (.*)$", line.strip())
        if match:
            stages[match.group(1)] = {k: float(v) for k, v in (p.split("=") for p in match.group(2).split())}
            print(line.strip())

expected_stages = {"edited": edited, "reopened": edited}
if program_chosen:
    expected_stages["program"] = after_program
for stage, expected in expected_stages.items():
    if stage not in stages:
        failures.append(f"the host printed no values at the stage '{stage}'")
    else:
        compare(f"the host's values ({stage})", stages[stage], expected)


def plugin_state(session_file):
    """The plug-in's parameters (plain) and program from the VST3 state in an Ardour session file."""
    root = ElementTree.parse(session_file).getroot()
    for processor in root.iter("Processor"):
        if processor.get("type") == "vst3" and processor.get("name") == "Tilvane":
            chunk = base64.b64decode(processor.find("vst3/chunk").text.strip())
            start = chunk.find(b"VC2!")
            (length,) = struct.unpack_from("<I", chunk, start + 4)
            document = ElementTree.fromstring(chunk[start + 8:start + 8 + length].rstrip(b"\0"))
            params = {p.get("id"): float(p.get("value")) for p in document.iter("PARAM")}
            return params, int(document.get("program", "0"))
    return None, None


for stage, file_name in (("saved", "tilvane.ardour"), ("reopened", "reopened.ardour")):
    try:
        params, program = plugin_state(f"{folder}/{file_name}")
    except (OSError, ElementTree.ParseError, AttributeError, ValueError, struct.error) as error:
        failures.append(f"cannot read the plug-in's state in {file_name}: {error}")
        continue
    if params is None:
        failures.append(f"{file_name} holds no Tilvane VST3")
        continue
    print(f"plug-in {stage}: program={program} " + " ".join(f"{k}={params[k]:.4f}" for k in sorted(params)))
    compare(f"the plug-in's state ({stage})", params, edited_plain)
    if program != (2 if program_chosen else 0):
        failures.append(f"the plug-in's state ({stage}) names program {program}")

for failure in failures:
    print("FAILED: " + failure, file=sys.stderr)
sys.exit(1 if failures else 0)
