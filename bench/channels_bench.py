#!/usr/bin/env python3
"""The sample channel service under a viewer: the CPU doriva-channels spends while one headless
doriva-tv watches the live test card for 30 s, and the time from opening each live channel (the
player's creation, as when its row is tapped) to its first picture and to leaving buffering,
median of 3.

usage: channels_bench.py DORIVA_TV DORIVA_CHANNELS CACHE_DIR
A figure printer, not a test: run it on an optimised build (./doriva bench does). The first run
makes the full-size media (a minute or two).
"""
import json
import os
import re
import statistics
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from player_bench import startup_times  # noqa: E402

WATCH_SECONDS = 30
CPU_TARGET = 2.0  # percent of one core
RUNS = 3
LIVE = ["Doriva Test Card", "Doriva Radio", "Night News"]
TICKS = os.sysconf("SC_CLK_TCK")


def log(message):
    print(message, file=sys.stderr, flush=True)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def start_service(program, cache):
    service = subprocess.Popen([program, "--quiet", "--port", "0", "--cache", cache],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in service.stderr:
        if m := re.search(r"serving the channel list at (\S+)", line):
            return service, m.group(1)
        log(line.rstrip())
    raise SystemExit("doriva-channels stopped before it served its list")


def main():
    doriva, channels, cache = sys.argv[1:4]
    log("== channels_bench: starting doriva-channels (full-size media; the first run makes them)")
    service, endpoint = start_service(channels, os.path.join(cache, "channels"))
    try:
        with urllib.request.urlopen(endpoint, timeout=10) as answer:
            urls = {c["channelName"]: c["channelUrl"] for c in json.load(answer)}

        # The service's CPU while one viewer watches the live test card.
        before, began = cpu_seconds(service.pid), time.monotonic()
        subprocess.run([doriva, "--headless", "--no-audio-file", "--play", urls["Doriva Test Card"], "--drive", "-"],
                       input=f"wait {WATCH_SECONDS}\nquit\n", text=True, capture_output=True, timeout=WATCH_SECONDS * 4)
        spent, wall = cpu_seconds(service.pid) - before, time.monotonic() - began
        percent = 100 * spent / wall
        print(f"doriva-channels CPU while one player watches the live test card: {spent:.2f} CPU-s in "
              f"{wall:.1f} s = {percent:.2f} % of a core (target under {CPU_TARGET:.0f} %: "
              f"{'met' if percent < CPU_TARGET else 'missed'})")

        # Opening each live channel: first picture (the radio has none) and leaving buffering.
        print(f"{'channel':<18} {'first picture (s)':>22} {'left buffering (s)':>22}   median of {RUNS}")
        for name in LIVE:
            firsts, lefts = [], []
            for _ in range(RUNS):
                first, left, _ = startup_times(doriva, urls[name])
                if first is not None:
                    firsts.append(first)
                if isinstance(left, float):
                    lefts.append(left)

            def cell(values):
                return f"{statistics.median(values):.2f} ({len(values)} of {RUNS})" if values else "none"
            print(f"{name:<18} {cell(firsts):>22} {cell(lefts):>22}")
    finally:
        service.terminate()
        service.wait(timeout=30)


if __name__ == "__main__":
    main()
