"""The licence notices document of the setup program, made from what its link really took in.

  notices.py --map FILE --link-dir DIR --own DIR --sodium DIR --headers DIR --output FILE

The linker map says which object files and archive members put code or data into the program. Each one
is traced to whoever published it: our own build folder (left out), the cross-built libsodium in the
cache (its own LICENSE, kept there by script/bootstrap with its version), or a Debian package, whose
copyright file (DEP-5, or GCC's own layout) says under which licence the member's source file is. A
header-only library (--headers, nlohmann-json) leaves no trace in the map and is named by its folder.

One section per licence, every component under it listed once:

  80 hyphens / Full Name (SPDX) / empty / "Used by:" / "  name version  home page"... / empty /
  the copyright lines and the licence text / two empty lines

Versions and home pages come from the packages and the cache, never from here: an upgrade changes the
document by itself. Python standard library only; dpkg-query and objdump are called.
"""
import argparse
import fnmatch
import os
import re
import subprocess
import sys
from collections import defaultdict

RULE = "-" * 80
OBJDUMP = "x86_64-w64-mingw32-objdump"

# DEP-5 short names (and GCC's runtime licence) to the licence's full name and SPDX identifier. A
# licence that is linked but missing here stops the build: it must be named before it can be shown.
LICENCES = {
    "expat": ("MIT License", "MIT"),
    "isc": ("ISC License", "ISC"),
    "zpl-2.1": ("Zope Public License 2.1", "ZPL-2.1"),
    "bsd-3-clause": ('BSD 3-Clause "New" or "Revised" License', "BSD-3-Clause"),
    "lucent": ("Historical Permission Notice and Disclaimer", "HPND"),
    "david-gay": ("Historical Permission Notice and Disclaimer", "HPND"),
    "permissive-sun": ("SunPro License", "SunPro"),
    "keith-marshall": ("Keith Marshall's free software notice", "LicenseRef-Keith-Marshall"),
    "gcc-runtime": ("GNU General Public License v3.0 or later with GCC Runtime Library exception 3.1",
                    "GPL-3.0-or-later WITH GCC-exception-3.1"),
}
# Public-domain code carries no terms to pass on.
NO_TERMS = {"public-domain"}

# The archives of a package that are a library of their own name; the rest of a package is named after
# its upstream project ("mingw-w64" for the CRT, its startup objects and the import libraries).
ARCHIVE_COMPONENTS = {
    "libstdc++.a": "libstdc++", "libsupc++.a": "libstdc++",
    "libgcc.a": "libgcc", "libgcc_eh.a": "libgcc", "crtbegin.o": "libgcc", "crtend.o": "libgcc",
    "libpthread.a": "winpthreads", "libwinpthread.a": "winpthreads",
}


class NoticeError(Exception):
    pass


# The link map --------------------------------------------------------------------------------------

MAP_ENTRY = re.compile(r"^ (\S+)?\s+0x[0-9a-f]+\s+0x([0-9a-f]+)\s+(\S.*)$")
MEMBER = re.compile(r"^(.*)\(([^()]*)\)$")


def linked_inputs(map_text, link_dir):
    """{input file: set of archive members} of every input that put a non-empty section other than
    debugging data into the image; a plain object file has the member "". Discarded sections are
    listed before the memory map and never count. Paths are the linker's, relative ones from link_dir,
    with symbolic links resolved (the cache folder may be one)."""
    _, _, memory_map = map_text.partition("Linker script and memory map")
    loaded, linked, pending = set(), defaultdict(set), None
    for line in memory_map.splitlines():
        if line.startswith("LOAD "):
            loaded.add(line[5:])
            continue
        lone = re.match(r"^ (\S+)$", line)  # a long section name, its numbers on the next line
        entry = MAP_ENTRY.match(line)
        section, pending = (entry.group(1) or pending) if entry else None, lone.group(1) if lone else None
        if not entry or int(entry.group(2), 16) == 0 or (section or "").startswith(".debug"):
            continue
        member = MEMBER.match(entry.group(3))
        path, name = member.groups() if member else (entry.group(3), "")
        if path in loaded:  # not the linker's own fillers and tables
            linked[os.path.realpath(os.path.join(link_dir, path))].add(name)
    return dict(linked)


def source_files(archive, members):
    """{member: the source file it was compiled from}, as its debugging information names it relative
    to the source tree ("mingw-w64-crt/gdtoa/misc.c"). A member without one (an import stub made
    from a .def file) keeps its own name, which only a copyright file's catch-all "*" matches."""
    output = subprocess.run([OBJDUMP, "--dwarf=info", "--dwarf-depth=1", archive], capture_output=True,
                            text=True, check=True).stdout
    found, current = {}, None
    for line in output.splitlines():
        header = re.match(r"^(\S+):\s+file format ", line)  # a member, or a plain object by its path
        if header:
            current = os.path.basename(header.group(1))
            continue
        name = re.search(r"DW_AT_name\s*:.*?:? (\S+)$", line)
        if name and current not in found:  # the compile unit's own name comes first
            found[current] = re.sub(r"^\./", "", name.group(1))
    names = {member: member or os.path.basename(archive) for member in members}
    return {member: found.get(name, name) for member, name in names.items()}


# Copyright files -----------------------------------------------------------------------------------

def paragraphs(text):
    """The fields of each paragraph of a Debian control-style file: {lower-case name: value}, where a
    value's continuation lines keep their text without the one leading space."""
    result = []
    for block in re.split(r"\n[ \t]*\n", text.strip("\n")):
        fields, name = {}, None
        for line in block.splitlines():
            field = re.match(r"^([A-Za-z][\w-]*):[ \t]*(.*)$", line)
            if field and not line[0].isspace():
                name = field.group(1).lower()
                fields[name] = field.group(2).rstrip()
            elif name:
                fields[name] += "\n" + line[1:].rstrip()
        result.append(fields)
    return result


def licence_text(body):
    """A DEP-5 licence body as text: "." lines are the empty ones."""
    return "\n".join("" if line == "." else line for line in body.splitlines()).strip("\n")


class Dep5:
    """A machine-readable copyright file: which files carry which copyright and licence."""

    def __init__(self, text):
        parts = paragraphs(text)
        self.header = parts[0]
        self.files = [p for p in parts if "files" in p]
        self.texts = {}
        for part in parts:
            name, _, body = part.get("license", "").partition("\n")
            if body.strip() and (name.lower() not in self.texts or "files" not in part):
                self.texts[name.lower()] = licence_text(body)

    def terms(self, source):
        """[(licence short name, copyright lines)] of a source file: the last Files paragraph whose
        pattern matches decides, as the format says."""
        chosen = None
        for part in self.files:
            if any(fnmatch.fnmatchcase(source, pattern) for pattern in part["files"].split()):
                chosen = part
        if chosen is None:
            raise NoticeError(f"no Files paragraph covers {source}")
        names = chosen["license"].partition("\n")[0].lower().split(" and ")
        holders = [line.strip() for line in chosen.get("copyright", "").splitlines() if line.strip()]
        return [(name, holders) for name in names]

    def text(self, name):
        if name not in self.texts:
            raise NoticeError(f"the copyright file has no text for the licence {name}")
        return self.texts[name]


def gcc_runtime_terms(text, component):
    """GCC's copyright file is prose: the runtime libraries it lists are under the GPL with the GCC
    Runtime Library Exception, which the file quotes. The notice is GCC's own statement and that
    exception; the exception lets the program itself be conveyed under its own terms."""
    statement = re.search(r"^GCC is Copyright.*?^GCC is free software.*?more details\.$", text, re.M | re.S)
    listed = re.search(r"^The following runtime libraries are licensed.*?\n\n(.*?)\n\n", text, re.M | re.S)
    exception = re.search(r"^GCC RUNTIME LIBRARY EXCEPTION$.*?^2\. No Weakening.*?\n\n.*?(?=\n\n)",
                          text, re.M | re.S)
    if not (statement and listed and exception):
        raise NoticeError("GCC's copyright file no longer has its runtime library statement")
    libraries = [item.split()[1] for item in listed.group(1).splitlines() if item.strip().startswith("- ")]
    if not any(library.startswith(component) for library in libraries):
        raise NoticeError(f"GCC's copyright file does not list {component} among its runtime libraries")
    return "\n\n".join((statement.group(0), exception.group(0)))


# Where things come from ----------------------------------------------------------------------------

class Debian:
    """The installed packages, through dpkg-query."""

    def owners(self, paths):
        """{path: package} for every path; a path no package holds is missing."""
        result = subprocess.run(["dpkg-query", "-S", *paths], capture_output=True, text=True)
        owners = {}
        for line in result.stdout.splitlines():
            packages, _, path = line.partition(": ")
            owners[path] = packages.split(",")[0].split(":")[0].strip()
        return owners

    def field(self, package, name):
        return subprocess.run(["dpkg-query", "-W", f"-f=${{{name}}}", package], capture_output=True,
                              text=True, check=True).stdout.strip()

    def files(self, package):
        return subprocess.run(["dpkg-query", "-L", package], capture_output=True, text=True,
                              check=True).stdout.splitlines()

    def copyright(self, package):
        with open(f"/usr/share/doc/{package}/copyright", encoding="utf-8") as file:
            return file.read()


def upstream_version(version):
    """A Debian version without its epoch and Debian revision: 12.2.0-14+deb12u1 is 12.2.0."""
    return version.partition(":")[2 if ":" in version else 0].rsplit("-", 1)[0] if version else version


class Notices:
    """The document being gathered. A section per licence; in it each distinct wording of the licence
    once, with the copyright lines of everything linked under that wording, and every user listed."""

    def __init__(self):
        self.sections = {}

    def add(self, short_name, text, holders, component):
        if short_name.lower() in NO_TERMS:
            return
        if short_name.lower() not in LICENCES:
            raise NoticeError(f"{component[0]} is linked under {short_name}, which has no full name here")
        full_name, spdx = LICENCES[short_name.lower()]
        section = self.sections.setdefault(spdx, {"name": full_name, "wordings": [], "components": set()})
        section["components"].add(component)
        # The same words wrapped differently are the same wording: one text, the holders of both.
        words = text.split()
        wording = next((w for w in section["wordings"] if w["text"].split() == words), None)
        if wording is None:
            wording = {"text": text, "holders": []}
            section["wordings"].append(wording)
        wording["holders"] += [h for h in holders if h not in wording["holders"]]

    def render(self):
        out = []
        for spdx in sorted(self.sections, key=str.lower):
            section = self.sections[spdx]
            out += [RULE, f"{section['name']} ({spdx})", "", "Used by:"]
            out += [f"  {name} {version}  {home}" for name, version, home
                    in sorted(section["components"], key=lambda c: (c[0].lower(), c))]
            for wording in section["wordings"]:
                out.append("")
                if wording["holders"]:
                    out += [f"Copyright {holder}" for holder in wording["holders"]] + [""]
                out += wording["text"].splitlines()
            out += ["", ""]
        return "".join(line.rstrip() + "\n" for line in out)


def add_package(notices, debian, package, archive_sources, component_names):
    """A package's linked files: archive_sources is [(archive, source file)]."""
    text = debian.copyright(package)
    version = upstream_version(debian.field(package, "Version"))
    if text.startswith("Format:"):
        dep5 = Dep5(text)
        home = debian.field(package, "Homepage") or dep5.header.get("source", "")
        upstream = dep5.header.get("upstream-name") or debian.field(package, "source:Package")
        for archive, source in archive_sources:
            component = (component_names.get(os.path.basename(archive), upstream), version, home)
            for name, holders in dep5.terms(source):
                if name not in NO_TERMS:
                    notices.add(name, dep5.text(name), holders, component)
        return
    home = debian.field(package, "Homepage")
    for archive, _ in archive_sources:
        name = component_names.get(os.path.basename(archive))
        if name is None:
            raise NoticeError(f"{archive} of {package} is linked, but its copyright file is not DEP-5")
        notices.add("gcc-runtime", gcc_runtime_terms(text, name), [], (name, version, home))


def add_cached_library(notices, folder):
    """The cross-built libsodium: the source's own LICENSE and the fields script/bootstrap recorded."""
    docs = os.path.join(folder, "share", "doc", "libsodium")
    try:
        with open(os.path.join(docs, "control"), encoding="utf-8") as file:
            fields = paragraphs(file.read())[0]
        with open(os.path.join(docs, "LICENSE"), encoding="utf-8") as file:
            text = file.read().strip("\n")
    except OSError as error:
        raise NoticeError(f"{error}: run script/bootstrap, which keeps the licence beside the library")
    notices.add(fields["license"], text, [], (fields["name"], fields["version"], fields["homepage"]))


def gather(linked, own, sodium, headers, debian):
    """The notices of the linked inputs ({path: members}) and of the header-only libraries."""
    notices = Notices()
    outside = {}
    for path, members in sorted(linked.items()):
        if any(os.path.commonpath([path, folder]) == folder for folder in own):
            continue
        if os.path.commonpath([path, sodium]) == sodium:
            add_cached_library(notices, sodium)
            continue
        outside[path] = members
    owners = debian.owners(sorted(outside)) if outside else {}
    by_package = defaultdict(list)
    for path, members in outside.items():
        if path not in owners:
            raise NoticeError(f"{path} is linked, but no package holds it")
        # In a fixed order: the order of a licence's wordings follows it, and the document must not
        # change from one build to the next.
        by_package[owners[path]] += [(path, source) for source in sorted(source_files(path, members).values())]
    for folder in headers:
        package = debian.owners([folder]).get(folder)
        if package is None:
            raise NoticeError(f"no package holds the header folder {folder}")
        # Installed headers sit where the source tree has them, under /usr.
        by_package[package] += [(folder, os.path.relpath(f, "/usr")) for f in debian.files(package)
                                if f.startswith(folder + "/") and os.path.splitext(f)[1]]
    for package, archive_sources in sorted(by_package.items()):
        add_package(notices, debian, package, archive_sources, ARCHIVE_COMPONENTS)
    return notices


def main(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--map", required=True, help="the linker map of the program")
    parser.add_argument("--link-dir", required=True, help="the folder the linker ran in")
    parser.add_argument("--own", action="append", default=[], help="a folder of our own objects")
    parser.add_argument("--sodium", required=True, help="the cross-built libsodium's folder")
    parser.add_argument("--headers", action="append", default=[], help="a header-only library's folder")
    parser.add_argument("--output", required=True)
    args = parser.parse_args(argv)
    with open(args.map, encoding="utf-8", errors="replace") as file:
        linked = linked_inputs(file.read(), args.link_dir)
    real = [os.path.realpath(p) for p in args.own]
    try:
        notices = gather(linked, real, os.path.realpath(args.sodium),
                         [os.path.realpath(h) for h in args.headers], Debian())
    except NoticeError as error:
        print(f"notices: {error}", file=sys.stderr)
        return 1
    with open(args.output, "w", encoding="utf-8", newline="\n") as file:
        file.write(notices.render())
    return 0


if __name__ == "__main__":
    sys.exit(main())
