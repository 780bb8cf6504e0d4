#!/usr/bin/env python3
"""The test proxy: plain HTTP on two loopback ports, tunnelling `CONNECT host:port` to this machine only.

  connect_proxy.py --state FILE [--log FILE]

CONNECT to localhost or 127.0.0.1 answers 200 and then carries bytes both ways until either side ends;
CONNECT to any other host answers 403, a target that is not host:port 400, an unreachable one 502, any
other method 405. The `proxy` listener asks for nothing; `proxy_auth` answers 407 with a Basic challenge
unless the CONNECT carries `Proxy-Authorization: Basic` with USER and PASSWORD below. Every request is
recorded as by the release server, a CONNECT as {"port": "proxy", "method": "CONNECT", "path":
"localhost:P", "headers": [[name, value], ...]}; GET /~requests returns the record and POST /~clear
empties it. Once listening, FILE holds {"pid": N, "port": P, "ports": {"proxy": P, "proxy_auth": P2}};
it is removed on SIGTERM.
"""
import argparse
import base64
import os
import socket
import socketserver
import sys
import threading

sys.dont_write_bytecode = True   # keeps __pycache__ out of the source tree
from serving import BadRequest, IDLE_TIMEOUT, Listener, Recorder, read_request, serve, simple_response

LOOPBACK_HOSTS = ("localhost", "127.0.0.1")
# The credentials proxy_auth wants; a space and a colon in the password, as a URL must escape them.
USER, PASSWORD = "norveth", "open sesame:1"


def parse_target(target):
    """(host, port) of a CONNECT target, or None when it is not host:port."""
    host, colon, port = target.rpartition(":")
    if not colon or not host or not port.isdigit() or not 0 < int(port) < 65536:
        return None
    return host, int(port)


def pump(source, sink):
    """Copies bytes until the source ends or fails, then ends the sink's sending side."""
    try:
        while data := source.recv(65536):
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass


class Connection(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        client.settimeout(IDLE_TIMEOUT)
        # Unbuffered: bytes the client sends after its CONNECT head belong to the tunnel.
        with client.makefile("rb", buffering=0) as rfile:
            try:
                while True:
                    try:
                        request = read_request(rfile)
                    except BadRequest as error:
                        client.sendall(simple_response(400, "Bad Request", f"{error}\n".encode(), close=True))
                        return
                    if request is None or not self.answer(request):
                        return
            except OSError:
                return

    def answer(self, request):
        """Answers one request; True when the connection stays open for the next."""
        client, recorder = self.request, self.server.recorder
        reply = recorder.control(request)
        if reply is not None:
            client.sendall(reply)
            return request.keep_alive
        recorder.add(request.record(port=self.server.name))
        if request.method != "CONNECT":
            client.sendall(simple_response(405, "Method Not Allowed", close=True))
            return False
        if self.server.credentials and request.header("Proxy-Authorization") != self.server.credentials:
            # Closed: a client that took the answer for a tunnel finds out at once, not at a time-out.
            client.sendall(simple_response(407, "Proxy Authentication Required", close=True,
                                           headers=[("Proxy-Authenticate", 'Basic realm="norveth-test"')]))
            return False
        target = parse_target(request.target)
        if target is None:
            client.sendall(simple_response(400, "Bad Request", b"CONNECT needs host:port\n", close=True))
            return False
        if target[0].lower() not in LOOPBACK_HOSTS:
            client.sendall(simple_response(403, "Forbidden", b"only loopback targets\n", close=True))
            return False
        try:
            upstream = socket.create_connection(("127.0.0.1", target[1]), timeout=10)
        except OSError:
            client.sendall(simple_response(502, "Bad Gateway", close=True))
            return False
        with upstream:
            client.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
            client.settimeout(None)
            upstream.settimeout(None)
            back = threading.Thread(target=pump, args=(upstream, client), daemon=True)
            back.start()
            pump(client, upstream)
            back.join()
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--log")
    args = parser.parse_args()
    recorder = Recorder(args.log)
    basic = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    listeners = [Listener("proxy", Connection, recorder=recorder, credentials=None),
                 Listener("proxy_auth", Connection, recorder=recorder, credentials=basic)]
    serve(listeners, args.state,
          {"pid": os.getpid(), "port": listeners[0].port, "ports": {l.name: l.port for l in listeners}})


if __name__ == "__main__":
    main()
