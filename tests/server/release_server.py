#!/usr/bin/env python3
"""The test release server: HTTPS on three loopback ports, each with its own certificate, serving the
files under a root folder and misbehaving on request.

  release_server.py --root DIR --keys KEYDIR --state FILE [--log FILE] [--port P] [--crl]

TLS listeners: `trusted` (server.crt, from the test CA), `wrong_host` (other-host.crt: the test CA, but
for other.example only), `unknown_ca` (unknown-server.crt, from a CA nobody trusts), `revoked`
(revoked-server.crt, which the test CA's CRL revokes) and `unreachable_crl` (unreachable-crl-server.crt,
whose CRL cannot be fetched). Plain listeners: `plain`, which records every connection made to it, and
with --crl `crl`, which serves the test CA's CRL at the port its certificates name. Each port is chosen
by the system, except that --port fixes the trusted one. Once all listen, FILE holds
{"pid": N, "ports": {"trusted": P1, ...}}; it is removed on SIGTERM.

A first path segment that starts with "~" holds comma-separated directives; the rest of the path names
the file. A rule (POST /~rule/~DIRECTIVES/PATH) gives a path directives without naming them in its
requests. See README.md beside this file for the directives and the rules.
"""
import argparse
import json
import math
import os
import ssl
import sys
import threading
import time
import urllib.parse
import socketserver
from http import HTTPStatus

sys.dont_write_bytecode = True   # keeps __pycache__ out of the source tree
from serving import (BadRequest, IDLE_TIMEOUT, Listener, Recorder, read_request,
                     serve, simple_response)

PIECE = 64 * 1024
CERTIFICATES = {"trusted": "server", "wrong_host": "other-host", "unknown_ca": "unknown-server",
                "revoked": "revoked-server", "unreachable_crl": "unreachable-crl-server"}
CONTENT_TYPES = {".json": "application/json", ".txt": "text/plain", ".html": "text/html"}
NO_BODY_STATUSES = (204, 304)

# Generated bodies repeat a pattern whose period (a prime) does not divide the piece size, so a piece
# delivered at the wrong offset shows: the byte at offset o is o % 251.
PERIOD = 251
PATTERN = bytes(i % PERIOD for i in range(PIECE + PERIOD))


def pattern(offset, length):
    start = offset % PERIOD
    return PATTERN[start:start + length]


class DirectiveError(Exception):
    pass


def number(low, high=math.inf, kind=int):
    def parse(text):
        try:
            value = kind(text)
        except ValueError:
            raise DirectiveError(f"not a number: {text}") from None
        if not low <= value <= high or (kind is float and not math.isfinite(value)):
            raise DirectiveError(f"out of range: {text}")
        return value
    return parse


def file_name(text):
    if not text or not all(c.isascii() and (c.isalnum() or c in "-_.") for c in text) or text[0] == ".":
        raise DirectiveError(f"not a plain file name: {text!r}")
    return text


def flag(text):
    if text is not None:
        raise DirectiveError("takes no value")
    return True


DIRECTIVES = {
    "status": number(100, 599),
    "redirect": number(300, 399),
    "head-delay": number(0.0, kind=float),
    "gate": file_name,
    "trickle": number(0.0, kind=float),
    "big-head": number(0),
    "length": number(0),
    "extra": number(0),
    "cut": number(0),
    "stall": number(0),
    "size": number(0),
    "chunked": flag,
    "no-length": flag,
    "echo": flag,
}


def parse_directives(segment):
    """The directives of a "~a=1,b" segment as a dict; DirectiveError names the first bad one."""
    found = {}
    if not segment:
        return found
    for item in segment.split(","):
        name, eq, value = item.partition("=")
        if name not in DIRECTIVES:
            raise DirectiveError(f"unknown directive: {item!r}")
        if name in found:
            raise DirectiveError(f"given twice: {name}")
        if DIRECTIVES[name] is not flag and not eq:
            raise DirectiveError(f"{name} needs a value")
        try:
            found[name] = DIRECTIVES[name](value if eq else None)
        except DirectiveError as error:
            raise DirectiveError(f"{name}: {error}") from None
    if "no-length" in found and ("chunked" in found or "length" in found):
        raise DirectiveError("no-length contradicts chunked and length")
    if "echo" in found and "size" in found:
        raise DirectiveError("echo and size are two different bodies")
    if "cut" in found and "stall" in found:
        raise DirectiveError("cut and stall end the body in two different ways")
    return found


def split_target(target):
    """(directive segment or None, the rest of the path) of a request target; the query is dropped."""
    path = target.partition("?")[0]
    if not path.startswith("/~"):
        return None, path
    segment, _, rest = path[2:].partition("/")
    return segment, "/" + rest


class Rules:
    """Directives the server applies to a path as if each request for it had named them. The setup
    program's manifest address is fixed at build time, so this is the only way to make it misbehave.

    POST /~rule/~DIRECTIVES/PATH   sets the rule of PATH (400 on bad directives)
    POST /~rule/PATH               removes the rule of PATH
    POST /~rule                    removes every rule
    GET /~rules                    the rules as a JSON object, path to directive segment
    """

    def __init__(self):
        self.lock = threading.Lock()
        self.segments = {}

    def directives(self, path):
        """The parsed directives of PATH's rule; empty when it has none."""
        with self.lock:
            segment = self.segments.get(path)
        return parse_directives(segment)

    def control(self, request):
        """The answer to a rule request; None for any other request."""
        target = request.target.partition("?")[0]
        if request.method == "GET" and target == "/~rules":
            with self.lock:
                body = json.dumps(self.segments).encode()
            return simple_response(200, "OK", body, "application/json")
        if request.method != "POST" or not (target == "/~rule" or target.startswith("/~rule/")):
            return None
        segment, path = split_target(target[len("/~rule"):] or "/")
        try:
            parse_directives(segment)
        except DirectiveError as error:
            return simple_response(400, "Bad Request", f"{error}\n".encode())
        with self.lock:
            if target == "/~rule":
                self.segments.clear()
            elif segment:
                self.segments[path] = segment
            else:
                self.segments.pop(path, None)
        return simple_response(204, "No Content")


class Body:
    """A response body of known length, produced in pieces of at most PIECE bytes."""

    def __init__(self, length, pieces, content_type="application/octet-stream"):
        self.length, self.pieces, self.content_type = length, pieces, content_type

    @staticmethod
    def of(data, content_type):
        return Body(len(data), lambda: (data[i:i + PIECE] for i in range(0, len(data), PIECE)),
                    content_type)

    @staticmethod
    def generated(length):
        return Body(length, lambda: (pattern(o, min(PIECE, length - o)) for o in range(0, length, PIECE)))

    @staticmethod
    def file(path):
        def pieces():
            with open(path, "rb") as file:
                while piece := file.read(PIECE):
                    yield piece
        suffix = os.path.splitext(path)[1].lower()
        return Body(os.path.getsize(path), pieces, CONTENT_TYPES.get(suffix, "application/octet-stream"))


def find_file(root, path):
    """The regular file under root that a URL path names, or None."""
    relative = urllib.parse.unquote(path).lstrip("/")
    candidate = os.path.realpath(os.path.join(root, relative))
    if not candidate.startswith(root + os.sep) or not os.path.isfile(candidate):
        return None
    return candidate


def head_bytes(status, headers, size):
    """The response head; with a size, padded with header lines to exactly that many bytes."""
    try:
        reason = HTTPStatus(status).phrase
    except ValueError:
        reason = "Unknown"

    def build(extra):
        lines = [f"HTTP/1.1 {status} {reason}"] + [f"{n}: {v}" for n, v in headers + extra]
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")
    head = build([])
    if size is None or size == len(head):
        return head
    missing = size - len(head)
    if missing < 0:
        return None
    line_min, line_max = len("X-Pad: \r\n"), 1024   # clients limit single lines well below the head
    if missing < line_min:   # too short for a line of its own: lengthen the Server value instead
        headers = [(n, v + "-" * missing if n == "Server" else v) for n, v in headers]
        return build([])
    count = -(-missing // line_max)
    sizes = [missing // count + (1 if i < missing % count else 0) for i in range(count)]
    return build([("X-Pad", "p" * (s - line_min)) for s in sizes])


KEEP, CLOSE, ABORT = "keep", "close", "abort"   # how a connection goes on after a response


def after(request):
    return KEEP if request.keep_alive else CLOSE


class Connection(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            self.conn = self.server.context.wrap_socket(self.request, server_side=True)
        except (OSError, ssl.SSLError):
            return   # a client that gives up on the certificate is the expected case here
        self.conn.settimeout(IDLE_TIMEOUT)
        rfile = self.conn.makefile("rb")
        ending = CLOSE
        try:
            while True:
                try:
                    request = read_request(rfile)
                except BadRequest as error:
                    self.conn.sendall(simple_response(400, "Bad Request", f"{error}\n".encode(), close=True))
                    break
                if request is None:
                    break
                ending = self.answer(request)
                if ending is not KEEP:
                    break
        except OSError:
            ending = ABORT
        rfile.close()   # else the socket would stay open for it
        self.close(abrupt=ending is ABORT)

    def close(self, abrupt=False):
        """Ends the connection: with TLS close_notify, or abruptly without it."""
        if not abrupt:
            try:
                self.conn.settimeout(1)
                self.conn.unwrap().close()
                return
            except (OSError, ValueError):
                pass
        try:
            self.conn.close()
        except OSError:
            pass

    def answer(self, request):
        """Answers one request; says how the connection goes on: KEEP, CLOSE or ABORT."""
        recorder = self.server.recorder
        reply = recorder.control(request)
        if reply is None:
            reply = self.server.rules.control(request)
        if reply is not None:
            self.conn.sendall(reply)
            return after(request)
        recorder.add(request.record(port=self.server.name))

        if request.method not in ("GET", "HEAD"):
            self.conn.sendall(simple_response(405, "Method Not Allowed"))
            return after(request)
        segment, path = split_target(request.target)
        try:
            if not path.startswith("/"):
                raise DirectiveError("the target must be a path")
            # A request without a directive segment of its own gets its path's rule.
            if segment is None:
                directives = self.server.rules.directives(path)
            else:
                directives = parse_directives(segment)
        except DirectiveError as error:
            self.conn.sendall(simple_response(400, "Bad Request", f"{error}\n".encode()))
            return after(request)
        return self.send(request, path, directives)

    def send(self, request, path, d):
        status = d.get("status", 200)
        headers = [("Server", "norveth-test")]
        if "echo" in d:
            body = Body.of(request.raw, "text/plain")
        elif "size" in d:
            body = Body.generated(d["size"])
        else:
            file = find_file(self.server.root, path)
            body = Body.file(file) if file else None
        if "redirect" in d:
            status = d["redirect"]
            host = request.header("Host") or f"localhost:{self.server.port}"
            headers.append(("Location", f"https://{host}{path}"))
            body = Body.of(b"", "text/plain")
        elif body is None:
            if "status" in d:
                body = Body.of(b"", "application/octet-stream")
            else:
                status, body = 404, Body.of(b"not found\n", "text/plain")

        no_body = status in NO_BODY_STATUSES or 100 <= status < 200
        if not no_body:
            headers.append(("Content-Type", body.content_type))
            if "no-length" in d:
                headers.append(("Connection", "close"))
            if "chunked" in d:
                headers.append(("Transfer-Encoding", "chunked"))
            if "length" in d:
                headers.append(("Content-Length", str(d["length"])))
            elif "chunked" not in d and "no-length" not in d:
                headers.append(("Content-Length", str(body.length)))
        head = head_bytes(status, headers, d.get("big-head"))
        if head is None:
            self.conn.sendall(simple_response(400, "Bad Request", b"big-head is smaller than the head\n"))
            return after(request)

        if "gate" in d:
            self.wait_for_gate(os.path.join(self.server.root, d["gate"]))
        time.sleep(d.get("head-delay", 0))
        self.conn.sendall(head)
        if no_body or request.method == "HEAD":
            return after(request)

        # The body stops after `cut` bytes: the connection is dropped (cut) or held open in silence (stall).
        cut, trickle, sent = d.get("cut", d.get("stall")), d.get("trickle"), 0
        for piece in body.pieces():
            if cut is not None:
                piece = piece[:cut - sent]
            for part in ((piece[i:i + 1] for i in range(len(piece))) if trickle is not None else (piece,)):
                if trickle is not None:
                    time.sleep(trickle)
                self.send_framed(part, "chunked" in d)
            sent += len(piece)
            if cut is not None and sent >= cut:
                break
        if "stall" in d:
            self.wait_for_client_to_leave()
        if cut is not None:
            return ABORT
        if "chunked" in d:
            self.conn.sendall(b"0\r\n\r\n")
        for piece in Body.generated(d.get("extra", 0)).pieces():
            self.conn.sendall(piece)
        if any(k in d for k in ("length", "extra", "no-length")):
            return CLOSE
        return after(request)

    @staticmethod
    def wait_for_gate(path):
        """Holds the answer back until the file appears; at most IDLE_TIMEOUT, so that a test that
        forgot to open the gate does not hold a connection for good."""
        deadline = time.monotonic() + IDLE_TIMEOUT
        while not os.path.exists(path) and time.monotonic() < deadline:
            time.sleep(0.02)

    def wait_for_client_to_leave(self):
        """Sends nothing more until the client closes the connection; at most IDLE_TIMEOUT."""
        deadline = time.monotonic() + IDLE_TIMEOUT
        try:
            while time.monotonic() < deadline:
                self.conn.settimeout(max(0.1, deadline - time.monotonic()))
                if not self.conn.recv(4096):
                    return
        except (OSError, ssl.SSLError):
            return

    def send_framed(self, data, chunked):
        if not data:
            return
        if chunked:
            data = b"%x\r\n%s\r\n" % (len(data), data)
        self.conn.sendall(data)


class PlainConnection(socketserver.BaseRequestHandler):
    """Plain HTTP, one request per connection, answered by the listener's `answer`. Every connection is
    recorded, one that never sends a readable request too (with method and path null): on the `plain`
    listener any connection at all is what a test looks for."""

    def handle(self):
        sock = self.request
        sock.settimeout(5)
        with sock.makefile("rb") as rfile:
            try:
                request = read_request(rfile)
            except (BadRequest, OSError):
                request = None
            recorder = self.server.recorder
            if request is None:
                recorder.add({"port": self.server.name, "method": None, "path": None, "headers": []})
                return
            recorder.add(request.record(port=self.server.name))
            try:
                sock.sendall(self.server.answer(request))
            except OSError:
                pass


def plain_answer(request):
    """What a plain request would get, were one ever made: a success, so that it shows."""
    return simple_response(200, "OK", b"plain\n", close=True)


def crl_answer(keys):
    def answer(request):
        if request.method == "GET" and request.target == "/ca.crl":
            with open(os.path.join(keys, "ca.crl"), "rb") as file:
                return simple_response(200, "OK", file.read(), "application/pkix-crl", close=True)
        return simple_response(404, "Not Found", b"not found\n", close=True)
    return answer


def context(keys, name):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.minimum_version = ssl.TLSVersion.TLSv1_2
    ctx.maximum_version = ssl.TLSVersion.TLSv1_3
    ctx.set_alpn_protocols(["http/1.1"])
    ctx.load_cert_chain(os.path.join(keys, name + ".crt"), os.path.join(keys, name + ".key"))
    return ctx


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--keys", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--log")
    parser.add_argument("--port", type=int, default=0, help="the trusted listener's port (default: any free)")
    parser.add_argument("--crl", action="store_true",
                        help="serve the CRL on the port of KEYDIR/crl-port (one server per key set)")
    args = parser.parse_args()

    for name in CERTIFICATES.values():
        for suffix in (".crt", ".key"):
            if not os.path.isfile(os.path.join(args.keys, name + suffix)):
                sys.exit(f"release_server: no {name}{suffix} in {args.keys} (run script/make-test-keys)")
    if args.crl and not os.path.isfile(os.path.join(args.keys, "crl-port")):
        sys.exit(f"release_server: no crl-port in {args.keys} (run script/make-test-keys)")
    root = os.path.realpath(args.root)
    if not os.path.isdir(root):
        sys.exit(f"release_server: no folder {args.root}")

    recorder, rules = Recorder(args.log), Rules()
    listeners = [Listener(name, Connection, args.port if name == "trusted" else 0,
                          context(args.keys, cert), root=root, recorder=recorder, rules=rules)
                 for name, cert in CERTIFICATES.items()]
    listeners.append(Listener("plain", PlainConnection, recorder=recorder, answer=plain_answer))
    if args.crl:
        with open(os.path.join(args.keys, "crl-port")) as file:
            crl_port = int(file.read())
        try:
            listeners.append(Listener("crl", PlainConnection, crl_port, recorder=recorder,
                                      answer=crl_answer(args.keys)))
        except OSError as error:
            sys.exit(f"release_server: cannot serve the CRL on port {crl_port} ({error.strerror}): "
                     "another server of this key set runs, or remake the keys")
    serve(listeners, args.state,
          {"pid": os.getpid(), "ports": {l.name: l.port for l in listeners}})


if __name__ == "__main__":
    main()
