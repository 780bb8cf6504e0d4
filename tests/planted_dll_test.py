"""A DLL planted beside a program, as in a Downloads folder, is never loaded by it.

  planted_dll_test.py --dll winhttp.dll --control EXE --check-tool EXE --servers DIR --work DIR [--report FILE]

--dll is the rig's winhttp.dll, which leaves a marker file when it is loaded; --control a program that
imports winhttp the usual way and so must load it; --servers the running test servers' folder; --work
a folder for the fresh program folders. Each case copies one program and the DLL into a fresh folder
and runs it there under Wine, told to prefer a winhttp.dll of the program's folder over its own
(winhttp=n,b; without it Wine always runs its own). The check tool must make its HTTPS request with
the system's winhttp and leave no marker. Prints "N passed, N failed" last.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import uuid

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from report import finish

WINE_RUN = os.path.join(os.path.dirname(HERE), "script", "wine-run")
MANIFEST_PATH = "windows-x86_64-beta/latest.json"
# No Mono or Gecko installers (as script/wine-run), and a winhttp.dll beside the program first.
OVERRIDES = "mscoree,mshtml=;winhttp=n,b"
RUN_LIMIT = 60


def run_beside_planted(exe, args, dll, folder):
    """Runs a copy of exe in a fresh folder beside a copy of dll: (exit code, its output, the marker's
    text, which names the program that loaded the DLL, or None when it was not loaded)."""
    os.makedirs(folder)
    program = os.path.join(folder, os.path.basename(exe))
    shutil.copy(exe, program)
    shutil.copy(dll, os.path.join(folder, os.path.basename(dll)))
    marker = os.path.join(folder, "loaded.txt")
    env = dict(os.environ, WINEDLLOVERRIDES=OVERRIDES, NORVETH_PLANT_MARKER="Z:" + marker)
    # A program that takes the planted DLL for the real one may crash into a dialog nobody answers: its
    # whole process group goes after the time limit.
    process = subprocess.Popen([WINE_RUN, program, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, env=env, start_new_session=True)
    try:
        out, err = process.communicate(timeout=RUN_LIMIT)
        code = process.returncode
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, err = process.communicate()
        code = f"still running after {RUN_LIMIT} s"
    loaded_by = None
    if os.path.exists(marker):
        with open(marker, "rb") as file:
            loaded_by = file.read().decode("utf-16-le", errors="replace") or "(unnamed program)"
    return code, (out.strip() or err.strip()), loaded_by


def requested(servers, path):
    """True when the release server has a GET of path in its record."""
    with open(os.path.join(servers, "release.log"), encoding="utf-8") as log:
        return any(entry.get("method") == "GET" and entry.get("path") == path
                   for entry in map(json.loads, filter(str.strip, log)))


def publish_release(servers, name):
    """A valid release under /NAME on the trusted server: (origin, the line the check tool prints)."""
    with open(os.path.join(servers, "release.json"), encoding="utf-8") as file:
        port = json.load(file)["ports"]["trusted"]
    origin = f"https://localhost:{port}/{name}"
    url = f"{origin}/installers/1.4.0/setup.exe"
    path = os.path.join(servers, "root", name, MANIFEST_PATH)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        json.dump({"version": "1.4.0", "platforms": {"windows-x86_64-beta": {
            "url": url, "signature": "c2lnbmF0dXJl"}}}, file)
    return origin, f"OK 1.4.0 {url}"


def check_safe_program(exe, args, dll, folder, servers, request_path, expected_output=None):
    """A program of ours beside the planted DLL: it exits with 0 (printing expected_output, when given),
    the release server saw its GET of request_path, and the DLL was never loaded."""
    code, output, loaded_by = run_beside_planted(exe, args, dll, folder)
    if loaded_by:
        return f"{os.path.basename(exe)} loaded the planted winhttp.dll (marker: {loaded_by})"
    if code != 0 or (expected_output is not None and output != expected_output):
        return f"{os.path.basename(exe)}: expected [0] {expected_output!r}, got [{code}] {output!r}"
    if not requested(servers, request_path):
        return f"the release server has no GET {request_path}"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dll", required=True)
    parser.add_argument("--control", required=True)
    parser.add_argument("--check-tool", required=True)
    parser.add_argument("--servers", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--report")
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    results = []

    # The control: the test sees a planted DLL when one is loaded.
    code, output, loaded_by = run_beside_planted(args.control, [], args.dll, os.path.join(args.work, "control"))
    results.append(("a usual import loads the planted winhttp.dll",
                    None if loaded_by else f"no marker from the control program ([{code}] {output!r})"))

    name = f"planted-{uuid.uuid4().hex[:12]}"
    origin, line = publish_release(args.servers, name)
    error = check_safe_program(args.check_tool, ["--origin", origin], args.dll,
                               os.path.join(args.work, "check-tool"), args.servers,
                               f"/{name}/{MANIFEST_PATH}", line)
    results.append(("NorvethSetupCheck.exe ignores a planted winhttp.dll", error))

    return finish(args.report, "planted_dll", results)


if __name__ == "__main__":
    sys.exit(main())
