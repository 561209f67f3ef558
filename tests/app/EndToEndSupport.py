"""Helpers shared by the end-to-end tests of doriva-tv: one driven run, the view tree of a dump,
a screenshot's pixels and the disk-audio file's sound."""
import json
import math
import os
import re
import struct
import subprocess
import tempfile
import time
import zlib

RUN_DEADLINE = 90  # seconds for one run


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


class Run:
    """One doriva-tv run; `script` goes to --drive through standard input. The test script sets
    Run.program to the doriva-tv binary first."""

    program = None

    def __init__(self, *args, script=None, env=None, data_dir=None):
        cmd = [Run.program, *args] + (["--drive", "-"] if script is not None else [])
        began = time.monotonic()
        # Every run keeps its library in a folder of its own unless the test shares one.
        with tempfile.TemporaryDirectory() as own:
            environment = dict(env if env is not None else os.environ)
            environment.setdefault("DORIVA_TV_DATA_DIR", data_dir or own)
            # The timeshift rings and recordings of a run stay in its own folder too.
            environment.setdefault("XDG_CACHE_HOME", os.path.join(own, "cache"))
            environment.setdefault("XDG_VIDEOS_DIR", os.path.join(own, "videos"))
            proc = subprocess.run(cmd, input=script or "", capture_output=True, text=True, timeout=RUN_DEADLINE,
                                  env=environment)
        self.seconds = time.monotonic() - began
        self.rc, self.out, self.err = proc.returncode, proc.stdout, proc.stderr
        self.dumps = [json.loads(line) for line in self.out.splitlines() if line.startswith("{")]

    def describe(self):
        return f"exit {self.rc} after {self.seconds:.1f} s\n--- stdout\n{self.out[-3000:]}\n--- stderr\n{self.err[-4000:]}"


def views(tree):
    """Every view of a dump with its frame in window points: (view, x, y, w, h)."""
    found = []

    def walk(view, ox, oy):
        x, y, w, h = view["frame"]
        found.append((view, ox + x, oy + y, w, h))
        for sub in view["subviews"]:
            walk(sub, ox + x, oy + y)

    if tree["root"]:
        walk(tree["root"], 0, 0)
    for overlay in tree["overlays"]:
        walk(overlay, 0, 0)
    return found


def texts(tree):
    return [v.get("text") for v, *_ in views(tree) if not v["hidden"] and v.get("text")]


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            expect(depth == 8 and colour in (2, 6) and interlace == 0, f"unexpected PNG layout {depth}/{colour}")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + predictor) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return width, height, rows


def audio_format(stderr):
    """(rate, bytes per sample, channels) from the player's log line."""
    match = re.search(r"audio device smr: (\d+) fmt: (\d+) chn: (\d+)", stderr)
    expect(match, "the player did not log its audio device")
    return tuple(int(g) for g in match.groups())


def dominant_frequency(path, rate, width, channels):
    """Frequency of the loudest 0.25 s of the first channel, by zero crossings, and its RMS."""
    with open(path, "rb") as f:
        data = f.read()
    code = {4: "f", 2: "h"}[width]
    scale = 1.0 if width == 4 else 32768.0
    frames = len(data) // (width * channels)
    samples = struct.unpack(f"<{frames * channels}{code}", data[:frames * width * channels])[::channels]
    window = rate // 4
    best = (0.0, 0)
    for start in range(0, len(samples) - window, window):
        chunk = samples[start:start + window]
        rms = math.sqrt(sum((s / scale) ** 2 for s in chunk) / window)
        if rms > best[0]:
            best = (rms, start)
    rms, start = best
    chunk = samples[start:start + window]
    crossings = sum(1 for a, b in zip(chunk, chunk[1:]) if (a < 0) != (b < 0))
    return crossings / 2 / (window / rate), rms


def run_tests(namespace, *args):
    """Runs every test_ function of a script's globals in order, each given `args`, reports each
    one and fails the script once all have run if any failed."""
    failures = 0
    for name, test in [(n, f) for n, f in namespace.items() if n.startswith("test_")]:
        began = time.monotonic()
        try:
            test(*args)
            print(f"ok   {name} ({time.monotonic() - began:.1f} s)")
        except Exception as error:  # report every test, then fail
            failures += 1
            print(f"FAIL {name}: {error}")
    return failures
