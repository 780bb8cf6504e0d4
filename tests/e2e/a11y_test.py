#!/usr/bin/env python3
"""End to end: the real NorvethSetup.exe as a screen reader sees it from another process, against the
local release server at the program's built-in origin. Runs inside `script/wine-run --session`.

The test client (tests/rig/a11y_client.cpp) prints the window's accessible tree on Ready, presses the
"Third-party notices" link and "Back" through their default actions, presses Install the same way,
reads the tree while a download of known size runs and again on the Failed screen (the served
installer is a large file that does not match its signature), and closes the window with "Close".

  a11y_test.py --setup EXE --client EXE --build DIR --keys DIR --fixtures DIR --work DIR [--report FILE]
"""
import argparse
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True   # keeps __pycache__ out of the source tree
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from report import finish  # noqa: E402
sys.path.insert(0, HERE)
from release import PORT_WAIT, built_origins, local_port, port_taken  # noqa: E402

WINE_RUN = os.path.join(ROOT, "script", "wine-run")
SERVERS = os.path.join(ROOT, "tests", "server", "servers.py")
PLATFORM = "windows-x86_64-beta"
# Large enough that the download runs for a while, below the program's 512 MiB limit; sparse on disk.
INSTALLER_BYTES = 400 << 20
CLIENT_LIMIT = 90  # the client waits at most 60 s for what it is told to wait for
EXIT_WAIT = 30


def client(exe, *args):
    """The client's printed tree and exit code."""
    done = subprocess.run([WINE_RUN, exe, *args], capture_output=True, timeout=CLIENT_LIMIT)
    return done.stdout.decode("utf-8", "replace"), done.returncode


def publish(root, origin, fixtures):
    """A release 1.4.0 whose installer is a large file that its signature does not fit."""
    installer = os.path.join(root, "installers", "setup.exe")
    os.makedirs(os.path.dirname(installer), exist_ok=True)
    with open(installer, "wb") as file:
        file.truncate(INSTALLER_BYTES)
    with open(os.path.join(fixtures, "signed.exe.minisig"), "rb") as file:
        signature = base64.b64encode(file.read()).decode()
    manifest = {"version": "1.4.0", "platforms": {PLATFORM: {
        "url": origin + "/installers/setup.exe", "signature": signature}}}
    os.makedirs(os.path.join(root, PLATFORM), exist_ok=True)
    with open(os.path.join(root, PLATFORM, "latest.json"), "w", encoding="utf-8") as file:
        json.dump(manifest, file)


def has_lines(tree, wanted):
    """None when every wanted line (a regular expression) matches a line of the tree, in order."""
    lines = tree.splitlines()
    at = 0
    for pattern in wanted:
        while at < len(lines) and not re.fullmatch(pattern, lines[at]):
            at += 1
        if at == len(lines):
            return f"no line like {pattern!r} (in order) in:\n{tree}"
        at += 1
    return None


READY = [
    r'0 client "Norveth Setup" \[focusable.*\]',
    r'  1 text "Install Norveth" \[read-only\]',
    r'  2 text "Version 1\.4\.0" \[read-only\]',
    r'  3 button "Close" \[focusable\] action=Press',
    r'  4 link "Terms of Service" \[focusable\] action=Jump',
    r'  5 link "Privacy Policy" \[focusable\] action=Jump',
    r'  6 link "Third-party notices" \[focusable\] action=Jump',
    r'  7 button "Cancel" \[focusable\] action=Press',
    r'  8 button "Install" \[focusable focused\] action=Press',
]
NOTICES = [
    # Its value is the notices document embedded in the program, which opens with a line of hyphens.
    r'  1 document "Third-party notices" \[read-only\] value="-{60}… \(\d+ bytes\)"',
    r'  2 button "Close" \[focusable\] action=Press',
    r'  3 button "Back" \[focusable focused\] action=Press',
]
BACK = [r'  6 link "Third-party notices" \[focusable focused\] action=Jump']
INSTALLING = [
    r'  1 text "Installing Norveth" \[read-only\]',
    r'  2 text "Downloading \d+\.\d of 400\.0 MB, (\d+)%" \[read-only\]',
    r'  3 progress bar "Download progress" \[read-only\] value="\d+%"',
    r'  4 button "Close" \[focusable\] action=Press',
    r'  5 button "Cancel" \[focusable\] action=Press',
]
FAILED = [
    r'  1 text "Norveth could not be installed" \[read-only\]',
    r'  2 text ".+" \[read-only\]',
    r'  3 button "Close" \[focusable\] action=Press',
    r'  4 button "Close" \[focusable\] action=Press',
    r'  5 button "Retry" \[focusable focused\] action=Press',
]


def run(args, results):
    origin = built_origins(args.build)[0]
    port = local_port(origin)
    shutil.rmtree(args.work, ignore_errors=True)
    root, servers = os.path.join(args.work, "root"), os.path.join(args.work, "servers")
    publish(root, origin, args.fixtures)

    deadline = time.monotonic() + PORT_WAIT
    while port_taken(port):
        if time.monotonic() > deadline:
            results.append(("release server", f"port {port} stays taken"))
            return
        time.sleep(1)
    subprocess.run([sys.executable, SERVERS, "start", servers, "--root", root, "--keys", args.keys,
                    "--port", str(port)], check=True, capture_output=True, timeout=60)
    setup = subprocess.Popen([WINE_RUN, args.setup], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        steps(args.client, results)
        try:
            setup.wait(timeout=EXIT_WAIT)
            results.append(("Close ends the program", None))
        except subprocess.TimeoutExpired:
            results.append(("Close ends the program", f"still running {EXIT_WAIT} s after Close"))
    finally:
        if setup.poll() is None:
            setup.kill()
            setup.wait()
        subprocess.run([sys.executable, SERVERS, "stop", servers], timeout=60)


def step(results, name, exe, wanted, *args):
    """One run of the client, its tree printed for the log and checked against `wanted`."""
    tree, code = client(exe, *args)
    print(f"--- {name}\n{tree}", flush=True)
    error = f"the client exited with {code}" if code != 0 else has_lines(tree, wanted)
    results.append((name, error))
    return error is None


def steps(exe, results):
    if not step(results, "Ready", exe, READY, "--wait", 'text "Version '):
        return
    step(results, "the notices link's default action opens the view", exe, [],
         "--press", "Third-party notices")
    step(results, "the notices view", exe, NOTICES, "--wait", "document")
    step(results, "Back's default action", exe, [], "--press", "Back")
    step(results, "back on Ready, the focus on the notices link", exe, BACK, "--wait", 'link "Third-party notices"')
    step(results, "Install's default action", exe, [], "--press", "Install")
    step(results, "Installing", exe, INSTALLING, "--wait", "progress bar")
    if not step(results, "Failed", exe, FAILED, "--wait", "Retry"):
        return
    step(results, "Close's default action", exe, [], "--press", "Close")


def main():
    parser = argparse.ArgumentParser()
    for name in ("setup", "client", "build", "keys", "fixtures", "work"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--report")
    args = parser.parse_args()
    if not os.environ.get("NORVETH_WINE_SESSION"):
        sys.exit("a11y_test.py: run inside script/wine-run --session")
    # It shares its CTest session's wineserver, so it cannot move into a loopback of its own as the end
    # to end runner can (Wine makes the program's sockets in the wineserver): it waits for the port.
    results = []
    run(args, results)
    sys.exit(finish(args.report, "a11y", results))


if __name__ == "__main__":
    main()
