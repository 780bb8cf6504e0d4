"""The release preset: it refuses to configure without its three settings or with a malformed one,
saying which and why, and two builds of the same sources and settings in different folders give
byte-identical programs.

  release_build_test.py --source DIR --keys DIR --work DIR [--report FILE]

Configures and builds in folders under --work (two whole builds of both programs: a few minutes).
Prints "N passed, N failed".
"""
import argparse
import base64
import os
import shutil
import subprocess
import sys
import traceback

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report import finish   # noqa: E402

PROGRAMS = ("NorvethSetup.exe", "NorvethSetupCheck.exe")


def configure(source, folder, settings):
    shutil.rmtree(folder, ignore_errors=True)
    options = [f"-D{name}={value}" for name, value in settings.items()]
    return subprocess.run(["cmake", "--preset", "release", "-S", source, "-B", folder, *options],
                          cwd=source, capture_output=True, text=True, timeout=600)


def refusals(good):
    """(name, settings, text the refusal must hold)."""
    def but(**changes):
        settings = dict(good, **changes)
        return {name: value for name, value in settings.items() if value is not None}
    not_a_key = base64.b64encode(b"untrusted comment: x\nRWQAAAAA\n").decode()
    return [
        ("without RELEASE_ORIGIN", but(RELEASE_ORIGIN=None), "must set RELEASE_ORIGIN"),
        ("without WEB_ORIGIN", but(WEB_ORIGIN=None), "must set WEB_ORIGIN"),
        ("without RELEASE_PUBLIC_KEY", but(RELEASE_PUBLIC_KEY=None), "must set RELEASE_PUBLIC_KEY"),
        ("an http origin", but(RELEASE_ORIGIN="http://releases.norveth.example"),
         "RELEASE_ORIGIN must begin with https://"),
        ("an origin with a trailing slash", but(RELEASE_ORIGIN="https://releases.norveth.example/"),
         "RELEASE_ORIGIN must not end with a slash"),
        ("an origin with a path", but(WEB_ORIGIN="https://norveth.example/legal"), "WEB_ORIGIN must be scheme and host"),
        ("an origin without a host", but(RELEASE_ORIGIN="https://:8443"), "RELEASE_ORIGIN has no host"),
        ("a key that is not base64", but(RELEASE_PUBLIC_KEY="not base64!"), "RELEASE_PUBLIC_KEY is not base64"),
        ("a key file without an Ed25519 key", but(RELEASE_PUBLIC_KEY=not_a_key),
         "RELEASE_PUBLIC_KEY holds no Ed25519 public key"),
    ]


def main():
    parser = argparse.ArgumentParser()
    for name in ("--source", "--keys", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--report")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    with open(os.path.join(args.keys, "minisign.pub"), "rb") as file:
        key = base64.b64encode(file.read()).decode()
    good = {"RELEASE_ORIGIN": "https://releases.norveth.example", "WEB_ORIGIN": "https://norveth.example",
            "RELEASE_PUBLIC_KEY": key}
    results = []
    for name, settings, expected in refusals(good):
        try:
            done = configure(args.source, os.path.join(args.work, "refused"), settings)
            assert done.returncode != 0, "configured"
            assert expected in done.stderr, done.stderr
            results.append((f"refuses {name}", None))
        except Exception:
            results.append((f"refuses {name}", traceback.format_exc()))

    name = "two builds in different folders are byte-identical"
    try:
        # Folders of different depths and name lengths, so that a build path in the image shows.
        folders = [os.path.join(args.work, "a"), os.path.join(args.work, "second", "release-build")]
        for folder in folders:
            done = configure(args.source, folder, good)
            assert done.returncode == 0, done.stderr
            built = subprocess.run(["cmake", "--build", folder, "--target", "NorvethSetup", "NorvethSetupCheck"],
                                   capture_output=True, text=True, timeout=1800,
                                   env=dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL="2"))
            assert built.returncode == 0, built.stdout[-3000:]
        for program in PROGRAMS:
            first, second = (open(os.path.join(folder, "src", program), "rb").read() for folder in folders)
            assert first == second, f"{program} differs between the two builds"
        results.append((name, None))
    except Exception:
        results.append((name, traceback.format_exc()))
    finally:
        shutil.rmtree(args.work, ignore_errors=True)
    return finish(args.report, "release_build", results)


if __name__ == "__main__":
    sys.exit(main())
