#!/usr/bin/env python3
"""Publishes a Norveth release into a static release tree, and checks it as the setup program will.

  publish.py --installer FILE --version VERSION --key MINISIGN_SECRET_KEY --origin ORIGIN --root DIR
             [--cert CERT.pem --cert-key KEY.pem | --pkcs12 FILE.p12] [--cert-password-file FILE]
             [--timestamp-url URL] [--build DIR]

The tree under --root DIR gets the installer at installers/VERSION/NAME and the manifest at
windows-x86_64-beta/latest.json, whose url is ORIGIN/installers/VERSION/NAME and whose signature is the
base64 of the installer's minisign signature (trusted comment "timestamp:T<TAB>file:NAME<TAB>version:V").
With --cert (or --pkcs12) the installer is Authenticode-signed with osslsigncode first; without, it is
published as it is and must already carry a signature Windows accepts.

Everything is made and checked in a staging folder first: the new tree is served by nginx with a
certificate for ORIGIN's host from the build's test CA, and the build's own NorvethSetupCheck.exe
--download fetches it through a tunnel that takes ORIGIN's host to that server, exactly as the setup
program will fetch it from ORIGIN (the same manifest bytes, URLs, signatures and public key). Only when
it says OK is the tree written: the installer first, then the manifest, replaced in one rename. Other
platforms' entries of an existing manifest are kept.

Refused with a message and nothing written (exit 1): a VERSION that is not SemVer 2.0.0, an ORIGIN that
is no https origin, an installer over 536,870,912 bytes or with a name unfit for a URL, a key whose
signature the build's public key does not verify, a version folder that exists already, a manifest
that cannot be read, and a release the check tool does not accept. Usage errors exit 2.
"""
import argparse
import base64
import json
import os
import re
import select
import shutil
import socket
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import settings    # noqa: E402
import webserver   # noqa: E402

REPO = os.path.dirname(os.path.dirname(HERE))
PLATFORM = "windows-x86_64-beta"
MANIFEST = os.path.join(PLATFORM, "latest.json")
MAX_INSTALLER_BYTES = 536_870_912
MAX_VERSION_CHARS = 64
NUMBER = r"(?:0|[1-9]\d*)"
IDENTIFIER = r"(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)"
SEMVER = (rf"{NUMBER}\.{NUMBER}\.{NUMBER}(?:-{IDENTIFIER}(?:\.{IDENTIFIER})*)?"
          r"(?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?")
FILE_NAME = r"[A-Za-z0-9][A-Za-z0-9._-]{0,127}"


class Refused(Exception):
    pass


def run(command, what, **options):
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise Refused(f"{what}: {(done.stderr or done.stdout).strip()}")
    return done.stdout


class Build:
    """The windows build whose check tool and release public key the release must satisfy."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.check_tool = os.path.join(self.folder, "src", "NorvethSetupCheck.exe")
        if not os.path.exists(self.check_tool):
            raise Refused(f"no {self.check_tool}: build the program first (README, \"Building\")")
        with open(os.path.join(self.folder, "generated", "build_config.h"), encoding="utf-8") as file:
            self.public_key = re.search(r'RELEASE_PUBLIC_KEY = "([^"]*)"', file.read()).group(1)
        with open(os.path.join(self.folder, "CMakeCache.txt"), encoding="utf-8") as file:
            self.keys = re.search(r"^NORVETH_KEYS_DIR:PATH=(.*)$", file.read(), re.M).group(1)
        # The check runs in the Wine prefix of the build folder that holds these keys (script/wine-run).
        if os.path.basename(self.keys) != "keys" or not os.path.exists(os.path.join(self.keys, "ca.key")):
            run([os.path.join(REPO, "script", "make-test-keys"), self.keys], "could not make the test keys")
        self.wine_build = os.path.dirname(self.keys)
        # The helper that makes the prefix trust that CA comes with the tests; a release build has none.
        tools = [os.path.join(folder, "rig", "add-root-cert.exe"),
                 os.path.join(REPO, "build", "windows", "rig", "add-root-cert.exe")]
        if not any(map(os.path.exists, tools)):
            run(["cmake", "--preset", "windows"], "could not configure the windows build", cwd=REPO)
            run(["cmake", "--build", "--preset", "windows", "--target", "add-root-cert"],
                "could not build add-root-cert.exe", cwd=REPO)
        self.ca_tool = next(tool for tool in tools if os.path.exists(tool))


def check_arguments(args):
    if len(args.version) > MAX_VERSION_CHARS or not re.fullmatch(SEMVER, args.version):
        raise Refused(f"the version {args.version!r} is not a Semantic Versioning 2.0.0 version "
                      "such as 1.4.0 or 1.4.0-beta.2")
    fault = settings.origin_fault(args.origin)
    if fault:
        raise Refused(f"the origin {fault}: {args.origin!r}")
    if not os.path.isfile(args.installer):
        raise Refused(f"no installer at {args.installer}")
    name = os.path.basename(args.installer)
    if not re.fullmatch(FILE_NAME, name):
        raise Refused(f"the installer's name {name!r} is not fit for a URL: letters, digits, '.', '_', '-'")
    if os.path.getsize(args.installer) > MAX_INSTALLER_BYTES:
        raise Refused(f"the installer has {os.path.getsize(args.installer):,} bytes, more than the "
                      f"{MAX_INSTALLER_BYTES:,} the setup program accepts")
    if os.path.lexists(os.path.join(args.root, "installers", args.version)):
        raise Refused(f"version {args.version} is published already: {args.root}/installers/{args.version} "
                      "exists (publish a new version, or remove that folder yourself)")
    if (args.cert is None) != (args.cert_key is None):
        raise Refused("--cert and --cert-key go together")


def existing_manifest(root):
    """The manifest now in the tree (a dict), or an empty one; Refused when it cannot be kept."""
    path = os.path.join(root, MANIFEST)
    if not os.path.exists(path):
        return {}
    try:
        with open(path, "rb") as file:
            manifest = json.loads(file.read().decode("utf-8"))
    except (ValueError, UnicodeDecodeError) as error:
        raise Refused(f"{path} is not a JSON document ({error}); move it away to publish anew")
    if not isinstance(manifest, dict) or not isinstance(manifest.get("platforms", {}), dict):
        raise Refused(f"{path} is not a manifest object with a platforms object; move it away to publish anew")
    return manifest


def authenticode(args, unsigned, signed):
    if args.pkcs12:
        credentials = ["-pkcs12", args.pkcs12]
    else:
        credentials = ["-certs", args.cert, "-key", args.cert_key]
    if args.cert_password_file:
        credentials += ["-readpass", args.cert_password_file]
    timestamp = ["-ts", args.timestamp_url] if args.timestamp_url else []
    run(["osslsigncode", "sign", *credentials, "-n", "Norveth", "-h", "sha256", *timestamp,
         "-in", unsigned, "-out", signed], "osslsigncode could not sign the installer")


def minisign(args, installer, build):
    """Signs INSTALLER for the version; Refused unless the build's public key verifies the signature."""
    name = os.path.basename(installer)
    comment = f"timestamp:{int(time.time())}\tfile:{name}\tversion:{args.version}"
    # Without -W the secret key may ask for its password on the terminal.
    done = subprocess.run(["minisign", "-S", "-s", args.key, "-m", installer, "-x", installer + ".minisig",
                           "-t", comment], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise Refused(f"minisign could not sign with {args.key}: {done.stderr.strip()}")
    verified = subprocess.run(["minisign", "-V", "-q", "-P", settings.public_key_line(build.public_key),
                               "-m", installer, "-x", installer + ".minisig"], capture_output=True, text=True)
    if verified.returncode != 0:
        raise Refused(f"the key {args.key} is not the release key of the build {build.folder}: "
                      "its signature does not verify with the build's RELEASE_PUBLIC_KEY")
    with open(installer + ".minisig", "rb") as file:
        return base64.b64encode(file.read()).decode()


class Tunnel(socketserver.ThreadingTCPServer):
    """A CONNECT proxy on a loopback port that takes one host:port, ORIGIN's, to a local port."""
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, target, local_port):
        self.target, self.local_port = target.lower(), local_port
        super().__init__(("127.0.0.1", 0), TunnelConnection)

    @property
    def port(self):
        return self.server_address[1]


class TunnelConnection(socketserver.BaseRequestHandler):
    def handle(self):
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 65536:
            piece = self.request.recv(4096)
            if not piece:
                return
            head += piece
        words = head.split(b"\r\n", 1)[0].split()
        if len(words) != 3 or words[0] != b"CONNECT" or words[1].decode("latin-1").lower() != self.server.target:
            self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        with socket.create_connection(("127.0.0.1", self.server.local_port)) as upstream:
            self.request.sendall(b"HTTP/1.1 200 Connection Established\r\n\r\n")
            upstream.sendall(head.split(b"\r\n\r\n", 1)[1])
            ends = [self.request, upstream]
            while True:
                ready, _, _ = select.select(ends, [], [], 60)
                if not ready:
                    return
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        return
                    (upstream if end is self.request else self.request).sendall(data)


def origin_target(origin):
    host_port = origin[len("https://"):]
    return host_port if ":" in host_port else host_port + ":443"


def server_certificate(build, host, folder):
    """(certificate, key) for HOST from the build's test CA, which the build's Wine prefix trusts."""
    if host in ("localhost", "127.0.0.1"):
        return os.path.join(build.keys, "server.crt"), os.path.join(build.keys, "server.key")
    run([os.path.join(REPO, "script", "make-test-keys"), build.keys, "--host", host, folder],
        f"could not make a certificate for {host}")
    return os.path.join(folder, host + ".crt"), os.path.join(folder, host + ".key")


def check(args, build, staging):
    """Runs the build's check tool on the staged tree as if it were served at ORIGIN; Refused unless OK."""
    host = origin_target(args.origin).rsplit(":", 1)[0]
    cert, key = server_certificate(build, host, staging)
    server_dir = os.path.join(staging, "nginx")
    port = webserver.start(server_dir, os.path.join(staging, "root"), cert, key)
    tunnel = Tunnel(origin_target(args.origin), port)
    threading.Thread(target=tunnel.serve_forever, daemon=True).start()
    try:
        env = {name: value for name, value in os.environ.items() if "proxy" not in name.lower()}
        env.update(ALL_PROXY=f"http://127.0.0.1:{tunnel.port}", NORVETH_BUILD=build.wine_build,
                   NORVETH_CA_TOOL=build.ca_tool)
        done = subprocess.run([os.path.join(REPO, "script", "wine-run"), build.check_tool, "--origin", args.origin,
                               "--download"], capture_output=True, text=True, env=env, timeout=600)
    finally:
        tunnel.shutdown()
        tunnel.server_close()
        webserver.stop(server_dir)
    verdict = done.stdout.strip()
    if done.returncode != 0 or not verdict.startswith("OK "):
        raise Refused(f"NorvethSetupCheck.exe does not accept the release: {verdict or done.stderr.strip()}")
    return verdict


def publish(args):
    check_arguments(args)
    build = Build(args.build)
    manifest = existing_manifest(args.root)
    name = os.path.basename(args.installer)
    os.makedirs(os.path.join(REPO, "build"), exist_ok=True)
    staging = tempfile.mkdtemp(prefix="publish.", dir=os.path.join(REPO, "build"))
    os.chmod(staging, 0o755)   # nginx's workers run as nobody when it is started as root
    try:
        folder = os.path.join(staging, "root", "installers", args.version)
        os.makedirs(folder)
        installer = os.path.join(folder, name)
        if args.cert or args.pkcs12:
            authenticode(args, args.installer, installer)
        else:
            shutil.copyfile(args.installer, installer)
        signature = minisign(args, installer, build)
        os.remove(installer + ".minisig")
        platforms = dict(manifest.get("platforms", {}))
        platforms[PLATFORM] = {"url": f"{args.origin}/installers/{args.version}/{name}", "signature": signature}
        manifest = {**manifest, "version": args.version, "platforms": platforms}
        os.makedirs(os.path.join(staging, "root", PLATFORM))
        with open(os.path.join(staging, "root", MANIFEST), "w", encoding="utf-8") as file:
            json.dump(manifest, file, indent=2)
            file.write("\n")
        verdict = check(args, build, staging)

        # Accepted: into the tree, the installer before the manifest that names it.
        target = os.path.join(args.root, "installers", args.version)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copytree(folder, target)
        os.makedirs(os.path.join(args.root, PLATFORM), exist_ok=True)
        fresh = os.path.join(args.root, MANIFEST + ".new")
        shutil.copyfile(os.path.join(staging, "root", MANIFEST), fresh)
        os.replace(fresh, os.path.join(args.root, MANIFEST))
        return verdict
    finally:
        shutil.rmtree(staging, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(prog="script/publish", description=__doc__.split("\n\n")[0],
                                     epilog="\n\n".join(__doc__.split("\n\n")[2:]),
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--installer", required=True, help="the installer to publish (.exe)")
    parser.add_argument("--version", required=True, help="its version, SemVer 2.0.0, e.g. 1.4.0")
    parser.add_argument("--key", required=True, help="the release minisign secret key file")
    parser.add_argument("--origin", required=True, help="the release origin, https://host[:port]")
    parser.add_argument("--root", required=True, help="the release tree to publish into")
    parser.add_argument("--cert", help="Authenticode: the code-signing certificate (PEM, with its chain)")
    parser.add_argument("--cert-key", help="Authenticode: the certificate's private key (PEM)")
    parser.add_argument("--pkcs12", help="Authenticode: certificate and key in one PKCS#12 file")
    parser.add_argument("--cert-password-file", help="Authenticode: a file holding the key's password")
    parser.add_argument("--timestamp-url", help="Authenticode: an RFC 3161 time-stamping service")
    parser.add_argument("--build", default=os.path.join(REPO, "build", "windows"),
                        help="the windows build whose public key and check tool to use (default build/windows)")
    args = parser.parse_args()
    if args.pkcs12 and args.cert:
        parser.error("--pkcs12 or --cert with --cert-key, not both")
    args.root = os.path.abspath(args.root)
    try:
        verdict = publish(args)
    except Refused as error:
        print(f"publish: refused: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("publish: interrupted", file=sys.stderr)
        return 130
    print(f"published {args.version}: {verdict}")
    print(f"  {args.root}/installers/{args.version}/{os.path.basename(args.installer)}")
    print(f"  {args.root}/{MANIFEST}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
