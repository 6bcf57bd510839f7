#!/usr/bin/env python3
"""Installs the built Standalone for a user as tools/install.sh does, into a throw-away HOME whose path holds
spaces and the characters a desktop entry must escape, and checks what the desktop's menu reads: the entry
validates, its Exec and TryExec name the installed binary, and its icon is there at the usual sizes.

    check_install.py <build dir>
"""

import os
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
APP_ID = "com.quillfern.Tilvane"
SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def unescape_string(value):
    """The escapes of a desktop entry's string value: \\s \\n \\t \\r \\\\."""
    out, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            out.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}.get(value[i + 1], "\\" + value[i + 1]))
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def exec_arguments(value):
    """Splits an Exec value (after the string escapes) into arguments by the quoting rules of the Exec key."""
    text, args, i = unescape_string(value), [], 0
    while i < len(text):
        if text[i] == " ":
            i += 1
            continue
        arg = []
        if text[i] == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                if text[i] == "\\":
                    if i + 1 >= len(text) or text[i + 1] not in '"`$\\':
                        raise ValueError("a backslash escapes nothing in Exec=%s" % value)
                    i += 1
                elif text[i] in "`$":
                    raise ValueError("%s is not escaped in Exec=%s" % (text[i], value))
                arg.append(text[i])
                i += 1
            if i >= len(text):
                raise ValueError("unterminated quote in Exec=%s" % value)
            i += 1
        else:
            while i < len(text) and text[i] != " ":
                arg.append(text[i])
                i += 1
        args.append("".join(arg).replace("%%", "%"))
    return args


def entry_fields(path):
    fields, group = {}, None
    with open(path, encoding="utf-8") as fh:
        for line in fh.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                fields[key] = value
    return fields


def png_size(path):
    with open(path, "rb") as fh:
        head = fh.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def main():
    build = os.path.abspath(sys.argv[1])
    standalone = os.path.join(build, "Tilvane_artefacts", "Release", "Standalone", "Tilvane")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, 'a home with $dollar "quotes" `ticks` back\\slash 100%')
        os.makedirs(home)
        env = dict(os.environ, HOME=home, TILVANE_BUILD_DIR=build)
        env.pop("XDG_DATA_HOME", None)
        subprocess.run(["bash", os.path.join(ROOT, "tools", "install.sh"), "--no-build"], env=env, check=True,
                       stdout=subprocess.DEVNULL)
        binary = os.path.join(home, ".local", "bin", "Tilvane")
        entry = os.path.join(home, ".local", "share", "applications", APP_ID + ".desktop")
        if not os.path.isfile(entry):
            print("FAILED: no desktop entry at %s" % entry)
            return 1

        result = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        if result.returncode != 0 or "error:" in result.stdout or "warning:" in result.stdout:
            failures.append("desktop-file-validate: %s%s" % (result.stdout, result.stderr))

        fields = entry_fields(entry)
        for key, wanted in (("Type", "Application"), ("Name", "Tilvane"), ("Icon", APP_ID),
                            ("Terminal", "false")):
            if fields.get(key) != wanted:
                failures.append("%s=%r, expected %r" % (key, fields.get(key), wanted))
        try:
            args = exec_arguments(fields.get("Exec", ""))
        except ValueError as error:
            args = []
            failures.append(str(error))
        if args != [binary]:
            failures.append("Exec names %r, not the installed binary %r" % (args, binary))
        if unescape_string(fields.get("TryExec", "")) != binary:
            failures.append("TryExec names %r, not %r" % (fields.get("TryExec"), binary))
        if not os.access(binary, os.X_OK):
            failures.append("the installed binary %s is not executable" % binary)
        else:
            with open(binary, "rb") as a, open(standalone, "rb") as b:
                if a.read() != b.read():
                    failures.append("the installed binary is not the built Standalone")

        for size in SIZES:
            icon = os.path.join(home, ".local", "share", "icons", "hicolor", "%dx%d" % (size, size), "apps",
                                APP_ID + ".png")
            if not os.path.isfile(icon):
                failures.append("no icon at %s" % icon)
            elif png_size(icon) != (size, size):
                failures.append("%s is not a %d x %d PNG (%r)" % (icon, size, size, png_size(icon)))

    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("the desktop entry validates and starts the installed Standalone; icons at %s px"
              % ", ".join(map(str, SIZES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
