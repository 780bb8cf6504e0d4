"""script/publish makes a release tree that the check tool accepts when nginx serves it, and refuses
what it must refuse without writing anything.

  publish_test.py --build DIR --keys DIR --installer EXE --work DIR [--report FILE]

--build is the windows build (its check tool and release public key), --keys its test keys, --installer
an unsigned program to publish. Runs inside a script/wine-run session. Prints "N passed, N failed".
"""
import argparse
import hashlib
import json
import os
import shutil
import subprocess
import sys
import traceback

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPO, "script", "lib"))
from report import finish   # noqa: E402
import webserver            # noqa: E402

PUBLISH = os.path.join(REPO, "script", "lib", "publish.py")
WINE_RUN = os.path.join(REPO, "script", "wine-run")
OTHER_PLATFORM = {"url": "https://elsewhere.example/other.pkg", "signature": "kept as it was"}


def tree(root):
    """Every file under ROOT with its SHA-256: what a refusal must leave as it was."""
    found = {}
    for folder, _, files in os.walk(root):
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as file:
                found[os.path.relpath(path, root)] = hashlib.sha256(file.read()).hexdigest()
    return found


class Case:
    def __init__(self, args):
        self.args = args
        self.keys = args.keys

    def publish(self, root, version, origin, installer=None, key=None, signed=True):
        command = [sys.executable, PUBLISH, "--installer", installer or self.args.installer, "--version", version,
                   "--key", key or os.path.join(self.keys, "minisign.key"), "--origin", origin, "--root", root,
                   "--build", self.args.build]
        if signed:
            command += ["--cert", os.path.join(self.keys, "codesign.crt"),
                        "--cert-key", os.path.join(self.keys, "codesign.key")]
        return subprocess.run(command, capture_output=True, text=True, timeout=900)

    def check(self, root, origin, port):
        """The check tool's verdict on ROOT served by nginx at ORIGIN (https://localhost:PORT)."""
        folder = os.path.join(self.args.work, "served")
        webserver.start(folder, root, os.path.join(self.keys, "server.crt"), os.path.join(self.keys, "server.key"),
                        port=port)
        try:
            done = subprocess.run([WINE_RUN, os.path.join(self.args.build, "src", "NorvethSetupCheck.exe"),
                                   "--origin", origin, "--download"], capture_output=True, text=True, timeout=600)
        finally:
            webserver.stop(folder)
        return done.returncode, done.stdout.strip()


def test_published_release_is_accepted(case, root):
    """A release published for a local origin, then served there by nginx, passes the check tool; the
    other platform of the manifest that was there is kept."""
    port = webserver.free_port()
    origin = f"https://localhost:{port}"
    os.makedirs(os.path.join(root, "windows-x86_64-beta"))
    with open(os.path.join(root, "windows-x86_64-beta", "latest.json"), "w") as file:
        json.dump({"version": "1.3.0", "platforms": {"other-platform": OTHER_PLATFORM}}, file)
    done = case.publish(root, "1.4.0", origin)
    assert done.returncode == 0, f"publish failed: {done.stderr}"
    assert done.stdout.startswith("published 1.4.0: OK 1.4.0 "), done.stdout
    name = os.path.basename(case.args.installer)
    assert os.path.exists(os.path.join(root, "installers", "1.4.0", name))
    with open(os.path.join(root, "windows-x86_64-beta", "latest.json")) as file:
        manifest = json.load(file)
    assert manifest["version"] == "1.4.0", manifest
    assert manifest["platforms"]["other-platform"] == OTHER_PLATFORM, manifest
    assert manifest["platforms"]["windows-x86_64-beta"]["url"] == f"{origin}/installers/1.4.0/{name}", manifest
    code, verdict = case.check(root, origin, port)
    assert code == 0 and verdict == f"OK 1.4.0 {origin}/installers/1.4.0/{name}", (code, verdict)
    return origin


def refusals(case, origin, work):
    """(name, arguments for publish, text the refusal must hold)."""
    other = os.path.join(work, "other-key")
    os.makedirs(other)
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(other, "other.pub"), "-s",
                    os.path.join(other, "other.key")], check=True, capture_output=True)
    big = os.path.join(work, "big.exe")
    with open(big, "wb") as file:
        file.truncate(536_870_913)   # sparse: refused before a byte of it is read
    return [
        ("a version that is not SemVer: 1.4", dict(version="1.4"), "not a Semantic Versioning"),
        ("a version that is not SemVer: 01.4.0", dict(version="01.4.0"), "not a Semantic Versioning"),
        ("a version that is not SemVer: v1.5.0", dict(version="v1.5.0"), "not a Semantic Versioning"),
        ("a key that is not the build's", dict(version="1.5.0", key=os.path.join(other, "other.key")),
         "is not the release key of the build"),
        ("an installer over 512 MiB", dict(version="1.5.0", installer=big), "more than the 536,870,912"),
        ("a version that is published already", dict(version="1.4.0"), "is published already"),
        ("an origin with a path", dict(version="1.5.0", origin=origin + "/releases"), "without a path"),
        ("an installer without an Authenticode signature", dict(version="1.5.0", signed=False),
         "FAIL publisher: WinVerifyTrust 0x800B0100"),
    ]


def main():
    parser = argparse.ArgumentParser()
    for name in ("--build", "--keys", "--installer", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--report")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    case = Case(args)
    root = os.path.join(args.work, "root")
    results = []
    try:
        origin = test_published_release_is_accepted(case, root)
        results.append(("published release is accepted", None))
    except Exception:
        results.append(("published release is accepted", traceback.format_exc()))
        return finish(args.report, "publish", results)

    for name, options, expected in refusals(case, origin, args.work):
        before = tree(root)
        try:
            done = case.publish(root, options.pop("version"), options.pop("origin", origin), **options)
            assert done.returncode == 1, f"exit {done.returncode}: {done.stdout}{done.stderr}"
            assert expected in done.stderr, done.stderr
            assert tree(root) == before, "the tree changed"
            results.append((f"refuses {name}", None))
        except Exception:
            results.append((f"refuses {name}", traceback.format_exc()))
    return finish(args.report, "publish", results)


if __name__ == "__main__":
    sys.exit(main())
