"""The end-to-end cases: the real NorvethSetup.exe under Wine against the release server, driven through
its window. Each case is a function of a harness.Test; tables list the variations of one behaviour."""
import re
import time

import display
import looks
import wine
from harness import CLOSE, DRAW, REFUSED, Failure
from looks import (BACKGROUND, CLOSE_HOVER, CLOSE_POINT, CAPTION_POINT, EMPTY_POINT, FOCUS_SECONDARY, FOOTER,
                   PRIMARY, PRIMARY_HOVER, PRIMARY_POINT, PRIMARY_PRESSED, SECONDARY, SECONDARY_HOVER,
                   SECONDARY_POINT)
from release import MANIFEST

INSTALLER = "/installers/setup.exe"
PRIMARY_LABEL_POINT = (436, 304)     # the middle of Install / Retry, where a click lands
SECONDARY_LABEL_POINT = (328, 304)
CLOSE_GLYPH = (497, 20)
OFF_BUTTONS = (250, 200)
CANCEL_LIMIT = 10      # a cancelled install's worker gets this long before the process ends anyway
MARGIN = 5             # for Wine's own start and stop around the program's limits

MESSAGES = {
    "ConnectFailed": "Could not connect to Norveth. Check your internet connection and try again.",
    "DownloadFailed": "The download did not finish. Check your internet connection and try again.",
    "SignatureRejected": "The download failed its signature check and was deleted.",
    "PublisherRejected": "Windows could not confirm the download's publisher, so it was deleted.",
    "LaunchFailed": "The installer could not be started.",
    "InstallerFailed": "The installer stopped before Norveth was installed.",
}


# Shared steps.

def installed(t):
    """The install ran to its end: the window closed by itself, the stand-in installer ran with the fixed
    command line from the private folder, and the folder is gone."""
    t.closes()
    record = t.installer_record()
    t.check(record is not None, "the installer did not run")
    command_line = record[0]
    t.check(command_line.endswith(" /S /R"), f"installer command line {command_line!r} does not end with /S /R")
    t.check(re.search(r"NorvethSetup-[0-9a-f]{16}\\NorvethInstaller\.exe", command_line),
            f"the installer did not run from a private folder: {command_line!r}")
    t.check(not wine.temp_folders(), f"left behind: {wine.temp_folders()}")
    t.check(t.requests() == [("GET", MANIFEST), ("GET", INSTALLER)], f"requests: {t.requests()}")


def closed_without_download(t):
    """The window closed, the program ended with 0, and nothing but the manifest was fetched."""
    t.closes()
    t.check(t.requests() == [("GET", MANIFEST)], f"requests: {t.requests()}")


def outline(image, left, top, right, bottom, colour, under):
    """How strongly a focus outline of COLOUR shows along the left side of the element rectangle (its
    outline runs 2 DIPs outside it): the best coverage of the columns around that line, each column
    taken at its weakest point, so that a glyph crossing it does not count."""
    x = int((left - 2) * image.scale)
    ys = [top + (bottom - top) * f for f in (0.3, 0.5, 0.7)]
    best = 0.0
    for column in (x - 1, x, x + 1):
        pixels = [image.pixel(column, int(y * image.scale)) for y in ys]
        weakest = min((looks.coverage(pixel, colour, under) or 0.0) for pixel in pixels)
        best = max(best, weakest)
    return best


FOCUS_OUTLINES = {   # element: (rectangle, outline colour, colour under the outline)
    "close": (looks.CLOSE, PRIMARY, BACKGROUND),
    "install": (looks.PRIMARY_BUTTON, PRIMARY, FOOTER),
    "cancel": (looks.SECONDARY_PAIRED, FOCUS_SECONDARY, FOOTER),
}


def focus_on(expected):
    """A test of a capture: the focus outline is drawn around EXPECTED alone (None: around nothing)."""
    def test(image):
        for element, (rect, colour, under) in FOCUS_OUTLINES.items():
            strength = outline(image, *rect, colour, under)
            if element == expected and strength < 0.3:
                return f"no focus outline around {element} (coverage {strength:.2f})"
            if element != expected and strength > 0.15:
                return f"a focus outline around {element} (coverage {strength:.2f})"
        return None
    return test


def link_span(image, rect, under):
    """(left, right) in canvas units of the link-coloured ink in RECT, or None."""
    columns = image.columns(*rect, keep=lambda pixel: looks.inked(pixel, PRIMARY, under))
    return (columns[0], columns[-1]) if columns else None


def link_ink(image, rect, under):
    return sum(1 for pixel in image.region(*rect) if looks.inked(pixel, PRIMARY, under))


# Preparing and Ready.

def preparing_then_ready(t):
    t.server.rule(MANIFEST, "gate=manifest")
    t.publish()
    window = t.start()
    t.check((window.width, window.height) == (520, 340), f"window {window.width} x {window.height}, not 520 x 340")
    centred(t)
    t.see(looks.PREPARING)
    # The disabled Install answers to nothing: not to hovering, pressing, clicking or Enter.
    t.window.move_to(*PRIMARY_LABEL_POINT)
    t.stays_on(looks.PREPARING, "Install hovered while preparing")
    window.press(*PRIMARY_LABEL_POINT)
    t.stays_on(looks.PREPARING, "Install pressed while preparing")
    window.release(*PRIMARY_LABEL_POINT)
    t.key("Return")
    t.stays_on(looks.PREPARING, "Install clicked or Enter pressed while preparing")
    # Tab walks close, Terms, Privacy and Cancel, and passes over the disabled Install.
    t.key("Tab")
    t.looks_like(focus_on("close"), "Tab on Preparing")
    t.key("Tab", "Tab", "Tab")
    t.looks_like(focus_on("cancel"), "the fourth Tab on Preparing")
    t.key("Tab")
    t.looks_like(focus_on("close"), "the fifth Tab on Preparing")
    t.check(t.requests() == [("GET", MANIFEST)], f"requests while preparing: {t.requests()}")
    t.server.open_gate("manifest")
    t.see(looks.READY)
    t.key("Escape")
    closed_without_download(t)
    t.laid_out("Install Norveth", "Preparing\u2026", "Version 1.2.3")


def centred(t):
    """The window lies in the middle of the screen (the work area of an X display without a taskbar)."""
    out = display.xdotool("getdisplaygeometry").split()
    width, height = int(out[0]), int(out[1])
    w = t.window
    want = ((width - w.width) // 2, (height - w.height) // 2)
    t.check((w.x, w.y) == want, f"window at {w.x}, {w.y}, not centred at {want}")


# Installing.

def install_by_pointer(t):
    """A press on Install that leaves it and comes back still installs when released on it; on the way
    the button shows pressed, normal (pressed elsewhere) and pressed again."""
    t.ready()
    window = t.window
    window.press(*PRIMARY_LABEL_POINT)
    t.colour(PRIMARY_POINT, PRIMARY_PRESSED, "Install pressed")
    window.move_to(*OFF_BUTTONS)
    t.colour(PRIMARY_POINT, PRIMARY, "Install pressed, pointer gone")
    window.move_to(*PRIMARY_LABEL_POINT)
    t.colour(PRIMARY_POINT, PRIMARY_PRESSED, "Install pressed, pointer back")
    window.release(*PRIMARY_LABEL_POINT)
    installed(t)


def install_by_key(key):
    """Ready gives Install the focus (without an outline), so Enter or Space installs at once."""
    def case(t):
        t.ready()
        t.key(key)
        installed(t)
    return case


def installer_running(t):
    """While the installer runs the window shows no elements and refuses to close; its whole top band,
    where the close glyph was, moves it."""
    t.wait_for_installer()
    t.ready()
    t.key("Return")
    if not display.until(lambda: t.installer_record() is not None, 60):
        raise Failure("the installer did not start")
    t.see(looks.INSTALLER_RUNNING)
    t.window.move_to(*CLOSE_POINT)
    t.colour(CLOSE_POINT, BACKGROUND, "where the close glyph was, hovered")
    t.key("Escape")
    t.key("alt+F4")
    t.stays_on(looks.INSTALLER_RUNNING, "Escape and Alt+F4 while the installer runs", REFUSED)
    t.check(t.program.running(), "the program ended while the installer ran")
    moved(t, CLOSE_GLYPH, (-100, 60))
    t.installer_go()
    installed(t)
    t.laid_out("Installing Norveth", "Installing version 1.2.3\u2026")


def moved(t, start, delta):
    """Drags from canvas point START by DELTA canvas units and checks the window moved as far."""
    window = t.window
    before = (window.x, window.y)
    end = (start[0] + delta[0], start[1] + delta[1])
    window.drag(start, end)
    want = (before[0] + int(delta[0] * window.scale), before[1] + int(delta[1] * window.scale))

    def arrived():
        window.update()
        return (window.x, window.y) == want
    if not display.until(arrived, DRAW):
        raise Failure(f"dragged from {start} by {delta}: window at {window.x}, {window.y}, not {want}")


# Cancelling.

def megabytes(count):
    """A byte count as the window writes it: megabytes with one decimal, cut off, never rounded."""
    return f"{count // 2**20}.{count * 10 // 2**20 % 10}"


def fill_columns(image):
    """The canvas x of the track's columns that show the progress fill (or the moving segment)."""
    return image.columns(*looks.TRACK_RECT, keep=lambda pixel: looks.near(pixel, PRIMARY))


def cancel_by(action, directives="trickle=0.05", leaves_nothing=True):
    """Cancelling during a slow download: the window goes at once, the process ends within its limit and
    (unless the read never returns) the worker removes its folder. A download of known size shows its
    figures and a percentage over a bar that has not moved yet; one of unknown size a moving segment."""
    size_known = "chunked" not in directives

    def case(t):
        t.server.rule(INSTALLER, directives)
        t.ready()
        t.key("Return")
        first = t.see(looks.INSTALLING)
        t.check(wine.temp_folders(), "no install folder while downloading")
        if size_known:   # once the size is known (the first frame may come before it)
            t.looks_like(lambda image: "filled" if fill_columns(image) else None,
                         "the bar before a thousandth of the download came")
        else:
            t.looks_like(lambda image: None if fill_columns(image) not in ([], fill_columns(first)) else
                         "the segment did not move", "the bar of a download of unknown size")
        action(t)
        clicked = time.monotonic()
        if not display.until(lambda: not t.window.exists(), MARGIN):
            raise Failure(f"the window is still there {MARGIN} s after the cancel")
        code = t.program.wait(CANCEL_LIMIT + MARGIN - (time.monotonic() - clicked))
        t.check(code == 0, f"exit code {code}")
        if leaves_nothing:
            t.check(not wine.temp_folders(), f"left behind: {wine.temp_folders()}")
        t.check(t.installer_record() is None, "the installer ran")
        if size_known:
            size = megabytes(len(t.run.read("signed.exe")))
            t.laid_out("Installing Norveth", f"Downloading 0.0 of {size} MB", "0%")
        else:
            t.laid_out("Installing Norveth", "Downloading 0.0 MB")
            t.check(not [text for text in t.texts() if text.endswith("%")], "a percentage for an unknown size")
    return case


def click(point):
    return lambda t: t.window.click(*point)


def keys(*names):
    return lambda t: t.key(*names)


# Failures.

def release_signed_by_another_key(t):
    t.publish(signature=t.run.other_signature)


def manifest_answered_500(t):
    t.server.rule(MANIFEST, "status=500")
    t.publish()


def connection_cut(t):
    t.server.rule(INSTALLER, "cut=20000")
    t.publish()


def installer_exits_with_3(t):
    t.env["NORVETH_TEST_INSTALLER_EXIT"] = "3"
    t.publish()


def failure_case(kind, arrange, then, manifest_fails=False):
    """The failure of KIND on the Failed screen, its folder already gone; THEN is what follows."""
    def case(t):
        arrange(t)
        t.start()
        if not manifest_fails:
            t.see(looks.READY)
            t.window.click(*PRIMARY_LABEL_POINT)
        t.see(looks.FAILED)
        t.check(not wine.temp_folders(), f"the download was not deleted: {wine.temp_folders()}")
        ran = t.installer_record() is not None
        t.check(ran == (kind == "InstallerFailed"), "the installer ran" if ran else "the installer did not run")
        t.server.clear_requests()
        then(t)
        t.laid_out(MESSAGES[kind])
    return case


def close_button(t):
    t.window.click(*SECONDARY_LABEL_POINT)
    t.closes()


def retry_to_ready(t):
    """A Retry fetches the manifest again; with no version agreed yet it stops at Ready."""
    t.publish()
    t.window.click(*PRIMARY_LABEL_POINT)
    t.see(looks.READY)
    t.check(t.requests() == [("GET", MANIFEST)], f"requests after Retry: {t.requests()}")
    t.window.click(*SECONDARY_LABEL_POINT)
    t.closes()


def retry_installs(repair, retry):
    """A Retry that brings back the version agreed to restarts the download at once, without Install.
    The Failed screen gives Retry the focus, so Enter retries too."""
    def then(t):
        repair(t)
        retry(t)
        if not display.until(lambda: ("GET", INSTALLER) in t.requests(), CLOSE):
            raise Failure(f"Retry did not download the same version again: requests {t.requests()}")
        installed(t)
    return then


def retry_fails_again(t):
    t.window.click(*PRIMARY_LABEL_POINT)
    # The old Failed screen must not pass for the new one: the download began, and its folder went.
    if not display.until(lambda: len(t.requests()) >= 2, 30):
        raise Failure(f"no download after Retry: {t.requests()}")
    if not display.until(lambda: not wine.temp_folders(), 30):
        raise Failure(f"the download was not deleted: {wine.temp_folders()}")
    t.see(looks.FAILED)
    t.check(t.requests() == [("GET", MANIFEST), ("GET", INSTALLER)], f"requests after Retry: {t.requests()}")
    close_button(t)


# Pointer, keyboard, links.

def pointer_looks(t):
    t.ready()
    window = t.window
    for point, sample, colour, what in [
        (PRIMARY_LABEL_POINT, PRIMARY_POINT, PRIMARY_HOVER, "Install hovered"),
        (SECONDARY_LABEL_POINT, SECONDARY_POINT, SECONDARY_HOVER, "Cancel hovered"),
        ((497, 30), CLOSE_POINT, CLOSE_HOVER, "close glyph hovered"),
    ]:
        t.window.move_to(*point)
        t.colour(sample, colour, what)
    t.window.move_to(*EMPTY_POINT)
    for sample, colour, what in [(PRIMARY_POINT, PRIMARY, "Install"), (SECONDARY_POINT, SECONDARY, "Cancel"),
                                 (CLOSE_POINT, BACKGROUND, "close glyph")]:
        t.colour(sample, colour, f"{what} after the pointer left")
    # A press released away from Install does nothing.
    window.press(*PRIMARY_LABEL_POINT)
    t.colour(PRIMARY_POINT, PRIMARY_PRESSED, "Install pressed")
    window.release(*OFF_BUTTONS)
    t.colour(PRIMARY_POINT, PRIMARY, "Install released elsewhere")
    t.stays_on(looks.READY, "Install released elsewhere")
    # The top band moves the window; the close glyph within it does not, nor does it close on a release
    # elsewhere.
    moved(t, CAPTION_POINT, (60, 40))
    before = (window.x, window.y)
    window.drag(CLOSE_GLYPH, (400, 150))
    t.stays_on(looks.READY, "a drag from the close glyph", REFUSED)
    window.update()
    t.check((window.x, window.y) == before,
            f"a drag from the close glyph moved the window to {window.x}, {window.y}")
    window.click(*SECONDARY_LABEL_POINT)
    closed_without_download(t)


def keyboard_focus(t):
    t.ready()
    t.looks_like(focus_on(None), "Ready before any key")
    t.key("Tab")   # Ready put the focus on Install, so the next one is the first: the close glyph
    t.looks_like(focus_on("close"), "Tab")
    t.key("shift+Tab")
    t.looks_like(focus_on("install"), "Shift+Tab")
    t.key("shift+Tab")
    t.looks_like(focus_on("cancel"), "Shift+Tab twice")
    t.window.click(*EMPTY_POINT)
    t.looks_like(focus_on(None), "a click on nothing")
    t.key("Tab")
    t.looks_like(focus_on("install"), "Tab after the click")
    t.key("shift+Tab")
    t.looks_like(focus_on("cancel"), "Shift+Tab after the click")
    t.key("Return")   # on Cancel
    closed_without_download(t)


LINKS = {   # link: (the row it lies in, the colour under it, the row's middle)
    "terms": (looks.CONSENT_LINE_1, BACKGROUND, 214),
    "privacy": (looks.CONSENT_LINE_2, BACKGROUND, 234),
    "notices": (looks.NOTICES_ROW, FOOTER, 304),
}


class Links:
    """The links as a capture of Ready shows them: where to point at each (the middle of its ink; the
    places depend on the font) and how much ink each has when not underlined."""

    def __init__(self, t, image):
        self.t = t
        spans = {name: link_span(image, rect, under) for name, (rect, under, _) in LINKS.items()}
        missing = [name for name, span in spans.items() if span is None]
        t.check(not missing, f"no link drawn for {missing}")
        self.middle = {name: ((left + right) / 2, LINKS[name][2]) for name, (left, right) in spans.items()}
        self.plain = {name: link_ink(image, rect, under) for name, (rect, under, _) in LINKS.items()}

    def underlined(self, name):
        """A test of a capture: the link NAME alone is underlined (None: no link is)."""
        def test(image):
            for other, (rect, under, _) in LINKS.items():
                if (link_ink(image, rect, under) > self.plain[other]) != (other == name):
                    return f"the {other} link is {'not ' if other == name else ''}underlined"
            return None
        return test

    def point_at(self, name):
        """Moves the pointer onto a link (None: off them all) and waits until the window shows it took
        the move; then moves one pixel more, since the window sets the cursor before it handles a move."""
        x, y = self.middle[name] if name else EMPTY_POINT
        self.t.window.move_to(x, y)
        self.t.looks_like(self.underlined(name), f"pointing at the {name or 'no'} link")
        self.t.window.move_to(x + 1, y)


def links(t):
    t.run.browser.clear()
    links = Links(t, t.ready())
    for name in LINKS:
        links.point_at(name)
    links.point_at(None)

    t.window.click(*links.middle["terms"])
    opened(t, ["terms"])
    t.window.click(*links.middle["privacy"])
    opened(t, ["terms", "privacy"])
    t.key("space", "space")   # the click gave Privacy the focus: two presses open it twice
    opened(t, ["terms", "privacy", "privacy", "privacy"])
    t.stays_on(looks.READY, "after the links")

    # The notices view covers the screen; Escape takes it back, and then closes the window.
    t.window.click(*links.middle["notices"])
    t.see(looks.NOTICES)
    t.key("Escape")
    t.see(looks.READY)
    t.key("Escape")
    closed_without_download(t)


THUMB_X = 486                 # the middle of the notices view's scrollbar thumb, 4 DIPs wide
THUMB = 0x30363F
THUMB_DRAGGED = 0x798494
NEAR_TOP, NEAR_BOTTOM = 58, 250   # inside a thumb at the top or at the bottom of its track


def thumb_at(where):
    """A test of a capture: the notices thumb is at the top or the bottom of its track, or in between
    (neither end)."""
    def test(image):
        top = looks.near(image.at(THUMB_X, NEAR_TOP), THUMB)
        bottom = looks.near(image.at(THUMB_X, NEAR_BOTTOM), THUMB)
        found = "top" if top and not bottom else "bottom" if bottom and not top else "between" if not top else "?"
        return None if found == where else f"the thumb is at the {found}, not at the {where}"
    return test


def notices_scrolling(t):
    """The notices text scrolls by wheel, keys, paging and the thumb, stops at both ends, and a view
    opened again starts at the top."""
    links = Links(t, t.ready())
    t.window.click(*links.middle["notices"])
    t.see(looks.NOTICES)
    t.looks_like(thumb_at("top"), "the view opens at the top")
    t.save(t.capture(), "top")

    t.window.move_to(250, 150)
    t.window.focus()
    display.xdotool("click", "--repeat", "4", "5")   # four notches towards the user
    t.looks_like(thumb_at("between"), "the wheel scrolls down")
    display.xdotool("click", "--repeat", "8", "4")
    t.looks_like(thumb_at("top"), "the wheel scrolls back up and stops at the top")
    t.key("Down", "Down", "Next")
    t.looks_like(thumb_at("between"), "Down and Page Down")
    t.key("Home")
    t.looks_like(thumb_at("top"), "Home")
    t.key("End")
    t.looks_like(thumb_at("bottom"), "End")
    t.save(t.capture(), "end")
    t.key("Down", "Next")
    t.holds(thumb_at("bottom"), "Down and Page Down stop at the end", seconds=1)
    t.key("Home")
    t.looks_like(thumb_at("top"), "Home after End")

    # A press below the thumb pages down; the thumb dragged follows the pointer, shaded while held.
    t.window.click(THUMB_X, 240)
    t.looks_like(thumb_at("between"), "a press below the thumb")
    t.key("Home")
    t.looks_like(thumb_at("top"), "Home after paging")
    t.window.press(THUMB_X, 60)
    t.window.move_to(THUMB_X, 110)
    t.window.move_to(THUMB_X, 154)
    t.colour((THUMB_X, 162), THUMB_DRAGGED, "the thumb while it is dragged")
    t.window.release(THUMB_X, 154)
    t.colour((THUMB_X, 162), THUMB, "the thumb after the drag")
    t.looks_like(thumb_at("between"), "the dragged thumb stays where it was let go")
    t.save(t.capture(), "middle")
    t.window.drag((THUMB_X, 162), (THUMB_X, 330))
    t.looks_like(thumb_at("bottom"), "a drag past the bottom pins the thumb there")
    t.window.drag((THUMB_X, NEAR_BOTTOM), (THUMB_X, -30))
    t.looks_like(thumb_at("top"), "a drag past the top pins the thumb there")

    # Back leaves the view, which opens again at the top; Escape leaves it too.
    t.key("End")
    t.looks_like(thumb_at("bottom"), "End before Back")
    t.window.click(436, 304)   # Back
    t.see(looks.READY)
    t.key("Return")            # Back gave the notices link the focus
    t.see(looks.NOTICES)
    t.looks_like(thumb_at("top"), "the view opened again starts at the top")
    t.key("Escape")
    t.see(looks.READY)
    t.key("Escape")
    closed_without_download(t)


def link_cursor(t):
    """The hand over each link, the arrow elsewhere: the cursor image on the X display changes."""
    cursor = t.run.cursor
    links = Links(t, t.ready())
    links.point_at(None)
    arrow = cursor.image()
    for name in LINKS:
        links.point_at(name)
        t.check(soon(lambda: cursor.image() != arrow), f"no other cursor than the arrow over the {name} link")
    hand = cursor.image()
    links.point_at(None)
    t.check(soon(lambda: cursor.image() == arrow), "the arrow did not come back off the links")
    links.point_at("terms")
    t.check(soon(lambda: cursor.image() == hand), "another cursor over Terms than over the notices link")
    t.window.move_to(*PRIMARY_LABEL_POINT)
    t.colour(PRIMARY_POINT, PRIMARY_HOVER, "Install hovered")
    t.window.move_to(PRIMARY_LABEL_POINT[0] + 1, PRIMARY_LABEL_POINT[1])
    t.check(soon(lambda: cursor.image() == arrow), "a cursor other than the arrow over Install")
    t.key("Escape")
    t.closes()


def soon(condition):
    """Whether CONDITION comes true within a repaint's time."""
    return display.until(condition, DRAW)


def opened(t, pages):
    want = [f"{t.run.web_origin}/{page}" for page in pages]
    browser = t.run.browser
    if not soon(lambda: sorted(browser.opened()) == sorted(want)):
        raise Failure(f"links opened: {browser.opened()}, expected {want}")


def high_dpi(t):
    """At 144 DPI the window is 780 x 510 pixels and looks and answers the same at scaled places."""
    image = t.ready()
    window = t.window
    t.check((window.width, window.height) == (780, 510), f"window {window.width} x {window.height}, not 780 x 510")
    centred(t)
    for point, colour, what in [((100, 100), BACKGROUND, "background"), ((100, 300), FOOTER, "footer band"),
                                (PRIMARY_POINT, PRIMARY, "Install"), (SECONDARY_POINT, SECONDARY, "Cancel")]:
        pixel = image.at(*point)
        t.check(looks.near(pixel, colour), f"{what}: {looks.name(pixel)} at {point}, not 0x{colour:06X}")
    t.window.move_to(*PRIMARY_LABEL_POINT)
    t.colour(PRIMARY_POINT, PRIMARY_HOVER, "Install hovered")
    t.window.move_to(497, 30)
    t.colour(CLOSE_POINT, CLOSE_HOVER, "close glyph hovered")
    t.key("Tab")
    t.looks_like(focus_on("close"), "Tab")
    t.window.click(*SECONDARY_LABEL_POINT)
    t.closes()


CASES = [
    ("preparing, then ready", preparing_then_ready),
    ("install: pressed, left and released on Install", install_by_pointer),
    ("install: Enter", install_by_key("Return")),
    ("install: Space", install_by_key("space")),
    ("install: the installer runs", installer_running),
    ("cancel: Cancel button", cancel_by(click(PRIMARY_LABEL_POINT))),
    ("cancel: close glyph", cancel_by(click(CLOSE_GLYPH))),
    ("cancel: Escape", cancel_by(keys("Escape"))),
    ("cancel: Alt+F4", cancel_by(keys("alt+F4"))),
    ("cancel: download of unknown size", cancel_by(click(PRIMARY_LABEL_POINT), "chunked,trickle=0.05")),
    ("cancel: stalled download", cancel_by(click(PRIMARY_LABEL_POINT), "trickle=300", leaves_nothing=False)),
    ("failure: manifest missing",
     failure_case("ConnectFailed", lambda t: None, retry_to_ready, manifest_fails=True)),
    ("failure: manifest answered 500",
     failure_case("ConnectFailed", manifest_answered_500, close_button, manifest_fails=True)),
    ("failure: installer missing",
     failure_case("DownloadFailed", lambda t: t.publish(installer=None),
                  retry_installs(lambda t: t.server.put(INSTALLER, t.run.read("signed.exe")),
                                 click(PRIMARY_LABEL_POINT)))),
    ("failure: connection cut",
     failure_case("DownloadFailed", connection_cut,
                  retry_installs(lambda t: t.server.rule(INSTALLER), keys("Return")))),
    ("failure: signature by another key",
     failure_case("SignatureRejected", release_signed_by_another_key, close_button)),
    ("failure: signature for another version",
     failure_case("SignatureRejected", lambda t: t.publish(version="1.2.4"), retry_fails_again)),
    ("failure: no Authenticode signature",
     failure_case("PublisherRejected", lambda t: t.publish(installer="unsigned.exe"), close_button)),
    ("failure: not a program",
     failure_case("LaunchFailed", lambda t: t.publish(installer="not-a-program.exe"), close_button)),
    ("failure: installer exits with 3", failure_case("InstallerFailed", installer_exits_with_3, close_button)),
    ("pointer: hover, press, drag", pointer_looks),
    ("keyboard: focus, Tab, Shift+Tab, Enter", keyboard_focus),
    ("links: terms, privacy, notices", links),
    ("links: hand cursor", link_cursor),
    ("notices: wheel, keys, paging, thumb", notices_scrolling),
]

# Cases that read the cursor: skipped where it cannot be read.
NEEDS_CURSOR = {link_cursor}

# Run after the others, in a prefix set to another DPI.
HIGH_DPI_CASES = [("144 DPI: size, colours, pointer", high_dpi)]
