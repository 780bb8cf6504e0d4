#!/usr/bin/env python3
"""Tests of the test release server and the CONNECT proxy, through real TLS connections.

  server_test.py --keys KEYDIR [--report FILE]

Starts both through servers.py in a temporary folder and checks the framing of every directive byte by
byte with raw sockets. Prints "N passed, N failed" last; --report also writes the cases as a
GoogleTest-style XML report.
"""
import argparse
import base64
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True   # keeps __pycache__ out of the source tree
from servers import SCRIPTS, running

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from report import write_report as write_named_report

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = os.path.join(HERE, "servers.py")
MANIFEST = b'{"version": "1.4.0"}\n'
INSTALLER = bytes((i * 7 + i // 300) % 256 for i in range(200_000))   # more than three 64 KiB pieces
KEYS = RUN = ROOT = CRL_PORT = None
PORTS = {}


def pattern(offset, length):
    return bytes((offset + i) % 251 for i in range(length))


def servers(*args):
    return subprocess.run([sys.executable, SERVERS, *args], capture_output=True, text=True, timeout=30)


def start_servers(folder, crl=False):
    result = servers("start", folder, "--root", ROOT, "--keys", KEYS, *(["--crl"] if crl else []))
    if result.returncode != 0:
        raise RuntimeError(f"servers.py start failed: {result.stderr}")
    return int(result.stdout)


def read_json(path):
    with open(path) as file:
        return json.load(file)


def tls_context(check_hostname=True, ca="ca.crt"):
    ctx = ssl.create_default_context(cafile=os.path.join(KEYS, ca))
    ctx.check_hostname = check_hostname
    return ctx


class Client:
    """One connection that sends requests and reads responses exactly as framed on the wire."""

    def __init__(self, port=None, sock=None, tls=True):
        sock = sock or socket.create_connection(("127.0.0.1", port or PORTS["trusted"]), timeout=10)
        if tls:
            sock = tls_context().wrap_socket(sock, server_hostname="localhost", suppress_ragged_eofs=False)
        self.sock, self.buffer = sock, b""

    def close(self):
        self.sock.close()

    def send(self, target, method="GET", headers=(("Accept", "*/*"),), host="localhost"):
        lines = [f"{method} {target} HTTP/1.1", f"Host: {host}:{PORTS['trusted']}"]
        lines += [f"{n}: {v}" for n, v in headers]
        raw = ("\r\n".join(lines) + "\r\n\r\n").encode()
        self.sock.sendall(raw)
        return raw

    def more(self):
        """The next bytes; b"" when the peer ended the connection with close_notify. Raises
        SSLEOFError when it closed without."""
        data = self.sock.recv(1 << 20)
        self.buffer += data
        return data

    def take(self, count):
        while len(self.buffer) < count:
            if not self.more():
                raise EOFError(f"ended after {len(self.buffer)} of {count} bytes")
        data, self.buffer = self.buffer[:count], self.buffer[count:]
        return data

    def line(self):
        while b"\r\n" not in self.buffer:
            if not self.more():
                raise EOFError("ended inside a line")
        data, _, self.buffer = self.buffer.partition(b"\r\n")
        return data

    def head(self):
        """(status, [(name, value)], raw head)."""
        while b"\r\n\r\n" not in self.buffer:
            if not self.more():
                raise EOFError("ended inside the head")
        raw, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = raw.decode("latin-1").split("\r\n")
        headers = [tuple(part.strip() for part in line.split(":", 1)) for line in lines[1:]]
        return int(lines[0].split(" ")[1]), headers, raw + b"\r\n\r\n"

    def rest(self):
        """Everything up to the end of the connection, and whether it ended with close_notify."""
        try:
            while self.more():
                pass
            clean = True
        except ssl.SSLEOFError:
            clean = False
        data, self.buffer = self.buffer, b""
        return data, clean

    def chunks(self):
        """The chunks of a chunked body, up to its last (empty) one."""
        chunks = []
        while True:
            chunks.append(self.take(int(self.line(), 16)))
            if self.line() != b"":
                raise AssertionError("a chunk must end with CRLF")
            if not chunks[-1]:
                return chunks

    def get(self, target, **kwargs):
        """Sends one GET and reads a Content-Length-framed response: (status, headers, body)."""
        self.send(target, **kwargs)
        status, headers, _ = self.head()
        length = header(headers, "Content-Length")
        return status, headers, self.take(int(length)) if length is not None else b""


def header(headers, name):
    return next((v for n, v in headers if n.lower() == name.lower()), None)


def held_back(test, client, target, quiet, then=lambda: None):
    """Sends a GET of the manifest and checks that nothing comes back for QUIET seconds; after THEN the
    whole answer comes."""
    client.send(target)
    client.sock.settimeout(quiet)
    with test.assertRaises(TimeoutError):
        client.more()
    then()
    client.sock.settimeout(10)
    test.assertEqual(client.head()[0], 200)
    test.assertEqual(client.take(len(MANIFEST)), MANIFEST)


def get(target, port=None):
    client = Client(port)
    try:
        return client.get(target)
    finally:
        client.close()


class Files(unittest.TestCase):
    def test_files_are_served_on_one_kept_connection(self):
        client = Client()
        for target, status, body, kind in [
            ("/windows-x86_64-beta/latest.json", 200, MANIFEST, "application/json"),
            ("/installers/a.exe", 200, INSTALLER, "application/octet-stream"),
            ("/installers/missing.exe", 404, None, "text/plain"),
            ("/installers/../../etc/passwd", 404, None, "text/plain"),
            ("/installers/", 404, None, "text/plain"),
            ("/~/windows-x86_64-beta/latest.json", 200, MANIFEST, "application/json"),
            # The absolute form, which some clients send through a proxy tunnel.
            (f"https://localhost:{PORTS['trusted']}/windows-x86_64-beta/latest.json", 200, MANIFEST,
             "application/json"),
            ("/windows-x86_64-beta/latest.json", 200, MANIFEST, "application/json"),
        ]:
            with self.subTest(target):
                got_status, headers, got_body = client.get(target)
                self.assertEqual(got_status, status)
                self.assertEqual(header(headers, "Content-Type"), kind)
                if body is not None:
                    self.assertEqual(got_body, body)
        client.close()

    def test_status_answers_with_the_file_or_nothing(self):
        client = Client()
        for target, status, body in [
            ("/~status=404/windows-x86_64-beta/latest.json", 404, MANIFEST),
            ("/~status=200/nothing-here", 200, b""),
            ("/~status=500/nothing-here", 500, b""),
            ("/~status=206/installers/a.exe", 206, INSTALLER),
            ("/~status=204/windows-x86_64-beta/latest.json", 204, b""),   # never a body
            ("/windows-x86_64-beta/latest.json", 200, MANIFEST),           # the framing held
        ]:
            with self.subTest(target):
                self.assertEqual(client.get(target)[::2], (status, body))
        client.close()

    def test_redirect_points_at_the_url_without_the_directives(self):
        for target, status, host, location in [
            ("/~redirect=302/windows-x86_64-beta/latest.json", 302, "localhost",
             "https://localhost:{}/windows-x86_64-beta/latest.json"),
            ("/~redirect=301,head-delay=0/installers/a.exe", 301, "127.0.0.1",
             "https://127.0.0.1:{}/installers/a.exe"),
            ("/~redirect=307/missing", 307, "localhost", "https://localhost:{}/missing"),
        ]:
            with self.subTest(target):
                client = Client()
                got_status, headers, body = client.get(target, host=host)
                self.assertEqual(got_status, status)
                self.assertEqual(header(headers, "Location"), location.format(PORTS["trusted"]))
                self.assertEqual(body, b"")
                client.close()

    def test_bad_directives_are_refused(self):
        client = Client()
        for segment in ["bogus", "status=abc", "status=99", "status", "redirect=200", "chunked=1",
                        "status=200,status=201", "no-length,chunked", "length=-1", "echo,size=3",
                        "head-delay=nan", "trickle=inf", "status=404,,chunked", "big-head=10",
                        "gate", "gate=", "gate=../x", "gate=.hidden", "gate=a%2Fb", "cut=1,stall=1", "stall=-1"]:
            with self.subTest(segment):
                status, _, body = client.get(f"/~{segment}/windows-x86_64-beta/latest.json")
                self.assertEqual(status, 400)
                self.assertTrue(body)
        client.close()


class Framing(unittest.TestCase):
    def test_chunked_body_comes_in_pieces_of_at_most_64_kib(self):
        client = Client()
        client.send("/~chunked/installers/a.exe")
        status, headers, _ = client.head()
        self.assertEqual(status, 200)
        self.assertIsNone(header(headers, "Content-Length"))
        self.assertEqual(header(headers, "Transfer-Encoding"), "chunked")
        *pieces, last = client.chunks()
        self.assertEqual(last, b"")
        self.assertGreater(len(pieces), 3)
        self.assertTrue(all(0 < len(piece) <= 65536 for piece in pieces))
        self.assertEqual(b"".join(pieces), INSTALLER)
        self.assertEqual(client.get("/windows-x86_64-beta/latest.json")[2], MANIFEST)   # still in step
        client.close()

    def test_cut_sends_part_of_the_announced_body_and_drops_the_connection(self):
        for cut in [0, 1000, 70000]:
            with self.subTest(cut=cut):
                client = Client()
                client.send(f"/~cut={cut}/installers/a.exe")
                _, headers, _ = client.head()
                self.assertEqual(header(headers, "Content-Length"), str(len(INSTALLER)))
                self.assertEqual(client.rest(), (INSTALLER[:cut], False))
                client.close()

    def test_stall_sends_part_of_the_body_then_nothing_while_the_client_stays(self):
        for stall, chunked in [(0, False), (70000, False), (1000, True)]:
            with self.subTest(stall=stall, chunked=chunked):
                client = Client()
                client.send(f"/~stall={stall}{',chunked' if chunked else ''}/installers/a.exe")
                _, headers, _ = client.head()
                if not chunked:
                    self.assertEqual(header(headers, "Content-Length"), str(len(INSTALLER)))
                client.sock.settimeout(1.5)
                with self.assertRaises(socket.timeout):   # nothing more, and the connection stays
                    while client.more():
                        pass
                if not chunked:
                    self.assertEqual(client.buffer, INSTALLER[:stall])
                else:
                    self.assertIn(INSTALLER[:stall], client.buffer)
                client.close()

    def test_no_length_ends_the_body_with_the_connection(self):
        client = Client()
        client.send("/~no-length/installers/a.exe")
        _, headers, _ = client.head()
        self.assertIsNone(header(headers, "Content-Length"))
        self.assertIsNone(header(headers, "Transfer-Encoding"))
        self.assertEqual(client.rest(), (INSTALLER, True))
        client.close()

    def test_length_and_extra_misstate_the_body(self):
        tail = pattern(0, 5)
        for target, announced, sent in [
            ("/~length=10/installers/a.exe", 10, INSTALLER),
            ("/~length=300000/installers/a.exe", 300000, INSTALLER),
            ("/~extra=5/installers/a.exe", len(INSTALLER), INSTALLER + tail),
            ("/~chunked,extra=5/windows-x86_64-beta/latest.json", None,
             b"%x\r\n%s\r\n0\r\n\r\n" % (len(MANIFEST), MANIFEST) + tail),
        ]:
            with self.subTest(target):
                client = Client()
                client.send(target)
                _, headers, _ = client.head()
                length = header(headers, "Content-Length")
                self.assertEqual(length, None if announced is None else str(announced))
                self.assertEqual(client.rest()[0], sent)
                client.close()

    def test_big_head_pads_the_head_to_the_exact_size(self):
        client = Client()
        client.send("/windows-x86_64-beta/latest.json")
        plain = len(client.head()[2])
        client.take(len(MANIFEST))
        for size in [plain, plain + 1, plain + 8, plain + 9, 4096, 65536, 65537, 300000]:
            with self.subTest(size=size):
                client.send(f"/~big-head={size}/windows-x86_64-beta/latest.json")
                status, headers, raw = client.head()
                self.assertEqual((status, len(raw)), (200, size))
                self.assertTrue(all(len(line) <= 1024 for line in raw.split(b"\r\n")))
                self.assertEqual(client.take(int(header(headers, "Content-Length"))), MANIFEST)
        client.close()

    def test_echo_returns_the_request_head_as_sent(self):
        client = Client()
        sent = client.send("/~echo/any?q=1", headers=[("x-lower", "a"), ("X-Spaced", "  b  "), ("Accept", "*/*")])
        status, headers, _ = client.head()
        self.assertEqual((status, header(headers, "Content-Type")), (200, "text/plain"))
        self.assertEqual(client.take(int(header(headers, "Content-Length"))), sent)
        client.close()

    def test_size_generates_the_body(self):
        client = Client()
        for size in [0, 1, 300000]:
            with self.subTest(size=size):
                status, headers, body = client.get(f"/~size={size}/any/name.exe")
                self.assertEqual((status, header(headers, "Content-Length")), (200, str(size)))
                self.assertEqual(body, pattern(0, size))
        client.send("/~size=536870912/big.exe")   # announced, and produced as it is read
        self.assertEqual(header(client.head()[1], "Content-Length"), "536870912")
        self.assertEqual(client.take(1 << 20), pattern(0, 1 << 20))
        client.close()

    def test_head_delay_holds_the_answer_back(self):
        client = Client()
        held_back(self, client, "/~head-delay=0.6/windows-x86_64-beta/latest.json", 0.2)
        client.close()

    def test_gate_holds_the_answer_until_its_file_exists(self):
        gate = os.path.join(ROOT, "open-gate")
        client = Client()
        try:
            held_back(self, client, "/~gate=open-gate/windows-x86_64-beta/latest.json", 0.5,
                      then=lambda: open(gate, "w").close())
        finally:
            os.remove(gate)
        client.close()

    def test_trickle_sends_the_body_byte_by_byte(self):
        client = Client()
        client.send("/~trickle=0.02,size=8/x")
        self.assertEqual(client.head()[0], 200)
        self.assertEqual(client.buffer, b"")
        reads = [client.more() for _ in range(8)]   # each byte is a TLS record of its own
        self.assertEqual(reads, [pattern(i, 1) for i in range(8)])
        client.close()


class Certificates(unittest.TestCase):
    def handshake(self, listener, ctx, name="localhost"):
        with socket.create_connection(("127.0.0.1", PORTS[listener]), timeout=10) as sock:
            with ctx.wrap_socket(sock, server_hostname=name) as tls:
                return tls.version()

    def test_each_listener_presents_its_certificate(self):
        self.assertIn(self.handshake("trusted", tls_context()), ("TLSv1.2", "TLSv1.3"))
        with self.assertRaises(ssl.SSLCertVerificationError) as failed:
            self.handshake("wrong_host", tls_context())
        self.assertIn("Hostname mismatch", failed.exception.verify_message)
        self.handshake("wrong_host", tls_context(), name="other.example")   # our CA, another name
        for check_hostname in (True, False):
            with self.assertRaises(ssl.SSLCertVerificationError) as failed:
                self.handshake("unknown_ca", tls_context(check_hostname))
            self.assertIn("unable to get local issuer", failed.exception.verify_message)
        self.handshake("unknown_ca", tls_context(ca="unknown-ca.crt"))

    def test_revocation_listeners_present_the_crl_certificates(self):
        for listener, crl in (("revoked", f"http://127.0.0.1:{CRL_PORT}/ca.crl"),
                              ("unreachable_crl", "http://127.0.0.1:1/ca.crl")):
            with self.subTest(listener):
                with socket.create_connection(("127.0.0.1", PORTS[listener]), timeout=10) as sock:
                    with tls_context().wrap_socket(sock, server_hostname="localhost") as tls:
                        self.assertEqual(tls.getpeercert()["crlDistributionPoints"], (crl,))

    def test_the_crl_revokes_the_revoked_certificate_only(self):
        status, headers, body = Client(PORTS["crl"], tls=False).get("/ca.crl")
        self.assertEqual((status, header(headers, "Content-Type")), (200, "application/pkix-crl"))
        with open(os.path.join(KEYS, "ca.crl"), "rb") as file:
            self.assertEqual(body, file.read())
        with tempfile.NamedTemporaryFile(suffix=".crl") as crl:
            crl.write(body)
            crl.flush()
            for cert, revoked in (("revoked-server", True), ("unreachable-crl-server", False), ("server", False)):
                with self.subTest(cert):
                    serial = subprocess.run(["openssl", "x509", "-in", os.path.join(KEYS, cert + ".crt"),
                                             "-noout", "-serial"], capture_output=True, text=True).stdout
                    listed = subprocess.run(["openssl", "crl", "-inform", "DER", "-in", crl.name, "-noout",
                                             "-text"], capture_output=True, text=True).stdout
                    self.assertEqual(serial.strip().partition("=")[2] in listed.replace(":", ""), revoked)

    def test_tls_1_2_and_1_3_are_offered(self):
        for version in (ssl.TLSVersion.TLSv1_2, ssl.TLSVersion.TLSv1_3):
            ctx = tls_context()
            ctx.minimum_version = ctx.maximum_version = version
            self.assertEqual(self.handshake("trusted", ctx), version.name.replace("_", "."))


class Record(unittest.TestCase):
    def test_requests_are_recorded_with_their_headers_in_order(self):
        client = Client()
        client.send("/~clear", method="POST", headers=[("Content-Length", "0")])
        self.assertEqual(client.head()[0], 204)
        self.assertEqual(json.loads(client.get("/~requests")[2]), [])
        client.get("/windows-x86_64-beta/latest.json", headers=[("user-agent", "NorvethSetup/0.1.0"),
                                                                 ("Accept", "*/*")])
        client.close()
        ctx = tls_context(check_hostname=False, ca="unknown-ca.crt")
        with ctx.wrap_socket(socket.create_connection(("127.0.0.1", PORTS["unknown_ca"])),
                             server_hostname="localhost") as tls:
            other = Client(sock=tls, tls=False)
            other.get("/~bogus/x", headers=[])
        host = f"localhost:{PORTS['trusted']}"
        want = [
            {"port": "trusted", "method": "GET", "path": "/windows-x86_64-beta/latest.json",
             "headers": [["Host", host], ["user-agent", "NorvethSetup/0.1.0"], ["Accept", "*/*"]]},
            {"port": "unknown_ca", "method": "GET", "path": "/~bogus/x", "headers": [["Host", host]]},
        ]
        self.assertEqual(json.loads(get("/~requests")[2]), want)
        with open(os.path.join(RUN, "release.log")) as log:
            self.assertEqual([json.loads(line) for line in log], want)


class Rules(unittest.TestCase):
    def post(self, client, target):
        client.send(target, method="POST", headers=[("Content-Length", "0")])
        status, headers, _ = client.head()
        length = header(headers, "Content-Length")
        body = client.take(int(length)) if length is not None else b""
        return status, body

    def test_a_rule_applies_its_directives_to_plain_requests_of_its_path(self):
        manifest, installer = "/windows-x86_64-beta/latest.json", "/installers/a.exe"
        client = Client()
        self.assertEqual(self.post(client, f"/~rule/~status=404{manifest}")[0], 204)
        self.assertEqual(self.post(client, f"/~rule/~cut=1000{installer}")[0], 204)
        self.assertEqual(json.loads(client.get("/~rules")[2]),
                         {manifest: "status=404", installer: "cut=1000"})
        self.assertEqual(client.get(manifest)[::2], (404, MANIFEST))
        self.assertEqual(client.get(f"/~/{manifest[1:]}")[::2], (200, MANIFEST))   # its own directives win
        self.assertEqual(client.get(f"{manifest}?q=1")[0], 404)                    # the query is no part of it
        client.close()

        client = Client()
        client.send(installer)
        self.assertEqual(client.head()[0], 200)
        self.assertEqual(client.rest(), (INSTALLER[:1000], False))
        client.close()

        client = Client()
        for target, status in [
            (f"/~rule{manifest}", 204),        # removes one rule
            ("/~rule/~bogus/x", 400),          # a rule is checked like the directives of a request
            ("/~rule/~status=99/x", 400),
        ]:
            with self.subTest(target):
                status_got, body = self.post(client, target)
                self.assertEqual(status_got, status)
                self.assertEqual(bool(body), status == 400)
        self.assertEqual(json.loads(client.get("/~rules")[2]), {installer: "cut=1000"})
        self.assertEqual(client.get(manifest)[::2], (200, MANIFEST))
        self.assertEqual(self.post(client, "/~rule")[0], 204)                      # removes them all
        self.assertEqual(json.loads(client.get("/~rules")[2]), {})
        self.assertEqual(client.get(installer)[::2], (200, INSTALLER))
        client.close()

    def test_a_rule_delays_the_answer(self):
        client = Client()
        self.assertEqual(self.post(client, "/~rule/~head-delay=0.6/windows-x86_64-beta/latest.json")[0], 204)
        held_back(self, client, "/windows-x86_64-beta/latest.json", 0.2)
        self.assertEqual(self.post(client, "/~rule")[0], 204)
        client.close()

    def test_rule_requests_are_not_recorded(self):
        client = Client()
        self.post(client, "/~clear")
        self.post(client, "/~rule/~status=500/x")
        client.get("/~rules")
        client.get("/x")
        self.post(client, "/~rule")
        self.assertEqual([entry["path"] for entry in json.loads(client.get("/~requests")[2])], ["/x"])
        client.close()


class Plain(unittest.TestCase):
    def test_every_connection_to_the_plain_listener_is_recorded(self):
        control = Client()
        control.send("/~clear", method="POST", headers=[("Content-Length", "0")])
        self.assertEqual(control.head()[0], 204)
        socket.create_connection(("127.0.0.1", PORTS["plain"]), timeout=10).close()        # says nothing
        with socket.create_connection(("127.0.0.1", PORTS["plain"]), timeout=10) as sock:  # speaks TLS
            with self.assertRaises(ssl.SSLError):
                tls_context().wrap_socket(sock, server_hostname="localhost")
        self.assertEqual(Client(PORTS["plain"], tls=False).get("/plain")[::2], (200, b"plain\n"))
        record = [e for e in json.loads(control.get("/~requests")[2]) if e["port"] == "plain"]
        control.close()
        self.assertEqual([(e["method"], e["path"]) for e in record], [(None, None), (None, None), ("GET", "/plain")])


class Proxy(unittest.TestCase):
    def connect(self, target, listener="proxy", headers=()):
        sock = socket.create_connection(("127.0.0.1", PORTS[listener]), timeout=10)
        lines = [f"CONNECT {target} HTTP/1.1", f"Host: {target}", "X-Test: yes"] + [f"{n}: {v}" for n, v in headers]
        sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        plain = Client(sock=sock, tls=False)
        return plain, plain.head()[0]

    def test_proxy_auth_asks_for_its_credentials(self):
        target = f"localhost:{PORTS['trusted']}"
        right = "Basic " + base64.b64encode(b"norveth:open sesame:1").decode()
        wrong = "Basic " + base64.b64encode(b"norveth:guess").decode()
        for name, headers, status in (("none", [], 407), ("wrong", [("Proxy-Authorization", wrong)], 407),
                                      ("right", [("Proxy-Authorization", right)], 200)):
            with self.subTest(name):
                plain, got = self.connect(target, "proxy_auth", headers)
                self.assertEqual(got, status)
                if status == 200:
                    tunnel = Client(sock=plain.sock)
                    self.assertEqual(tunnel.get("/windows-x86_64-beta/latest.json")[::2], (200, MANIFEST))
                    tunnel.close()
                else:
                    self.assertEqual(plain.rest(), (b"", True))   # closed after the challenge
                plain.close()

    def test_connect_tunnels_to_loopback_only(self):
        control = Client(PORTS["proxy"], tls=False)
        control.send("/~clear", method="POST")
        self.assertEqual(control.head()[0], 204)
        table = [(f"localhost:{PORTS['trusted']}", 200), (f"127.0.0.1:{PORTS['trusted']}", 200),
                 ("localhost:1", 502), ("example.com:443", 403), ("10.0.0.1:443", 403), ("localhost", 400)]
        for target, status in table:
            with self.subTest(target):
                plain, got = self.connect(target)
                self.assertEqual(got, status)
                if status == 200:
                    tunnel = Client(sock=plain.sock)
                    self.assertEqual(tunnel.get("/windows-x86_64-beta/latest.json")[::2], (200, MANIFEST))
                    tunnel.close()
                plain.close()

        record = json.loads(control.get("/~requests")[2])
        control.close()
        self.assertEqual([(entry["method"], entry["path"]) for entry in record],
                         [("CONNECT", target) for target, _ in table])
        self.assertEqual(record[0], {"port": "proxy", "method": "CONNECT", "path": table[0][0],
                                     "headers": [["Host", table[0][0]], ["X-Test", "yes"]]})
        self.assertEqual(Client(PORTS["proxy"], tls=False).get("http://localhost/")[0], 405)


class Control(unittest.TestCase):
    def test_start_replaces_an_earlier_run_and_stop_ends_it(self):
        folder = os.path.join(RUN, "..", "second")
        start_servers(folder)
        first = read_json(os.path.join(folder, "pids.json"))
        port = start_servers(folder)
        second = read_json(os.path.join(folder, "pids.json"))
        self.assertNotEqual(first, second)
        for name, pid in first.items():
            self.assertFalse(running(pid, SCRIPTS[name]))
        self.assertEqual(servers("stop", folder).returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(folder, "release.json")))
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.1", port), timeout=10).close()
        self.assertEqual(servers("stop", folder).returncode, 0)


class Counting(unittest.TextTestResult):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.cases = []

    def addSuccess(self, test):
        super().addSuccess(test)
        self.cases.append((test, None))

    def addFailure(self, test, err):
        super().addFailure(test, err)
        self.cases.append((test, self._exc_info_to_string(err, test)))

    def addError(self, test, err):
        super().addError(test, err)
        self.cases.append((test, self._exc_info_to_string(err, test)))

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is not None:
            self.cases.append((subtest, self._exc_info_to_string(err, subtest)))


def write_report(path, cases):
    write_named_report(path, "release_server_rig",
                       [(test.id().split(" ")[0], error) for test, error in cases])


def main():
    global KEYS, RUN, ROOT, CRL_PORT
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--keys", required=True)
    parser.add_argument("--report")
    args = parser.parse_args()
    KEYS = os.path.abspath(args.keys)

    with tempfile.TemporaryDirectory(prefix="release-server-test.") as temp:
        ROOT, RUN = os.path.join(temp, "root"), os.path.join(temp, "run")
        for name, data in [("windows-x86_64-beta/latest.json", MANIFEST), ("installers/a.exe", INSTALLER)]:
            os.makedirs(os.path.dirname(os.path.join(ROOT, name)), exist_ok=True)
            with open(os.path.join(ROOT, name), "wb") as file:
                file.write(data)
        try:
            with open(os.path.join(KEYS, "crl-port")) as file:
                CRL_PORT = int(file.read())
            PORTS["trusted"] = start_servers(RUN, crl=True)
            PORTS.update(read_json(os.path.join(RUN, "release.json"))["ports"])
            PORTS.update(read_json(os.path.join(RUN, "proxy.json"))["ports"])
            suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[__name__])
            result = unittest.TextTestRunner(resultclass=Counting, verbosity=2).run(suite)
        finally:
            servers("stop", RUN)
            servers("stop", os.path.join(temp, "second"))

    failed = {test.id().split(" ")[0] for test, error in result.cases if error}
    total = {test.id().split(" ")[0] for test, _ in result.cases}
    if args.report:
        write_report(args.report, result.cases)
    print(f"{len(total) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
