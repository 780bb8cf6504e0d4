"""What the test release server and the CONNECT proxy share: reading a request head as it was sent,
the request record, the state file, the listeners, and running until SIGTERM."""
import json
import os
import signal
import socketserver
import threading

MAX_HEAD = 1 << 20     # a request head larger than this is refused
IDLE_TIMEOUT = 120     # seconds a connection may wait for the next request (or a slow client stall)


def origin_form(target):
    """The path of a request target; a server must accept the absolute form ("https://host/path") too,
    and some clients send it through a proxy tunnel."""
    for scheme in ("https://", "http://"):
        if target.lower().startswith(scheme):
            slash = target.find("/", len(scheme))
            return "/" if slash < 0 else target[slash:]
    return target


class BadRequest(Exception):
    pass


class Request:
    """One request head: its parts, its header lines in order with names as sent, and its raw bytes."""

    def __init__(self, method, target, version, headers, raw):
        self.method, self.target, self.version = method, origin_form(target), version
        self.headers, self.raw = headers, raw

    def header(self, name):
        name = name.lower()
        return next((v for n, v in self.headers if n.lower() == name), None)

    @property
    def keep_alive(self):
        tokens = [t.strip().lower() for t in (self.header("Connection") or "").split(",")]
        if self.version == "HTTP/1.1":
            return "close" not in tokens
        return "keep-alive" in tokens

    def record(self, **where):
        return dict(where, method=self.method, path=self.target,
                    headers=[[n, v] for n, v in self.headers])


def read_request(rfile):
    """Reads one request head. Returns None when the connection ends before its first byte; raises
    BadRequest on a head that is malformed or too large, OSError on a broken connection."""
    raw = bytearray()
    lines = []
    while True:
        line = rfile.readline(MAX_HEAD + 1 - len(raw))
        if not line:
            if not raw:
                return None
            raise BadRequest("connection ended inside the request head")
        raw += line
        if not line.endswith(b"\n"):
            raise BadRequest("request head too large")
        text = line.rstrip(b"\r\n")
        if not text:
            if not lines:   # blank lines before a request are tolerated
                raw.clear()
                continue
            break
        lines.append(text.decode("latin-1"))

    parts = lines[0].split(" ")
    if len(parts) != 3 or not parts[0] or not parts[1] or not parts[2].startswith("HTTP/1."):
        raise BadRequest("malformed request line")
    headers = []
    for text in lines[1:]:
        name, colon, value = text.partition(":")
        if not colon or not name or name != name.strip() or text[0] in " \t":
            raise BadRequest("malformed header line")
        headers.append((name, value.strip(" \t")))
    request = Request(parts[0], parts[1], parts[2], headers, bytes(raw))
    if request.header("Transfer-Encoding") is not None:
        raise BadRequest("request bodies must have a Content-Length")
    length = request.header("Content-Length") or "0"
    if not length.isdigit() or int(length) > MAX_HEAD:
        raise BadRequest("bad Content-Length")
    left = int(length)   # no request here carries a body that matters
    while left > 0:
        data = rfile.read(left)
        if not data:
            raise BadRequest("connection ended inside the request body")
        left -= len(data)
    return request


def simple_response(status, reason, body=b"", content_type="text/plain", close=False, headers=()):
    head = [f"HTTP/1.1 {status} {reason}", "Server: norveth-test"] + [f"{n}: {v}" for n, v in headers]
    if status not in (204, 304):
        head += [f"Content-Type: {content_type}", f"Content-Length: {len(body)}"]
    if close:
        head.append("Connection: close")
    return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body


class Recorder:
    """Every request, in arrival order: kept in memory for GET /~requests and appended to the log
    file at once, one JSON line each. Clearing empties both."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.lock = threading.Lock()
        self.entries = []
        if log_path:
            open(log_path, "w").close()

    def add(self, entry):
        with self.lock:
            self.entries.append(entry)
            if self.log_path:
                with open(self.log_path, "a") as log:
                    log.write(json.dumps(entry) + "\n")

    def clear(self):
        with self.lock:
            self.entries.clear()
            if self.log_path:
                open(self.log_path, "w").close()

    def json(self):
        with self.lock:
            return json.dumps(self.entries).encode()

    def control(self, request):
        """Answers GET /~requests and POST /~clear; None for any other request."""
        path = request.target
        if request.method == "GET" and path == "/~requests":
            return simple_response(200, "OK", self.json(), "application/json")
        if request.method == "POST" and path == "/~clear":
            self.clear()
            return simple_response(204, "No Content")
        return None


class Listener(socketserver.ThreadingMixIn, socketserver.TCPServer):
    """A threaded listener on a loopback port (0: one the system picks). `name` tells the handler
    which listener a connection came to; `context` is its TLS context or None."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, name, handler, port=0, context=None, **shared):
        self.name, self.context = name, context
        self.__dict__.update(shared)
        super().__init__(("127.0.0.1", port), handler)

    @property
    def port(self):
        return self.server_address[1]


def write_state(path, state):
    """Writes the state file in one step, so that a reader never sees half of it."""
    tmp = f"{path}.{os.getpid()}.tmp"
    with open(tmp, "w") as out:
        json.dump(state, out)
    os.replace(tmp, path)


def serve(listeners, state_path, state):
    """Serves every listener until SIGTERM or SIGINT, with the state file present meanwhile."""
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    for listener in listeners:
        threading.Thread(target=listener.serve_forever, args=(0.1,), daemon=True).start()
    write_state(state_path, state)
    while not stop.wait(0.1):
        pass
    try:
        os.remove(state_path)
    except FileNotFoundError:
        pass
    for listener in listeners:
        listener.shutdown()
        listener.server_close()
