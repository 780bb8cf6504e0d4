#!/usr/bin/env python3
"""A release tree served over HTTPS by nginx, as release engineers serve it: a static file server
started unprivileged on a loopback port from a configuration written into a folder of its own, and
stopped again. The demo, the publish check and the bench use it; the hostile cases of the tests keep
the Python test server (tests/server).

  webserver.py start DIR --root ROOT --cert CRT --key KEY [--port P] [--rate R] [--manifest-rate R]
  webserver.py stop DIR

`start` prints the port. What the setup program relies on, and this configuration guarantees: a
Content-Length on every file (static files only, never chunked), no compression (gzip off), no
redirects (a directory or a missing file is 404, never a 301 to a slash), TLS 1.2 or 1.3.
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import time

START_TIMEOUT = 10

CONFIG = """\
# Written by script/lib/webserver.py; the folder holds everything nginx writes.
worker_processes 1;
daemon off;
pid {dir}/nginx.pid;
error_log {dir}/error.log warn;
{user}
events {{ worker_connections 256; }}

http {{
    types {{
        application/json json;
        application/octet-stream exe;
        text/plain txt;
    }}
    # Files without an extension (the demo's terms and privacy pages) are text.
    default_type "text/plain; charset=utf-8";
    log_format release '$msec $status $request_method "$request_uri" $body_bytes_sent $request_time';
    access_log {dir}/access.log release;

    client_body_temp_path {dir}/temp/body;
    proxy_temp_path {dir}/temp/proxy;
    fastcgi_temp_path {dir}/temp/fastcgi;
    uwsgi_temp_path {dir}/temp/uwsgi;
    scgi_temp_path {dir}/temp/scgi;

    sendfile on;
    tcp_nopush on;
    server_tokens off;
    # The setup program asks for no compression and counts the bytes against the announced length.
    gzip off;
    keepalive_timeout 15s;

    server {{
        listen 127.0.0.1:{port} ssl;
        server_name _;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2 TLSv1.3;
        root {root};
        location / {{
            # Files only: a directory is 404 rather than a redirect to its name with a slash.
            try_files $uri =404;
            {rate}
        }}
        location = /windows-x86_64-beta/latest.json {{
            try_files $uri =404;
            {manifest_rate}
        }}
    }}
}}
"""


def others_can_read(root):
    """Whether a user without rights of its own (nobody) can reach and read the files under ROOT: every
    folder on the way searchable by others, ROOT itself readable."""
    path = os.path.abspath(root)
    if not os.stat(path).st_mode & 0o004:
        return False
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def listening(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def running_pid(folder):
    try:
        with open(os.path.join(folder, "nginx.pid")) as file:
            pid = int(file.read().strip() or 0)
        os.kill(pid, 0)
        return pid
    except (OSError, ValueError):
        return None


def stop(folder):
    """Ends the server started in FOLDER, if it still runs; waits until it has gone."""
    pid = running_pid(folder)
    if pid is None:
        return
    os.kill(pid, signal.SIGTERM)   # nginx's fast shutdown
    deadline = time.monotonic() + 10
    while running_pid(folder) == pid and time.monotonic() < deadline:
        time.sleep(0.05)
    if running_pid(folder) == pid:
        os.kill(pid, signal.SIGKILL)


def start(folder, root, cert, key, port=None, rate=None, manifest_rate=None):
    """Serves ROOT on 127.0.0.1:PORT (a free one when none is given) with the certificate CRT and its
    KEY; returns the port. RATE and MANIFEST_RATE (nginx sizes: 4m, 512) hold every response, and the
    manifest's, to so many bytes a second. Whatever an earlier start in FOLDER left running is stopped
    first."""
    folder, root = os.path.abspath(folder), os.path.abspath(root)
    stop(folder)
    os.makedirs(os.path.join(folder, "temp"), exist_ok=True)
    for name in ("access.log", "error.log", "nginx.pid"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    port = port or free_port()
    # Started as root, nginx hands its workers to nobody, unless nobody could not read the tree (a
    # clone in a private temporary folder, say): then they stay root. Without root it cannot change
    # users, and runs as whoever started it.
    user = ""
    if os.geteuid() == 0:
        user = "user nobody nogroup;" if others_can_read(root) else "user root root;"
    config = os.path.join(folder, "nginx.conf")
    with open(config, "w") as file:
        file.write(CONFIG.format(dir=folder, user=user, port=port, cert=os.path.abspath(cert),
                                 key=os.path.abspath(key), root=root,
                                 rate=f"limit_rate {rate};" if rate else "",
                                 manifest_rate=f"limit_rate {manifest_rate};" if manifest_rate else ""))
    with open(os.path.join(folder, "nginx.out"), "wb") as out:
        process = subprocess.Popen(["nginx", "-p", folder, "-e", os.path.join(folder, "error.log"), "-c", config],
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=out, start_new_session=True)
    deadline = time.monotonic() + START_TIMEOUT
    while not (running_pid(folder) and listening(port)):
        if process.poll() is not None or time.monotonic() > deadline:
            stop(folder)
            with open(os.path.join(folder, "error.log"), errors="replace") as file:
                raise RuntimeError(f"nginx did not start on port {port}: {file.read().strip()}")
        time.sleep(0.05)
    return port


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    begin = commands.add_parser("start")
    begin.add_argument("dir")
    begin.add_argument("--root", required=True)
    begin.add_argument("--cert", required=True)
    begin.add_argument("--key", required=True)
    begin.add_argument("--port", type=int)
    begin.add_argument("--rate", help="at most this many bytes per second and response (nginx limit_rate)")
    begin.add_argument("--manifest-rate", help="the same for the manifest alone")
    end = commands.add_parser("stop")
    end.add_argument("dir")
    args = parser.parse_args()
    if args.command == "stop":
        stop(args.dir)
        return 0
    try:
        print(start(args.dir, args.root, args.cert, args.key, args.port, args.rate, args.manifest_rate))
    except RuntimeError as error:
        print(f"webserver: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
