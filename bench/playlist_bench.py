#!/usr/bin/env python3
"""A 100,000-entry M3U playlist (names, ids, groups, logo URLs) served over loopback, in a
headless doriva-tv, median of 3 runs each:

1. Given on the command line (fetched fresh, kept for the run only): the time from the
   program's start to its first screen showing the list, and its peak memory, each against the
   same run on an empty playlist (the application's idle size); then one search keystroke over
   the whole list.
2. Kept in the library: the playlist added through the Playlists form (the time from Return to
   the form saying "100,000 channels": fetch, read and save, off the main thread), then starts
   that show it from the library's cache: time to the first screen with the list, to the whole
   list (a search finding its last channel), and peak memory, against a start with an empty
   library.

usage: playlist_bench.py DORIVA_TV [--baseline OLD_DORIVA_TV]
With --baseline, the command-line runs (1.) also run on an older build, alternating (A B A B); an older build
shows the list synchronously, so its first dump is its first screen.
A figure printer, not a test: run it on an optimised build (./doriva bench does).
Targets: the command line's list under 0.5 s and 100 MB beyond the idle run; from the cache
under 0.3 s, with no more peak memory than the command line's.
"""
import argparse
import os
import statistics
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ENTRIES = 100_000
RUNS = 3
TIME_TARGET = 0.5  # seconds
MEMORY_TARGET = 100  # MiB
CACHE_TARGET = 0.3  # seconds
UNREACHABLE = "http://127.0.0.1:1/dorivatv"  # the build's endpoint, out of the way


def playlist(entries):
    lines = ["#EXTM3U"]
    for i in range(entries):
        lines.append(f'#EXTINF:-1 tvg-id="ch{i}.example" tvg-name="Channel {i}" '
                     f'tvg-logo="http://127.0.0.1:9/logos/{i}.png" group-title="Group {i % 40}",Channel {i} HD')
        lines.append(f"http://127.0.0.1:9/live/{i}/index.m3u8")
    return ("\n".join(lines) + "\n").encode()


class Server:
    def __init__(self, bodies):
        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                body = bodies.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "audio/x-mpegurl")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # doriva-tv reads only the first bytes to tell a playlist from media

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"


def run(doriva, args, script, data_dir=None):
    """(seconds from start to each dump line, peak RSS in MiB)."""
    with tempfile.TemporaryDirectory() as own:
        env = dict(os.environ, DORIVA_TV_CHANNELS=UNREACHABLE, DORIVA_TV_DATA_DIR=data_dir or own)
        began = time.monotonic()
        proc = subprocess.Popen([doriva, "--headless", "--no-audio-file", "--ads", "off", *args, "--drive", "-"],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=env)
        proc.stdin.write(script)
        proc.stdin.close()
        stamps = []
        for line in proc.stdout:
            if line.startswith("{"):
                stamps.append(time.monotonic() - began)
        errors = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        if status != 0:
            raise SystemExit(f"doriva-tv failed (status {status}): {errors[-2000:]}")
        return stamps, usage.ru_maxrss / 1024


def medians(results, index=0):
    return statistics.median(s[index] for s, _ in results), statistics.median(m for _, m in results)


def command_line_part(doriva, server, synchronous):
    """First screen and peak memory of the playlist given on the command line."""
    wait_big = "" if synchronous else "waitfor 120 Channel 0 HD\n"
    wait_idle = "" if synchronous else "waitfor 60 No channels yet\n"
    idle = run(doriva, [server.url("/empty.m3u")], wait_idle + "dump\nquit\n")
    big = run(doriva, [server.url("/big.m3u")], wait_big + "dump\ntype 9999\ndump\nquit\n")
    return idle, big


def print_command_line(name, idles, bigs):
    idle_time, idle_memory = medians(idles)
    big_time, big_memory = medians(bigs)
    search = statistics.median(s[1] - s[0] for s, _ in bigs)
    extra_time, extra_memory = big_time - idle_time, big_memory - idle_memory
    print(f"  {name}: first screen {big_time:.3f} s (empty playlist {idle_time:.3f} s): {extra_time:.3f} s for "
          f"the list (target < {TIME_TARGET} s) {'ok' if extra_time < TIME_TARGET else 'OVER'}")
    print(f"  {name}: peak memory {big_memory:.0f} MiB (empty playlist {idle_memory:.0f} MiB): {extra_memory:.0f} MiB "
          f"for the list (target < {MEMORY_TARGET} MiB) {'ok' if extra_memory < MEMORY_TARGET else 'OVER'}")
    print(f"  {name}: one search keystroke over the whole list, to the next screen: {search:.3f} s")
    return big_memory


def library_part(doriva, server):
    with tempfile.TemporaryDirectory() as data:
        # The form: name, Tab, address, Return; a dump at Return and one when the count shows.
        script = ("waitfor 60 No channels yet\ntapon Add Playlist\nwait 1\ntype Big\nkey Tab\n"
                  f"type {server.url('/big.m3u')}\nkey Return\ndump\nwaitfor 300 100,000 channels\ndump\nquit\n")
        stamps, _ = run(doriva, [], script, data_dir=data)
        saved = stamps[1] - stamps[0]
        idles, cached = [], []
        for _ in range(RUNS):
            idles.append(run(doriva, [], "waitfor 60 No channels yet\ndump\nquit\n"))
            cached.append(run(doriva, [], "waitfor 120 Channel 0 HD\ndump\ntype 99999\n"
                                          "waitfor 120 Channel 99999 HD\ndump\nquit\n", data_dir=data))
        return saved, idles, cached


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("doriva")
    parser.add_argument("--baseline")
    options = parser.parse_args()
    big = playlist(ENTRIES)
    server = Server({"/empty.m3u": b"#EXTM3U\n", "/big.m3u": big})

    runs = {"this build": ([], [])}
    if options.baseline:
        runs["baseline"] = ([], [])
    for _ in range(RUNS):
        for name, (idles, bigs) in runs.items():
            program = options.doriva if name == "this build" else options.baseline
            idle, big_run = command_line_part(program, server, synchronous=(name == "baseline"))
            idles.append(idle)
            bigs.append(big_run)
    print(f"playlist_bench: {ENTRIES} entries, {len(big) / 1e6:.1f} MB over loopback, median of {RUNS}")
    print("1. the playlist on the command line, fetched fresh")
    command_line_memory = None
    for name, (idles, bigs) in runs.items():
        memory = print_command_line(name, idles, bigs)
        if name == "this build":
            command_line_memory = memory

    saved, idles, cached = library_part(options.doriva, server)
    idle_time, idle_memory = medians(idles)
    cached_time, cached_memory = medians(cached)
    whole_time, _ = medians(cached, 1)
    print("2. the playlist kept in the library")
    print(f"  added in the form: Return to \"100,000 channels\" (fetch, read, save): {saved:.3f} s")
    print(f"  start from the cache: first screen {cached_time:.3f} s (empty library {idle_time:.3f} s): "
          f"{cached_time - idle_time:.3f} s for the list (target < {CACHE_TARGET} s) "
          f"{'ok' if cached_time - idle_time < CACHE_TARGET else 'OVER'}")
    print(f"  start from the cache: the whole list read and searched for its last channel at {whole_time:.3f} s")
    print(f"  start from the cache: peak memory {cached_memory:.0f} MiB (empty library {idle_memory:.0f} MiB, "
          f"command line {command_line_memory:.0f} MiB) "
          f"{'ok' if cached_memory <= command_line_memory else 'OVER'}")


if __name__ == "__main__":
    main()
