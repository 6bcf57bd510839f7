#!/usr/bin/env python3
"""Writes resources/THIRD-PARTY-NOTICES.txt from what the built binaries link, and checks it.

The plug-in is built on Debian 12 against its packaged JUCE and system libraries, so the
notices are taken from the Debian copyright files of exactly those packages and from the
licence files inside JUCE's modules. The list of libraries is read from the built VST3, LV2
and Standalone binaries: the shared libraries they name as dynamic dependencies and those
that the framework opens by name at run time (the X11 client libraries, JACK's client
library). What is compiled in (JUCE, the VST 3 and LV2 SDKs, the typeface) always has its
section. Each library section names the libraries it covers on a line "Libraries: ...".
Build first, then run it again when a dependency changes:

    python3 tools/notices/make_notices.py [BINARY...]        # writes resources/THIRD-PARTY-NOTICES.txt
    python3 tools/notices/make_notices.py --check BINARY...  # fails when a library has no section

Without binaries it reads those of build/Tilvane_artefacts/Release. The output is plain
ASCII with CR LF line ends.
"""

import os
import re
import subprocess
import sys
import unicodedata

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
JUCE = "/usr/share/juce/modules"
DOC = "/usr/share/doc"
NOTICES = os.path.join(REPO, "resources", "THIRD-PARTY-NOTICES.txt")
DEFAULT_BINARIES = [os.path.join(REPO, "build", "Tilvane_artefacts", "Release", path) for path in (
    "Standalone/Tilvane", "VST3/Tilvane.vst3/Contents/x86_64-linux/Tilvane.so", "LV2/Tilvane.lv2/libTilvane.so")]

# Every shared library the binaries may link or open, with the Debian package that holds it and the section that
# covers it. A library that is missing here stops the script: give it a section first.
LIBRARIES = {
    "libz.so.1": ("zlib1g", "zlib"),
    "libpng16.so.16": ("libpng16-16", "libpng"),
    "libjpeg.so.62": ("libjpeg62-turbo", "libjpeg"),
    "libfreetype.so.6": ("libfreetype6", "freetype"),
    "libcurl-gnutls.so.4": ("libcurl3-gnutls", "curl"),
    "libfftw3f.so.3": ("libfftw3-single3", "fftw"),
    "libsodium.so.23": ("libsodium23", "sodium"),
    "libasound.so.2": ("libasound2", "alsa"),
    "libjack.so.0": ("libjack-jackd2-0", "jack"),
    "libX11.so.6": ("libx11-6", "x11"),
    "libXext.so.6": ("libxext6", "x11"),
    "libXcursor.so.1": ("libxcursor1", "x11"),
    "libXinerama.so.1": ("libxinerama1", "x11"),
    "libXrandr.so.2": ("libxrandr2", "x11"),
    "libXss.so.1": ("libxss1", "x11"),
    "libc.so.6": ("libc6", "glibc"),
    "libm.so.6": ("libc6", "glibc"),
    "ld-linux-x86-64.so.2": ("libc6", "glibc"),
    "libstdc++.so.6": ("libstdc++6", "gcc"),
    "libgcc_s.so.1": ("libgcc-s1", "gcc"),
}

# A versioned shared-library name as the dynamic linker or dlopen sees it.
SONAME = re.compile(rb"(?<![A-Za-z0-9_.+-])((?:lib[A-Za-z0-9_+-]+|ld-linux[A-Za-z0-9_-]*)\.so(?:\.[0-9]+)+)"
                    rb"(?![A-Za-z0-9_.])")


def needed(binary):
    out = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
    return set(re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", out))


TITLE = b"Tilvane - third-party notices\r\n"


def linked_libraries(binaries, notices_bytes=None):
    """The libraries each binary links or opens by name: soname -> the binaries that do.

    The binaries embed a notices text, which names libraries too; it is left out of the scan (from its title line
    to the zero byte that ends the table entry). Given notices_bytes, a binary that does not embed exactly that
    text (built before it changed) is refused."""
    found = {}
    for binary in binaries:
        with open(binary, "rb") as fh:
            data = fh.read()
        if notices_bytes is not None and notices_bytes not in data:
            raise SystemExit("%s does not embed the current %s: build again first" % (binary, NOTICES))
        start = data.find(TITLE)
        if start < 0:
            raise SystemExit("%s embeds no notices text" % binary)
        end = data.find(b"\0", start)
        data = data[:start] + data[end if end >= 0 else len(data):]
        names = needed(binary) | {m.decode() for m in SONAME.findall(data)}
        for name in names:
            found.setdefault(name, set()).add(os.path.basename(binary))
    return found


def library_line(names):
    return "Libraries: " + ", ".join(sorted(names))


def check(binaries):
    """Every library that a binary links has a section, and every library a section names is linked."""
    with open(NOTICES, "rb") as fh:
        notices = fh.read()
    text = notices.decode("ascii").replace("\r\n", "\n")
    listed = set()
    for line in text.split("\n"):
        if line.startswith("Libraries: "):
            listed |= {name.strip() for name in line[len("Libraries: "):].split(",")}
    linked = linked_libraries(binaries, notices)
    problems = ["%s (linked by %s) has no section in the notices" % (name, ", ".join(sorted(users)))
                for name, users in sorted(linked.items()) if name not in listed]
    problems += ["the notices name %s, which no binary links" % name for name in sorted(listed - set(linked))]
    for problem in problems:
        print("notices: " + problem, file=sys.stderr)
    if problems:
        print("notices: run tools/notices/make_notices.py after the build to write them again", file=sys.stderr)
        return 1
    print("notices: all %d linked libraries have a section" % len(linked))
    return 0


def read(path):
    with open(path, encoding="utf-8", errors="replace") as fh:
        return fh.read()


def version(package):
    out = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], capture_output=True,
                         text=True, check=True)
    return out.stdout.strip()


def debian_paragraphs(package):
    """The paragraphs of a machine-readable Debian copyright file, as dicts of field -> text."""
    text = read(os.path.join(DOC, package, "copyright"))
    paras = []
    for block in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and key:
                fields[key].append(line)
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = [value.strip()] if value.strip() else []
        if fields:
            paras.append({k: v for k, v in fields.items()})
    return paras


def unfold(lines):
    """Continuation lines of a Debian field: leading space dropped, "." is an empty line."""
    out = []
    for line in lines:
        s = line[1:] if line[:1] == " " else line.lstrip("\t")
        out.append("" if s.strip() == "." else s.rstrip())
    return "\n".join(out).strip("\n")


def debian_licence(package, name):
    for p in debian_paragraphs(package):
        if "License" in p and "Files" not in p and p["License"] and p["License"][0] == name:
            return unfold(p["License"][1:])
    raise SystemExit("no licence %s in %s" % (name, package))


def debian_files_star(package):
    """Copyright lines and licence name of the "Files: *" paragraph."""
    for p in debian_paragraphs(package):
        if p.get("Files", [""])[0] == "*":
            copyright = [p["Copyright"][0]] + [l.strip() for l in p["Copyright"][1:]]
            return copyright, p["License"][0], unfold(p["License"][1:])
    raise SystemExit("no Files: * in %s" % package)


def copyright_lines(lines):
    return "\n".join("Copyright (c) " + line for line in lines)


def ascii_text(text):
    replacements = {"\u00a9": "(c)", "\u2018": "'", "\u2019": "'", "\u201c": '"', "\u201d": '"',
                    "\u2013": "-", "\u2014": "--", "\u00a0": " ", "\u2022": "*", "\u00ae": "(R)",
                    "\u2122": "(TM)", "\u00df": "ss", "\u00e6": "ae", "\u00f8": "o"}
    out = []
    for ch in text:
        if ord(ch) < 128:
            out.append(ch)
        elif ch in replacements:
            out.append(replacements[ch])
        else:
            decomposed = unicodedata.normalize("NFKD", ch).encode("ascii", "ignore").decode()
            out.append(decomposed or "?")
    return "".join(out)


def copyright_file(package):
    return read(os.path.join(DOC, package, "copyright")).strip("\n")


def gcc_runtime_exception():
    text = read(os.path.join(DOC, "libstdc++6", "copyright"))
    start = text.index("GCC RUNTIME LIBRARY EXCEPTION")
    end_marker = "requirements of the license of GCC."
    return text[start:text.index(end_marker, start) + len(end_marker)]


def main():
    args = sys.argv[1:]
    if args and args[0] == "--check":
        if len(args) < 2:
            raise SystemExit("usage: make_notices.py --check BINARY...")
        return check(args[1:])
    linked = linked_libraries(args or DEFAULT_BINARIES)
    unknown = sorted(set(linked) - set(LIBRARIES))
    if unknown:
        raise SystemExit("no section for %s: add it to LIBRARIES and write its notice" % ", ".join(unknown))
    covered = {}
    for name in linked:
        covered.setdefault(LIBRARIES[name][1], set()).add(name)

    juce_version = "7.0.5"
    sections = []

    def section(title, body, key=None):
        if key is not None:
            if key not in covered:
                return
            body = library_line(covered[key]) + "\n\n" + body.strip("\n")
        sections.append((title, body.strip("\n")))

    def package_title(label, key, kind="system library"):
        packages = sorted({LIBRARIES[name][0] for name in covered.get(key, ())})
        if len(packages) == 1:
            return "%s (%s, Debian package %s %s)" % (label, kind, packages[0], version(packages[0]))
        return "%s (%s, Debian packages %s)" % (label, kind, ", ".join(packages))

    # JUCE -------------------------------------------------------------------------------
    isc_juce = debian_licence("juce-modules-source", "ISC")
    section("JUCE %s (Debian package juce-modules-source %s)" % (juce_version,
                                                              version("juce-modules-source")),
            """Tilvane is built on the JUCE framework, compiled from its source modules.

Copyright (c) 2015-2022 Raw Material Software Limited.

JUCE is used under the GNU General Public License version 3 (section {GPL} holds the
text). The modules juce_core, juce_events, juce_audio_basics and juce_audio_devices
are also licensed under the ISC licence:

Copyright (c) 2015-2023 Raw Material Software Limited

%s

The image and compression codecs that JUCE would otherwise bundle are not compiled in:
as packaged by Debian, JUCE reads PNG and JPEG pictures and deflate streams through the
system's libpng, libjpeg-turbo and zlib (sections 4 to 6). The FLAC and Ogg Vorbis codecs
are not part of the plug-in.""" % isc_juce)

    # VST3 SDK ---------------------------------------------------------------------------
    vst3 = read(os.path.join(JUCE, "juce_audio_processors/format_types/VST3_SDK/LICENSE.txt"))
    bsd_vst3 = debian_licence("juce-modules-source", "BSD-3-clause")
    section("VST 3 SDK (bundled in JUCE's juce_audio_processors module)",
            """The VST3 plug-in format of Tilvane is built with the VST 3 SDK interfaces that
JUCE carries. VST is a trademark of Steinberg Media Technologies GmbH. Tilvane uses
the SDK under the GNU General Public License version 3 (option b below; section {GPL}).

%s

The files of the SDK's "base" folder carry this licence:

Copyright (c) 2018-2021, Steinberg Media Technologies GmbH. All rights reserved.

%s""" % (vst3.strip(), bsd_vst3))

    # LV2 --------------------------------------------------------------------------------
    lv2_root = os.path.join(JUCE, "juce_audio_processors/format_types/LV2_SDK")
    parts = []
    for name, label in (("lv2", "LV2 plug-in interface headers"), ("serd", "serd"), ("sord", "sord"),
                        ("sratom", "sratom"), ("lilv", "lilv")):
        parts.append("%s:\n\n%s" % (label, read(os.path.join(lv2_root, name, "COPYING")).strip()))
    section("LV2 headers and support libraries (bundled in JUCE's juce_audio_processors module)",
            """The LV2 plug-in format of Tilvane is built with the LV2 headers and the serd, sord,
sratom and lilv code (with its zix helpers, under the same licence and copyright holder)
that JUCE carries.

""" + "\n\n".join(parts))

    # zlib -------------------------------------------------------------------------------
    copyright, _, _ = debian_files_star("zlib1g")
    section(package_title("zlib", "zlib"),
            "%s\n\n%s" % (copyright_lines(copyright), debian_licence("zlib1g", "Zlib")), "zlib")

    # libpng -----------------------------------------------------------------------------
    copyright, lic, _ = debian_files_star("libpng16-16")
    section(package_title("libpng", "libpng"),
            "%s\n\n%s" % (copyright_lines(copyright), debian_licence("libpng16-16", lic)), "libpng")

    # libjpeg-turbo ----------------------------------------------------------------------
    section(package_title("libjpeg-turbo", "libjpeg"),
            """This software is based in part on the work of the Independent JPEG Group.

Copyright (C) 1991-2020, Thomas G. Lane, Guido Vollbeding.
Copyright (C) 2009-2023, D. R. Commander, and the other libjpeg-turbo authors.

The Independent JPEG Group's licence:

%s

libjpeg-turbo's own code (the Modified BSD licence):

%s

Some of libjpeg-turbo's SIMD code is under the zlib licence, whose text is in section 4."""
            % (debian_licence("libjpeg62-turbo", "BSD-BY-LC-NE"),
               debian_licence("libjpeg62-turbo", "BSD-3-clause")), "libjpeg")

    # libcurl ----------------------------------------------------------------------------
    copyright, lic, _ = debian_files_star("libcurl3-gnutls")
    section(package_title("libcurl", "curl"),
            """JUCE fetches the update list and installer over HTTPS through libcurl.

%s

%s""" % (copyright_lines(copyright), debian_licence("libcurl3-gnutls", lic)), "curl")

    # FFTW -------------------------------------------------------------------------------
    copyright, lic, _ = debian_files_star("libfftw3-single3")
    section(package_title("FFTW 3", "fftw"),
            """The reverb's convolution uses FFTW's single-precision transforms.

%s

%s

Tilvane uses FFTW under the GNU General Public License version 3, as the "any later
version" clause allows; section {GPL} holds the text.""" % (copyright_lines(copyright),
                                                        debian_licence("libfftw3-single3", lic)), "fftw")

    # libsodium --------------------------------------------------------------------------
    copyright, lic, text = debian_files_star("libsodium23")
    section(package_title("libsodium", "sodium"),
            """The update checker verifies the signed update list with libsodium's Ed25519.

%s

%s""" % (copyright_lines(copyright), text), "sodium")

    # FreeType ---------------------------------------------------------------------------
    copyright, _, _ = debian_files_star("libfreetype6")
    section(package_title("FreeType", "freetype"),
            """JUCE draws text with FreeType. Portions of this software are copyright (c) 1996-2022
The FreeType Project (www.freetype.org). All rights reserved. FreeType is offered under
the FreeType License or the GNU GPL version 2 or later; Tilvane uses it under the
FreeType License:

%s

%s""" % (copyright_lines(copyright), debian_licence("libfreetype6", "FTL")), "freetype")

    # ALSA -------------------------------------------------------------------------------
    copyright, lic, _ = debian_files_star("libasound2")
    section(package_title("ALSA library", "alsa"),
            """The Standalone plays and records audio and reads MIDI input through ALSA.

%s

%s

Section {LGPL} holds the text of the GNU Lesser General Public License, version 2.1."""
            % (copyright_lines(copyright), debian_licence("libasound2", lic)), "alsa")

    # JACK -------------------------------------------------------------------------------
    copyright, lic, _ = debian_files_star("libjack-jackd2-0")
    section(package_title("JACK 2 client library", "jack", "opened when installed"),
            """Tilvane is built with JACK's headers, and its Standalone opens JACK's client
library at run time when it is installed, to play and record audio and to take MIDI
through a JACK server.

%s

%s

Section {LGPL} holds the text of the GNU Lesser General Public License, version 2.1."""
            % (copyright_lines(copyright), debian_licence("libjack-jackd2-0", lic)), "jack")

    # X11 --------------------------------------------------------------------------------
    x11 = sorted(covered.get("x11", ()))
    section(package_title("X11 client libraries", "x11", "opened at run time"),
            "JUCE opens these libraries when it shows a window. Their Debian copyright files:\n\n"
            + "\n\n".join("%s (%s %s):\n\n%s" % (name, LIBRARIES[name][0], version(LIBRARIES[name][0]),
                                                    copyright_file(LIBRARIES[name][0]))
                           for name in x11), "x11")

    # glibc ------------------------------------------------------------------------------
    section(package_title("GNU C Library", "glibc"),
            """Copyright (C) 1991-2023 Free Software Foundation, Inc.

The GNU C Library is free software; you can redistribute it and/or modify it under the
terms of the GNU Lesser General Public License as published by the Free Software
Foundation; either version 2.1 of the License, or (at your option) any later version.

The GNU C Library is distributed in the hope that it will be useful, but WITHOUT ANY
WARRANTY; without even the implied warranty of MERCHANTABILITY or FITNESS FOR A
PARTICULAR PURPOSE. See the GNU Lesser General Public License for more details.

Section {LGPL} holds the text of the GNU Lesser General Public License, version 2.1.""", "glibc")

    # GCC runtime ------------------------------------------------------------------------
    section(package_title("GCC runtime libraries", "gcc"),
            """libstdc++ (Debian package libstdc++6 %s) and libgcc (libgcc-s1 %s).

Copyright (C) 1997-2023 Free Software Foundation, Inc.

The C++ standard library and the GCC support library are distributed under the GNU
General Public License, version 3 (section {GPL}), with the GCC Runtime Library
Exception, version 3.1:

%s""" % (version("libstdc++6"), version("libgcc-s1"), gcc_runtime_exception()), "gcc")

    # DM Sans ----------------------------------------------------------------------------
    ofl = read(os.path.join(HERE, "OFL-DMSans.txt"))
    section("DM Sans typeface (from the npm package @expo-google-fonts/dm-sans 0.4.2)",
            """The editor's text is set in DM Sans Regular and Bold, embedded unmodified.

""" + ofl.replace("\r\n", "\n").strip())

    # LGPL-2.1 ---------------------------------------------------------------------------
    if covered.keys() & {"alsa", "jack", "glibc"}:
        section("GNU Lesser General Public License, version 2.1",
                "The GNU C Library, ALSA's library and JACK's client library are distributed under\n"
                "these terms.\n\n" + read("/usr/share/common-licenses/LGPL-2.1").strip())

    # GPL-3 ------------------------------------------------------------------------------
    section("GNU General Public License, version 3",
            "Tilvane itself, JUCE, the VST 3 SDK (as used here) and FFTW (as used here) are\n"
            "distributed under these terms.\n\n" + read("/usr/share/common-licenses/GPL-3").strip())

    lines = ["Tilvane - third-party notices", "",
             "Tilvane by Quillfern is free software: you can redistribute it and/or modify it",
             "under the terms of the GNU General Public License as published by the Free",
             "Software Foundation, either version 3 of the License, or (at your option) any",
             "later version. It contains or links the components listed below; their notices",
             "and licence texts follow.", ""]
    numbers = {title.split(",")[0]: i for i, (title, _) in enumerate(sections, 1)}
    lgpl = numbers.get("GNU Lesser General Public License")
    gpl = numbers["GNU General Public License"]
    for i, (title, _) in enumerate(sections, 1):
        lines.append("  %d. %s" % (i, title))
    for i, (title, body) in enumerate(sections, 1):
        lines += ["", "", "=" * 78, "%d. %s" % (i, title), "=" * 78, ""]
        body = body.replace("{GPL}", str(gpl))
        if lgpl is not None:
            body = body.replace("{LGPL}", str(lgpl))
        lines += body.split("\n")
    text = ascii_text("\n".join(line.rstrip() for line in lines) + "\n")
    out = NOTICES
    with open(out, "wb") as fh:
        fh.write(text.replace("\n", "\r\n").encode("ascii"))
    print("%s: %d bytes, %d lines" % (out, os.path.getsize(out), text.count("\n")))


if __name__ == "__main__":
    sys.exit(main())
