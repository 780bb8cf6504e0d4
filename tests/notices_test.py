"""The licence notices document: the generator on a small tree made here, and the document inside the
real setup program.

  notices_test.py --setup EXE --map FILE --link-dir DIR --own DIR --sodium DIR --headers DIR --cc CC
                  [--report FILE]

The small tree: a real archive compiled from sources at known places (with and without debugging
information), a DEP-5 copyright file for it, a link map that keeps some members and discards others,
a cached library and a header-only package. The real program: the document read back from its
resources, checked line by line, and made again from the program's own link map: it must come out the
same, so it names every component the program links and no other. Prints "N passed, N failed" last.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "script", "lib"))
import notices
from report import finish
from resources_test import RT_RCDATA, resources

NOTICES_RESOURCE = 102  # src/window/resources.h
TITLE = re.compile(r"^(\S.*) \(([A-Za-z0-9.+-]+(?: WITH [A-Za-z0-9.+-]+)?)\)$")
USER = re.compile(r"^  (\S+) (\S+)  (https?://\S+)$")


def read_document(data):
    """[(full name, SPDX, [(name, version, home)], text lines)] of a notices document, and the ways it
    breaks the format, line by line."""
    errors = []
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        return [], [f"not UTF-8: {error}"]
    if "\r" in text:
        errors.append("a carriage return: lines end with LF alone")
    if not text.endswith("\n\n\n") or text.endswith("\n\n\n\n"):
        errors.append("the document does not end with exactly two empty lines")
    lines = text.split("\n")[:-1]
    starts = [i for i, line in enumerate(lines) if line == notices.RULE]
    if not starts or starts[0] != 0:
        errors.append("the document does not begin with a line of 80 hyphens")
        return [], errors
    sections = []
    for start, end in zip(starts, starts[1:] + [len(lines)]):
        section, problems = read_section(lines[start:end], start + 1)
        sections.append(section)
        errors += problems
    spdx = [s[1] for s in sections]
    if len(set(spdx)) != len(spdx):
        errors.append(f"a licence has more than one section: {spdx}")
    return sections, errors


def read_section(lines, number):
    """One section from its 80 hyphens up to the next ones; number is its first line's."""
    errors = []
    title = TITLE.match(lines[1]) if len(lines) > 1 else None
    if not title:
        return None, [f"line {number + 1}: not a licence name with its SPDX identifier: {lines[1:2]}"]
    if lines[2:4] != ["", "Used by:"]:
        errors.append(f"line {number + 2}: not an empty line and \"Used by:\": {lines[2:4]}")
    users, i = [], 4
    while i < len(lines) and lines[i].startswith("  "):
        user = USER.match(lines[i])
        if not user:
            errors.append(f"line {number + i}: not \"  name version  home page\": {lines[i]!r}")
        users.append(user.groups() if user else lines[i])
        i += 1
    if not users:
        errors.append(f"line {number + i}: {title.group(2)} is used by nothing")
    if len(set(users)) != len(users):
        errors.append(f"{title.group(2)}: a component is listed twice")
    gap = next((j for j in range(i, len(lines)) if lines[j]), len(lines)) - i
    if gap not in (1, 2):
        errors.append(f"line {number + i}: {gap} empty lines before the licence text, not one or two")
    body = lines[i + gap:]
    while body and not body[-1]:
        body.pop()
    if not body:
        errors.append(f"{title.group(2)}: no licence text")
    return (title.group(1), title.group(2), users, body), errors


# The small tree -------------------------------------------------------------------------------------

# Member, its source file, whether it has debugging information, and how the map shows it.
MEMBERS = [
    ("strtod.o", "./rt/gdtoa/strtod.c", True, "kept"),
    ("puts.o", "./rt/misc/puts.c", True, "kept"),
    ("stub.o", "./rt/lib/stub.c", False, "kept"),          # no source named: the catch-all decides
    ("last.o", "./rt/gdtoa/later/last.c", True, "kept"),   # the last matching paragraph decides
    ("unused.o", "./rt/extra/unused.c", True, "discarded"),
    ("empty.o", "./rt/extra/empty.c", True, "empty"),
    ("debug.o", "./rt/extra/debug.c", True, "debug"),
]
# A plain object of the package, linked as it is: its source decides, as a member's does.
PLAIN = ("start.o", "./rt/plain/start.c")
COPYRIGHT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: fakert
Source: https://fakert.example/source

Files: *
Copyright: 2020 The Fake Runtime
License: Fake-Catch-All
 The catch-all text.
 .
 Its second paragraph.

Files: rt/gdtoa/*
Copyright: 1997 Lucent
License: Lucent
 The gdtoa text.

Files: rt/misc/*
Copyright: public-domain
License: public-domain

Files: rt/plain/*
Copyright: 2005 Start Holder
License: Lucent

Files: rt/gdtoa/later/*
Copyright: 2001 Later Holder
License: Expat

Files: rt/extra/*
Copyright: 2009 Unlinked Holder
License: Unnamed-Licence
 The unlinked text.

License: Expat
 The expat
 text.
"""
HEADERS_COPYRIGHT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: fake-json
Source: https://fakert.example/source

Files: *
Copyright: 2013 Json Author
License: Expat
 The expat text.

Files: tests/*
Copyright: 2015 Test Author
License: BSD-3-clause
 The unlinked test text.
"""
LICENCES = dict(notices.LICENCES, **{"fake-catch-all": ("Fake Catch-All License", "LicenseRef-Fake")})
EXPECTED = """{rule}
Historical Permission Notice and Disclaimer (HPND)

Used by:
  fakert 2.1  https://fakert.example/

Copyright 1997 Lucent
Copyright 2005 Start Holder

The gdtoa text.


{rule}
ISC License (ISC)

Used by:
  libsodium 1.0.18  https://sodium.example/

ISC text of the cached library.


{rule}
Fake Catch-All License (LicenseRef-Fake)

Used by:
  fakert 2.1  https://fakert.example/

Copyright 2020 The Fake Runtime

The catch-all text.

Its second paragraph.


{rule}
MIT License (MIT)

Used by:
  fake-json 3.0  https://fakert.example/source
  fakert 2.1  https://fakert.example/

Copyright 2013 Json Author
Copyright 2001 Later Holder

The expat text.


""".format(rule=notices.RULE)


class FakeDebian:
    """Two packages: the runtime archive and a header-only library, with their copyright files."""

    def __init__(self, tree):
        self.tree = tree
        self.packages = {"fakert-dev": (os.path.join(tree, "lib", "libfake.a"), COPYRIGHT, "2.1-3",
                                        "https://fakert.example/"),
                         "fake-json-dev": (os.path.join(tree, "include", "fakejson"), HEADERS_COPYRIGHT,
                                           "1:3.0-1", "")}

    def owners(self, paths):
        plain = os.path.join(self.tree, "lib", PLAIN[0])
        held = {path: package for package, (path, *_) in self.packages.items()}
        held[plain] = "fakert-dev"
        return {path: held[path] for path in paths if path in held}

    def field(self, package, name):
        return {"Version": self.packages[package][2], "Homepage": self.packages[package][3],
                "source:Package": package}[name]

    def files(self, package):
        folder = self.packages[package][0]
        return [folder, folder + "/json.hpp"]

    def copyright(self, package):
        return self.packages[package][1]


def make_tree(tree, cc):
    """The archive, the cached library's notice and the link map of the small tree."""
    os.makedirs(os.path.join(tree, "lib"))
    objects = []
    for member, source, debug, _ in MEMBERS + [PLAIN + (True, "plain")]:
        path = os.path.join(tree, source)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(f"int {member[:-2]}_value = 1;\n")
        subprocess.run([cc, "-c", *(["-g"] if debug else []), source, "-o", member], cwd=tree, check=True)
        objects.append(member)
    os.rename(os.path.join(tree, PLAIN[0]), os.path.join(tree, "lib", PLAIN[0]))
    subprocess.run(["x86_64-w64-mingw32-ar", "rc", "lib/libfake.a", *objects[:-1]], cwd=tree, check=True)
    docs = os.path.join(tree, "sodium", "share", "doc", "libsodium")
    os.makedirs(docs)
    with open(os.path.join(docs, "control"), "w") as file:
        file.write("Name: libsodium\nVersion: 1.0.18\nHomepage: https://sodium.example/\nLicense: ISC\n")
    with open(os.path.join(docs, "LICENSE"), "w") as file:
        file.write("ISC text of the cached library.\n")
    return link_map(tree)


def link_map(tree):
    archive = "lib/libfake.a"
    discarded = [f" .text          0x0000000000000000       0x10 {archive}({m})"
                 for m, _, _, how in MEMBERS if how == "discarded"]
    kept = []
    for member, _, _, how in MEMBERS:
        size = {"kept": "0x10", "empty": "0x0", "debug": "0x10"}.get(how)
        if size:
            section = ".debug_info" if how == "debug" else ".data"
            kept.append(f" {section}\n                0x0000000140001000       {size} {archive}({member})")
    return "\n".join([
        "Archive member included to satisfy reference by file (symbol)", "",
        "Discarded input sections", "", *discarded, "",
        "Linker script and memory map", "",
        "LOAD build/main.obj", f"LOAD lib/{PLAIN[0]}", f"LOAD {archive}", f"LOAD {tree}/sodium/lib/libsodium.a",
        "", " .text          0x0000000140001000      0x430 build/main.obj",
        f" .text          0x0000000140001000       0x20 lib/{PLAIN[0]}",
        *kept,
        " .text          0x0000000140002000       0x40 " + f"{tree}/sodium/lib/libsodium.a(core.o)",
        "                0x0000000140003000        0x4 LONG 0x0", ""])


def generate(tree, map_text):
    linked = notices.linked_inputs(map_text, tree)
    return notices.gather(linked, [os.path.join(tree, "build")], os.path.join(tree, "sodium"),
                          [os.path.join(tree, "include", "fakejson")], FakeDebian(tree))


def check_fixture(cc):
    results = []
    saved = dict(notices.LICENCES)
    notices.LICENCES.update(LICENCES)
    try:
        with tempfile.TemporaryDirectory() as tree:
            tree = os.path.realpath(tree)
            map_text = make_tree(tree, cc)
            try:
                document = generate(tree, map_text).render()
            except notices.NoticeError as error:
                document = f"refused: {error}"
            _, errors = read_document(document.encode())
            results.append(("fixture: the document's format, line by line", "; ".join(errors) or None))
            results.append(("fixture: kept members only, last paragraph wins, one section per licence",
                            None if document == EXPECTED else f"the document differs:\n{document}"))
            results += [(f"fixture: {name}", failure(lambda: generate(tree, change(map_text)), expected))
                        for name, change, expected in FAULTS]
    finally:
        notices.LICENCES.clear()
        notices.LICENCES.update(saved)
    return results


# Faults the generator must refuse: (case, change to the map, what the refusal says).
MAIN = " .text          0x0000000140001000      0x430 build/main.obj"
FAULTS = [
    ("refused: a linked file no package holds",
     lambda m: m.replace("build/main.obj", "stray.o"), "no package holds it"),
    ("refused: a linked licence without a full name",
     lambda m: m.replace(MAIN, MAIN + "\n .data          0x0000000140001000       0x10 lib/libfake.a(unused.o)"),
     "unnamed-licence, which has no full name here"),
]


def failure(make, expected):
    try:
        make()
    except notices.NoticeError as error:
        return None if expected in str(error) else f"refused for another reason: {error}"
    return f"not refused; expected: {expected}"


# The real program -----------------------------------------------------------------------------------

MUST_NAME = ["libsodium", "nlohmann-json", "libstdc++", "libgcc", "winpthreads", "mingw-w64"]
MUST_NOT_SAY = ["googletest", "gtest", "GPL-2", "LGPL", "Cygwin"]


def check_program(args):
    data = resources(args.setup).get((RT_RCDATA, NOTICES_RESOURCE))
    if data is None:
        return [("program: the notices as RCDATA 102", "NorvethSetup.exe holds no RCDATA 102")]
    results = [("program: the notices as RCDATA 102", None)]
    sections, errors = read_document(data)
    results.append(("program: the document's format, line by line", "; ".join(errors) or None))
    with open(args.map, encoding="utf-8", errors="replace") as file:
        linked = notices.linked_inputs(file.read(), args.link_dir)
    try:
        remade = notices.gather(linked, [os.path.realpath(args.own)], os.path.realpath(args.sodium),
                                [os.path.realpath(args.headers)], notices.Debian()).render()
    except notices.NoticeError as error:
        remade = f"refused: {error}"
    results.append(("program: the document is the one its own link map makes",
                    None if remade.encode() == data else "the program's link map makes another document"))
    named = {user[0] for section in sections if section for user in section[2]}
    missing = [name for name in MUST_NAME if name not in named]
    results.append(("program: every linked component is named", missing and f"not named: {missing}"))
    text = data.decode("utf-8", "replace")
    found = [word for word in MUST_NOT_SAY if word in text]
    results.append(("program: nothing unlinked is named", found and f"the document names {found}"))
    print(f"notices document: {len(data)} bytes; NorvethSetup.exe: {os.path.getsize(args.setup)} bytes")
    return results


def main():
    parser = argparse.ArgumentParser()
    for name in ("--setup", "--map", "--link-dir", "--own", "--sodium", "--headers", "--cc"):
        parser.add_argument(name, required=True)
    parser.add_argument("--report")
    args = parser.parse_args()
    return finish(args.report, "notices", check_fixture(args.cc) + check_program(args))


if __name__ == "__main__":
    sys.exit(main())
