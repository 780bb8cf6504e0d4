"""The Wine side of the end-to-end run, inside one `script/wine-run --session`: the setup program
started in the background, its exit code and the texts it laid out; the prefix's temporary directory,
its registry settings for the run (the browser, the DPI) and a restart of the wineserver."""
import glob
import os
import re
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from prefix import temp_directory

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(HERE))
WINE_RUN = os.path.join(REPOSITORY, "script", "wine-run")

HTTPS_OPEN = r"HKLM\Software\Classes\https\shell\open\command"
WINE_BROWSER = r'"C:\windows\system32\winebrowser.exe" "%1"'
DESKTOP = r"HKCU\Control Panel\Desktop"
# DirectWrite's trace names every text the program lays out; nothing else of Wine's output is kept.
TEXT_TRACE = "-all,trace+dwrite"


def windows_path(path):
    """A Linux path as Windows programs under Wine see it: through the drive for the Linux root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def temp_folders():
    """The install folders in the prefix's temporary directory."""
    return glob.glob(os.path.join(temp_directory(os.environ["WINEPREFIX"]), "NorvethSetup-*"))


def children(pid):
    found = []
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            with open(stat) as file:
                fields = file.read().rpartition(")")[2].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(stat.split("/")[2]))
    return found


class Program:
    """One run of a Windows program through script/wine-run, in the background. Its output (Wine's
    trace included) arrives in LOG when it ends."""

    def __init__(self, exe, log, env=None, trace_texts=True):
        environment = dict(os.environ, **(env or {}))
        if trace_texts:
            environment["WINEDEBUG"] = TEXT_TRACE
        self.log = log
        with open(log, "wb") as out:
            self.process = subprocess.Popen([WINE_RUN, exe], stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.STDOUT, env=environment)

    def running(self):
        return self.process.poll() is None

    def wait(self, timeout):
        """The exit code; raises TimeoutError when the program still runs after TIMEOUT seconds."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError(f"the program still runs after {timeout} s") from None

    def kill(self):
        """Ends the program, not the wineserver or Wine's own services that it may have started."""
        if not self.running():
            return
        for pid in children(self.process.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.process.wait(15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()

    def texts(self):
        """Every text the program laid out with DirectWrite, in order (repeats included)."""
        with open(self.log, encoding="utf-8", errors="replace") as file:
            return [unescape(m.group(1)) for m in LAYOUT.finditer(file.read())]


# The trace line of IDWriteFactory::CreateTextLayout: ... L"text":length ...
LAYOUT = re.compile(r'CreateTextLayout[^\n]*?L"((?:[^"\\\n]|\\.)*)"')


def unescape(text):
    """A text as Wine's debug strings write it: \\n, \\t, \\", \\\\ and \\xxxx for other characters."""
    def one(match):
        escaped = match.group(1)
        simple = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
        if escaped in simple:
            return simple[escaped]
        return chr(int(escaped, 16))
    return re.sub(r'\\(x?[0-9a-fA-F]{4}|[nrt"\\])', lambda m: one(m) if not m.group(1).startswith("x")
                  else chr(int(m.group(1)[1:], 16)), text)


def reg(*args):
    done = subprocess.run([WINE_RUN, "reg", *args], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout


def reg_value(key, value=None):
    """(type, data) of a registry value, or None when it does not exist; VALUE None is the default."""
    code, out = reg("query", key, *(["/v", value] if value else ["/ve"]))
    if code != 0:
        return None
    for line in out.splitlines():
        parts = line.strip().split(None, 2)
        if len(parts) == 3 and parts[1].startswith("REG_"):
            return parts[1], parts[2]
    return None


def set_reg_value(key, value, kind, data):
    code, out = reg("add", key, *(["/v", value] if value else ["/ve"]), "/t", kind, "/d", data, "/f")
    if code != 0:
        raise RuntimeError(f"reg add {key} {value}: {out.strip()}")


def delete_reg_value(key, value):
    reg("delete", key, "/v", value, "/f")


def restart_wineserver():
    """A new wineserver for the session's prefix: some settings (the DPI) are read only at its start."""
    for args in (["-k"], ["-w"], ["-p"]):
        subprocess.run(["wineserver", *args], timeout=120)


class Browser:
    """The link recorder registered as the prefix's handler of https addresses for as long as the run
    lasts; the handler that was there before is put back afterwards."""

    def __init__(self, recorder, record):
        self.recorder, self.record = recorder, record
        self.saved = None

    def __enter__(self):
        saved = reg_value(HTTPS_OPEN)
        # A run that died before putting the handler back left the recorder there: Wine's own is meant.
        if saved is None or "link-recorder" in saved[1]:
            saved = ("REG_SZ", WINE_BROWSER)
        self.saved = saved
        command = f'"{windows_path(self.recorder)}" "{windows_path(self.record)}" "%1"'
        set_reg_value(HTTPS_OPEN, None, "REG_SZ", command)
        return self

    def __exit__(self, *_):
        set_reg_value(HTTPS_OPEN, None, *self.saved)

    def opened(self):
        """The addresses opened so far, in order."""
        try:
            with open(self.record, encoding="utf-8") as file:
                return file.read().splitlines()
        except FileNotFoundError:
            return []

    def clear(self):
        if os.path.exists(self.record):
            os.remove(self.record)


class Dpi:
    """The prefix at another DPI (Wine's LogPixels) for the duration of a with-block, the wineserver
    restarted on the way in and out, since only a new one reads it."""

    def __init__(self, dpi):
        self.dpi = dpi
        self.saved = None

    def __enter__(self):
        self.saved = reg_value(DESKTOP, "LogPixels")
        set_reg_value(DESKTOP, "LogPixels", "REG_DWORD", str(self.dpi))
        restart_wineserver()
        return self

    def __exit__(self, *_):
        if self.saved is None:
            delete_reg_value(DESKTOP, "LogPixels")
        else:
            set_reg_value(DESKTOP, "LogPixels", *self.saved)
        restart_wineserver()
