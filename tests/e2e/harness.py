"""What every end-to-end case uses: the run's shared parts (server, fixtures, browser, cursor) and one
case's program, window, captures and checks. A check that fails raises Failure with what was seen."""
import os
import re
import shutil
import subprocess
import time

import display
import looks
import release
import wine
from display import wait_for

START = 60        # the window of a program started on a busy machine
CHANGE = 30       # a screen change that waits for the server and Wine
CLOSE = 30        # the window going and the process ending after an install
SETTLE = 1.5      # how long "nothing happens" is watched after an input that would repaint the window
# ... after a close request that must be refused: under Wine 8 a window that does close takes about 2 s
# from the input until it leaves the screen.
REFUSED = 5
DRAW = 10        # a repaint after a pointer move or a key


class Failure(AssertionError):
    pass


def slug(text):
    return re.sub(r"[^a-z0-9]+", "-", text.lower()).strip("-")


class Run:
    """What the cases of one run share."""

    def __init__(self, build, keys, folder, screens):
        self.build, self.keys, self.folder, self.screens = build, keys, folder, screens
        self.exe = os.path.join(build, "src", "NorvethSetup.exe")
        self.installers = os.path.join(build, "fixtures", "installers")
        self.origin, self.web_origin = release.built_origins(build)
        self.server = release.ReleaseServer(os.path.join(folder, "server"), keys, self.origin)
        self.browser = wine.Browser(os.path.join(build, "rig", "link-recorder.exe"),
                                    os.path.join(folder, "links.txt"))
        self.cursor = display.Cursor()
        self.other_signature = self.sign_with_another_key()

    def read(self, name):
        with open(os.path.join(self.installers, name), "rb") as file:
            return file.read()

    def sign_with_another_key(self):
        """signed.exe's minisign signature for its version, made by a key the program does not trust."""
        folder = os.path.join(self.folder, "other-key")
        os.makedirs(folder)
        key, signature = os.path.join(folder, "other.key"), os.path.join(folder, "signed.exe.minisig")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(folder, "other.pub"), "-s", key],
                       check=True, capture_output=True, timeout=60)
        subprocess.run(["minisign", "-S", "-s", key, "-m", os.path.join(self.installers, "signed.exe"),
                        "-x", signature, "-t", "channel:beta\tversion:1.2.3"],
                       check=True, capture_output=True, timeout=60)
        with open(signature, "rb") as file:
            return file.read()


class Test:
    """One case: at most one program at a time, its window, and the screens it reached."""

    def __init__(self, run, name):
        self.run, self.name = run, name
        self.server = run.server
        self.program = self.window = self.last = None
        self.shots = 0
        self.folder = os.path.join(run.folder, "cases", slug(name))
        os.makedirs(self.folder)
        self.record = os.path.join(self.folder, "installer-record.txt")
        self.go_file = os.path.join(self.folder, "installer-go")
        self.env = {"NORVETH_TEST_INSTALLER_RECORD": wine.windows_path(self.record)}

    # The release and the program.

    def publish(self, version="1.2.3", installer="signed.exe", signature=None):
        """The release on the server: a fixture installer (None: missing) and its own signature unless
        another is given. Returns the installer's path on the server."""
        data = self.run.read(installer) if installer else None
        signature = signature or self.run.read((installer or "signed.exe") + ".minisig")
        return self.server.publish(version, data, signature)

    def start(self):
        """Starts the program and returns its window once it is on the screen."""
        # The pointer where the window will not be: a window that shows under it would take it as hovering.
        display.move_pointer(0, 0)
        # X reuses window ids: an earlier program's window must be gone before this one's is looked for.
        if not display.until(lambda: not display.find_windows(visible=False), CLOSE):
            raise Failure(f"a window of an earlier program is still there: {display.find_windows(visible=False)}")
        log = os.path.join(self.folder, "program.log")
        self.program = wine.Program(self.run.exe, log, env=self.env)

        def shown():
            if not self.program.running():
                raise Failure(f"the program ended with {self.program.process.returncode} before its window showed")
            return display.find_windows()
        self.window = display.Window(wait_for(shown, START, "the window")[0])
        return self.window

    def ready(self):
        """The program started on the published release 1.2.3, showing it."""
        self.publish()
        self.start()
        return self.see(looks.READY)

    def wait_for_installer(self):
        """The stand-in installer keeps running until installer_go() lets it end."""
        self.env["NORVETH_TEST_INSTALLER_WAIT"] = wine.windows_path(self.go_file)

    def installer_go(self):
        open(self.go_file, "w").close()

    def installer_record(self):
        """(command line, working directory) the stand-in installer recorded, or None."""
        try:
            with open(self.record, encoding="utf-8") as file:
                lines = file.read().split("\n")
        except FileNotFoundError:
            return None
        return (lines[0], lines[1]) if len(lines) >= 3 else None

    # Seeing.

    def capture(self):
        self.last = self.window.capture()
        return self.last

    def save(self, image, what):
        self.shots += 1
        image.save(os.path.join(self.run.screens, slug(self.name), f"{self.shots:02d}-{what}.png"))

    def see(self, screen, timeout=CHANGE):
        """Waits until the window shows SCREEN; saves and returns that capture."""
        seen = []

        def showing():
            if not self.window.exists():
                raise Failure(f"the window closed while the {screen} screen was expected ({self.ended()})")
            image = self.capture()
            seen.append(looks.screen_of(image))
            return image if seen[-1] == screen else None
        try:
            image = wait_for(showing, timeout, f"the {screen} screen", interval=0.1)
        except TimeoutError:
            raise Failure(f"the {screen} screen did not show within {timeout} s; last seen: {seen[-1:]}") from None
        self.save(image, screen)
        return image

    def looks_like(self, test, what, timeout=DRAW):
        """Waits until a capture passes TEST (a function of the image that says what is wrong, or None)."""
        problems = []

        def passes():
            problems.append(test(self.capture()))
            return problems[-1] is None
        if not display.until(passes, timeout, interval=0.1):
            self.save(self.last, "unexpected")
            raise Failure(f"{what}: {problems[-1]}")

    def colour(self, point, colour, what, timeout=DRAW):
        """Waits until canvas POINT shows COLOUR."""
        def test(image):
            pixel = image.at(*point)
            return None if looks.near(pixel, colour) else f"{looks.name(pixel)} at {point}, not 0x{colour:06X}"
        self.looks_like(test, what, timeout)

    def holds(self, test, what, seconds=SETTLE):
        """Watches for SECONDS that the window stays and every capture passes TEST."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.window.exists():
                raise Failure(f"{what}: the window closed ({self.ended()})")
            problem = test(self.capture())
            if problem:
                self.save(self.last, "unexpected")
                raise Failure(f"{what}: {problem}")
            time.sleep(0.1)

    def stays_on(self, screen, what, seconds=SETTLE):
        self.holds(lambda image: None if looks.screen_of(image) == screen else
                   f"left the {screen} screen for {looks.screen_of(image)}", what, seconds)

    # Input.

    def ended(self):
        """What became of the program, for a failure message."""
        code = self.program.process.poll()
        state = "the program still runs" if code is None else f"the program ended with {code}"
        return f"{state}; window {self.window.wid}, now {display.find_windows(visible=False)}"

    def key(self, *keys):
        self.window.focus()
        self.window.key(*keys)

    # Ending.

    def closes(self, timeout=CLOSE):
        """Waits until the window has gone and the program has ended; checks its exit code of 0."""
        if not display.until(lambda: not self.window.exists(), timeout):
            raise Failure(f"the window is still there after {timeout} s")
        code = self.program.wait(timeout)
        if code != 0:
            raise Failure(f"the program exited with {code}, not 0")

    def texts(self):
        """The texts the program laid out, once it has ended."""
        return self.program.texts()

    def laid_out(self, *expected):
        """Checks that the program laid out each text, in this order."""
        texts, at = self.texts(), 0
        for text in expected:
            try:
                at = texts.index(text, at)
            except ValueError:
                shown = sorted(set(texts))
                raise Failure(f"the text {text!r} was not laid out (after the ones before it); "
                              f"laid out: {shown}") from None

    def requests(self):
        return self.server.requests()

    def check(self, condition, message):
        if not condition:
            raise Failure(message)

    def clean_up(self):
        """Ends whatever still runs, so that the next case starts clean; a failed case keeps its last look."""
        if self.program and self.program.running():
            if self.last is not None:
                self.save(self.last, "at-failure")
            self.installer_go()
            self.program.kill()
        self.installer_go()
        for folder in wine.temp_folders():
            shutil.rmtree(folder, ignore_errors=True)
