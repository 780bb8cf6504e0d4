#!/usr/bin/env python3
"""The test proxy: plain HTTP on a loopback port, tunnelling `CONNECT host:port` to this machine only.

  connect_proxy.py --state FILE [--log FILE]

CONNECT to localhost or 127.0.0.1 answers 200 and then carries bytes both ways until either side ends;
CONNECT to any other host answers 403, a target that is not host:port 400, an unreachable one 502, any
other method 405. Every request is recorded as by the release server, a CONNECT as
{"port": "proxy", "method": "CONNECT", "path": "localhost:P", "headers": [[name, value], ...]}; GET
/~requests returns the record and POST /~clear empties it. Once listening, FILE holds
{"pid": N, "port": P}; it is removed on SIGTERM.
"""
import argparse
import os
import socket
import socketserver
import sys
import threading

sys.dont_write_bytecode = True   # keeps __pycache__ out of the source tree
from serving import BadRequest, IDLE_TIMEOUT, Listener, Recorder, read_request, serve, simple_response

LOOPBACK_HOSTS = ("localhost", "127.0.0.1")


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
    listener = Listener("proxy", Connection, recorder=Recorder(args.log))
    serve([listener], args.state, {"pid": os.getpid(), "port": listener.port})


if __name__ == "__main__":
    main()
