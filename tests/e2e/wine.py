"""The Wine side of the end-to-end run, inside one `script/wine-run --session`: the setup program
started in the background, its exit code and the texts it laid out; the prefix's temporary directory,
its registry settings for the run (the browser, the DPI) and a restart of the wineserver."""
import glob
import json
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
# Wine's debug strings escape these, and write any other character outside ASCII as four hex digits.
ESCAPE = re.compile(r'\\([0-9a-fA-F]{4}|[nrt"\\])')
ESCAPED = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}


def unescape(text):
    return ESCAPE.sub(lambda m: ESCAPED.get(m.group(1)) or chr(int(m.group(1), 16)), text)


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


def restart_wineserver():
    """A new wineserver for the session's prefix: some settings (the DPI) are read only at its start."""
    for args in (["-k"], ["-w"], ["-p"]):
        subprocess.run(["wineserver", *args], timeout=120)


JOURNAL = "e2e-restore.{}.json"   # beside the prefix


def journal_path(key, value):
    name = re.sub(r"[^A-Za-z0-9]+", "-", f"{key} {value or 'default'}").strip("-")
    return os.path.join(os.path.dirname(os.environ["WINEPREFIX"]), JOURNAL.format(name))


class Setting:
    """A registry value of the prefix changed for a with-block and put back afterwards. Until then the
    value to put back waits in a journal file beside the prefix, so that the next run undoes what a run
    that died left behind (undo_leftovers); other test layers share the prefix."""

    def __init__(self, key, value, kind, data):
        self.key, self.value, self.kind, self.data = key, value, kind, data

    def __enter__(self):
        journal = journal_path(self.key, self.value)
        if not os.path.exists(journal):
            with open(journal, "w", encoding="utf-8") as file:
                json.dump({"key": self.key, "value": self.value, "saved": reg_value(self.key, self.value)}, file)
        set_reg_value(self.key, self.value, self.kind, self.data)
        return self

    def __exit__(self, *_):
        put_back(journal_path(self.key, self.value))


def put_back(journal):
    with open(journal, encoding="utf-8") as file:
        entry = json.load(file)
    if entry["saved"] is None:
        reg("delete", entry["key"], *(["/v", entry["value"]] if entry["value"] else ["/ve"]), "/f")
    else:
        set_reg_value(entry["key"], entry["value"], *entry["saved"])
    os.remove(journal)


def undo_leftovers():
    """Puts back what an earlier run changed and could not put back; restarts the wineserver then, since
    the one running may have read a changed setting."""
    journals = glob.glob(os.path.join(os.path.dirname(os.environ["WINEPREFIX"]), JOURNAL.format("*")))
    for journal in journals:
        put_back(journal)
    if journals:
        restart_wineserver()


class Browser(Setting):
    """The link recorder registered as the prefix's handler of https addresses for as long as the run
    lasts; it appends every address it is given to RECORD."""

    def __init__(self, recorder, record):
        super().__init__(HTTPS_OPEN, None, "REG_SZ", f'"{windows_path(recorder)}" "{windows_path(record)}" "%1"')
        self.record = record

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


class Dpi(Setting):
    """The prefix at another DPI (Wine's LogPixels) for the duration of a with-block, the wineserver
    restarted on the way in and out, since only a new one reads it."""

    def __init__(self, dpi):
        super().__init__(DESKTOP, "LogPixels", "REG_DWORD", str(dpi))

    def __enter__(self):
        super().__enter__()
        restart_wineserver()
        return self

    def __exit__(self, *_):
        super().__exit__()
        restart_wineserver()
