#!/usr/bin/env python3
"""Installs the built Standalone for a user as tools/install.sh does, into a throw-away HOME whose path holds
spaces and the characters a desktop entry must escape, and checks what the desktop's menu reads: the entry
validates, its Exec and TryExec name the installed binary, and its icon is there at the usual sizes. Then
installs from a build folder that lacks the build, or part of it: that must fail and leave the earlier install as
it was. A second install over the first leaves nothing of its own beside the installed files.

    check_install.py <build dir>
"""

import hashlib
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


def snapshot(home):
    """Every path under the home with what it is: a file's mode and hash, a link's text, or a folder."""
    found = {}
    for folder, dirs, files in os.walk(home):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, home)
            if os.path.islink(path):
                found[rel] = "link " + os.readlink(path)
            elif os.path.isdir(path):
                found[rel] = "folder"
            else:
                with open(path, "rb") as fh:
                    found[rel] = "file %o %s" % (os.stat(path).st_mode & 0o7777, hashlib.sha256(fh.read()).hexdigest())
    return found


def partial_build(tmp, build, leave_out):
    """A build folder that links to the real build's artefacts except the ones named."""
    fake = os.path.join(tmp, "build without " + (leave_out or "anything"))
    release = os.path.join(fake, "Tilvane_artefacts", "Release")
    os.makedirs(release)
    if leave_out != "everything":
        for part in ("VST3", "LV2", "Standalone"):
            if part != leave_out:
                os.symlink(os.path.join(build, "Tilvane_artefacts", "Release", part), os.path.join(release, part))
        if leave_out != "icons":
            os.symlink(os.path.join(build, "icons"), os.path.join(fake, "icons"))
    return fake


def check_failed_installs_change_nothing(tmp, home, build, failures):
    before = snapshot(home)
    for leave_out in ("everything", "LV2", "Standalone", "icons"):
        env = dict(os.environ, HOME=home, TILVANE_BUILD_DIR=partial_build(tmp, build, leave_out))
        env.pop("XDG_DATA_HOME", None)
        result = subprocess.run(["bash", os.path.join(ROOT, "tools", "install.sh"), "--no-build"], env=env,
                                capture_output=True, text=True)
        if result.returncode == 0:
            failures.append("install.sh --no-build from a build without %s succeeded" % leave_out)
        after = snapshot(home)
        if after != before:
            changed = sorted(set(before.items()) ^ set(after.items()))
            failures.append("install.sh --no-build from a build without %s changed the install: %s"
                            % (leave_out, ", ".join("%s (%s)" % entry for entry in changed[:6])))


def file_size_limits(build):
    """File size limits (in KiB, as the shell's ulimit -f counts) that stop an install's copies: inside the first
    bundle, and, where the build's files allow it, after the first bundle has been copied whole (a limit above
    every file of the VST3 bundle and below a file copied after it)."""
    release = os.path.join(build, "Tilvane_artefacts", "Release")

    def largest(path):
        if os.path.isfile(path):
            return os.path.getsize(path)
        return max(os.path.getsize(os.path.join(folder, name)) for folder, _, names in os.walk(path) for name in names)

    first = largest(os.path.join(release, "VST3", "Tilvane.vst3"))
    later = max(largest(os.path.join(release, "LV2", "Tilvane.lv2")), largest(os.path.join(release, "Standalone", "Tilvane")))
    limits = [("inside the first bundle", 1024)]
    if later // 1024 > first // 1024 + 1:
        limits.append(("after the first bundle", (first + later) // 2048))
    return limits


def check_a_copy_cut_short_changes_nothing(home, env, build, failures):
    """A copy that fails partway (here: the shell's file size limit stops cp) leaves the earlier install as it
    was, with nothing beside it: also the bundles copied whole before it. A file in each installed bundle marks
    the earlier install, which the build's own files cannot tell apart from a new one."""
    for bundle in (os.path.join(home, ".vst3", "Tilvane.vst3"), os.path.join(home, ".lv2", "Tilvane.lv2")):
        with open(os.path.join(bundle, "earlier-install"), "w") as fh:
            fh.write("the earlier install\n")
    before = snapshot(home)
    for where, limit in file_size_limits(build):
        script = 'ulimit -f %d && exec bash "$0" --no-build' % limit
        result = subprocess.run(["bash", "-c", script, os.path.join(ROOT, "tools", "install.sh")], env=env,
                                capture_output=True, text=True)
        if result.returncode == 0:
            failures.append("install.sh --no-build succeeded although its copies were cut short %s" % where)
        after = snapshot(home)
        if after != before:
            changed = sorted(set(before.items()) ^ set(after.items()))
            failures.append("an install cut short %s changed the earlier install: %s"
                            % (where, ", ".join("%s (%s)" % entry for entry in changed[:6])))
            before = after
    for bundle in (os.path.join(home, ".vst3", "Tilvane.vst3"), os.path.join(home, ".lv2", "Tilvane.lv2")):
        marker = os.path.join(bundle, "earlier-install")
        if os.path.exists(marker):
            os.remove(marker)


def check_second_install_leaves_nothing_beside(home, env, failures):
    before = snapshot(home)
    subprocess.run(["bash", os.path.join(ROOT, "tools", "install.sh"), "--no-build"], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    after = snapshot(home)
    if sorted(after) != sorted(before):
        failures.append("a second install changed which files there are: %s"
                        % ", ".join(sorted(set(after) ^ set(before))))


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

        check_failed_installs_change_nothing(tmp, home, build, failures)
        check_a_copy_cut_short_changes_nothing(home, env, build, failures)
        check_second_install_leaves_nothing_beside(home, env, failures)

    for failure in failures:
        print("FAILED: " + failure)
    if not failures:
        print("the desktop entry validates and starts the installed Standalone; icons at %s px"
              % ", ".join(map(str, SIZES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
