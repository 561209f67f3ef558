#!/usr/bin/env python3
"""Plays the same 30-second 720p25 H.264 + AAC file with doriva-tv, FFmpeg's ffplay and mpv in a real
X11 window (a private Xvfb server), alternating A B C A B C, doriva-tv once with its HUD shown and
once with the HUD hidden after the first second (a tap); then doriva-tv and ffplay headless (SDL
offscreen video, disk audio), A B A B. Prints the CPU seconds, wall seconds and peak memory of each,
with the ratios and the targets, and where doriva-tv's CPU goes (perf, by thread and library).
Then the time from the player's creation to its first presented picture and to leaving buffering,
on the local file and on an HLS stream served over loopback, and the zapping time on a live HLS
stream whose every request takes an extra 50 ms.

usage: player_bench.py DORIVA_TV CACHE_DIR [--rounds N] [--no-window] [--no-perf]
A figure printer, not a test: run it on an optimised build (./doriva bench does).
"""
import contextlib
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
CPU_TARGET = 1.0          # x ffplay's CPU seconds (window: with the HUD hidden; and below mpv's)
CPU_STRETCH = 0.8         # x ffplay's, the stretch goal in the window
MEMORY_FACTOR = 1.15      # x the decoded frames the buffer limits allow ...
MEMORY_ALLOWANCE = 100    # ... plus this many MiB
TIMING_RUNS = 3
TIMING_DEADLINE = 30      # seconds for one timing run
AFTER_PICTURE_WAIT = 5    # seconds to wait for the end of buffering once a picture is shown
PLAY_DEADLINE = SECONDS * 3  # seconds for one whole playback
ZAP_RUNS = 5
ZAP_DELAY = 0.05          # seconds added to every request of the far server
ZAP_TARGET = 1.0          # seconds to the first picture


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


@contextlib.contextmanager
def xvfb():
    """A private Xvfb server for the window runs: (display name, server pid)."""
    for number in range(90, 140):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}") and not os.path.exists(f"/tmp/.X{number}-lock"):
            break
    else:
        raise RuntimeError("no free X display number")
    server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", f"{WIDTH}x{HEIGHT}x24", "-nolisten", "tcp"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            if server.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.05)
        yield f":{number}", server.pid
    finally:
        server.terminate()
        server.wait()


def window_env(display, audio_file):
    env = dict(os.environ)
    env.pop("SDL_VIDEODRIVER", None)
    env.update(DISPLAY=display, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio_file)
    return env


def process_cpu(pid):
    """CPU seconds a running process has used (the X server's share of a run)."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def hide_hud_script(tmp):
    path = os.path.join(tmp, "hide-hud.drive")
    with open(path, "w") as script:
        script.write(f"wait 1\ntap {WIDTH // 2} {HEIGHT // 2}\nwait {PLAY_DEADLINE}\n")
    return path


def run_rounds(players, env, rounds, server_pid=None):
    """Runs every player once a round, in order (A B C A B C): {name: [(cpu, wall, peak, x cpu)]}
    and doriva-tv's last log."""
    results = {name: [] for name in players}
    doriva_log = ""
    for round_number in range(rounds):
        for name, cmd in players.items():
            log(f"round {round_number + 1}/{rounds}: {name}")
            x_before = process_cpu(server_pid) if server_pid else 0.0
            cpu, wall, peak, text = measure(cmd, env)
            x_cpu = process_cpu(server_pid) - x_before if server_pid else 0.0
            results[name].append((cpu, wall, peak, x_cpu))
            if name == "doriva-tv":
                doriva_log = text
    return results, doriva_log


def print_results(title, results, rounds, with_x):
    print(f"\n{title}, {rounds} rounds alternating")
    x_head = f" {'X cpu s':>8}" if with_x else ""
    print(f"{'player':<22} {'round':>5} {'cpu s':>8} {'wall s':>8} {'peak MiB':>9}{x_head}")
    for name, rows in results.items():
        for i, (cpu, wall, peak, x_cpu) in enumerate(rows, 1):
            x_col = f" {x_cpu:8.2f}" if with_x else ""
            print(f"{name:<22} {i:>5} {cpu:8.2f} {wall:8.2f} {peak:9.1f}{x_col}")
    mean = {name: tuple(statistics.mean(r[k] for r in rows) for k in range(4)) for name, rows in results.items()}
    for name, (cpu, wall, peak, x_cpu) in mean.items():
        x_col = f" {x_cpu:8.2f}" if with_x else ""
        print(f"{name:<22} {'mean':>5} {cpu:8.2f} {wall:8.2f} {peak:9.1f}{x_col}")
    return mean


def verdict(ok):
    return "met" if ok else "NOT met"


def play_in_window(doriva, movie, rounds):
    with tempfile.TemporaryDirectory() as tmp, xvfb() as (display, server_pid):
        audio = os.path.join(tmp, "audio.raw")
        players = {
            "doriva-tv": [doriva, "--size", f"{WIDTH}x{HEIGHT}", "--exit-at-end", "--play", movie],
            "doriva-tv (HUD hidden)": [doriva, "--size", f"{WIDTH}x{HEIGHT}", "--exit-at-end",
                                       "--drive", hide_hud_script(tmp), "--play", movie],
            "ffplay": ["ffplay", "-autoexit", "-loglevel", "error", "-x", str(WIDTH), "-y", str(HEIGHT), movie],
        }
        if shutil.which("mpv"):
            players["mpv"] = ["mpv", "--no-config", "--really-quiet", "--vo=gpu", "--gpu-context=x11egl",
                              "--ao=null", f"--geometry={WIDTH}x{HEIGHT}", "--keep-open=no", movie]
        else:
            log("player_bench: mpv is missing (apt-get install mpv): the window comparison runs without it")
        results, _ = run_rounds(players, window_env(display, audio), rounds, server_pid)
    mean = print_results(f"playback of {SECONDS} s {WIDTH}x{HEIGHT} {FPS} fps H.264 + AAC in an X11 window "
                         f"(Xvfb, Mesa software GL, disk audio; X cpu s: the X server's share)", results, rounds, True)
    shown, hidden, ffplay = mean["doriva-tv"][0], mean["doriva-tv (HUD hidden)"][0], mean["ffplay"][0]
    print(f"ratios doriva-tv / ffplay: cpu {shown / ffplay:.2f} (HUD shown), {hidden / ffplay:.2f} (HUD hidden); "
          f"peak memory {mean['doriva-tv'][2] / mean['ffplay'][2]:.2f}")
    print(f"target: cpu with the HUD hidden at most {CPU_TARGET:.2f} x ffplay's: {hidden / ffplay:.2f}, "
          f"{verdict(hidden <= CPU_TARGET * ffplay)} (stretch {CPU_STRETCH:.2f}: {verdict(hidden <= CPU_STRETCH * ffplay)})")
    print(f"target: peak memory at most ffplay's: {mean['doriva-tv'][2]:.1f} vs {mean['ffplay'][2]:.1f} MiB, "
          f"{verdict(max(mean['doriva-tv'][2], mean['doriva-tv (HUD hidden)'][2]) <= mean['ffplay'][2])}")
    if "mpv" in mean:
        mpv = mean["mpv"][0]
        print(f"ratios doriva-tv / mpv: cpu {shown / mpv:.2f} (HUD shown), {hidden / mpv:.2f} (HUD hidden)")
        print(f"target: cpu below mpv's in both cases: {verdict(shown < mpv and hidden < mpv)}")


def play_headless(doriva, movie, rounds):
    with tempfile.TemporaryDirectory() as tmp:
        audio = os.path.join(tmp, "audio.raw")
        players = {
            "doriva-tv": [doriva, "--headless", "--audio-file", audio, "--size", f"{WIDTH}x{HEIGHT}",
                          "--exit-at-end", "--play", movie],
            "ffplay": ["ffplay", "-autoexit", "-loglevel", "error", "-x", str(WIDTH), "-y", str(HEIGHT), movie],
        }
        results, doriva_log = run_rounds(players, headless_env(audio), rounds)
    mean = print_results(f"playback of {SECONDS} s {WIDTH}x{HEIGHT} {FPS} fps H.264 + AAC, headless (offscreen "
                         f"video, disk audio; offscreen ffplay presents nothing)", results, rounds, False)
    d_cpu, d_wall, d_peak, _ = mean["doriva-tv"]
    f_cpu, f_wall, f_peak, _ = mean["ffplay"]
    print(f"ratios doriva-tv / ffplay: cpu {d_cpu / f_cpu:.2f}, wall {d_wall / f_wall:.2f}, peak memory {d_peak / f_peak:.2f}")
    max_buffered, frames = frame_allowance_mib(doriva_log)
    memory_target = MEMORY_FACTOR * frames + MEMORY_ALLOWANCE
    print(f"target: peak memory at most {MEMORY_FACTOR} x {frames:.1f} MiB (frames of {max_buffered:g} s at "
          f"the buffer limit) + {MEMORY_ALLOWANCE} MiB = {memory_target:.1f} MiB: {d_peak:.1f} MiB, "
          f"{verdict(d_peak <= memory_target)}")


def where_cpu_goes(doriva, movie):
    """perf's view of one window run with the HUD hidden: by thread, then by library."""
    if not shutil.which("perf"):
        log("player_bench: perf is missing (apt-get install linux-perf): no breakdown")
        return
    with tempfile.TemporaryDirectory() as tmp, xvfb() as (display, _):
        data = os.path.join(tmp, "perf.data")
        cmd = ["perf", "record", "-q", "-F", "499", "-o", data, "--", doriva, "--size", f"{WIDTH}x{HEIGHT}",
               "--exit-at-end", "--drive", hide_hud_script(tmp), "--play", movie]
        env = window_env(display, os.path.join(tmp, "audio.raw"))
        if subprocess.run(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode != 0:
            log("player_bench: perf record failed (perf_event_paranoid?): no breakdown")
            return
        print("\nwhere doriva-tv's CPU goes in the window, HUD hidden (perf, share of samples)")
        for keys in ("comm", "dso"):
            report = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "--sort", keys,
                                     "--percent-limit", "1"], capture_output=True, text=True)
            rows = [line for line in report.stdout.splitlines() if line.strip() and not line.startswith("#")]
            print(f"by {'thread' if keys == 'comm' else 'library'}:")
            for line in rows[:12]:
                print("  " + line.strip())


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class FarHandler(QuietHandler):
    """A far server: every request waits ZAP_DELAY before its answer."""

    def do_GET(self):
        time.sleep(ZAP_DELAY)
        super().do_GET()


def serve(directory, handler_class=QuietHandler):
    """An HTTP server on a free loopback port, in a thread; (server, base URL)."""
    handler = lambda *args, **kwargs: handler_class(*args, directory=directory, **kwargs)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def startup_times(doriva, url, picture_only=False):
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
                if picture_only:
                    break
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


def live_playlist(hls):
    """A live variant of the HLS copy: the first ten segments, no end mark (so the demuxer starts
    near the live edge and reloads the playlist)."""
    with open(os.path.join(hls, "index.m3u8")) as vod:
        lines = vod.read().splitlines()
    out, segments = [], 0
    for line in lines:
        if line.startswith(("#EXT-X-ENDLIST", "#EXT-X-PLAYLIST-TYPE")):
            continue
        out.append(line)
        if line and not line.startswith("#"):
            segments += 1
            if segments == 10:
                break
    with open(os.path.join(hls, "live.m3u8"), "w") as live:
        live.write("\n".join(out) + "\n")


def report_zapping(doriva, hls):
    live_playlist(hls)
    server, base = serve(hls, FarHandler)
    try:
        runs = [startup_times(doriva, base + "/live.m3u8", picture_only=True)[0] for _ in range(ZAP_RUNS)]
    finally:
        server.shutdown()
    seen = [r for r in runs if r is not None]
    every = ", ".join(f"{r:.3f}" if r is not None else "-" for r in runs)
    print(f"\nzapping: creation to first picture on a live HLS stream, every request {ZAP_DELAY * 1000:.0f} ms "
          f"slower, {ZAP_RUNS} runs")
    if not seen:
        print(f"no picture in any run ({every})")
        return
    median = statistics.median(seen)
    print(f"median {median:.3f} s ({every}); target at most {ZAP_TARGET:.1f} s: "
          f"{verdict(median <= ZAP_TARGET and len(seen) == len(runs))}")


def main():
    args = sys.argv[1:]
    rounds = 2
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    flags = {flag for flag in ("--no-window", "--no-perf") if flag in args}
    args = [a for a in args if a not in flags]
    if len(args) != 2 or rounds < 1:
        sys.exit("usage: player_bench.py DORIVA_TV CACHE_DIR [--rounds N] [--no-window] [--no-perf]")
    doriva, cache = args
    if not shutil.which("ffplay"):
        sys.exit("player_bench: ffplay is missing (Debian package ffmpeg)")
    movie, hls = ensure_inputs(cache)
    if "--no-window" not in flags:
        if shutil.which("Xvfb"):
            play_in_window(doriva, movie, rounds)
            if "--no-perf" not in flags:
                where_cpu_goes(doriva, movie)
        else:
            log("player_bench: Xvfb is missing (apt-get install xvfb): no window comparison")
    play_headless(doriva, movie, rounds)
    report_startup(doriva, movie, hls)
    report_zapping(doriva, hls)


if __name__ == "__main__":
    main()
