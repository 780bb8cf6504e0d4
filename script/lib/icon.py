#!/usr/bin/env python3
"""Makes the program's icon from the logo's mark, at build time.

usage: icon.py LOGO.svg OUT.ico

The mark (the group with id "mark" in the logo) is cut out into an SVG of its own, centred on a
transparent square, drawn by rsvg-convert at every size of SIZES and packed into one .ico of 32-bit
PNG images, which Windows reads at every size since Vista and which take a third of the room of
uncompressed bitmaps. Exits 1 with a message when the logo or a drawing cannot be used.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
SVG = "http://www.w3.org/2000/svg"
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class IconError(Exception):
    pass


def path_bounds(d):
    """The box of a path's points and control points: it holds the whole outline. Only absolute
    M, L, C, Q and Z are read, whose numbers are all x, y pairs."""
    letters = set(re.findall(r"[A-Za-z]", d))
    if not letters <= set("MLCQZ"):
        raise IconError(f"the mark's paths may use only M, L, C, Q and Z, not {''.join(sorted(letters))}")
    numbers = [float(n) for n in re.findall(r"-?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?", d)]
    if not numbers or len(numbers) % 2:
        raise IconError("a path of the mark has no points or an odd count of numbers")
    xs, ys = numbers[0::2], numbers[1::2]
    return min(xs), min(ys), max(xs), max(ys)


def mark_svg(logo_text):
    """An SVG of the logo's mark alone, its box centred on a square view."""
    root = ET.fromstring(logo_text)
    mark = root.find(f".//{{{SVG}}}g[@id='mark']")
    if mark is None:
        raise IconError("the logo has no group with id \"mark\"")
    paths = mark.findall(f"{{{SVG}}}path")
    if not paths:
        raise IconError("the mark has no paths")
    boxes = [path_bounds(path.get("d", "")) for path in paths]
    left, top = min(b[0] for b in boxes), min(b[1] for b in boxes)
    right, bottom = max(b[2] for b in boxes), max(b[3] for b in boxes)
    side = max(right - left, bottom - top)
    x = (left + right - side) / 2
    y = (top + bottom - side) / 2
    body = "".join(f'<path fill="{p.get("fill", "#000")}" d="{p.get("d")}"/>' for p in paths)
    return f'<svg xmlns="{SVG}" viewBox="{x:g} {y:g} {side:g} {side:g}">{body}</svg>'


def read_png(data):
    """(width, height, RGBA rows) of an 8-bit, non-interlaced RGB or RGBA PNG, as rsvg-convert writes."""
    if not data.startswith(PNG_SIGNATURE):
        raise IconError("not a PNG")
    pos, header, idat = len(PNG_SIGNATURE), None, b""
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        elif kind == b"IEND":
            break
    if header is None:
        raise IconError("PNG without a header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise IconError(f"PNG of depth {depth}, colour type {colour}, interlace {interlace}")
    channels = 4 if colour == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for r in range(height):
        kind = raw[r * (stride + 1)]
        row = bytearray(raw[r * (stride + 1) + 1:(r + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
            elif kind != 0:
                raise IconError(f"PNG filter {kind}")
        previous = row
        if channels == 3:
            row = bytearray(b"".join(bytes(row[i:i + 3]) + b"\xff" for i in range(0, stride, 3)))
        rows.append(bytes(row))
    return width, height, rows


def pack_ico(images):
    """An .ico of (size, image bytes) pairs, every image 32 bits per pixel."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = len(head) + 16 * len(images)
    entries, blobs = b"", b""
    for size, blob in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs += blob
    return head + entries + blobs


def draw(svg_path, size):
    done = subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), svg_path],
                          capture_output=True)
    if done.returncode != 0:
        raise IconError(f"rsvg-convert at {size} px: {done.stderr.decode(errors='replace').strip()}")
    return done.stdout


def make_icon(logo_path, out_path):
    with open(logo_path, encoding="utf-8") as file:
        mark = mark_svg(file.read())
    with tempfile.TemporaryDirectory() as work:
        svg_path = os.path.join(work, "mark.svg")
        with open(svg_path, "w", encoding="utf-8") as file:
            file.write(mark)
        images = []
        for size in SIZES:
            png = draw(svg_path, size)
            width, height, _ = read_png(png)
            if (width, height) != (size, size):
                raise IconError(f"rsvg-convert drew {width} x {height} for {size} px")
            images.append((size, png))
    with open(out_path + ".part", "wb") as file:
        file.write(pack_ico(images))
    os.replace(out_path + ".part", out_path)


def main(argv):
    if len(argv) != 3:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    try:
        make_icon(argv[1], argv[2])
    except (IconError, OSError, ET.ParseError, zlib.error) as error:
        print(f"icon.py: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
