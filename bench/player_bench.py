#!/usr/bin/env python3
"""Plays the same 30-second 720p25 H.264 + AAC file with doriva-tv and with FFmpeg's ffplay, both
headless (SDL offscreen video, disk audio), alternating A B A B, and prints the CPU seconds, wall
seconds and peak memory of each, with the ratios and the targets. Then the time from the player's
creation to its first presented picture and to leaving buffering, on the local file and on an HLS
stream served over loopback.

usage: player_bench.py DORIVA_TV CACHE_DIR [--rounds N]
A figure printer, not a test: run it on an optimised build (./doriva bench does).
"""
import http.server
import os
import queue
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

WIDTH, HEIGHT, FPS, SECONDS = 1280, 720, 25, 30
CPU_TARGET = 1.0          # x ffplay's CPU seconds
MEMORY_FACTOR = 1.15      # x the decoded frames the buffer limits allow ...
MEMORY_ALLOWANCE = 100    # ... plus this many MiB
TIMING_RUNS = 3
TIMING_DEADLINE = 30      # seconds for one timing run
AFTER_PICTURE_WAIT = 5    # seconds to wait for the end of buffering once a picture is shown
PLAY_DEADLINE = SECONDS * 3  # seconds for one whole playback


def log(message):
    print(message, file=sys.stderr, flush=True)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def ensure_inputs(cache):
    """The 30-second file and an HLS copy of it, made once."""
    os.makedirs(cache, exist_ok=True)
    movie = os.path.join(cache, f"player-{HEIGHT}p{FPS}-{SECONDS}s.mp4")
    if not os.path.exists(movie):
        log(f"making the benchmark input (once): {movie}")
        ffmpeg("-f", "lavfi", "-i", f"testsrc2=size={WIDTH}x{HEIGHT}:rate={FPS}",
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", str(SECONDS),
               "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", str(2 * FPS), "-pix_fmt", "yuv420p",
               "-c:a", "aac", "-ac", "2", "-b:a", "128k", movie + ".part.mp4")
        os.replace(movie + ".part.mp4", movie)
    hls = os.path.join(cache, "hls")
    playlist = os.path.join(hls, "index.m3u8")
    if not os.path.exists(playlist):
        log(f"making the HLS copy (once): {playlist}")
        shutil.rmtree(hls, ignore_errors=True)
        os.makedirs(hls)
        ffmpeg("-i", movie, "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
               "-hls_playlist_type", "vod", "-hls_segment_filename", os.path.join(hls, "seg%03d.ts"),
               playlist + ".part.m3u8")
        os.replace(playlist + ".part.m3u8", playlist)
    return movie, hls


def headless_env(audio_file):
    env = dict(os.environ)
    env.update(SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio_file)
    return env


def measure(cmd, env):
    """(cpu seconds, wall seconds, peak MiB, stderr) of one child run to its end."""
    with tempfile.TemporaryFile() as err:
        began = time.monotonic()
        child = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        try:
            _, status, usage = os.wait4(child.pid, 0)
        except BaseException:
            child.kill()
            raise
        wall = time.monotonic() - began
        child.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        text = err.read().decode(errors="replace")
    if child.returncode != 0:
        raise RuntimeError(f"{cmd[0]} exited with {child.returncode}:\n{text[-2000:]}")
    if wall > PLAY_DEADLINE:
        log(f"warning: {os.path.basename(cmd[0])} took {wall:.0f} s for {SECONDS} s of media")
    return usage.ru_utime + usage.ru_stime, wall, usage.ru_maxrss / 1024, text


def frame_allowance_mib(doriva_stderr):
    """Bytes of decoded frames the buffer limits allow, from the player's own log line."""
    match = re.search(r"buffered limit: ([\d.]+) - ([\d.]+)", doriva_stderr)
    device = re.search(r"audio device smr: (\d+) fmt: (\d+) chn: (\d+)", doriva_stderr)
    if not match:
        raise RuntimeError("doriva-tv did not log its buffer limits")
    max_buffered = float(match.group(2))
    video = max_buffered * FPS * WIDTH * HEIGHT * 1.5  # YUV 4:2:0 pictures
    rate, channels = (int(device.group(1)), int(device.group(3))) if device else (48000, 2)
    audio = max_buffered * rate * channels * 4  # float samples
    return max_buffered, (video + audio) / (1 << 20)


def play_whole(doriva, movie, rounds):
    with tempfile.TemporaryDirectory() as tmp:
        audio = os.path.join(tmp, "audio.raw")
        players = {
            "doriva-tv": [doriva, "--headless", "--audio-file", audio, "--size", f"{WIDTH}x{HEIGHT}",
                          "--exit-at-end", "--play", movie],
            "ffplay": ["ffplay", "-autoexit", "-loglevel", "error", "-x", str(WIDTH), "-y", str(HEIGHT), movie],
        }
        results = {name: [] for name in players}
        doriva_log = ""
        for round_number in range(rounds):
            for name, cmd in players.items():  # A B A B
                log(f"round {round_number + 1}/{rounds}: {name}")
                cpu, wall, peak, text = measure(cmd, headless_env(audio))
                results[name].append((cpu, wall, peak))
                if name == "doriva-tv":
                    doriva_log = text
    print(f"\nplayback of {SECONDS} s {WIDTH}x{HEIGHT} {FPS} fps H.264 + AAC, headless "
          f"(offscreen video, disk audio), {rounds} rounds A B A B")
    print(f"{'player':<10} {'round':>5} {'cpu s':>8} {'wall s':>8} {'peak MiB':>9}")
    for name, rows in results.items():
        for i, (cpu, wall, peak) in enumerate(rows, 1):
            print(f"{name:<10} {i:>5} {cpu:8.2f} {wall:8.2f} {peak:9.1f}")
    mean = {name: tuple(statistics.mean(r[k] for r in rows) for k in range(3)) for name, rows in results.items()}
    for name, (cpu, wall, peak) in mean.items():
        print(f"{name:<10} {'mean':>5} {cpu:8.2f} {wall:8.2f} {peak:9.1f}")
    d_cpu, d_wall, d_peak = mean["doriva-tv"]
    f_cpu, f_wall, f_peak = mean["ffplay"]
    print(f"ratios doriva-tv / ffplay: cpu {d_cpu / f_cpu:.2f}, wall {d_wall / f_wall:.2f}, peak memory {d_peak / f_peak:.2f}")

    max_buffered, frames = frame_allowance_mib(doriva_log)
    memory_target = MEMORY_FACTOR * frames + MEMORY_ALLOWANCE
    print(f"target: cpu at most {CPU_TARGET:.2f} x ffplay's: {d_cpu / f_cpu:.2f}, "
          f"{'met' if d_cpu <= CPU_TARGET * f_cpu else 'NOT met'}")
    print(f"target: peak memory at most {MEMORY_FACTOR} x {frames:.1f} MiB (frames of {max_buffered:g} s at "
          f"the buffer limit) + {MEMORY_ALLOWANCE} MiB = {memory_target:.1f} MiB: {d_peak:.1f} MiB, "
          f"{'met' if d_peak <= memory_target else 'NOT met'}")


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(directory):
    """An HTTP server on a free loopback port, in a thread; (server, base URL)."""
    handler = lambda *args, **kwargs: QuietHandler(*args, directory=directory, **kwargs)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def startup_times(doriva, url):
    """(first picture, left buffering, buffer limits) after the player's creation: seconds, or None
    when not seen, or "never" for a player that never entered buffering."""
    cmd = [doriva, "--headless", "--no-audio-file", "--size", f"{WIDTH}x{HEIGHT}", "--timings", "--play", url]
    child = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             text=True, errors="replace")
    lines = queue.Queue()
    reader = threading.Thread(target=lambda: [lines.put(line) for line in child.stderr], daemon=True)
    reader.start()
    first = left = limits = None

    def take(line):
        nonlocal first, left, limits
        if m := re.search(r"timing: first picture presented ([\d.]+) s", line):
            first = float(m.group(1))
        elif m := re.search(r"timing: left buffering ([\d.]+) s", line):
            left = float(m.group(1))
        elif "never entered buffering" in line:
            left = "never"
        elif m := re.search(r"buffered limit: ([\d.]+ - [\d.]+)", line):
            limits = m.group(1)

    # A player that never buffers has no moment of leaving it: give up a while after the picture
    # (the program says so when it ends).
    deadline = time.monotonic() + TIMING_DEADLINE
    try:
        while (first is None or left is None) and time.monotonic() < deadline:
            try:
                take(lines.get(timeout=0.1))
            except queue.Empty:
                continue
            if first is not None:
                deadline = min(deadline, time.monotonic() + AFTER_PICTURE_WAIT)
    finally:
        child.terminate()  # ends like a window closed by the user
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        reader.join(timeout=5)
    while not lines.empty():
        take(lines.get())
    return first, left, limits


def report_startup(doriva, movie, hls):
    server, base = serve(hls)
    try:
        print(f"\nstartup, {TIMING_RUNS} runs each, seconds from the player's creation (median, then all)")
        print(f"{'input':<12} {'first picture':>26} {'left buffering':>26}  buffer limits (s)")
        for name, url in (("local file", movie), ("HLS loopback", base + "/index.m3u8")):
            runs = [startup_times(doriva, url) for _ in range(TIMING_RUNS)]

            def column(k):
                seen = [r[k] for r in runs if isinstance(r[k], float)]
                median = f"{statistics.median(seen):.3f}" if seen else "-"
                every = ",".join(f"{r[k]:.3f}" if isinstance(r[k], float) else (r[k] or "-") for r in runs)
                return f"{median} ({every})"

            limits = next((r[2] for r in runs if r[2]), "?")
            print(f"{name:<12} {column(0):>26} {column(1):>26}  {limits}")
        print("(never: the buffers never ran dry, so the player never entered buffering; - : not seen)")
    finally:
        server.shutdown()


def main():
    args = sys.argv[1:]
    rounds = 2
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    if len(args) != 2 or rounds < 1:
        sys.exit("usage: player_bench.py DORIVA_TV CACHE_DIR [--rounds N]")
    doriva, cache = args
    if not shutil.which("ffplay"):
        sys.exit("player_bench: ffplay is missing (Debian package ffmpeg)")
    movie, hls = ensure_inputs(cache)
    play_whole(doriva, movie, rounds)
    report_startup(doriva, movie, hls)


if __name__ == "__main__":
    main()
