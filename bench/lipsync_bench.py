#!/usr/bin/env python3
"""Lip sync as a viewer perceives it: doriva-tv, FFmpeg's ffplay and mpv play a 20-second clip that
is black with one white frame and a 40 ms 1 kHz beep at the same instant every whole second from
2 s on (18 events), as MP4, as MPEG-TS and as VOD HLS over loopback HTTP, full-window in a private
Xvfb server with the sound going to a private PulseAudio null sink. One ffmpeg process grabs the
screen and the sink's monitor on the same wall clock; the offset of each event is its beep onset
minus its flash onset (positive: the sound is late). Runs alternate A B C A B C. Prints per input
and player the median offset, its range, the drift within a run and the flashes seen, with the
targets for doriva-tv against mpv's figures of the same runs.

With --long-minutes M it then plays the sample channel service's sync-test live channel for M
minutes with doriva-tv and with mpv and prints the offset minute by minute (--long-url plays
another live stream with the same pattern instead of starting the service).

With --baseline DORIVA_TV_BEFORE another build of doriva-tv plays in the same rounds as
"doriva-tv-before" (A B C D A B C D), so that a change is measured side by side with the build
before it.

usage: lipsync_bench.py DORIVA_TV CACHE_DIR [--rounds N] [--baseline DORIVA_TV] [--long-minutes M]
                        [--channels DORIVA_CHANNELS] [--long-url URL]
A figure printer, not a test: run it on an optimised build (./doriva bench does). Needs Xvfb,
pulseaudio, pactl, ffmpeg, ffplay and mpv.
"""
import argparse
import array
import bisect
import contextlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from player_bench import serve, xvfb  # noqa: E402

WIDTH, HEIGHT, FPS, SECONDS = 1280, 720, 25, 20
RATE = 48000
FIRST_EVENT, EVENTS = 2, 18           # an event at every whole second from 2 s to 19 s
BEEP_SECONDS = 0.04
GRAB_FPS = 50
PROBE_W, PROBE_H = 32, 18             # the picture's central half (clear of the players' control bars), shrunk
FLASH_RISE = 50                       # mean luma rise (0-255) that makes a flash
QUIET_SECONDS = 0.3                   # silence before a beep onset, and the gap between two flashes
PAIR_WINDOW = 0.45                    # seconds between a flash and its beep at most
PLAY_DEADLINE = SECONDS + 40          # seconds for one playback of the clip
SETTLE = 1.0                          # seconds of grabbing before the player starts and after it ends
SINK = "lipsync"
PEERS = ("ffplay", "mpv")
TARGET_VS_MPV = 20                    # ms, doriva-tv's median against mpv's
TARGET_LATE, TARGET_EARLY = 45, -30   # ms, doriva-tv's median in absolute terms
TARGET_DRIFT = 10                     # ms within one run
SYNC_TEST_PATH = "/live/sync-test/index.m3u8"


def log(message):
    print(message, file=sys.stderr, flush=True)


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True,
                   timeout=300)


def stop(child, grace=10):
    """Ends a child politely, then firmly; never waits unbounded."""
    if child.poll() is None:
        child.terminate()
        try:
            child.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait(timeout=grace)


# ---- the clip

def make_clip(cache):
    """The clip as MP4, an MPEG-TS remux and a VOD HLS copy with 2 s segments, made once."""
    folder = os.path.join(cache, "lipsync")
    movie = os.path.join(folder, "flash-beep.mp4")
    ts = os.path.join(folder, "flash-beep.ts")
    hls = os.path.join(folder, "hls")
    playlist = os.path.join(hls, "index.m3u8")
    if os.path.exists(playlist):
        return movie, ts, hls
    log(f"making the lip-sync clip (once): {movie}")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(hls)
    # Frame numbers, not times, pick the white frames: 25 fps times are not exact in floating point.
    white = f"gte(n,{FIRST_EVENT * FPS})*not(mod(n,{FPS}))"
    beep = (f"if(gte(t,{FIRST_EVENT})*lt(mod(t,1),{BEEP_SECONDS}),0.5*sin(2*PI*1000*t),0)")
    ffmpeg("-f", "lavfi", "-i", f"color=black:s={WIDTH}x{HEIGHT}:r={FPS}",
           "-f", "lavfi", "-i", f"aevalsrc='{beep}':s={RATE}:c=stereo",
           "-vf", f"drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='{white}'",
           "-t", str(SECONDS), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
           "-g", str(2 * FPS), "-keyint_min", str(2 * FPS), "-sc_threshold", "0",
           "-c:a", "aac", "-b:a", "128k", movie + ".part.mp4")
    os.replace(movie + ".part.mp4", movie)
    ffmpeg("-i", movie, "-c", "copy", "-f", "mpegts", ts + ".part")
    os.replace(ts + ".part", ts)
    ffmpeg("-i", ts, "-c", "copy", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
           "-hls_playlist_type", "vod", "-hls_segment_filename", os.path.join(hls, "seg%03d.ts"),
           playlist + ".part.m3u8")
    os.replace(playlist + ".part.m3u8", playlist)
    return movie, ts, hls


def verify_clip(paths, tmp):
    """Decodes each form of the clip and checks that every flash and its beep coincide."""
    for path in paths:
        probe = os.path.join(tmp, "verify.nut")
        ffmpeg("-copyts", "-i", path, "-map", "0:v", "-vf", probe_filter("crop=iw/2:ih/2,"), "-c:v", "rawvideo",
               "-fps_mode", "passthrough", "-map", "0:a", "-ac", "1", "-c:a", "pcm_s16le", probe)
        events = analyse(probe, grabbed=False)
        offsets = [offset for _, offset in events]
        if len(offsets) != EVENTS or max(abs(o) for o in offsets) > 2:
            raise RuntimeError(f"{path}: flash and beep do not coincide in the file: {offsets}")
    log(f"lipsync_bench: the clip's {EVENTS} flashes and beeps coincide in every form")


# ---- measuring a capture

def probe_filter(crop=""):
    return f"{crop}scale={PROBE_W}:{PROBE_H}:flags=area,format=gray"


def packet_times(path):
    """[(stream index, pts seconds, bytes)] of a capture's packets."""
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=stream_index,pts_time,size",
                          "-of", "csv=p=0", path], check=True, capture_output=True, text=True, timeout=600).stdout
    packets = []
    for line in out.splitlines():
        stream, pts, size = line.split(",")[:3]
        packets.append((int(stream), float(pts), int(size)))
    return packets


def flash_onsets(path, times, grabbed):
    """Times the mean luma jumps up. A grab shows the screen at its timestamp, so a change lies
    between the last dark grab and the first bright one: the midpoint. A decoded file's frames
    change exactly at their timestamps."""
    size = PROBE_W * PROBE_H
    luma = []
    with open(path, "rb") as frames:
        while len(frame := frames.read(size)) == size:
            luma.append(sum(frame) / size)
    onsets = []
    for k in range(1, min(len(luma), len(times))):
        base = min(luma[max(0, k - 3):k])
        if luma[k] - base < FLASH_RISE or (onsets and times[k] - onsets[-1] < QUIET_SECONDS):
            continue
        # A grab in the middle of a redraw is half bright: the onset is the first grab past half way.
        peak = max(luma[k:k + 3])
        while k > 1 and luma[k - 1] - base > (peak - base) / 2:
            k -= 1
        onsets.append((times[k - 1] + times[k]) / 2 if grabbed else times[k])
    return onsets


def beep_onsets(path, packets):
    """Times the sound first passes a third of its loudest level after a quiet spell."""
    samples = array.array("h")
    with open(path, "rb") as raw:
        samples.frombytes(raw.read())
    if not samples:
        return []
    # Time of each packet's first sample, by sample index (the grab's packets carry the wall clock).
    starts, times, index = [], [], 0
    for pts, size in packets:
        starts.append(index)
        times.append(pts)
        index += size // 2
    block = RATE // 1000
    peaks = [max(max(samples[i:i + block]), -min(samples[i:i + block])) for i in range(0, len(samples), block)]
    loudest = max(peaks)
    if loudest < 1000:
        return []
    level = loudest / 3
    quiet_blocks = int(QUIET_SECONDS * 1000)
    onsets, quiet = [], quiet_blocks
    for b, peak in enumerate(peaks):
        if peak < level:
            quiet += 1
            continue
        if quiet >= quiet_blocks:
            first = next(i for i in range(b * block, b * block + block) if abs(samples[i]) >= level)
            p = bisect.bisect_right(starts, first) - 1
            onsets.append(times[p] + (first - starts[p]) / RATE)
        quiet = 0
    return onsets


def analyse(capture, grabbed=True):
    """[(flash time, offset ms)] of a capture (a NUT file: gray video stream 0, mono PCM stream 1)."""
    folder = os.path.dirname(capture)
    video, audio = os.path.join(folder, "video.gray"), os.path.join(folder, "audio.s16")
    ffmpeg("-i", capture, "-map", "0:0", "-c", "copy", "-f", "rawvideo", video,
           "-map", "0:1", "-c", "copy", "-f", "s16le", audio)
    packets = packet_times(capture)
    flashes = flash_onsets(video, [pts for stream, pts, _ in packets if stream == 0], grabbed)
    beeps = beep_onsets(audio, [(pts, size) for stream, pts, size in packets if stream == 1])
    events = []
    for flash in flashes:
        near = min(beeps, key=lambda beep: abs(beep - flash), default=None)
        if near is not None and abs(near - flash) <= PAIR_WINDOW:
            events.append((flash, (near - flash) * 1000))
    os.remove(video)
    os.remove(audio)
    return events


# ---- the private display and sound server, the grab

@contextlib.contextmanager
def pulse_server(tmp):
    """A private PulseAudio daemon whose only sink is a null sink: the environment to reach it."""
    home, runtime = os.path.join(tmp, "pulse-home"), os.path.join(tmp, "pulse-run")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    socket = os.path.join(runtime, "native")
    env = dict(os.environ, HOME=home, PULSE_RUNTIME_PATH=runtime, PULSE_STATE_PATH=os.path.join(home, "state"),
               PULSE_SERVER=f"unix:{socket}")
    log_path = os.path.join(tmp, "pulseaudio.log")
    # As root the daemon warns that it is meant for a user session; it runs all the same.
    # -n: no default.pa, so no hardware, no suspend-on-idle: the sink's clock always runs.
    with open(log_path, "w") as daemon_log:
        daemon = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disallow-exit", "--log-target=stderr",
             "-L", f"module-null-sink sink_name={SINK} rate={RATE} channels=2 format=s16le",
             "-L", f"module-native-protocol-unix socket={socket} auth-anonymous=1"],
            env=env, stdin=subprocess.DEVNULL, stdout=daemon_log, stderr=daemon_log)
    try:
        deadline = time.monotonic() + 15
        while subprocess.run(["pactl", "info"], env=env, capture_output=True, timeout=10).returncode != 0:
            if daemon.poll() is not None or time.monotonic() > deadline:
                with open(log_path) as daemon_log:
                    raise RuntimeError("pulseaudio did not start:\n" + daemon_log.read()[-2000:])
            time.sleep(0.2)
        yield {key: env[key] for key in ("PULSE_SERVER", "PULSE_RUNTIME_PATH")}
    finally:
        stop(daemon)


@contextlib.contextmanager
def grab(env, capture):
    """One ffmpeg grabbing the screen's central half and the sink's monitor, both stamped with the
    wall clock (x11grab and the pulse input both do), kept as they come (-copyts). Only the centre
    is grabbed: the grab competes with the players for the two cores."""
    cmd = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
           "-thread_queue_size", "1024", "-f", "x11grab", "-draw_mouse", "0", "-framerate", str(GRAB_FPS),
           "-video_size", f"{WIDTH // 2}x{HEIGHT // 2}", "-grab_x", str(WIDTH // 4), "-grab_y", str(HEIGHT // 4),
           "-i", env["DISPLAY"],
           "-thread_queue_size", "1024", "-f", "pulse", "-sample_rate", str(RATE), "-channels", "2",
           "-fragment_size", "3840", "-i", f"{SINK}.monitor",
           "-copyts", "-map", "0:v", "-vf", probe_filter(), "-c:v", "rawvideo", "-fps_mode", "passthrough",
           "-map", "1:a", "-ac", "1", "-c:a", "pcm_s16le", "-f", "nut", capture]
    with open(capture + ".log", "w") as errors:
        child = subprocess.Popen(cmd, env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=errors)
    try:
        time.sleep(SETTLE)
        if child.poll() is not None:
            with open(capture + ".log") as errors:
                raise RuntimeError("the screen and sound grab did not start: " + errors.read()[-2000:])
        yield
        time.sleep(SETTLE)
        child.stdin.write(b"q")  # ends the grab with a whole file
        child.stdin.close()
        child.wait(timeout=30)
    finally:
        stop(child)


# ---- the players

def player_commands(doriva, mpv_vo, baseline=None):
    size = ["--size", f"{WIDTH}x{HEIGHT}"]
    doriva_commands = {"doriva-tv": lambda url: [doriva, "--play", url, *size, "--exit-at-end"]}
    if baseline:
        doriva_commands["doriva-tv-before"] = lambda url: [baseline, "--play", url, *size, "--exit-at-end"]
    return {
        **doriva_commands,
        "ffplay": lambda url: ["ffplay", "-hide_banner", "-loglevel", "error", "-autoexit", "-x", str(WIDTH),
                               "-y", str(HEIGHT), "-left", "0", "-top", "0", "-noborder", url],
        "mpv": lambda url: ["mpv", "--no-config", "--really-quiet", "--ao=pulse", *mpv_vo,
                            f"--geometry={WIDTH}x{HEIGHT}+0+0", "--no-border", "--keep-open=no", "--no-osc",
                            "--no-osd-bar", "--osd-level=0", url],
    }


def choose_mpv_vo(env, movie):
    """gpu on Mesa's software GL (EGL on X11) when it opens under Xvfb, else plain x11."""
    for vo in (["--vo=gpu", "--gpu-context=x11egl"], ["--vo=x11"]):
        result = subprocess.run(["mpv", "--no-config", "--ao=null", *vo, "--length=1", movie],
                                env=env, capture_output=True, text=True, timeout=60)
        if result.returncode == 0 and "Error opening/initializing" not in result.stderr + result.stdout:
            log(f"lipsync_bench: mpv plays with {' '.join(vo)}")
            return vo
    raise RuntimeError("mpv opens no video output under Xvfb")


@contextlib.contextmanager
def stage(tmp):
    """A private X display and sound server: the players' environment."""
    with xvfb() as (display, _), pulse_server(tmp) as pulse:
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="pulseaudio", **pulse)
        env.pop("SDL_VIDEODRIVER", None)
        yield env


def play_and_grab(cmd, env, tmp, seconds=None):
    """Plays under the grab; [(flash time from the player's start, offset ms)]. With seconds, the
    player is stopped after that long (a live stream has no end)."""
    capture = os.path.join(tmp, "capture.nut")
    with open(os.path.join(tmp, "player.log"), "w") as player_log, grab(env, capture):
        began = time.time()
        player = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=player_log)
        try:
            player.wait(timeout=seconds if seconds else PLAY_DEADLINE)
            if player.returncode != 0:
                log(f"lipsync_bench: {os.path.basename(cmd[0])} exited with {player.returncode}")
        except subprocess.TimeoutExpired:
            if not seconds:
                log(f"lipsync_bench: {os.path.basename(cmd[0])} still playing after {PLAY_DEADLINE} s: stopped")
        finally:
            stop(player)
    events = [(flash - began, offset) for flash, offset in analyse(capture)]
    os.remove(capture)
    return events


# ---- the short runs

def drift(offsets):
    return statistics.mean(offsets[-5:]) - statistics.mean(offsets[:5]) if len(offsets) >= 10 else None


def run_clip(doriva, cache, rounds, baseline=None):
    movie, ts, hls = make_clip(cache)
    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        verify_clip([movie, ts, os.path.join(hls, "index.m3u8")], tmp)
        server, base = serve(hls)
        try:
            with stage(tmp) as env:
                commands = player_commands(doriva, choose_mpv_vo(env, movie), baseline)
                inputs = {"MP4": movie, "TS": ts, "HLS": base + "/index.m3u8"}
                for name, url in inputs.items():
                    results[name] = {player: [] for player in commands}
                    for round_number in range(rounds):
                        for player in commands:
                            events = play_and_grab(commands[player](url), env, tmp)
                            offsets = [offset for _, offset in events]
                            results[name][player].append(offsets)
                            summary = f"median {statistics.median(offsets):+.0f} ms" if offsets else "no events"
                            log(f"{name} round {round_number + 1}/{rounds} {player}: {len(offsets)}/{EVENTS} "
                                f"events, {summary}")
        finally:
            server.shutdown()
    return results


def print_clip_table(results, rounds):
    print(f"\nlip sync, {SECONDS} s {WIDTH}x{HEIGHT} {FPS} fps H.264 + AAC, a white frame and a 1 kHz beep every "
          f"second; {rounds} run(s) each, alternating; offset = beep onset - flash onset (positive: sound late)")
    print(f"{'input':<5} {'player':<16} {'median ms':>9} {'min':>6} {'max':>6} {'drift ms':>16} "
          f"{'flashes':>15} {'vs mpv':>7}")
    verdicts = []
    for name, players in results.items():
        mpv_offsets = [o for run in players["mpv"] for o in run]
        mpv_median = statistics.median(mpv_offsets) if mpv_offsets else None
        for player, runs in players.items():
            offsets = [o for run in runs for o in run]
            drifts = [drift(run) for run in runs]
            drift_text = ",".join("-" if d is None else f"{d:+.0f}" for d in drifts)
            seen = ",".join(str(len(run)) for run in runs) + f"/{EVENTS}"
            if not offsets:
                print(f"{name:<5} {player:<16} {'-':>9} {'-':>6} {'-':>6} {drift_text:>16} {seen:>15}")
                continue
            median = statistics.median(offsets)
            versus = ""
            if player.startswith("doriva-tv") and mpv_median is not None:
                versus = f"{median - mpv_median:+.0f}"
                if player == "doriva-tv":
                    verdicts.append((name, median, mpv_median, drifts))
            print(f"{name:<5} {player:<16} {median:>+9.0f} {min(offsets):>+6.0f} {max(offsets):>+6.0f} "
                  f"{drift_text:>16} {seen:>15} {versus:>7}")
    print("(drift: mean of a run's last five offsets minus its first five, one figure a run; flashes: events "
          "seen a run, a white frame the player dropped is no event)")
    print(f"(the grab reads a few ms off for every player alike: each picture grab is {1000 / GRAB_FPS:.0f} ms "
          f"apart and the monitor's timestamps are corrected by PulseAudio's reported latency)")
    print(f"targets for doriva-tv: median within +/-{TARGET_VS_MPV} ms of mpv's, within {TARGET_LATE:+d}/"
          f"{TARGET_EARLY:+d} ms absolute, drift under {TARGET_DRIFT} ms")
    for name, median, mpv_median, drifts in verdicts:
        worst = max((abs(d) for d in drifts if d is not None), default=None)
        versus = median - mpv_median
        print(f"  {name:<4} vs mpv {versus:+.0f} ms: {verdict(abs(versus) <= TARGET_VS_MPV)}; "
              f"absolute {median:+.0f} ms: {verdict(TARGET_EARLY <= median <= TARGET_LATE)}; "
              f"drift {'-' if worst is None else f'{worst:.0f}'} ms: "
              f"{verdict(worst is not None and worst < TARGET_DRIFT)}")


def verdict(ok):
    return "met" if ok else "NOT met"


# ---- the long run on a live channel

@contextlib.contextmanager
def sync_test_channel(channels, cache, tmp):
    """The sample channel service on a free loopback port: the sync-test channel's URL."""
    log_path = os.path.join(tmp, "channels.log")
    with open(log_path, "w") as service_log:
        service = subprocess.Popen([channels, "--quiet", "--port", "0", "--cache", os.path.join(cache, "channels")],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=service_log)
    try:
        # The first start makes the service's media (a minute or two); then it says where it serves.
        deadline = time.monotonic() + 900
        while not (m := re.search(r"serving the channel list at (https?://[^/\s]+)", open(log_path).read())):
            if service.poll() is not None or time.monotonic() > deadline:
                raise RuntimeError("doriva-channels did not serve its list:\n" + open(log_path).read()[-2000:])
            time.sleep(0.5)
        url = m.group(1) + SYNC_TEST_PATH
        try:
            urllib.request.urlopen(url, timeout=10).read()
        except OSError as error:
            raise RuntimeError(f"doriva-channels has no sync-test channel at {url}: {error}") from None
        yield url
    finally:
        stop(service, grace=30)


def per_minute(events, minutes):
    rows = []
    for minute in range(minutes):
        offsets = [offset for at, offset in events if minute * 60 <= at < (minute + 1) * 60]
        rows.append((statistics.median(offsets), min(offsets), max(offsets), len(offsets)) if offsets else None)
    return rows


def run_live(doriva, cache, url, minutes):
    movie, _, _ = make_clip(cache)
    with tempfile.TemporaryDirectory() as tmp, stage(tmp) as env:
        commands = player_commands(doriva, choose_mpv_vo(env, movie))
        results = {}
        for player in ("doriva-tv", "mpv"):
            log(f"lipsync_bench: {player} on {url} for {minutes} min")
            results[player] = per_minute(play_and_grab(commands[player](url), env, tmp, minutes * 60), minutes)
    print(f"\nlip sync on a live channel for {minutes} min ({url}), offset per minute in ms "
          f"(median, min, max, events)")
    print(f"{'minute':>6} " + " ".join(f"{player:>26}" for player in results))
    for minute in range(minutes):
        cells = []
        for rows in results.values():
            row = rows[minute]
            cells.append(f"{row[0]:+6.0f} {row[1]:+6.0f} {row[2]:+6.0f} {row[3]:>5}" if row else f"{'-':>26}")
        print(f"{minute + 1:>6} " + " ".join(f"{cell:>26}" for cell in cells))
    for player, rows in results.items():
        medians = [row[0] for row in rows if row]
        band = f"{max(medians) - min(medians):.0f} ms" if medians else "-"
        print(f"{player}: band of the per-minute medians (max - min) {band}")


def main():
    parser = argparse.ArgumentParser(description="Lip-sync benchmark: doriva-tv against ffplay and mpv.")
    parser.add_argument("doriva")
    parser.add_argument("cache")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--baseline", help="another doriva-tv build to play in the same rounds")
    parser.add_argument("--long-minutes", type=int, default=0)
    parser.add_argument("--channels", help="doriva-channels (default: beside doriva-tv's build)")
    parser.add_argument("--long-url", help="a live stream with the flash and beep pattern, instead of the "
                                           "service's sync-test channel")
    args = parser.parse_args()
    for tool in ("Xvfb", "pulseaudio", "pactl", "ffmpeg", "ffprobe", "ffplay", "mpv"):
        if not shutil.which(tool):
            sys.exit(f"lipsync_bench: {tool} is missing (Debian packages xvfb, pulseaudio, pulseaudio-utils, "
                     "ffmpeg, mpv)")
    began = time.monotonic()
    if args.rounds > 0:
        results = run_clip(args.doriva, args.cache, args.rounds, args.baseline)
        print_clip_table(results, args.rounds)
    if args.long_minutes > 0:
        if args.long_url:
            run_live(args.doriva, args.cache, args.long_url, args.long_minutes)
        else:
            channels = args.channels or os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(args.doriva))),
                                                     "tools", "channels", "doriva-channels")
            with tempfile.TemporaryDirectory() as tmp, sync_test_channel(channels, args.cache, tmp) as url:
                run_live(args.doriva, args.cache, url, args.long_minutes)
    log(f"lipsync_bench: {time.monotonic() - began:.0f} s")


if __name__ == "__main__":
    main()
