#!/usr/bin/env python3
"""The rules of the program's build settings, in one place for the build (CMake runs this file) and
for script/publish.

  settings.py origin NAME VALUE     an https origin: a host, an optional port, no path, no trailing slash
  settings.py public-key NAME VALUE base64 of a whole minisign public key file holding an Ed25519 key

Exits 0 when the value is good, 1 with a message that names the setting and the fault otherwise.
"""
import base64
import binascii
import re
import sys

LABEL = r"(?!-)[A-Za-z0-9-]{1,63}(?<!-)"
HOST = rf"{LABEL}(?:\.{LABEL})*"
IPV4 = r"(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)(?:\.(?:25[0-5]|2[0-4]\d|1\d\d|[1-9]?\d)){3}"


def origin_fault(value):
    """Why VALUE is not an https origin the program can be built with, or None when it is one."""
    if not value.startswith("https://"):
        return "must begin with https://"
    rest = value[len("https://"):]
    if rest.endswith("/"):
        return "must not end with a slash"
    if any(mark in rest for mark in "/?#"):
        return "must be scheme and host only, without a path, query or fragment"
    if "@" in rest:
        return "must not hold a user name or password"
    host, colon, port = rest.partition(":")
    if not host:
        return "has no host"
    if not (re.fullmatch(IPV4, host) or (re.fullmatch(HOST, host) and len(host) <= 253)):
        return f"has a host that is not a host name or IPv4 address: {host!r}"
    if colon and not (port.isascii() and port.isdigit() and port[0] != "0" and 0 < int(port) < 65536):
        return f"has a port that is not 1 to 65535: {port!r}"
    return None


def public_key_fault(value):
    """Why VALUE is not the base64 of a minisign public key file, or None when it is one."""
    try:
        text = base64.b64decode(value.strip(), validate=True).decode("utf-8")
    except (binascii.Error, ValueError):
        return "is not base64 of a text file (base64 -w0 minisign.pub)"
    lines = text.splitlines()
    if len(lines) != 2 or not lines[0].startswith("untrusted comment:"):
        return "does not decode to a minisign public key file (a comment line, then the key)"
    try:
        key = base64.b64decode(lines[1].strip(), validate=True)
    except binascii.Error:
        return "holds a key line that is not base64"
    if len(key) != 42 or key[:2] != b"Ed":
        return "holds no Ed25519 public key (42 bytes beginning with 'Ed')"
    return None


def public_key_line(value):
    """The key line of a good RELEASE_PUBLIC_KEY value: what minisign -P takes."""
    return base64.b64decode(value.strip()).decode("utf-8").splitlines()[1].strip()


RULES = {"origin": origin_fault, "public-key": public_key_fault}


def main(argv):
    if len(argv) != 4 or argv[1] not in RULES:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    fault = RULES[argv[1]](argv[3])
    if fault:
        print(f"{argv[2]} {fault}: {argv[3]!r}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
