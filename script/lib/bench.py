#!/usr/bin/env python3
"""Measures script/bench's entries side by side and prints one table of ratios.

usage: bench.py REPO    (inside a `script/wine-run --session`, with the bench programs built)

Every figure is taken in this run, ours and its peer interleaved (taking turns to go first), the best
of a few runs each:
  verify    verify-file-bench against `minisign -V -H` on the same 512 MiB file, both from the page cache
  download  download-bench --ours against --bare over loopback HTTPS under Wine, curl for reference
  peak      download-bench --run with a 16 MiB and a 512 MiB signed installer, one process each
Exits 0 whatever the figures are; 1 when something could not be measured. The large files live in
build/bench and are removed at the end.
"""
import os
import shutil
import subprocess
import sys
import time

MiB = 1 << 20
BIG = 512 * MiB                # the largest installer the setup program accepts
SMALL_INSTALLER = 16 * MiB
VERSION = "1.2.3"
VERIFY_ROUNDS = 10
DOWNLOAD_ROUNDS = 9
CURL_ROUNDS = 2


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
        self.servers = os.path.join(self.work, "servers")
        self.root = os.path.join(self.work, "root")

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

    def start_servers(self):
        os.makedirs(os.path.join(self.root, "installers"), exist_ok=True)
        port = run([sys.executable, os.path.join(self.repo, "tests/server/servers.py"), "start", self.servers,
                    "--root", self.root, "--keys", self.keys]).stdout.strip()
        self.origin = f"https://localhost:{port}"

    def stop_servers(self):
        subprocess.run([sys.executable, os.path.join(self.repo, "tests/server/servers.py"), "stop",
                        self.servers], capture_output=True)

    def bench_program(self, *args):
        return run([self.wine_run, self.program, *args]).stdout.split()

    # 2. The download of 512 MiB under Wine: MB/s of ours, the bare loop and curl.
    def download(self):
        url = f"{self.origin}/~size={BIG}/bench.bin"
        seconds = {"ours": [], "bare": []}
        for turn in range(DOWNLOAD_ROUNDS):
            for mode in alternated(tuple(seconds), turn):
                taken, count = self.bench_program(f"--{mode}", url)
                if int(count) != BIG:
                    raise Unmeasured(f"download-bench --{mode} received {count} bytes, not {BIG}")
                seconds[mode].append(float(taken))
        target = os.path.join(self.work, "curl.bin")
        curl = []
        for _ in range(CURL_ROUNDS):
            taken, count = run(["curl", "-sS", "--fail", "--cacert", os.path.join(self.keys, "ca.crt"),
                                "-o", target, "-w", "%{time_total} %{size_download}", url]).stdout.split()
            if int(count) != BIG:
                raise Unmeasured(f"curl received {count} bytes, not {BIG}")
            curl.append(float(taken))
        os.remove(target)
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

    def measure(self):
        self.stop_servers()   # an interrupted run's, before their state files go
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        try:
            verify = self.verify()
            self.start_servers()
            download = self.download()
            peaks = self.peak()
        finally:
            self.stop_servers()
            shutil.rmtree(self.work, ignore_errors=True)
        return verify, download, peaks


def table(verify, download, peaks):
    (small, small_downloaded), (big, big_downloaded) = peaks
    growth = round(big - small, 1) + 0.0   # never "-0.0"
    rows = [
        ("entry", "ours", "peer", "ratio", "goal", ""),
        (f"verify {BIG // MiB} MiB (s)", f"{verify[0]:.2f}", f"{verify[1]:.2f}",
         f"{verify[0] / verify[1]:.3f}", "<= 1.05", ""),
        (f"download {BIG // MiB} MiB (MB/s)", f"{download[0]:.1f}", f"{download[1]:.1f}",
         f"{download[0] / download[1]:.3f}", ">= 0.95", f"(curl: {download[2]:.1f} MB/s)"),
        (f"peak working set (MiB) {SMALL_INSTALLER // MiB}/{BIG // MiB}", f"{small:.1f}", f"{big:.1f}",
         f"{growth:+.1f}", "within 1",
         f"(after the download: {small_downloaded:.1f}/{big_downloaded:.1f})"),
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
