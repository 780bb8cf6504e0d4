"""The release server of the end-to-end run: the test server (tests/server) on the port that the setup
program's built-in origin names, with a root folder of its own, and what a test does with it: publish a
release, give a path a rule, read the request record."""
import base64
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = os.path.join(os.path.dirname(HERE), "server", "servers.py")

MANIFEST = "/windows-x86_64-beta/latest.json"
PLATFORM = "windows-x86_64-beta"
PORT_WAIT = 120   # another worktree's run may hold the port for a while


def built_origins(build):
    """(RELEASE_ORIGIN, WEB_ORIGIN) that the program in the build folder was built with."""
    with open(os.path.join(build, "generated", "build_config.h"), encoding="utf-8") as file:
        text = file.read()
    found = dict(re.findall(r'\b(RELEASE_ORIGIN|WEB_ORIGIN) = "([^"]*)"', text))
    return found["RELEASE_ORIGIN"], found["WEB_ORIGIN"]


def local_port(origin):
    """The port of an https://localhost:PORT origin, the only kind the test server can stand in for."""
    match = re.fullmatch(r"https://localhost:(\d+)", origin)
    if not match:
        sys.exit(f"e2e: the program must be built for a local release server, https://localhost:PORT, "
                 f"not {origin}")
    return int(match.group(1))


def port_taken(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=2).close()
        return True
    except OSError:
        return False


def private_loopback(argv):
    """Runs a test driver again (ARGV, with --inside added) in a network namespace of its own, whose
    loopback has the program's port free: the origin is fixed at build time, and another run's server
    (or a demo) may hold that port for long. Needs root, unshare and ip; the display and the wineserver
    are reached through their socket files, which the namespace does not hide. Wine makes a program's
    sockets in the wineserver, though: a program connects through the namespace of its wineserver, not
    its own, so the driver must run its programs on a wineserver started inside. Returns the exit code,
    or None when it cannot be done."""
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("ip"):
        return None
    script = 'ip link set lo up && exec "$@"'
    return subprocess.run(["unshare", "--net", "sh", "-c", script, "sh", sys.executable, *argv,
                           "--inside"]).returncode


class ReleaseServer:
    """The server at the program's release origin; `start` fails with a message when its port stays
    taken."""

    def __init__(self, folder, keys, origin):
        self.folder, self.keys, self.origin = folder, keys, origin
        self.port = local_port(origin)
        self.root = os.path.join(folder, "root")
        self.run_dir = os.path.join(folder, "servers")
        self.context = ssl.create_default_context(cafile=os.path.join(keys, "ca.crt"))

    def start(self):
        deadline = time.monotonic() + PORT_WAIT
        while port_taken(self.port):
            if time.monotonic() > deadline:
                sys.exit(f"e2e: port {self.port} stays taken (another end-to-end run, or script/demo?)")
            time.sleep(1)
        os.makedirs(self.root, exist_ok=True)
        done = subprocess.run([sys.executable, SERVERS, "start", self.run_dir, "--root", self.root,
                               "--keys", self.keys, "--port", str(self.port)],
                              capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            sys.exit(f"e2e: the release server did not start: {done.stderr.strip()}")

    def stop(self):
        subprocess.run([sys.executable, SERVERS, "stop", self.run_dir], timeout=60)

    # Control requests.

    def request(self, method, path):
        connection = http.client.HTTPSConnection("localhost", self.port, context=self.context, timeout=30)
        try:
            connection.request(method, path, headers={"Content-Length": "0"} if method == "POST" else {})
            response = connection.getresponse()
            body = response.read()
        finally:
            connection.close()
        if response.status >= 400:
            raise RuntimeError(f"{method} {path}: {response.status} {body!r}")
        return body

    def rule(self, path, directives=""):
        """From now on PATH is answered as if its requests named DIRECTIVES; none removes the rule."""
        self.request("POST", f"/~rule/~{directives}{path}" if directives else f"/~rule{path}")

    def clear_requests(self):
        self.request("POST", "/~clear")

    def open_gate(self, name):
        """Lets the answers held by the directive gate=NAME go."""
        self.put(name, b"")

    def requests(self):
        """The (method, path) of every request since the last reset, in order."""
        return [(entry["method"], entry["path"]) for entry in json.loads(self.request("GET", "/~requests"))]

    def reset(self):
        """No rules, no record, an empty root."""
        self.request("POST", "/~rule")
        self.clear_requests()
        shutil.rmtree(self.root)
        os.makedirs(self.root)

    # The served files.

    def put(self, path, data):
        target = os.path.join(self.root, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as file:
            file.write(data)

    def remove(self, path):
        os.remove(os.path.join(self.root, path.lstrip("/")))

    def publish(self, version, installer, signature, name="setup.exe"):
        """A release: its manifest, and the installer file (bytes, or None for a missing one) at
        /installers/NAME; `signature` is the minisign signature file's bytes. Returns the installer's path."""
        path = f"/installers/{name}"
        if installer is not None:
            self.put(path, installer)
        manifest = {"version": version, "platforms": {PLATFORM: {
            "url": self.origin + path, "signature": base64.b64encode(signature).decode()}}}
        self.put(MANIFEST, json.dumps(manifest).encode())
        return path
