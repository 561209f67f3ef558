#!/usr/bin/env python3
"""A generated programme guide of about 1 GB of XMLTV (2,000 channels, 8 days, gzip-compressed,
made by guide_generator) with its 2,000-channel M3U playlist, on this machine:

1. Reading the guide from its file into the guide store for the playlist's channels
   (doriva-tv --list-channels PLAYLIST --json --guide FILE --at T: read, matched, stored, then
   now and next listed), its time and peak memory, side by side, interleaved, with
   `gzip -dc FILE > /dev/null` (the floor) and with Python's xml.etree.ElementTree.iterparse
   counting the programmes (a common peer); the application's idle size is the same listing
   without a guide.
2. The first screen at start (headless, the playlist given for the run) with the guide already
   stored, against the same start with no guide: seconds from the start to the first screen
   showing the list.

usage: guide_bench.py DORIVA_TV GUIDE_GENERATOR FIXTURE_DIR [--rounds N]
A figure printer, not a test: run it on an optimised build (./doriva bench does).
Targets: at most 3x the time of gzip -dc and at most 100 MB beyond the idle size; the first
screen no slower with the stored guide than without by more than 0.1 s.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

TIME_RATIO_TARGET = 3.0
MEMORY_TARGET = 100  # MiB beyond idle
FIRST_SCREEN_TARGET = 0.1  # seconds
UNREACHABLE = "http://127.0.0.1:1/dorivatv"  # the build's endpoint, out of the way
DAY = 86400

ITERPARSE = """
import gzip, sys, xml.etree.ElementTree as ET
count = 0
with gzip.open(sys.argv[1], "rb") as f:
    for event, element in ET.iterparse(f, events=("end",)):
        if element.tag == "programme":
            count += 1
            element.clear()
        elif element.tag == "channel":
            element.clear()
print(count)
"""


def measure(command, stdout=subprocess.DEVNULL, env=None):
    """(seconds, peak RSS in MiB, stdout text or None) of a command run to its end."""
    began = time.monotonic()
    proc = subprocess.Popen(command, stdout=stdout, stderr=subprocess.PIPE, text=True, env=env)
    out = proc.stdout.read() if stdout == subprocess.PIPE else None
    errors = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - began
    if status != 0:
        raise SystemExit(f"{command[0]} failed (status {status}): {errors[-2000:]}")
    return elapsed, usage.ru_maxrss / 1024, out


def fixtures(generator, folder):
    """The guide (starting three days before today, so that a start of the application keeps
    it) and its playlist; the playlist again without its header's guide, for the idle runs."""
    os.makedirs(folder, exist_ok=True)
    start = (int(time.time()) // DAY - 3) * DAY
    guide = os.path.join(folder, f"guide-{start}.xml.gz")
    playlist = os.path.join(folder, f"guide-{start}.m3u")
    if not os.path.exists(guide) or not os.path.exists(playlist):
        for old in os.listdir(folder):
            if old.startswith("guide-"):
                os.remove(os.path.join(folder, old))
        subprocess.run([generator, guide + ".tmp", playlist, "--start", str(start)], check=True,
                       stdout=subprocess.DEVNULL)
        os.rename(guide + ".tmp", guide)
    bare = os.path.join(folder, "bare.m3u")
    with open(playlist) as f, open(bare, "w") as out:
        lines = f.read().splitlines()
        out.write("#EXTM3U\n" + "\n".join(lines[1:]) + "\n")
    first = re.search(r",(.+)$", next(line for line in lines if line.startswith("#EXTINF"))).group(1)
    return guide, playlist, bare, start, first


def iso(seconds):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(seconds))


def first_screen(doriva, bare, guide, first_name, data_dir):
    """Seconds from the start to the first screen showing the list, peak MiB."""
    env = dict(os.environ, DORIVA_TV_CHANNELS=UNREACHABLE, DORIVA_TV_DATA_DIR=data_dir)
    args = [doriva, "--headless", "--no-audio-file", "--ads", "off", "--channels", bare, "--drive", "-"]
    if guide:
        args[1:1] = ["--guide", guide]
    began = time.monotonic()
    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, env=env)
    proc.stdin.write(f"waitfor 120 {first_name}\ndump\nquit\n")
    proc.stdin.close()
    shown = None
    for line in proc.stdout:
        if line.startswith("{") and shown is None:
            shown = time.monotonic() - began
    errors = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0 or shown is None:
        raise SystemExit(f"doriva-tv failed (status {status}): {errors[-2000:]}")
    return shown, usage.ru_maxrss / 1024


def store_guide(doriva, bare, guide, data_dir):
    """Runs the application until it has read the guide into the store in `data_dir`."""
    env = dict(os.environ, DORIVA_TV_CHANNELS=UNREACHABLE, DORIVA_TV_DATA_DIR=data_dir)
    proc = subprocess.Popen([doriva, "--headless", "--no-audio-file", "--ads", "off", "--channels", bare,
                             "--guide", guide, "--drive", "-"],
                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                            env=env)
    proc.stdin.write("wait 600\nquit\n")
    proc.stdin.close()
    for line in proc.stderr:
        if re.search(r"Guide: .*(programmes of|failed)", line):
            print("   ", line.strip())
            break
    proc.kill()  # the guide is committed: the store keeps it
    proc.wait(timeout=60)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("doriva")
    parser.add_argument("generator")
    parser.add_argument("fixtures")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", choices=["read", "start"], help="run one of the two parts")
    options = parser.parse_args()
    guide, playlist, bare, start, first_name = fixtures(options.generator, options.fixtures)
    at = iso(start + 3 * DAY + 12 * 3600)
    print(f"guide: {os.path.getsize(guide) / 1e6:.1f} MB compressed; playlist {playlist}")

    if options.only != "start":
        read_figures(options, guide, playlist, bare, at)
    if options.only != "read":
        start_figures(options, guide, bare, first_name)


def read_figures(options, guide, playlist, bare, at):
    results = {"gzip -dc": [], "python iterparse": [], "doriva-tv": [], "idle": []}
    counted = None
    with tempfile.TemporaryDirectory() as data:
        env = dict(os.environ, DORIVA_TV_DATA_DIR=data, DORIVA_TV_CHANNELS=UNREACHABLE)
        for _ in range(options.rounds):
            results["gzip -dc"].append(measure(["gzip", "-dc", guide])[:2])
            seconds, memory, out = measure([sys.executable, "-c", ITERPARSE, guide], stdout=subprocess.PIPE)
            counted = out.strip()
            results["python iterparse"].append((seconds, memory))
            seconds, memory, out = measure([options.doriva, "--list-channels", playlist, "--json", "--guide", guide,
                                            "--at", at], stdout=subprocess.PIPE, env=env)
            listed = sum(1 for line in out.splitlines() if '"now":{' in line)
            results["doriva-tv"].append((seconds, memory))
            results["idle"].append(measure([options.doriva, "--list-channels", bare, "--json"], env=env)[:2])
    print(f"programmes in the guide (iterparse): {counted}; channels with a programme on at {at}: {listed}")
    print(f"{'':18}{'seconds':>10}{'peak MiB':>10}")
    figures = {}
    for name, runs in results.items():
        figures[name] = (statistics.median(s for s, _ in runs), statistics.median(m for _, m in runs))
        print(f"{name:18}{figures[name][0]:10.2f}{figures[name][1]:10.1f}")
    ratio = figures["doriva-tv"][0] / figures["gzip -dc"][0]
    beyond = figures["doriva-tv"][1] - figures["idle"][1]
    print(f"doriva-tv / gzip -dc: {ratio:.2f}x (target <= {TIME_RATIO_TARGET}x); "
          f"vs iterparse {figures['doriva-tv'][0] / figures['python iterparse'][0]:.2f}x; "
          f"memory beyond idle {beyond:.1f} MiB (target <= {MEMORY_TARGET})")


def start_figures(options, guide, bare, first_name):
    """The first screen with a stored guide, against none; interleaved."""
    with tempfile.TemporaryDirectory() as stored, tempfile.TemporaryDirectory() as empty:
        store_guide(options.doriva, bare, guide, stored)
        with_guide, without = [], []
        for _ in range(options.rounds):
            without.append(first_screen(options.doriva, bare, None, first_name, empty))
            with_guide.append(first_screen(options.doriva, bare, guide, first_name, stored))
        a = statistics.median(s for s, _ in without)
        b = statistics.median(s for s, _ in with_guide)
        print(f"first screen: without a guide {a:.2f} s, with the stored guide {b:.2f} s "
              f"(+{b - a:.2f} s, target <= {FIRST_SCREEN_TARGET}); peak "
              f"{statistics.median(m for _, m in without):.0f} / {statistics.median(m for _, m in with_guide):.0f} MiB")


if __name__ == "__main__":
    main()
