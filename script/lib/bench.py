#!/usr/bin/env python3
"""Measures script/bench's entries side by side and prints one table of ratios.

usage: bench.py REPO    (inside a `script/wine-run --session`, with the bench programs built)

Every figure is taken in this run, ours and its peer interleaved (taking turns to go first), the best
of a few runs each:
  verify    verify-file-bench against `minisign -V -H` on the same 512 MiB file, both from the page cache
  download  download-bench --ours against --bare over loopback HTTPS under Wine, curl for reference
Every download comes from nginx (script/lib/webserver.py) serving build/bench/root at the bench build's
origin, as a release server would.
  peak      download-bench --run with a 16 MiB and a 512 MiB signed installer, one process each
  size      the stripped NorvethSetup.exe and NorvethSetupCheck.exe of the ordinary windows build
  window    the bench build of NorvethSetup.exe, whole install runs of a 64 MiB installer driven with
            xdotool, against first-frame-peer.exe: the first frame, the repaints of the determinate
            download, the peak working set, the UI thread's CPU time on the idle Ready screen and during
            the download (the figures come from the programs' report files, window/bench_probe_win32.h)
Exits 0 whatever the figures are; 1 when something could not be measured. The large files live in
build/bench and are removed at the end.
"""
import base64
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import webserver   # noqa: E402

MiB = 1 << 20
BIG = 512 * MiB                # the largest installer the setup program accepts
SMALL_INSTALLER = 16 * MiB
VERSION = "1.2.3"
VERIFY_ROUNDS = 10
DOWNLOAD_ROUNDS = 9
CURL_ROUNDS = 2
SIZE_GOAL_KB = 384
WINDOW_INSTALLER = 64 * MiB
WINDOW_ROUNDS = 5
IDLE_SECONDS = 5               # on the Ready screen before Install is pressed
READY_TIMEOUT = 60
RUN_TIMEOUT = 120
PORT_WAIT = 120                # another worktree's run may hold the release origin's port for a while
MANIFEST = "windows-x86_64-beta/latest.json"


class Unmeasured(Exception):
    pass


def run(command, **options):
    """The completed process; Unmeasured when it fails."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    if done.returncode != 0:
        raise Unmeasured(f"{' '.join(map(str, command))} exited with {done.returncode}:\n"
                         f"{done.stdout}{done.stderr}".rstrip())
    return done


def timed(command):
    start = time.perf_counter()
    run(command)
    return time.perf_counter() - start


def alternated(pair, turn):
    """The pair in turns forwards and backwards, so that neither always goes first."""
    return pair if turn % 2 == 0 else pair[::-1]


def write_zeros(file, count):
    piece = bytes(MiB)
    while count > 0:
        file.write(piece[:min(count, MiB)])
        count -= min(count, MiB)


class Bench:
    def __init__(self, repo):
        self.repo = repo
        self.work = os.path.join(repo, "build/bench")
        self.keys = os.path.join(repo, "build/keys")
        self.verifier = os.path.join(repo, "build/bench-native/tests/bench/verify-file-bench")
        self.program = os.path.join(repo, "build/bench-windows/tests/bench/download-bench.exe")
        self.installer = os.path.join(repo, "build/bench-windows/tests/test-installer.exe")
        self.wine_run = os.path.join(repo, "script/wine-run")
        self.server = os.path.join(self.work, "nginx")
        self.root = os.path.join(self.work, "root")
        self.setup = os.path.join(repo, "build/bench-windows/src/NorvethSetup.exe")
        self.peer = os.path.join(repo, "build/bench-windows/tests/bench/first-frame-peer.exe")
        # The ordinary build, without the bench's instrumentation, for the sizes.
        self.plain = os.path.join(repo, "build/windows/src")
        self.bare_peak = 0   # the bare WinHTTP loop's, from the download entry's runs

    def sign(self, path):
        run(["minisign", "-S", "-s", os.path.join(self.keys, "minisign.key"), "-m", path,
             "-x", path + ".minisig", "-t", f"version:{VERSION}"])

    def codesign(self, unsigned, signed):
        if os.path.exists(signed):
            os.remove(signed)
        run(["osslsigncode", "sign", "-certs", os.path.join(self.keys, "codesign.crt"),
             "-key", os.path.join(self.keys, "codesign.key"), "-n", "Norveth test installer",
             "-h", "sha256", "-in", unsigned, "-out", signed])

    # 1. The signature check of a 512 MiB file.
    def verify(self):
        path = os.path.join(self.work, "verify.bin")
        with open(path, "wb") as file:
            for _ in range(BIG // MiB):
                file.write(os.urandom(MiB))
        self.sign(path)
        with open(path, "rb") as file:   # into the page cache, for both
            while file.read(16 * MiB):
                pass
        public_key = os.path.join(self.keys, "minisign.pub")
        ours = [self.verifier, path, path + ".minisig", public_key, VERSION]
        peer = ["minisign", "-V", "-H", "-p", public_key, "-m", path, "-x", path + ".minisig"]
        times = {"ours": [], "peer": []}
        for turn in range(VERIFY_ROUNDS):
            for who in alternated(("ours", "peer"), turn):
                times[who].append(timed(ours if who == "ours" else peer))
        os.remove(path)
        return min(times["ours"]), min(times["peer"])

    def release_port(self):
        """The port of the bench build's release origin, which the setup program fetches its manifest
        from: the server must listen there."""
        with open(os.path.join(self.repo, "build/bench-windows/generated/build_config.h")) as file:
            match = re.search(r'RELEASE_ORIGIN = "https://localhost:(\d+)"', file.read())
        if not match:
            raise Unmeasured("the bench build's release origin is not https://localhost:PORT")
        return int(match.group(1))

    def start_server(self):
        """The release tree served by nginx, as a release server serves it, at the bench build's origin."""
        os.makedirs(os.path.join(self.root, "installers"), exist_ok=True)
        port = self.release_port()
        deadline = time.monotonic() + PORT_WAIT
        while True:
            try:
                webserver.start(self.server, self.root, os.path.join(self.keys, "server.crt"),
                                os.path.join(self.keys, "server.key"), port=port)
                break
            except RuntimeError as error:
                if time.monotonic() > deadline:
                    raise Unmeasured(f"no release server on port {port}: {error}")
                time.sleep(2)
        self.origin = f"https://localhost:{port}"

    def stop_server(self):
        webserver.stop(self.server)

    def bench_program(self, *args):
        return run([self.wine_run, self.program, *args]).stdout.split()

    # 2. The download of 512 MiB under Wine: MB/s of ours, the bare loop and curl.
    def download(self):
        with open(os.path.join(self.root, "bench.bin"), "wb") as file:
            write_zeros(file, BIG)
        url = f"{self.origin}/bench.bin"
        seconds = {"ours": [], "bare": []}
        for turn in range(DOWNLOAD_ROUNDS):
            for mode in alternated(tuple(seconds), turn):
                taken, count, peak = self.bench_program(f"--{mode}", url)
                if int(count) != BIG:
                    raise Unmeasured(f"download-bench --{mode} received {count} bytes, not {BIG}")
                seconds[mode].append(float(taken))
                if mode == "bare":
                    self.bare_peak = max(self.bare_peak, int(peak))
        target = os.path.join(self.work, "curl.bin")
        curl = []
        for _ in range(CURL_ROUNDS):
            taken, count = run(["curl", "-sS", "--fail", "--cacert", os.path.join(self.keys, "ca.crt"),
                                "-o", target, "-w", "%{time_total} %{size_download}", url]).stdout.split()
            if int(count) != BIG:
                raise Unmeasured(f"curl received {count} bytes, not {BIG}")
            curl.append(float(taken))
        os.remove(target)
        os.remove(os.path.join(self.root, "bench.bin"))
        return [BIG / min(s) / 1e6 for s in (seconds["ours"], seconds["bare"], curl)]

    def make_installer(self, name, size):
        """A stand-in installer of exactly `size` bytes: the program with a zero overlay, Authenticode-
        signed after the padding (the signature then covers it) and minisign-signed for VERSION."""
        padded = os.path.join(self.work, "padded.exe")
        signed = os.path.join(self.root, "installers", name)
        self.codesign(self.installer, signed)   # how much the signature adds
        overlay = size - os.path.getsize(signed)
        for _ in range(3):
            shutil.copyfile(self.installer, padded)
            with open(padded, "ab") as file:
                write_zeros(file, overlay)
            self.codesign(padded, signed)
            os.remove(padded)
            missing = size - os.path.getsize(signed)
            if missing == 0:
                break
            overlay += missing
        else:
            raise Unmeasured(f"could not make a signed installer of exactly {size} bytes")
        self.sign(signed)
        return signed

    # 3. The peak working set of whole install runs, in MiB: at the end, and after the download.
    def peak(self):
        peaks = []
        for name, size in (("small.exe", SMALL_INSTALLER), ("big.exe", BIG)):
            signed = self.make_installer(name, size)
            downloaded, _, end = self.bench_program("--run", f"{self.origin}/installers/{name}",
                                                    "Z:" + signed + ".minisig")
            peaks.append((int(end) / MiB, int(downloaded) / MiB))
            os.remove(signed)
            os.remove(signed + ".minisig")
        return peaks

    # 4. The sizes of the ordinary build's programs, stripped, in KiB.
    def size(self):
        sizes = []
        for name in ("NorvethSetup.exe", "NorvethSetupCheck.exe"):
            copy = os.path.join(self.work, name)
            shutil.copyfile(os.path.join(self.plain, name), copy)
            run(["x86_64-w64-mingw32-strip", copy])
            sizes.append(os.path.getsize(copy) / 1024)
            os.remove(copy)
        return sizes

    # 5. The setup window: whole install runs of the bench build against the first-frame peer.
    def publish(self):
        """The release that the bench build's built-in origin offers: a signed installer of
        WINDOW_INSTALLER bytes, served with its Content-Length."""
        signed = self.make_installer("setup.exe", WINDOW_INSTALLER)
        with open(signed + ".minisig", "rb") as file:
            signature = base64.b64encode(file.read()).decode()
        manifest = os.path.join(self.root, MANIFEST)
        os.makedirs(os.path.dirname(manifest), exist_ok=True)
        with open(manifest, "w", encoding="utf-8") as file:
            json.dump({"version": VERSION, "platforms": {"windows-x86_64-beta": {
                "url": f"{self.origin}/installers/setup.exe", "signature": signature}}}, file)

    def report_options(self, name):
        """The run options that make a bench program report into a fresh file: (path, options)."""
        path = os.path.join(self.work, name)
        if os.path.exists(path):
            os.remove(path)
        return path, {"env": dict(os.environ, NORVETH_BENCH_REPORT="Z:" + path)}

    def first_frame_peer(self):
        report, options = self.report_options("peer.txt")
        run([self.wine_run, self.peer], **options)
        return read_report(report, ("first_frame_us", "peak_working_set"))

    def wait_for(self, report, key, process, timeout):
        deadline = time.monotonic() + timeout
        while key not in read_report(report):
            if process.poll() is not None or time.monotonic() > deadline:
                raise Unmeasured(f"NorvethSetup.exe never reported {key}: {read_report(report)}")
            time.sleep(0.05)

    def install_run(self):
        """One run from start to the window closing itself after launching the installer: the report's
        figures."""
        report, options = self.report_options("setup.txt")
        # Out of the window, which opens centred on the pointer's monitor: no hover repaints.
        run(["xdotool", "mousemove", "0", "0"])
        process = subprocess.Popen([self.wine_run, self.setup], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **options)
        try:
            self.wait_for(report, "ready_cpu_us", process, READY_TIMEOUT)
            # The keyboard focus now, while the program lets the Ready screen settle: its cost is start-up,
            # not idling. Install has the focus within the window, so Enter presses it.
            windows = run(["xdotool", "search", "--onlyvisible", "--name", "^Norveth Setup$"]).stdout.split()
            if not windows:
                raise Unmeasured("no window named Norveth Setup")
            run(["xdotool", "windowfocus", "--sync", windows[0]])
            self.wait_for(report, "idle_cpu_us", process, READY_TIMEOUT)
            time.sleep(IDLE_SECONDS)
            run(["xdotool", "key", "Return"])
            process.wait(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Unmeasured(f"NorvethSetup.exe still ran {RUN_TIMEOUT} s after Install: {read_report(report)}")
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        return read_report(report, SETUP_FIGURES)

    def window(self):
        self.publish()
        ours, peer = [], []   # the setup program's reports, the peer's
        for turn in range(WINDOW_ROUNDS):
            for who in alternated(("ours", "peer"), turn):
                if who == "ours":
                    ours.append(self.install_run())
                else:
                    peer.append(self.first_frame_peer())
        return ours, peer

    def measure(self):
        self.stop_server()   # an interrupted run's, before its folder goes
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        try:
            size = self.size()
            verify = self.verify()
            self.start_server()
            download = self.download()
            peaks = self.peak()
            window = self.window()
        finally:
            self.stop_server()
            shutil.rmtree(self.work, ignore_errors=True)
        return size, verify, download, peaks, window, self.bare_peak


SETUP_FIGURES = ("first_frame_us", "idle_wall_us", "idle_cpu_us", "install_wall_us", "install_cpu_us",
                 "download_end_wall_us", "download_end_cpu_us", "determinate_paints", "determinate_shown",
                 "peak_working_set")


def read_report(path, required=()):
    """A report file's "KEY VALUE" lines as a dict; Unmeasured when a required key is missing."""
    figures = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as file:
            for line in file:
                key, _, value = line.partition(" ")
                if line.endswith("\n"):   # a line still being written is left for the next look
                    figures[key] = int(value)
    missing = [key for key in required if key not in figures]
    if missing:
        raise Unmeasured(f"{os.path.basename(path)} has no {', '.join(missing)}: {figures}")
    return figures


CPU_TICK_US = 10_000   # Wine counts a thread's CPU time in whole ticks of 10 ms


def cpu_per_second(runs, start, end):
    """The UI thread's CPU milliseconds per second of wall time between two moments, over all runs
    together (one idle run is too short for the tick), and how far the ticks leave it uncertain: each
    run's difference of two readings is off by up to one tick."""
    wall = sum(r[f"{end}_wall_us"] - r[f"{start}_wall_us"] for r in runs)
    if wall <= 0:
        raise Unmeasured(f"no time between {start} and {end}: {runs}")
    cpu = sum(r[f"{end}_cpu_us"] - r[f"{start}_cpu_us"] for r in runs)
    return cpu / wall * 1000, CPU_TICK_US * len(runs) / wall * 1000


def table(size, verify, download, peaks, window, bare_peak):
    (small, small_downloaded), (big, big_downloaded) = peaks
    growth = round(big - small, 1) + 0.0   # never "-0.0"
    runs, peer_frames = window
    first_frame = min(r["first_frame_us"] for r in runs) / 1000
    peer_frame = min(r["first_frame_us"] for r in peer_frames) / 1000
    peer_peak = max(r["peak_working_set"] for r in peer_frames) / MiB
    paints = sum(r["determinate_paints"] for r in runs)
    shown = sum(r["determinate_shown"] for r in runs)
    setup_peak = max(r["peak_working_set"] for r in runs) / MiB
    idle, idle_tick = cpu_per_second(runs, "idle", "install")
    busy, busy_tick = cpu_per_second(runs, "install", "download_end")
    rows = [
        ("entry", "ours", "peer", "ratio", "goal", ""),
        (f"verify {BIG // MiB} MiB (s)", f"{verify[0]:.2f}", f"{verify[1]:.2f}",
         f"{verify[0] / verify[1]:.3f}", "<= 1.05", ""),
        (f"download {BIG // MiB} MiB (MB/s)", f"{download[0]:.1f}", f"{download[1]:.1f}",
         f"{download[0] / download[1]:.3f}", ">= 0.95", f"(curl: {download[2]:.1f} MB/s)"),
        (f"peak working set (MiB) {SMALL_INSTALLER // MiB}/{BIG // MiB}", f"{small:.1f}", f"{big:.1f}",
         f"{growth:+.1f}", "within 1",
         f"(after the download: {small_downloaded:.1f}/{big_downloaded:.1f})"),
        ("size NorvethSetup.exe (KB)", f"{size[0]:.1f}", "", f"{size[0] / SIZE_GOAL_KB:.3f}",
         f"<= {SIZE_GOAL_KB}", f"(NorvethSetupCheck.exe: {size[1]:.1f} KB; build/windows, stripped)"),
        ("first frame (ms)", f"{first_frame:.1f}", f"{peer_frame:.1f}", f"{first_frame / peer_frame:.3f}",
         "<= 1.2", f"(best of {len(runs)}; peer: first-frame-peer.exe)"),
        (f"repaints, {WINDOW_INSTALLER // MiB} MiB download", f"{paints}", f"{shown}",
         f"{paints / shown:.3f}" if shown else "-", "= 1",
         f"(determinate frames / distinct permille and status shown, {len(runs)} runs)"),
        ("peak working set, run (MiB)", f"{setup_peak:.1f}", f"{bare_peak / MiB:.1f}",
         f"{setup_peak / (bare_peak / MiB):.2f}" if bare_peak else "-", "-",
         f"(the window's whole install run; peer: the bare WinHTTP loop; first-frame-peer: {peer_peak:.1f})"),
        ("UI CPU, idle Ready (ms/s)", f"{idle:.2f}", "", "", "near 0",
         f"(+-{idle_tick:.2f}; {len(runs)} x {IDLE_SECONDS} s, from 1 s after Ready to Install)"),
        ("UI CPU, downloading (ms/s)", f"{busy:.2f}", "", "", "-",
         f"(+-{busy_tick:.2f}; Install to the download's end, {len(runs)} runs)"),
    ]
    widths = (31, 12, 12, 8, 10, 0)
    return "\n".join("".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
                     for row in rows)

def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.split("\n\n")[1])
    try:
        figures = Bench(os.path.abspath(sys.argv[1])).measure()
    except (Unmeasured, OSError, ValueError) as error:
        sys.exit(f"bench: could not measure: {error}")
    print(table(*figures))


if __name__ == "__main__":
    main()
