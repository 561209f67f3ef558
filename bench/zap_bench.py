#!/usr/bin/env python3
"""Zap time: from the key press to the next channel's first picture, zapping inside the player
(Backspace back and forth between two live channels of the sample service, 20 zaps), and the
same through the list (back to it, tap the other row: from the tap), with 50 ms added to every
request by a loopback proxy in front of the service. Medians, and the target (under 0.5 s).

usage: zap_bench.py DORIVA_TV DORIVA_CHANNELS CACHE_DIR
A figure printer, not a test: run it on an optimised build (./doriva bench does). The times come
from doriva-tv --timings ("first picture of NAME S s after it was asked for").
"""
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from channels_bench import log, start_service  # noqa: E402

ADDED_DELAY = 0.05  # seconds added to every request
ZAPS = 20
TARGET = 0.5  # seconds
PAIR = ["Doriva Test Card", "Night News"]
ROW_TOP, ROW_HEIGHT = 44 + 36, 44  # points: the bars above the list, a row


def start_proxy(upstream):
    """A loopback proxy that waits ADDED_DELAY before each request and points the list's and
    the playlists' addresses at itself."""
    base = re.match(r"(https?://[^/]+)", upstream).group(1)

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            time.sleep(ADDED_DELAY)
            try:
                answer = urllib.request.urlopen(base + self.path, timeout=30)
                status = answer.status
            except urllib.error.HTTPError as error:
                answer, status = error, error.code
            with answer:
                kind = answer.headers.get("Content-Type", "")
                self.send_response(status)
                self.send_header("Content-Type", kind)
                if "json" in kind or "mpegurl" in kind.lower() or "text" in kind:
                    body = answer.read().replace(base.encode(), own.encode())
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                # Media passes as it comes: a live TS stream never ends.
                self.end_headers()
                try:
                    while chunk := answer.read1(65536):
                        self.wfile.write(chunk)
                        self.wfile.flush()
                except (BrokenPipeError, ConnectionResetError):
                    pass

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    own = f"http://127.0.0.1:{server.server_address[1]}"
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, own + upstream[len(base):]


def timings(stderr):
    return [(m.group(1), float(m.group(2)))
            for m in re.finditer(r"first picture of (.+?) ([0-9.]+) s after it was asked for", stderr)]


def figure(label, values):
    if not values:
        print(f"{label:<34} none")
        return
    median = statistics.median(values)
    print(f"{label:<34} median {median:.3f} s  (min {min(values):.3f}, max {max(values):.3f}, n={len(values)}; "
          f"target under {TARGET} s: {'met' if median < TARGET else 'missed'})")


def main():
    doriva, channels, cache = sys.argv[1:4]
    log("== zap_bench: starting doriva-channels")
    service, endpoint = start_service(channels, os.path.join(cache, "channels"))
    proxy, proxied = start_proxy(endpoint)
    try:
        with urllib.request.urlopen(endpoint, timeout=10) as answer:
            names = [c["channelName"] for c in json.load(answer)]
        rows = [names.index(name) for name in PAIR]
        numbers = [row + 1 for row in rows]  # a JSON list's channels are numbered by position

        def tap(row):
            return f"tap 200 {ROW_TOP + ROW_HEIGHT * row + ROW_HEIGHT // 2}\n"

        def run(prefix, headless, script):
            args = [*prefix, doriva, *(["--headless", "--no-audio-file"] if headless else []), "--ads", "off",
                    "--timings", "--channels", proxied, "--drive", "-"]
            done = subprocess.run(args, input=script, text=True, capture_output=True, timeout=600)
            if done.returncode != 0:
                log(done.stderr[-3000:])
            return [seconds for _, seconds in timings(done.stderr)]

        # Inside the player: the first channel from its row, the second by number, then back
        # and forth with Backspace.
        in_player = f"waitfor 60 {PAIR[0]}\n" + tap(rows[0]) + "wait 4\n"
        in_player += f"key {numbers[1]}\nkey Return\nwait 3\n" + "key Backspace\nwait 2.5\n" * ZAPS + "quit\n"
        # Through the list: back, then a tap on the other row.
        through_list = f"waitfor 60 {PAIR[0]}\n"
        for i in range(ZAPS // 2):
            through_list += tap(rows[i % 2]) + "wait 2.5\nkey Escape\nwait 1\n"
        through_list += "quit\n"

        modes = [("headless", [], True)]
        if shutil.which("xvfb-run"):
            # A real X11 window; the sound goes to SDL's dummy device.
            modes.append(("X11 window (Xvfb)", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "env",
                                                "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy"], False))
        print(f"zap time to the first picture, {ADDED_DELAY * 1000:.0f} ms added to every request, "
              f"{PAIR[0]} <-> {PAIR[1]}:")
        # A B A B: the two ways alternate, twice, in each mode.
        for mode, prefix, headless in modes:
            zaps, taps = [], []
            for _ in range(2):
                zaps += run(prefix, headless, in_player)[2:]
                taps += run(prefix, headless, through_list)
            figure(f"{mode}: in the player (key)", zaps)
            figure(f"{mode}: through the list (tap)", taps)
    finally:
        proxy.shutdown()
        service.terminate()
        service.wait(timeout=30)


if __name__ == "__main__":
    main()
