#!/usr/bin/env python3
"""A 100,000-entry M3U playlist (names, ids, groups, logo URLs) served over loopback as the one
argument of a headless doriva-tv: the time from the program's start to its first screen (the
list shown and dumped) and its peak memory, each against the same run on an empty playlist
(the application's idle size), median of 3; then the time one search keystroke takes over the
whole list.

usage: playlist_bench.py DORIVA_TV
A figure printer, not a test: run it on an optimised build (./doriva bench does).
Targets: under 0.5 s and under 100 MB beyond the idle run.
"""
import os
import statistics
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ENTRIES = 100_000
RUNS = 3
TIME_TARGET = 0.5  # seconds
MEMORY_TARGET = 100  # MiB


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
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"


def run(doriva, url, script):
    """(seconds from start to each dump line, peak RSS in MiB)."""
    began = time.monotonic()
    proc = subprocess.Popen([doriva, "--headless", "--no-audio-file", "--ads", "off", url, "--drive", "-"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    proc.stdin.write(script)
    proc.stdin.close()
    stamps = []
    for line in proc.stdout:
        if line.startswith("{"):
            stamps.append(time.monotonic() - began)
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0:
        raise SystemExit(f"doriva-tv failed (status {status})")
    return stamps, usage.ru_maxrss / 1024


def main():
    doriva = sys.argv[1]
    server = Server({"/empty.m3u": b"#EXTM3U\n", "/big.m3u": playlist(ENTRIES)})
    idle = [run(doriva, server.url("/empty.m3u"), "dump\nquit\n") for _ in range(RUNS)]
    big = [run(doriva, server.url("/big.m3u"), "dump\ntype 9999\ndump\nquit\n") for _ in range(RUNS)]
    idle_time = statistics.median(s[0] for s, _ in idle)
    idle_memory = statistics.median(m for _, m in idle)
    big_time = statistics.median(s[0] for s, _ in big)
    big_memory = statistics.median(m for _, m in big)
    search = statistics.median(s[1] - s[0] for s, _ in big)
    extra_time, extra_memory = big_time - idle_time, big_memory - idle_memory
    print(f"playlist_bench: {ENTRIES} entries, {len(playlist(ENTRIES)) / 1e6:.1f} MB over loopback, median of {RUNS}")
    print(f"  first screen: {big_time:.3f} s (empty playlist {idle_time:.3f} s): "
          f"{extra_time:.3f} s for the list (target < {TIME_TARGET} s) {'ok' if extra_time < TIME_TARGET else 'OVER'}")
    print(f"  peak memory: {big_memory:.0f} MiB (empty playlist {idle_memory:.0f} MiB): "
          f"{extra_memory:.0f} MiB for the list (target < {MEMORY_TARGET} MiB) "
          f"{'ok' if extra_memory < MEMORY_TARGET else 'OVER'}")
    print(f"  one search keystroke over the whole list, to the next screen: {search:.3f} s")


if __name__ == "__main__":
    main()
