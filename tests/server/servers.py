#!/usr/bin/env python3
"""Starts and stops the test release server and the CONNECT proxy for a test run.

  servers.py start DIR --root ROOT --keys KEYDIR [--port P] [--crl]   prints the trusted port
  servers.py stop DIR                                          a no-op when nothing runs
  servers.py port DIR NAME        a listener's name (trusted, plain, proxy, proxy_auth, ...): prints its port

DIR holds what a run leaves: release.json and proxy.json (the state files), release.log and proxy.log
(the request records), release.out and proxy.out (their output) and pids.json. The servers run detached
(a session of their own, no terminal, none of the caller's pipes) because CTest waits for every pipe it
handed out to close. `start` first stops whatever an earlier run left in DIR.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = {"release": "release_server.py", "proxy": "connect_proxy.py"}
START_TIMEOUT = 10
STOP_TIMEOUT = 5


def running(pid, script):
    """True while pid is a live process running that script (not some later process with its pid)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            if stat.read().rpartition(")")[2].split()[0] == "Z":
                return False
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            return script.encode() in cmdline.read()
    except (OSError, IndexError):
        return False


def stop(folder):
    try:
        with open(os.path.join(folder, "pids.json")) as file:
            pids = json.load(file)
    except (OSError, ValueError):
        pids = {}
    live = {name: pid for name, pid in pids.items() if running(pid, SCRIPTS[name])}
    for sig, wait in ((signal.SIGTERM, STOP_TIMEOUT), (signal.SIGKILL, STOP_TIMEOUT)):
        for pid in live.values():
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + wait
        while live and time.monotonic() < deadline:
            time.sleep(0.05)
            live = {name: pid for name, pid in live.items() if running(pid, SCRIPTS[name])}
        if not live:
            break
    for name in ("pids.json", "release.json", "proxy.json"):
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass
    if live:
        sys.exit(f"servers: could not stop {', '.join(live)} (pids {list(live.values())})")


def start(folder, root, keys, port, crl=False):
    stop(folder)
    os.makedirs(folder, exist_ok=True)
    commands = {
        "release": ["--root", root, "--keys", keys, "--port", str(port)] + (["--crl"] if crl else []),
        "proxy": [],
    }
    processes = {}
    for name, extra in commands.items():
        with open(os.path.join(folder, name + ".out"), "wb") as out:
            processes[name] = subprocess.Popen(
                [sys.executable, os.path.join(HERE, SCRIPTS[name]), *extra,
                 "--state", os.path.join(folder, name + ".json"),
                 "--log", os.path.join(folder, name + ".log")],
                stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                start_new_session=True, close_fds=True)
    with open(os.path.join(folder, "pids.json"), "w") as file:
        json.dump({name: p.pid for name, p in processes.items()}, file)

    deadline = time.monotonic() + START_TIMEOUT
    while not all(os.path.exists(os.path.join(folder, name + ".json")) for name in processes):
        ended = [name for name, p in processes.items() if p.poll() is not None]
        if ended or time.monotonic() > deadline:
            why = f"{ended[0]} ended" if ended else f"not listening after {START_TIMEOUT} s"
            output = "".join(open(os.path.join(folder, name + ".out")).read() for name in processes)
            stop(folder)
            sys.exit(f"servers: {why}; see {folder}/*.out\n{output}".rstrip())
        time.sleep(0.05)
    print(port_of(folder, "trusted"))


def port_of(folder, name):
    state = "proxy.json" if name.startswith("proxy") else "release.json"
    with open(os.path.join(folder, state)) as file:
        return json.load(file)["ports"][name]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    begin = commands.add_parser("start")
    begin.add_argument("dir")
    begin.add_argument("--root", required=True)
    begin.add_argument("--keys", required=True)
    begin.add_argument("--port", type=int, default=0, help="the trusted listener's port (default: any free)")
    begin.add_argument("--crl", action="store_true",
                       help="serve the test CA's CRL on the port its certificates name (one run per key set)")
    commands.add_parser("stop").add_argument("dir")
    which = commands.add_parser("port")
    which.add_argument("dir")
    which.add_argument("name")
    args = parser.parse_args()

    folder = os.path.abspath(args.dir)
    if args.command == "start":
        start(folder, os.path.abspath(args.root), os.path.abspath(args.keys), args.port, args.crl)
    elif args.command == "stop":
        stop(folder)
    else:
        try:
            print(port_of(folder, args.name))
        except (OSError, ValueError, KeyError):
            sys.exit(f"servers: nothing runs in {folder}")


if __name__ == "__main__":
    main()
