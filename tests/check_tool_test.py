"""NorvethSetupCheck.exe end to end under Wine, against the local release server: every manifest
document of tests/manifest_cases.json served as a release and checked, and the server's misbehaviours.

  check_tool_test.py --tool NorvethSetupCheck.exe --servers DIR --fixtures DIR [--report FILE]

--servers is the folder of the running test servers (tests/server/servers.py); --fixtures the build's
fixtures folder (signed installers, signature fixtures). Each case gets its own origin,
"https://localhost:PORT/cases/N", under which its manifest lies. Prints "N passed, N failed" last.
"""
import argparse
import base64
import concurrent.futures
import glob
import json
import os
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from prefix import temp_directory
from report import finish

WINE_RUN = os.path.join(os.path.dirname(HERE), "script", "wine-run")
MANIFEST_PATH = "windows-x86_64-beta/latest.json"
MAX_MANIFEST_BYTES = 65536
MANIFEST_BODY_SECONDS = 30


def document_of(case, prefix):
    raw = bytes.fromhex(case["document_hex"]) if "document_hex" in case else case["document"].encode()
    raw = raw.replace(b"{prefix}", prefix.encode())
    return raw.ljust(case.get("pad_to", 0), b" ")


def run_tool(tool, *args):
    done = subprocess.run([WINE_RUN, tool, *args], capture_output=True, text=True, timeout=120)
    return done.returncode, done.stdout.strip()


def manifest_cases(root, port):
    """(name, origin, expected line, expected exit code) for every row of the table."""
    with open(os.path.join(HERE, "manifest_cases.json"), encoding="utf-8") as file:
        table = json.load(file)
    for number, case in enumerate(table):
        origin = f"https://localhost:{port}/cases/{number}"
        prefix = origin + "/installers/"
        document = document_of(case, prefix)
        path = os.path.join(root, "cases", str(number), MANIFEST_PATH)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as file:
            file.write(document)
        expected = case["verdict"].replace("{prefix}", prefix)
        # Over HTTP the body reader stops a long manifest before the reader ever sees it.
        if len(document) > MAX_MANIFEST_BYTES:
            expected = f"FAIL body: longer than {MAX_MANIFEST_BYTES} bytes"
        yield case["name"], origin, expected, 0 if expected.startswith("OK ") else 1


GOOD_MANIFEST = ('{"version":"1.4.0","platforms":{"windows-x86_64-beta":'
                 '{"url":"{prefix}1.4.0/setup.exe","signature":"c2lnbmF0dXJl"}}}')
# Windows rejects a bad server certificate after the handshake (12175); Wine's TLS layer already
# during it (12157).
CERTIFICATE_REJECTED = {"FAIL request: transport error 12175 (certificate rejected)",
                        "FAIL request: transport error 12157 (TLS failure)"}


def server_cases(root, ports):
    """The server's misbehaviours, each in front of a manifest that the failure never lets be read."""
    def origin(port, directives=""):
        return f"https://localhost:{port}{directives}/cases/server"

    path = os.path.join(root, "cases", "server", MANIFEST_PATH)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(GOOD_MANIFEST.replace("{prefix}", origin(ports["trusted"]) + "/installers/"))

    trusted = ports["trusted"]
    for status in (204, 304, 404, 500):
        yield f"status {status}", origin(trusted, f"/~status={status}"), {f"FAIL request: HTTP status {status}"}, 1
    for status in (301, 302):
        yield f"redirect {status}", origin(trusted, f"/~redirect={status}"), {f"FAIL request: HTTP status {status}"}, 1
    yield ("oversized head", origin(trusted, "/~big-head=70000"),
           {"FAIL request: transport error 12182 (response head too large)"}, 1)
    yield ("connection cut in the body", origin(trusted, "/~cut=20"),
           {"FAIL body: transport error 12030 (connection lost)"}, 1)
    yield "certificate for another host", origin(ports["wrong_host"]), CERTIFICATE_REJECTED, 1
    yield "certificate of an unknown CA", origin(ports["unknown_ca"]), CERTIFICATE_REJECTED, 1
    # The plain listener records every connection: none may come (checked once all cases ran).
    yield ("plain http", origin(ports["plain"]).replace("https:", "http:"),
           {"FAIL request: transport error 12006 (not https)"}, 1)
    yield ("nothing listening", origin(1), {"FAIL request: transport error 12029 (cannot connect)"}, 1)


def timed_cases(ports):
    """The manifest's own limit of 30 s on the whole body: one byte every half second would take 75 s
    (never 30 s without a byte, so only the body's limit can end it), and it ends after 30 s."""
    origin = f"https://localhost:{ports['trusted']}/~trickle=0.5/cases/server"
    yield ("trickling manifest", origin, {"FAIL body: not complete within the time limit"}, 1, [],
           (MANIFEST_BODY_SECONDS, MANIFEST_BODY_SECONDS + 10))


def framing_cases(root, ports):
    """Bodies framed by chunks or by the end of the connection are read whole."""
    for directive in ("chunked", "no-length"):
        origin = f"https://localhost:{ports['trusted']}/~{directive}/cases/{directive}"
        prefix = origin + "/installers/"
        path = os.path.join(root, "cases", directive, MANIFEST_PATH)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as file:
            file.write(GOOD_MANIFEST.replace("{prefix}", prefix))
        yield f"{directive} body", origin, {f"OK 1.4.0 {prefix}1.4.0/setup.exe"}, 0


def download_cases(root, ports, fixtures):
    """--download: the release's installer downloaded and checked as the install run does."""
    installers = os.path.join(fixtures, "installers")
    other_key = open(os.path.join(fixtures, "signatures", "other.pub"), "rb").read()
    trusted = ports["trusted"]

    def release(name, installer, signed_by=None, version="1.2.3"):
        origin = f"https://localhost:{trusted}/downloads/{name}"
        folder = os.path.join(root, "downloads", name)
        os.makedirs(os.path.join(folder, "installers"), exist_ok=True)
        os.makedirs(os.path.join(folder, "windows-x86_64-beta"), exist_ok=True)
        if installer:
            shutil.copyfile(os.path.join(installers, installer), os.path.join(folder, "installers", "setup.exe"))
        signature = open(os.path.join(installers, (signed_by or installer or "signed.exe") + ".minisig"), "rb").read()
        url = f"{origin}/installers/setup.exe"
        manifest = {"version": version, "platforms": {"windows-x86_64-beta": {
            "url": url, "signature": base64.b64encode(signature).decode()}}}
        with open(os.path.join(folder, MANIFEST_PATH), "w", encoding="utf-8") as file:
            json.dump(manifest, file)
        return origin, url

    def case(name, expected, code, *extra, **kwargs):
        origin, url = release(name, *kwargs.pop("files"), **kwargs)
        lines = {line.replace("{url}", url) for line in expected}
        return f"download: {name}", origin, lines, code, ["--download", *extra]

    yield case("signed release", {"OK 1.2.3 {url}"}, 0, files=["signed.exe"])
    yield case("another version", {"FAIL signature: the trusted comment names another version"}, 1,
               files=["signed.exe"], version="1.2.4")
    yield case("signature of another file", {"FAIL signature: the signature does not match the file"}, 1,
               files=["signed.exe", "unsigned.exe"])
    yield case("checked with another key", {"FAIL signature: signed by another key"}, 1,
               "--public-key", base64.b64encode(other_key).decode(), files=["signed.exe"])
    yield case("no Authenticode signature", {"FAIL publisher: WinVerifyTrust 0x800B0100"}, 1,
               files=["unsigned.exe"])
    yield case("installer missing", {"FAIL download: HTTP status 404"}, 1, files=[None, "signed.exe"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--servers", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--report")
    args = parser.parse_args()

    with open(os.path.join(args.servers, "release.json"), encoding="utf-8") as file:
        ports = json.load(file)["ports"]
    root = os.path.join(args.servers, "root")
    cases = [(name, origin, {expected}, code, []) for name, origin, expected, code in manifest_cases(root, ports["trusted"])]
    cases += [(*case, []) for case in list(server_cases(root, ports)) + list(framing_cases(root, ports))]
    cases += list(download_cases(root, ports, args.fixtures))
    # The long case first, so that the others run beside it.
    cases = list(timed_cases(ports)) + [(*case, None) for case in cases]

    def check(case):
        name, origin, expected, code, extra, seconds = case
        started = time.monotonic()
        got_code, got = run_tool(args.tool, "--origin", origin, *extra)
        took = time.monotonic() - started
        if got_code != code or got not in expected:
            return name, f"{name}: expected [{code}] {sorted(expected)}, got [{got_code}] {got!r}"
        if seconds and not seconds[0] <= took < seconds[1]:
            return name, f"{name}: took {took:.1f} s, expected {seconds[0]} to {seconds[1]} s"
        return name, None

    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(check, cases))

    # Every download went into a private folder of the prefix's temporary directory, and none is left.
    left = glob.glob(os.path.join(temp_directory(os.environ["WINEPREFIX"]), "NorvethSetup-*"))
    results.append(("download: no folder left behind", f"folders left behind: {left}" if left else None))
    with open(os.path.join(args.servers, "release.log"), encoding="utf-8") as log:
        plain = [line for line in log if json.loads(line)["port"] == "plain"]
    results.append(("plain http: no connection", f"connections to the plain listener: {plain}" if plain else None))

    usage = [("no value for --origin", ["--origin"]), ("unknown option", ["--fast"]),
             ("public key without download", ["--public-key", "a2V5"]),
             ("origin twice", ["--origin", "https://a", "--origin", "https://b"])]
    for name, argv in usage:
        got_code, _ = run_tool(args.tool, *argv)
        results.append((f"usage: {name}", None if got_code == 2 else f"usage: {name}: exit code {got_code}"))

    return finish(args.report, "check_tool", results)


if __name__ == "__main__":
    sys.exit(main())
