#!/usr/bin/env python3
"""Writes resources/THIRD-PARTY-NOTICES.txt from the licence files installed on this machine.

The plug-in is built on Debian 12 against its packaged JUCE and system libraries, so the
notices are taken from the Debian copyright files of exactly those packages and from the
licence files inside JUCE's modules. Run it again when a dependency changes:

    python3 tools/notices/make_notices.py            # writes resources/THIRD-PARTY-NOTICES.txt

The output is plain ASCII with CR LF line ends.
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


def main():
    juce_version = "7.0.5"
    sections = []

    def section(title, body):
        sections.append((title, body.strip("\n")))

    # JUCE -------------------------------------------------------------------------------
    isc_juce = debian_licence("juce-modules-source", "ISC")
    section("JUCE %s (Debian package juce-modules-source %s)" % (juce_version,
                                                              version("juce-modules-source")),
            """Tilvane is built on the JUCE framework, compiled from its source modules.

Copyright (c) 2015-2022 Raw Material Software Limited.

JUCE is used under the GNU General Public License version 3 (section 11 holds the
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
the SDK under the GNU General Public License version 3 (option b below; section 11).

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
    section("zlib (system library, Debian package zlib1g %s)" % version("zlib1g"),
            "%s\n\n%s" % (copyright_lines(copyright), debian_licence("zlib1g", "Zlib")))

    # libpng -----------------------------------------------------------------------------
    copyright, lic, _ = debian_files_star("libpng16-16")
    section("libpng (system library, Debian package libpng16-16 %s)" % version("libpng16-16"),
            "%s\n\n%s" % (copyright_lines(copyright), debian_licence("libpng16-16", lic)))

    # libjpeg-turbo ----------------------------------------------------------------------
    section("libjpeg-turbo (system library, Debian package libjpeg62-turbo %s)"
            % version("libjpeg62-turbo"),
            """This software is based in part on the work of the Independent JPEG Group.

Copyright (C) 1991-2020, Thomas G. Lane, Guido Vollbeding.
Copyright (C) 2009-2023, D. R. Commander, and the other libjpeg-turbo authors.

The Independent JPEG Group's licence:

%s

libjpeg-turbo's own code (the Modified BSD licence):

%s

Some of libjpeg-turbo's SIMD code is under the zlib licence, whose text is in section 4."""
            % (debian_licence("libjpeg62-turbo", "BSD-BY-LC-NE"),
               debian_licence("libjpeg62-turbo", "BSD-3-clause")))

    # libcurl ----------------------------------------------------------------------------
    copyright, lic, _ = debian_files_star("libcurl3-gnutls")
    section("libcurl (system library, Debian package libcurl3-gnutls %s)"
            % version("libcurl3-gnutls"),
            """JUCE fetches the update list and installer over HTTPS through libcurl.

%s

%s""" % (copyright_lines(copyright), debian_licence("libcurl3-gnutls", lic)))

    # FFTW -------------------------------------------------------------------------------
    copyright, lic, _ = debian_files_star("libfftw3-single3")
    section("FFTW 3 (system library, Debian package libfftw3-single3 %s)"
            % version("libfftw3-single3"),
            """The reverb's convolution uses FFTW's single-precision transforms.

%s

%s

Tilvane uses FFTW under the GNU General Public License version 3, as the "any later
version" clause allows; section 11 holds the text.""" % (copyright_lines(copyright),
                                                        debian_licence("libfftw3-single3", lic)))

    # libsodium --------------------------------------------------------------------------
    copyright, lic, text = debian_files_star("libsodium23")
    section("libsodium (system library, Debian package libsodium23 %s)" % version("libsodium23"),
            """The update checker verifies the signed update list with libsodium's Ed25519.

%s

%s""" % (copyright_lines(copyright), text))

    # DM Sans ----------------------------------------------------------------------------
    ofl = read(os.path.join(HERE, "OFL-DMSans.txt"))
    section("DM Sans typeface (from the npm package @expo-google-fonts/dm-sans 0.4.2)",
            """The editor's text is set in DM Sans Regular and Bold, embedded unmodified.

""" + ofl.replace("\r\n", "\n").strip())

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
    for i, (title, _) in enumerate(sections, 1):
        lines.append("  %d. %s" % (i, title))
    for i, (title, body) in enumerate(sections, 1):
        lines += ["", "", "=" * 78, "%d. %s" % (i, title), "=" * 78, ""]
        lines += body.split("\n")
    text = ascii_text("\n".join(line.rstrip() for line in lines) + "\n")
    out = os.path.join(REPO, "resources", "THIRD-PARTY-NOTICES.txt")
    with open(out, "wb") as fh:
        fh.write(text.replace("\n", "\r\n").encode("ascii"))
    print("%s: %d bytes, %d lines" % (out, os.path.getsize(out), text.count("\n")))


if __name__ == "__main__":
    sys.exit(main())
