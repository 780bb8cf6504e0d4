#!/usr/bin/env python3
"""script/demo's run of the real setup program, inside a script/wine-run session: it starts
NorvethSetup.exe against the demo's release server and either walks it through a whole install by
itself (--walk: a virtual display), saving a picture of every screen it passes, or leaves it to the
person at the display; then it prints the report: the outcome, the time of each phase, the bytes
served and where the pictures are.

  demo.py --exe NorvethSetup.exe --server DIR --screens DIR [--walk]

--server is the web server's folder (script/lib/webserver.py), whose access log gives the bytes and
the end of the download. The demo installer's record (install-record.txt) gives when it ran.
Exits 0 when Norveth was installed, 1 otherwise.
"""
import argparse
import glob
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import display   # noqa: E402
import looks     # noqa: E402

START = 60      # the window of a program started on a busy machine
READY = 60      # the manifest fetched
INSTALL = 300   # from Install to the window closing itself
MiB = 1 << 20


def installed_folder():
    """The demo's install folder in the Wine prefix (Linux path), or None before it is installed."""
    found = glob.glob(os.path.join(os.environ["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Local",
                                   "Programs", "Norveth"))
    return found[0] if found else None


def install_record(folder):
    record = {}
    path = os.path.join(folder, "install-record.txt") if folder else ""
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as file:
            for line in file:
                key, _, value = line.strip().partition(" ")
                record[key] = value
    return record


def served(server):
    """(unix time at its end, status, path, bytes, seconds taken) of every response in the web server's
    access log."""
    entries = []
    path = os.path.join(server, "access.log")
    if os.path.exists(path):
        with open(path) as file:
            for line in file:
                fields = line.split()
                if len(fields) >= 6:
                    entries.append((float(fields[0]), int(fields[1]), fields[3].strip('"'), int(fields[4]),
                                    float(fields[5])))
    return entries


def leftovers():
    """The setup program's temporary folders still in the prefix: none once it has closed."""
    users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
    return glob.glob(os.path.join(users, "*", "AppData", "Local", "Temp", "NorvethSetup-*"))


class Walk:
    """Drives the window through an install and keeps a picture of each screen it passes."""

    def __init__(self, screens):
        self.screens = screens
        self.saved = []
        self.seen = set()
        self.times = {}

    def save(self, image, label):
        path = os.path.join(self.screens, f"{len(self.saved) + 1}-{label}.png")
        image.save(path)
        self.saved.append(path)

    def stage(self, image):
        """The stage of the install a capture shows, in the demo's words, or None."""
        screen = looks.screen_of(image)
        if screen == looks.INSTALLING:
            # The download's bar grows from the track's left end (and is not there yet at 0 %); the
            # signature check's bar is a piece that slides along the track.
            left, right, _ = looks.TRACK_RECT[0], looks.TRACK_RECT[2], looks.TRACK_RECT[3]
            filled = [x for x in range(left + 1, right - 1, 4) if looks.near(image.at(x, 214), looks.PRIMARY)]
            return "checking-signatures" if filled and filled[0] > left + 8 else "downloading"
        return screen

    def run(self, window, program):
        window.focus()
        while True:
            image = window.capture()
            stage = self.stage(image)
            if stage in (looks.PREPARING, looks.READY) and stage not in self.seen:
                self.seen.add(stage)
                self.save(image, stage)
                self.times[stage] = time.time()
            if stage == looks.READY:
                break
            if stage == looks.FAILED:
                self.save(image, "failed")
                return False
            if time.time() - self.times.get("start", time.time()) > READY:
                return False
            time.sleep(0.02)
        window.focus()
        window.key("Return")   # Install has the focus on the Ready screen
        self.times["install"] = time.time()
        halfway = False
        deadline = time.monotonic() + INSTALL
        while program.poll() is None and time.monotonic() < deadline:
            try:
                if not window.exists() or not window.update():
                    break
                image = window.capture()
            except RuntimeError:
                break   # the window went while it was captured
            stage = self.stage(image)
            if stage == "downloading" and not halfway and looks.near(image.at(260, 214), looks.PRIMARY):
                halfway = True
                self.save(image, "downloading-halfway")
            elif stage and stage not in self.seen and stage not in (looks.PREPARING, looks.READY):
                self.seen.add(stage)
                self.save(image, stage)
                if stage == looks.FAILED:
                    return False
        return True


def report(args, started, walk, code):
    folder = installed_folder()
    record = install_record(folder)
    responses = served(args.server)
    manifest = [r for r in responses if r[2].endswith("/latest.json")]
    installers = [r for r in responses if r[2].startswith("/installers/")]
    installed = bool(record.get("ended")) and not leftovers()
    times = walk.times if walk else {}

    rows = []
    if manifest and "ready" in times:
        rows.append(("preparing", times["ready"] - started, f"start to the Ready screen; manifest {manifest[-1][3]:,} bytes"))
    if installers:
        end, _, path, size, taken = installers[-1]
        what = f"{size:,} bytes ({size / MiB:.1f} MiB), {path}"
        if "install" in times:
            rows.append(("download", end - times["install"], "Install to the last byte: " + what))
        else:   # the person chose when to press Install: the server's own time
            rows.append(("download", taken, "as the server saw it: " + what))
    if record.get("started") and record.get("ended"):
        began, ended = int(record["started"]) / 1000, int(record["ended"]) / 1000
        if installers and "install" in times:
            rows.append(("checking", began - installers[-1][0], "minisign signature and version, Authenticode, launch"))
        rows.append(("installer", ended - began, f"{record.get('command', '').split(' ', 1)[-1]}, exit 0"))
        if "end" in times:
            rows.append(("closing", times["end"] - ended, "folder removed, window closed"))

    print()
    print("script/demo: " + (f"Norveth was installed into {folder}" if installed else "Norveth was not installed"))
    for name, seconds, what in rows:
        print(f"  {name:<10} {seconds:6.2f} s  {what}")
    for path in (walk.saved if walk else []):
        print(f"  picture    {os.path.relpath(path, REPO)}")
    if code is not None:
        print(f"  exit code  {code}")
    return 0 if installed else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--server", required=True)
    parser.add_argument("--screens", required=True)
    parser.add_argument("--walk", action="store_true")
    args = parser.parse_args()

    display.move_pointer(0, 0)   # out of the window's way: no hover on a button it opens over
    started = time.time()
    program = subprocess.Popen([os.path.join(REPO, "script", "wine-run"), args.exe], stdin=subprocess.DEVNULL)
    walk = None
    try:
        if args.walk:
            walk = Walk(args.screens)
            walk.times["start"] = started
            windows = display.wait_for(lambda: display.find_windows() or program.poll() is not None, START,
                                       "the setup window")
            if windows is not True:
                walk.run(display.Window(windows[0]), program)
        program.wait(timeout=None if not args.walk else INSTALL)
        if walk:
            walk.times["end"] = time.time()
    except KeyboardInterrupt:
        return 130   # Ctrl-C: script/wine-run ends Wine and the display, script/demo the web server
    except (TimeoutError, subprocess.TimeoutExpired, RuntimeError) as error:
        print(f"script/demo: {error}", file=sys.stderr)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    return report(args, started, walk, program.returncode)


if __name__ == "__main__":
    sys.exit(main())
