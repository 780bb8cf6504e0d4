#!/usr/bin/env python3
"""End-to-end tests of NorvethSetup.exe: the real program under Wine in the session's virtual display,
against the release server on the port its built-in origin names, driven through its window with
xdotool and checked by its screens' colours, the server's request record, files and its exit code.

  run.py --build DIR --keys DIR [--report FILE] [--screens DIR] [--only TEXT ...]

Runs inside `script/wine-run --session`, and in a network namespace of its own when the program's
port is taken (as root, with unshare). --build is the windows build folder (the program, the rig, the
fixtures), --keys the test keys. Every screen reached is saved as a PNG under --screens (default:
BUILD/e2e-screens), one folder per case. --only runs the cases whose names hold one of the texts.
Prints "N passed, N failed" last.
"""
import argparse
import os
import shutil
import sys
import tempfile
import time
import traceback

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from report import finish

import release
import wine
from cases import CASES, HIGH_DPI_CASES, NEEDS_CURSOR
from harness import Failure, Run, Test

UNREADABLE_CURSOR = "the cursor cannot be read on this display (no libX11, libXfixes or XFIXES)"


def run_case(run, name, case):
    run.server.reset()
    run.browser.clear()
    for folder in wine.temp_folders():
        shutil.rmtree(folder, ignore_errors=True)
    test = Test(run, name)
    began = time.monotonic()
    try:
        case(test)
        error = None
    except (Failure, TimeoutError) as failure:
        error = str(failure)
    except Exception:   # a fault of the harness shows as a failed case, with where it happened
        error = traceback.format_exc()
    finally:
        test.clean_up()
    print(f"{'ok  ' if error is None else 'FAIL'} {name} ({time.monotonic() - began:.1f} s)", flush=True)
    if error:
        print("     " + error.replace("\n", "\n     "), flush=True)
    return name, error


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--keys", required=True)
    parser.add_argument("--report")
    parser.add_argument("--screens")
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--inside", action="store_true", help="already in a network namespace of its own")
    args = parser.parse_args()
    if not os.environ.get("NORVETH_WINE_SESSION"):
        sys.exit("e2e: run inside script/wine-run --session")
    build = os.path.abspath(args.build)
    # The program's port is fixed at build time: when something holds it, the run moves to a loopback of
    # its own if it can, and otherwise waits for the port.
    if not args.inside and release.port_taken(release.local_port(release.built_origins(build)[0])):
        code = release.private_loopback(sys.argv)
        if code is not None:
            return code
    if args.inside:
        # Wine makes a program's sockets in the wineserver, so the session's server, started outside,
        # would connect the program to the other loopback: one started here serves the rest of the run.
        wine.restart_wineserver()
    screens = os.path.abspath(args.screens or os.path.join(build, "e2e-screens"))
    shutil.rmtree(screens, ignore_errors=True)

    def chosen(cases):
        return [(name, case) for name, case in cases if not args.only or any(o in name for o in args.only)]

    results, skipped = [], {}
    with tempfile.TemporaryDirectory(prefix="norveth-e2e.") as folder:
        wine.undo_leftovers()
        run = Run(build, os.path.abspath(args.keys), folder, screens)
        run.server.start()
        try:
            with run.browser:
                for name, case in chosen(CASES):
                    if case in NEEDS_CURSOR and not run.cursor.available:
                        skipped[name] = UNREADABLE_CURSOR
                        continue
                    results.append(run_case(run, name, case))
                high = chosen(HIGH_DPI_CASES)
                if high:
                    with wine.Dpi(144):
                        results += [run_case(run, name, case) for name, case in high]
        finally:
            run.server.stop()
            run.cursor.close()

    return finish(args.report, "e2e", results, skipped)


if __name__ == "__main__":
    sys.exit(main())
