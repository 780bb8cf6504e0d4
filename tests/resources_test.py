"""The programs' resources, read back from the executables, and the logo they carry.

  resources_test.py --setup EXE --check-tool EXE --assets DIR --version X.Y.Z [--report FILE]

The setup program holds icon group 1 (the logo's mark at 16, 24, 32, 48, 64 and 256 pixels, 32 bits per
pixel, centred on a transparent square), the logo as RCDATA, the application manifest and the version;
the check tool the manifest and the version only. The logo itself: the view box and groups that the
window draws, nothing outside the view box, nothing but paths. Prints "N passed, N failed" last.
"""
import argparse
import os
import struct
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "script", "lib"))
from icon import SIZES, path_bounds, read_png
from report import finish

RT_ICON, RT_RCDATA, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 10, 14, 16, 24
LOGO_RESOURCE = 101  # src/window/resources.h
SVG = "{http://www.w3.org/2000/svg}"
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"


def resources(exe):
    """{(type, id): bytes} of a PE32+ image's resources with numeric ids, first language of each."""
    with open(exe, "rb") as file:
        image = file.read()
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        raise ValueError("not a PE32+ image")
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, optional + 112 + 2 * 8)
    if not rsrc_size:
        return {}
    table = [struct.unpack_from("<8xIIII", image, optional + optional_size + 40 * i) for i in range(sections)]

    def offset(rva):
        for size, address, raw_size, raw in table:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError(f"RVA {rva:#x} is in no section")

    base = offset(rsrc_rva)

    def entries(directory):
        named, ids = struct.unpack_from("<12xHH", image, base + directory)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", image, base + directory + 16 + 8 * i)
            if not name & 0x80000000:
                yield name, target

    found = {}
    for kind, types in entries(0):
        for number, languages in entries(types & 0x7FFFFFFF):
            for _, data in entries(languages & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", image, base + data)
                found.setdefault((kind, number), image[offset(rva):offset(rva) + size])
    return found


def alpha_rows(image, size):
    """The alpha channel of an icon image, top row first: a PNG or a 32-bit DIB of size pixels."""
    if image.startswith(b"\x89PNG"):
        width, height, rows = read_png(image)
        if (width, height) != (size, size):
            raise ValueError(f"a PNG of {width} x {height}")
        return [row[3::4] for row in rows]
    header, width, height, _, bits = struct.unpack_from("<IiiHH", image)
    if (header, width, height, bits) != (40, size, 2 * size, 32):
        raise ValueError(f"a DIB of {width} x {height // 2}, {bits} bits")
    pixels = image[40:40 + size * size * 4]
    return [pixels[(size - 1 - y) * size * 4 + 3:(size - y) * size * 4:4] for y in range(size)]


def check_icon_image(image, size):
    """The mark is centred (it is symmetric under a half turn, so its weight's centre is the square's)
    and the square around it is transparent: its corners are."""
    rows = alpha_rows(image, size)
    total = sum(sum(row) for row in rows)
    if not total:
        return "nothing is drawn"
    cx = sum(x * a for row in rows for x, a in enumerate(row)) / total
    cy = sum(y * a for y, row in enumerate(rows) for a in row) / total
    centre = (size - 1) / 2
    if abs(cx - centre) > 0.5 or abs(cy - centre) > 0.5:
        return f"the mark's centre is at ({cx:.2f}, {cy:.2f}), not ({centre}, {centre})"
    corners = [rows[0][0], rows[0][-1], rows[-1][0], rows[-1][-1]]
    if size >= 32 and any(corners):
        return f"the corners are not transparent: alpha {corners}"
    return None


def check_icon(found):
    group = found.get((RT_GROUP_ICON, 1))
    if group is None:
        return [("icon group 1", "no icon group 1")]
    reserved, kind, count = struct.unpack_from("<HHH", group)
    entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
    sizes = sorted(width or 256 for width, *_ in entries)
    bits = {entry[5] for entry in entries}
    results = [("icon group 1: six sizes, 32 bits per pixel",
                None if (reserved, kind, sizes, bits) == (0, 1, list(SIZES), {32})
                else f"icon group: type {kind}, sizes {sizes}, bits per pixel {bits}")]
    for width, _, _, _, _, _, length, number in entries:
        size = width or 256
        image = found.get((RT_ICON, number))
        if image is None or len(image) != length:
            error = f"icon image {number} is missing or not {length} bytes"
        else:
            try:
                error = check_icon_image(image, size)
            except ValueError as problem:
                error = str(problem)
        results.append((f"icon {size} px: the mark centred on a transparent square",
                        error and f"icon {size} px: {error}"))
    return results


def check_manifest(name, found, manifest_path):
    manifest = found.get((RT_MANIFEST, 1))
    with open(manifest_path, "rb") as file:
        expected = file.read()
    if manifest != expected:
        return f"{name}: RT_MANIFEST 1 is {'missing' if manifest is None else 'not ' + manifest_path}"
    root = ET.fromstring(manifest)
    level = root.find(".//{urn:schemas-microsoft-com:asm.v3}requestedExecutionLevel")
    if level is None or (level.get("level"), level.get("uiAccess")) != ("asInvoker", "false"):
        return f"{name}: the manifest does not ask for asInvoker without uiAccess"
    systems = [e.get("Id") for e in root.iter("{urn:schemas-microsoft-com:compatibility.v1}supportedOS")]
    if WINDOWS_10 not in systems:
        return f"{name}: the manifest does not name Windows 10 among {systems}"
    return None


def check_version(name, found, version, file_name):
    info = found.get((RT_VERSION, 1))
    if info is None:
        return f"{name}: no version resource"
    fixed = info.find(struct.pack("<I", 0xFEEF04BD))
    if fixed < 0:
        return f"{name}: the version resource has no fixed file information"
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<4I", info, fixed + 8)
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    for what, ms, ls in (("file", file_ms, file_ls), ("product", product_ms, product_ls)):
        got = (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        if got != numbers:
            return f"{name}: {what} version {got}, not {numbers}"
    for text in (version, file_name):
        if (text + "\0").encode("utf-16-le") not in info:
            return f"{name}: the version strings do not say {text!r}"
    return None


def check_logo(logo):
    """The logo as the window draws it: errors found, empty when it is right."""
    root = ET.fromstring(logo)
    errors = []
    if root.tag != SVG + "svg" or root.get("viewBox") != "28 17 591 143":
        errors.append(f"the root is {root.tag} with viewBox {root.get('viewBox')!r}")
    allowed = {SVG + "svg", SVG + "g", SVG + "path"}
    others = sorted({e.tag for e in root.iter()} - allowed)
    if others:
        errors.append(f"elements other than groups and paths: {others}")
    references = [a for e in root.iter() for a in e.attrib if a.endswith("href") or a == "style"]
    if references:
        errors.append(f"references or styles: {references}")
    groups = root.findall(SVG + "g")
    mark = [g for g in groups if g.get("transform") == "scale(0.53)"]
    name = [g for g in groups if g.get("fill") == "#FFFFFF" and g.get("transform") is None]
    if len(groups) != 2 or len(mark) != 1 or len(name) != 1:
        errors.append("not one mark group scaled 0.53 and one white group of outlines")
        return errors
    fills = [p.get("fill") for p in mark[0]]
    if fills != ["#FFFFFF", "#14D0E3", "#06B6CF"]:
        errors.append(f"the mark's paths are filled {fills}")
    if len(name[0]) < 1 or any(p.get("fill") for p in name[0]):
        errors.append("the name's outlines are missing or not all white")
    # Every point and control point inside the view box: then the whole drawing is.
    left, top, width, height = 28, 17, 591, 143
    for group, scale in ((mark[0], 0.53), (name[0], 1.0)):
        for path in group:
            x0, y0, x1, y1 = (v * scale for v in path_bounds(path.get("d", "")))
            if x0 < left or y0 < top or x1 > left + width or y1 > top + height:
                errors.append(f"a path reaches out of the view box: [{x0:g}, {y0:g}, {x1:g}, {y1:g}]")
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--setup", required=True)
    parser.add_argument("--check-tool", required=True)
    parser.add_argument("--assets", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--report")
    args = parser.parse_args()
    manifest = os.path.join(args.assets, "application.manifest")
    with open(os.path.join(args.assets, "logo.svg"), "rb") as file:
        logo = file.read()

    setup, check = resources(args.setup), resources(args.check_tool)
    results = check_icon(setup)
    results.append(("setup program: the logo as RCDATA",
                    None if setup.get((RT_RCDATA, LOGO_RESOURCE)) == logo else "RCDATA 101 is not assets/logo.svg"))
    results.append(("setup program: manifest", check_manifest("NorvethSetup.exe", setup, manifest)))
    results.append(("setup program: version", check_version("NorvethSetup.exe", setup, args.version, "NorvethSetup.exe")))
    results.append(("check tool: manifest", check_manifest("NorvethSetupCheck.exe", check, manifest)))
    results.append(("check tool: version",
                    check_version("NorvethSetupCheck.exe", check, args.version, "NorvethSetupCheck.exe")))
    extra = sorted(key for key in check if key[0] in (RT_ICON, RT_GROUP_ICON, RT_RCDATA))
    results.append(("check tool: no icon and no logo", f"the check tool holds {extra}" if extra else None))
    results.append(("logo: view box, mark, outlines", "; ".join(check_logo(logo)) or None))

    return finish(args.report, "resources", results)


if __name__ == "__main__":
    sys.exit(main())
