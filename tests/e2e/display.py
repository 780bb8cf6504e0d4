"""The X side of the end-to-end run: the setup window found and driven with xdotool, captured with
ImageMagick's import, and the pointer's cursor read through the XFIXES extension. Coordinates that
tests give are DIPs of the window's 520 x 340 canvas; they are scaled by the window's own size, so the
same tests hold at every DPI."""
import ctypes
import ctypes.util
import os
import subprocess
import time

TITLE = "Norveth Setup"
CANVAS = (520, 340)


def xdotool(*args, check=True):
    done = subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, timeout=30)
    if check and done.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(map(str, args))}: {done.stderr.strip()}")
    return done.stdout


def wait_for(condition, timeout, what, interval=0.05):
    """Polls until condition() gives something true and returns it; raises TimeoutError naming WHAT."""
    deadline = time.monotonic() + timeout
    while True:
        got = condition()
        if got:
            return got
        if time.monotonic() > deadline:
            raise TimeoutError(f"{what}: not within {timeout} s")
        time.sleep(interval)


def until(condition, timeout, interval=0.05):
    """Polls like wait_for; says whether the condition came true in time instead of raising."""
    try:
        wait_for(condition, timeout, "", interval)
        return True
    except TimeoutError:
        return False


def find_windows(visible=True):
    """The X windows titled like the setup window (only those mapped, unless VISIBLE is false)."""
    out = xdotool("search", *(["--onlyvisible"] if visible else []), "--name", f"^{TITLE}$", check=False)
    return [int(line) for line in out.split()]


def pointer():
    out = xdotool("getmouselocation", "--shell")
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"])


def move_pointer(x, y):
    """Moves the pointer to a screen position and waits until it is there. (xdotool's own --sync waits
    for a motion that never comes when the pointer is there already.)"""
    if pointer() == (x, y):
        return
    xdotool("mousemove", x, y)
    wait_for(lambda: pointer() == (x, y), 10, f"the pointer at {x}, {y}", interval=0.01)


class Image:
    """A capture of the window: RGB pixels, read at canvas coordinates."""

    def __init__(self, width, height, pixels, scale):
        self.width, self.height, self.pixels, self.scale = width, height, pixels, scale

    def pixel(self, x, y):
        """The pixel at device coordinates."""
        offset = (y * self.width + x) * 3
        return tuple(self.pixels[offset:offset + 3])

    def at(self, x, y):
        """The colour at canvas point (x, y): the device pixel that holds it."""
        return self.pixel(min(int(x * self.scale), self.width - 1), min(int(y * self.scale), self.height - 1))

    def region(self, left, top, right, bottom):
        """Every pixel of a canvas rectangle, row by row."""
        s = self.scale
        return [self.pixel(x, y) for y in range(int(top * s), int(bottom * s))
                for x in range(int(left * s), int(right * s))]

    def columns(self, left, top, right, bottom, keep):
        """The canvas x of each device column of the rectangle that holds a pixel for which keep() is true."""
        s = self.scale
        found = []
        for x in range(int(left * s), int(right * s)):
            if any(keep(self.pixel(x, y)) for y in range(int(top * s), int(bottom * s))):
                found.append(x / s)
        return found

    def ppm(self):
        return b"P6\n%d %d\n255\n" % (self.width, self.height) + bytes(self.pixels)

    def save(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run(["convert", "ppm:-", path], input=self.ppm(), check=True, timeout=30)


def parse_ppm(data):
    """(width, height, RGB bytes) of a binary PPM with 8-bit samples."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not an 8-bit binary PPM")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        raise ValueError("a short PPM")
    return width, height, pixels


class Grabber:
    """Reads pixels of the screen straight from the X server (XGetImage through ctypes): a few
    milliseconds a capture, where ImageMagick's import takes about 150, which is longer than some
    screens show. `available` is False when libX11 cannot be loaded or the display not opened."""

    class _Image(ctypes.Structure):
        _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                    ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                    ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                    ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                    ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]

    ZPIXMAP = 2
    ALL_PLANES = ctypes.c_ulong(-1).value

    def __init__(self):
        self.available = False
        try:
            self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        except OSError:
            return
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XGetImage.restype = ctypes.POINTER(self._Image)
        self.x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                       ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        self.available = bool(self.display)

    def grab(self, x, y, width, height):
        """(width, height, RGB bytes) of a screen rectangle, or None when it cannot be read this way
        (not 32 bits a pixel, or partly off the screen)."""
        found = self.x11.XGetImage(self.display, self.x11.XDefaultRootWindow(self.display), x, y, width, height,
                                   self.ALL_PLANES, self.ZPIXMAP)
        if not found:
            return None
        image = found.contents
        try:
            if image.bits_per_pixel != 32 or image.byte_order != 0:   # LSBFirst: B, G, R, X in memory
                return None
            raw = ctypes.string_at(image.data, image.bytes_per_line * height)
        finally:
            self.x11.XFree(image.data)
            self.x11.XFree(found)
        rows = b"".join(raw[row * image.bytes_per_line:row * image.bytes_per_line + width * 4]
                        for row in range(height))
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = rows[2::4], rows[1::4], rows[0::4]
        return width, height, bytes(rgb)


_grabber = None


def grabber():
    global _grabber
    if _grabber is None:
        _grabber = Grabber()
    return _grabber


class Window:
    """The setup window on the X display."""

    def __init__(self, wid):
        self.wid = wid
        self.x = self.y = self.width = self.height = 0
        self.update()

    def update(self):
        """Reads the window's place and size again; False once it is gone."""
        out = xdotool("getwindowgeometry", "--shell", self.wid, check=False)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        if not {"X", "Y", "WIDTH", "HEIGHT"} <= values.keys():
            return False
        self.x, self.y = int(values["X"]), int(values["Y"])
        self.width, self.height = int(values["WIDTH"]), int(values["HEIGHT"])
        return True

    @property
    def scale(self):
        return self.width / CANVAS[0]

    def exists(self):
        """Until the program destroys it: a window that is unmapped for a moment is not gone. Asked of
        this window alone, since a search of the whole tree comes back empty when another window goes
        away during it."""
        done = subprocess.run(["xdotool", "getwindowname", str(self.wid)], capture_output=True, text=True,
                              timeout=30)
        return done.returncode == 0 and done.stdout.strip() == TITLE

    def capture(self):
        """The window's pixels as they are on the screen now."""
        if grabber().available:
            grabbed = grabber().grab(self.x, self.y, self.width, self.height)
            if grabbed:
                return Image(*grabbed, self.scale)
        geometry = f"{self.width}x{self.height}+{self.x}+{self.y}"
        done = subprocess.run(["import", "-window", "root", "-crop", geometry, "+repage", "-depth", "8", "ppm:-"],
                              capture_output=True, timeout=30)
        if done.returncode != 0:
            raise RuntimeError(f"import: {done.stderr.decode(errors='replace').strip()}")
        width, height, pixels = parse_ppm(done.stdout)
        return Image(width, height, pixels, self.scale)

    def device(self, x, y):
        """The screen position of canvas point (x, y)."""
        return self.x + int(x * self.scale), self.y + int(y * self.scale)

    def move_to(self, x, y):
        move_pointer(*self.device(x, y))

    def press(self, x, y):
        self.move_to(x, y)
        xdotool("mousedown", 1)

    def release(self, x, y):
        self.move_to(x, y)
        xdotool("mouseup", 1)

    def click(self, x, y):
        self.press(x, y)
        xdotool("mouseup", 1)

    def drag(self, start, end, steps=8):
        """Presses at canvas point START and releases at END, moving in steps as a hand would."""
        self.press(*start)
        sx, sy = self.device(*start)
        ex, ey = self.device(*end)
        for i in range(1, steps + 1):
            move_pointer(sx + (ex - sx) * i // steps, sy + (ey - sy) * i // steps)
            time.sleep(0.02)   # the move loop reads motion as events, not as a final position
        xdotool("mouseup", 1)

    def focus(self):
        xdotool("windowfocus", self.wid, check=False)

    def key(self, *keys):
        xdotool("key", "--clearmodifiers", *keys)


class Cursor:
    """The pointer's current cursor image, read through XFIXES with ctypes, so that a hand can be told
    from an arrow. `available` is False when the libraries or the extension are missing."""

    class _Image(ctypes.Structure):
        _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                    ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                    ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                    ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong))]

    def __init__(self):
        self.available = False
        try:
            self.x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
            self.xfixes = ctypes.CDLL(ctypes.util.find_library("Xfixes") or "libXfixes.so.3")
        except OSError:
            return
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFree.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xfixes.XFixesQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                                     ctypes.POINTER(ctypes.c_int)]
        self.xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(self._Image)
        self.xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(None)
        event, error = ctypes.c_int(), ctypes.c_int()
        self.available = bool(self.display) and bool(
            self.xfixes.XFixesQueryExtension(self.display, ctypes.byref(event), ctypes.byref(error)))

    def image(self):
        """(width, height, hot spot, ARGB pixels) of the cursor shown now."""
        found = self.xfixes.XFixesGetCursorImage(self.display)
        if not found:
            raise RuntimeError("XFixesGetCursorImage failed")
        image = found.contents
        pixels = tuple(image.pixels[i] & 0xFFFFFFFF for i in range(image.width * image.height))
        shape = (image.width, image.height, (image.xhot, image.yhot), pixels)
        self.x11.XFree(found)
        return shape

    def close(self):
        if self.available:
            self.x11.XCloseDisplay(self.display)
            self.available = False
