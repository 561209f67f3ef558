#!/usr/bin/env python3
"""What keeping live television on disk costs: a 720p25 H.264 + AAC channel served live over
loopback (a 30-second clip looped, sent at its own pace, so its clock jumps back at every loop),
watched through the channel list with doriva-tv for WATCH seconds in three ways, alternating
A B C A B C: A without the timeshift ring (DORIVA_TV_NO_TIMESHIFT=1), B with it, C with it and
a recording (R). Prints each run's CPU seconds, the bytes it wrote, the pictures its player
presented (the same in every way when none is dropped), and the extra CPU of B and C
over A as a share of one core (target: under 5 %). Then the time from End to the live picture,
after pausing and rewinding (target: under 0.5 s), from the player's log line "timeshift: live
picture S s after it was asked for". Headless by default; --window runs in a private Xvfb X11
server too.

usage: timeshift_bench.py DORIVA_TV CACHE_DIR [--rounds N] [--window]
A figure printer, not a test: run it on an optimised build (./doriva bench does).
"""
import contextlib
import http.server
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

WIDTH, HEIGHT, FPS, CLIP = 1280, 720, 25, 30
WATCH = 40               # seconds of watching per run
CPU_TARGET = 0.05        # of one core, above plain playback
END_TARGET = 0.5         # seconds from End to the live picture
END_TRIES = 5
NAME = "Bench Live 720p"


def log(message):
    print(message, file=sys.stderr, flush=True)


def ensure_clip(cache):
    os.makedirs(cache, exist_ok=True)
    clip = os.path.join(cache, f"timeshift-{HEIGHT}p{FPS}-{CLIP}s.ts")
    if not os.path.exists(clip):
        log(f"making the benchmark input (once): {clip}")
        subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                        "-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate={FPS}",
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", str(CLIP),
                        "-c:v", "libx264", "-preset", "veryfast", "-b:v", "3M", "-g", str(2 * FPS),
                        "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-f", "mpegts", clip + ".part"],
                       check=True)
        os.replace(clip + ".part", clip)
    return clip


class LiveServer:
    """The clip, looped, sent at its own pace with no length: a live channel."""

    def __init__(self, clip):
        with open(clip, "rb") as f:
            body = f.read()
        rate = len(body) / CLIP  # bytes per second
        stop = self.stop = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "video/mp2t")
                self.end_headers()
                began = time.monotonic()
                sent = 0
                chunk = 188 * 100
                try:
                    while not stop.is_set():
                        # A second ahead of the clock, as a live server's buffer is.
                        while sent > (time.monotonic() - began + 1) * rate and not stop.is_set():
                            time.sleep(0.01)
                        at = sent % len(body)
                        self.wfile.write(body[at:at + chunk])
                        sent += min(chunk, len(body) - at)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/live.ts"

    def close(self):
        self.stop.set()
        self.server.shutdown()


def run(doriva, playlist, script, env, window):
    """One doriva-tv run: (CPU seconds, bytes it wrote, bytes of recordings, stderr)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    with tempfile.TemporaryDirectory() as home:
        environment = dict(env, DORIVA_TV_DATA_DIR=os.path.join(home, "data"),
                           XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_VIDEOS_DIR=os.path.join(home, "videos"))
        cmd = [doriva, "--channels", playlist, "--ads", "off", "--timings", "--drive", "-"]
        if window:
            cmd = ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "env", "SDL_VIDEODRIVER=x11",
                   "SDL_AUDIODRIVER=dummy", *cmd]
        else:
            cmd.insert(1, "--headless")
            cmd.insert(2, "--no-audio-file")
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, env=environment)
        err = []
        reader = threading.Thread(target=lambda: err.extend(proc.stderr), daemon=True)
        reader.start()
        proc.stdin.write(script)
        proc.stdin.close()
        written = 0
        while proc.poll() is None:  # (pgrep's own CPU is counted too: a few ms a run)
            # The application's own writes (the player's process; under xvfb-run, the deepest child).
            with contextlib.suppress(OSError, ValueError):
                pid = proc.pid
                if window:
                    pid = int(subprocess.run(["pgrep", "-n", "-f", "doriva-tv"], capture_output=True,
                                             text=True).stdout.split()[0])
                with open(f"/proc/{pid}/io") as io:
                    written = max(written, int(re.search(r"write_bytes: (\d+)", io.read()).group(1)))
            time.sleep(0.5)
        proc.wait()
        reader.join(timeout=5)
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
        recordings = os.path.join(home, "videos", "Doriva TV")
        recorded = sum(os.path.getsize(os.path.join(recordings, f)) for f in os.listdir(recordings)) \
            if os.path.isdir(recordings) else 0
        return cpu, written, recorded, "".join(err)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    doriva, cache = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 2
    window = "--window" in sys.argv and shutil.which("xvfb-run") is not None
    clip = ensure_clip(cache)
    live = LiveServer(clip)
    try:
        with tempfile.NamedTemporaryFile("w", suffix=".m3u", delete=False) as playlist:
            playlist.write(f"#EXTM3U\n#EXTINF:-1,{NAME}\n{live.url}\n")
        watch = f"waitfor 60 {NAME}\ntapon {NAME}\nwait 3\n"
        scripts = {
            "A plain": (watch + f"wait {WATCH}\nquit\n", {"DORIVA_TV_NO_TIMESHIFT": "1"}),
            "B ring": (watch + f"wait {WATCH}\nquit\n", {}),
            "C ring+recording": (watch + f"key R\nwait {WATCH}\nkey R\nwait 1\nquit\n", {}),
        }
        modes = [("headless", False)] + ([("X11 window", True)] if window else [])
        for label, in_window in modes:
            log(f"== {label}: {WATCH} s of a live 720p25 channel, {rounds} rounds A B C")
            figures = {name: [] for name in scripts}
            for _ in range(rounds):
                for name, (script, extra) in scripts.items():
                    env = {k: v for k, v in os.environ.items() if k != "DORIVA_TV_NO_TIMESHIFT"}
                    env.update(extra)
                    cpu, written, recorded, err = run(doriva, playlist.name, script, env, in_window)
                    figures[name].append(cpu)
                    dropped = len(re.findall(r"dropped \d+ packets", err))
                    shown = re.search(r"(\d+) pictures presented by the player on screen", err)
                    log(f"  {name:18s} cpu {cpu:6.2f} s  written {written / 1e6:7.1f} MB  "
                        f"recording {recorded / 1e6:6.1f} MB  pictures {shown.group(1) if shown else '?'}  "
                        f"packet drop reports {dropped}")
            base = statistics.median(figures["A plain"])
            for name in ("B ring", "C ring+recording"):
                extra = (statistics.median(figures[name]) - base) / (WATCH + 3)
                log(f"  {name}: {extra * 100:+.1f} % of one core above plain playback "
                    f"(target under {CPU_TARGET * 100:.0f} %)")

        end = f"{watch}" + "".join(f"key Space\nwait 4\nkey Left\nwait 3\nkey End\nwait 4\n" for _ in range(END_TRIES))
        _, _, _, err = run(doriva, playlist.name, end + "quit\n", dict(os.environ), False)
        times = [float(t) for t in re.findall(r"timeshift: live picture ([0-9.]+) s after", err)]
        if times:
            log(f"== End to the live picture (headless): median {statistics.median(times):.3f} s, "
                f"max {max(times):.3f} s over {len(times)} (target under {END_TARGET} s)")
        else:
            log("== End to the live picture: no measurement (no log line)")
            log(err[-3000:])
    finally:
        live.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
