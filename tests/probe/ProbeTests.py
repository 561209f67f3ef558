#!/usr/bin/env python3
"""End-to-end checks of doriva-probe: its decode against FFmpeg's own, its options and exit codes.

usage: ProbeTests.py PROBE FIXTURE_DIR
Fixtures are made with the ffmpeg tool into FIXTURE_DIR once and reused afterwards.
"""
import http.server
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

PROBE = sys.argv[1]
FIXTURES = sys.argv[2]
VIDEO = os.path.join(FIXTURES, "h264-64x48-bframes.mp4")
MIXED = os.path.join(FIXTURES, "h264-aac-srt.mkv")
SUBTITLE_TEXT = 'He said "hi", twice\nline two'
RUN_DEADLINE = 120  # seconds for one probe run


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def make_fixtures():
    os.makedirs(FIXTURES, exist_ok=True)
    # Temporary names first, so that an interrupted run never leaves half a fixture behind.
    if not os.path.exists(VIDEO):
        # B-frames make the decoder hold pictures back until the end; a keyframe every 10
        # pictures makes a seek land inside the file.
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-t", "1", "-c:v", "libx264",
               "-pix_fmt", "yuv420p", "-bf", "2", "-g", "10", VIDEO + ".part.mp4")
        os.replace(VIDEO + ".part.mp4", VIDEO)
    if not os.path.exists(MIXED):
        srt = os.path.join(FIXTURES, "quotes.srt")
        with open(srt, "w", encoding="utf-8") as f:
            f.write("1\n00:00:00,200 --> 00:00:00,800\n" + SUBTITLE_TEXT + "\n\n")
        ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-i", srt,
               "-map", "0:v", "-map", "1:a", "-map", "2:s", "-t", "1",
               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-c:s", "srt",
               MIXED + ".part.mkv")
        os.replace(MIXED + ".part.mkv", MIXED)


class Run:
    """One probe run; in JSON mode every stdout line must be a JSON object."""

    def __init__(self, *args, json_mode=True):
        proc = subprocess.run([PROBE, *args], capture_output=True, text=True, timeout=RUN_DEADLINE)
        self.rc, self.out, self.err = proc.returncode, proc.stdout, proc.stderr
        self.lines = []
        if json_mode:
            for number, line in enumerate(self.out.splitlines(), 1):
                try:
                    self.lines.append(json.loads(line))
                except ValueError:
                    raise AssertionError(f"stdout line {number} is not JSON: {line!r}")
        self.header = self.lines[0] if self.lines else None
        self.frames = [l for l in self.lines[1:] if "kind" in l]
        self.batches = [l for l in self.lines[1:] if "batch" in l]

    def video(self):
        return [f for f in self.frames if f["kind"] == "video"]


def expect(condition, message):
    if not condition:
        raise AssertionError(message)


def ffmpeg_video_md5s(path):
    """(pts in seconds, md5) of each picture as FFmpeg decodes it to yuv420p."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0",
                          "-fps_mode", "passthrough", "-f", "framemd5", "-pix_fmt", "yuv420p", "-"],
                         capture_output=True, text=True, check=True).stdout
    num, den = 1, 1
    frames = []
    for line in out.splitlines():
        if line.startswith("#tb 0:"):
            num, den = map(int, line.split(":")[1].strip().split("/"))
        elif line and not line.startswith("#"):
            fields = [f.strip() for f in line.split(",")]
            frames.append((int(fields[2]) * num / den, fields[5]))
    return frames


def ffprobe_frame_count(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames",
                          "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path],
                         capture_output=True, text=True, check=True).stdout
    return int(out.strip())


# --- checks -------------------------------------------------------------------------------

def check_yuv_matches_ffmpeg():
    run = Run("--json", "--decode", "2", "--md5", VIDEO)
    expect(run.rc == 0, f"exit {run.rc}, stderr: {run.err[-500:]}")
    h = run.header
    expect(h["opened"] and h["validVideo"] and "error" not in h, f"header: {h}")
    expect((h["frameWidth"], h["frameHeight"]) == (64, 48), f"frame size {h['frameWidth']}x{h['frameHeight']}")
    expect(h["videoStreamFormatName"] == "yuv420p", f"videoStreamFormatName {h['videoStreamFormatName']!r}")
    expect(h["isNetwork"] is False and h["info"].get("video"), f"header: {h}")
    ours = run.video()
    theirs = ffmpeg_video_md5s(VIDEO)
    expect(len(ours) == ffprobe_frame_count(VIDEO),
           f"{len(ours)} pictures decoded, ffprobe counts {ffprobe_frame_count(VIDEO)}")
    expect(len(ours) == len(theirs), f"{len(ours)} pictures decoded, ffmpeg decodes {len(theirs)}")
    for i, (frame, (pts, md5)) in enumerate(zip(ours, theirs)):
        expect(frame["format"] == "yuv" and (frame["width"], frame["height"]) == (64, 48), f"picture {i}: {frame}")
        expect(frame["md5"] == md5, f"picture {i} md5 {frame['md5']} != ffmpeg's {md5}")
        expect(abs(frame["position"] - pts) < 1e-3, f"picture {i} position {frame['position']} != ffmpeg's {pts}")
        expect(abs(frame["duration"] - 0.04) < 1e-3, f"picture {i} duration {frame['duration']}")


def check_rgb_layout():
    run = Run("--json", "--decode", "2", "--md5", "--format", "rgb", VIDEO)
    expect(run.rc == 0, f"exit {run.rc}")
    video = run.video()
    expect(len(video) == ffprobe_frame_count(VIDEO), f"{len(video)} pictures")
    for i, frame in enumerate(video):
        expect(frame["format"] == "rgb" and frame["linesize"] == 3 * frame["width"], f"picture {i}: {frame}")
    expect(len({f["md5"] for f in video}) > 1, "every RGB picture has the same bytes")


def check_batches():
    # Default minimum for files is 0.1 s: at 25 fps a call returns after its third picture.
    run = Run("--json", "--decode", "2", "--batches", VIDEO)
    expect(run.batches, "no batch lines")
    expect([b["batch"] for b in run.batches] == list(range(len(run.batches))), "batch numbers not 0, 1, 2, ...")
    expect(sum(b["frames"] for b in run.batches) == len(run.frames), "batch frame counts do not add up")
    expect(run.batches[-1]["isEOF"] and not any(b["isEOF"] for b in run.batches[:-1]), "isEOF not only on the last")
    expect(all(b["frames"] >= 3 for b in run.batches[:-1]), f"frames per batch {[b['frames'] for b in run.batches]}")
    # With --min 0 each call returns after the first picture.
    run = Run("--json", "--decode", "2", "--batches", "--min", "0", VIDEO)
    expect(all(b["frames"] == 1 for b in run.batches[:-1]),
           f"--min 0 frames per batch {[b['frames'] for b in run.batches]}")


def check_decode_limit_and_seek():
    run = Run("--json", "--decode", "0.2", "--batches", VIDEO)
    last = run.batches[-1]
    expect(not last["isEOF"] and last["position"] >= 0.2, f"--decode 0.2 ended at {last}")
    expect(len(run.video()) < ffprobe_frame_count(VIDEO), "--decode 0.2 decoded the whole file")
    run = Run("--json", "--decode", "0.1", "--seek", "0.5", VIDEO)
    # Keyframes sit at 0, 0.4 and 0.8: decoding resumes at one of the two around the target.
    first = run.video()[0]["position"]
    expect(0.35 < first < 0.85, f"--seek 0.5 starts at {first}, not at a keyframe near 0.5")


def check_audio_and_subtitles():
    # Audio comes out in the format the output reports; subtitle text survives JSON escaping.
    run = Run("--json", "--decode", "2", "--md5", "--rate", "22050", "--channels", "1", "--subtitle", "0", MIXED)
    expect(run.rc == 0, f"exit {run.rc}, stderr: {run.err[-500:]}")
    h = run.header
    expect(h["validAudio"] and h["selectedAudioStream"] == 0 and h["sampleRate"] == 48000, f"header: {h}")
    expect(h["subtitleStreamsCount"] == 1 and h["selectedSubtitleStream"] == 0, f"header: {h}")
    audio = [f for f in run.frames if f["kind"] == "audio"]
    seconds = sum(f["bytes"] for f in audio) / (4 * 22050)
    expect(0.9 < seconds < 1.1, f"audio frames hold {seconds:.3f} s at 22050 Hz mono")
    expect(all(len(f["md5"]) == 32 for f in audio), "audio md5 missing")
    texts = [f["text"] for f in run.frames if f["kind"] == "subtitle"]
    expect(texts == [SUBTITLE_TEXT], f"subtitle texts {texts!r}")


def check_text_mode():
    run = Run("--decode", "0", VIDEO, json_mode=False)
    expect(run.rc == 0 and "64x48" in run.out and "yuv420p" in run.out, f"text output:\n{run.out}")


def check_missing_file():
    run = Run("--json", os.path.join(FIXTURES, "no-such-file.mp4"))
    expect(run.rc == 1, f"exit {run.rc}")
    expect(len(run.lines) == 1, f"{len(run.lines)} lines")
    error = run.header.get("error")
    expect(run.header["opened"] is False and error, f"header: {run.header}")
    expect(error["code"] == 1 and error["message"] == "Unable to open file" and error["domain"], f"error: {error}")
    expect(run.header["videoStreamFormatName"] is None, "videoStreamFormatName not null")


def check_network_timeout():
    # A server that accepts the connection and never answers: only the timeout ends the open.
    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        url = f"http://127.0.0.1:{server.getsockname()[1]}/live.ts"
        began = time.monotonic()
        run = Run("--json", "--timeout", "1", url)
        took = time.monotonic() - began
    expect(run.rc == 1 and run.header["isNetwork"] is True, f"exit {run.rc}, header {run.header}")
    expect(took < 15, f"gave up after {took:.1f} s with --timeout 1")


def check_fifo_without_writer_times_out():
    # The kernel blocks opening a FIFO until a writer comes: no callback of FFmpeg's can end it.
    with tempfile.TemporaryDirectory() as tmp:
        fifo = os.path.join(tmp, "stalled.ts")
        os.mkfifo(fifo)
        began = time.monotonic()
        run = Run("--timeout", "1", fifo, json_mode=False)
        took = time.monotonic() - began
    expect(run.rc == 1 and "gave up opening after 1 s" in run.err, f"exit {run.rc}, stderr {run.err[-300:]!r}")
    expect(took < 10, f"took {took:.1f} s with --timeout 1")


def check_audio_off_and_out_of_range():
    run = Run("--json", "--audio", "-1", "--decode", "0.5", MIXED)
    expect(run.rc == 0 and run.header["validAudio"] is False and run.header["validVideo"], f"header: {run.header}")
    expect(not [f for f in run.frames if f["kind"] == "audio"], "sound decoded with --audio -1")
    run = Run("--audio", "1", MIXED, json_mode=False)
    expect(run.rc == 2 and "--audio 1: the input has 1 audio streams" in run.err, f"exit {run.rc}, {run.err!r}")


def wav_claiming(rate, channels, seconds_of_bytes=16384):
    """A 16-bit PCM WAV header claiming `rate` and `channels`, over 16 KB of silence."""
    data = bytes(seconds_of_bytes)
    block = 2 * channels
    header = (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
              struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * block & 0xFFFFFFFF, block, 16) +
              b"data" + struct.pack("<I", len(data)))
    return header + data


def check_absurd_stream_shapes_are_refused():
    # Sample rates far outside 1 kHz..768 kHz (which cost seconds and gigabytes in the resampler)
    # and a picture wider than 16384 pixels make a stream unusable, quickly.
    with tempfile.TemporaryDirectory() as tmp:
        for rate in (1, 999, 1000000000):
            path = os.path.join(tmp, f"rate-{rate}.wav")
            with open(path, "wb") as f:
                f.write(wav_claiming(rate, 2))
            began = time.monotonic()
            run = Run("--json", "--decode", "1", path)
            took = time.monotonic() - began
            expect(run.rc == 1 and run.header["validAudio"] is False, f"{rate} Hz: exit {run.rc}, {run.header}")
            expect(took < 10, f"{rate} Hz took {took:.1f} s")
        wide = os.path.join(tmp, "wide.nut")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "color=size=16400x16:rate=1",
                        "-frames:v", "1", "-c:v", "rawvideo", "-pix_fmt", "yuv420p", wide], check=True)
        run = Run("--json", wide)
        expect(run.rc == 1 and run.header["error"]["message"] == "Unable to open codec", f"wide: {run.header}")
    # A usable rate still plays.
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "fine.wav")
        with open(path, "wb") as f:
            f.write(wav_claiming(8000, 1))
        run = Run("--json", "--decode", "0.5", path)
        expect(run.rc == 0 and run.header["validAudio"], f"8000 Hz mono: {run.header}")


class Served:
    """Files served over HTTP, or HTTPS with `certificate`, from a thread: path -> bytes."""

    def __init__(self, files, certificate=None):
        handler_files = files

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = handler_files.get(self.path)
                self.send_response(200 if body is not None else 404)
                self.send_header("Content-Length", str(len(body or b"")))
                self.end_headers()
                self.wfile.write(body or b"")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        scheme = "http"
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*certificate)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
            scheme = "https"
        self.base = f"{scheme}://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def check_https_segments_are_verified():
    # A plain playlist whose segment lives on an HTTPS server with a self-signed certificate:
    # refused, until that certificate is the one trusted.
    with tempfile.TemporaryDirectory() as tmp:
        cert, key = os.path.join(tmp, "cert.pem"), os.path.join(tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        with open(os.path.join(os.path.dirname(FIXTURES), "h264.ts"), "rb") as f:
            segment = f.read()
        secure = Served({"/segment.ts": segment}, certificate=(cert, key))
        playlist = ("#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" + secure.base +
                    "/segment.ts\n#EXT-X-ENDLIST\n").encode()
        plain = Served({"/list.m3u8": playlist})
        try:
            url = plain.base + "/list.m3u8"
            refused = Run("--json", "--timeout", "20", url)
            expect(refused.rc == 1 and not refused.header["validVideo"], f"self-signed segment: {refused.header}")
            env = dict(os.environ, DORIVA_TV_CA_FILE=cert)
            proc = subprocess.run([PROBE, "--json", "--timeout", "20", url], capture_output=True, text=True,
                                  timeout=RUN_DEADLINE, env=env)
            header = json.loads(proc.stdout.splitlines()[0])
            expect(proc.returncode == 0 and header["validVideo"], f"trusted segment: {header}, {proc.stderr[-300:]}")
        finally:
            secure.close()
            plain.close()


USAGE_ERRORS = [
    ("unknown option", ["--bogus", VIDEO]),
    ("missing value", ["--decode"]),
    ("non-numeric value", ["--decode", "soon", VIDEO]),
    ("negative seconds", ["--seek", "-1", VIDEO]),
    ("bad --format", ["--format", "bgr", VIDEO]),
    ("bad --channels", ["--channels", "0", VIDEO]),
    ("hexadecimal seconds", ["--decode", "0x10", VIDEO]),
    ("no path", ["--json"]),
    ("two paths", [VIDEO, VIDEO]),
]


def check_usage_errors():
    for name, args in USAGE_ERRORS:
        run = Run(*args, json_mode=False)
        expect(run.rc == 2, f"{name}: exit {run.rc}")
        expect("usage:" in run.err and run.out == "", f"{name}: stdout {run.out!r}, stderr {run.err!r}")


CHECKS = [
    check_yuv_matches_ffmpeg,
    check_rgb_layout,
    check_batches,
    check_decode_limit_and_seek,
    check_audio_and_subtitles,
    check_text_mode,
    check_missing_file,
    check_network_timeout,
    check_fifo_without_writer_times_out,
    check_audio_off_and_out_of_range,
    check_absurd_stream_shapes_are_refused,
    check_https_segments_are_verified,
    check_usage_errors,
]


def main():
    make_fixtures()
    failures = 0
    for check in CHECKS:
        try:
            check()
            print(f"ok   {check.__name__}")
        except (AssertionError, subprocess.SubprocessError, KeyError, IndexError, TypeError) as e:
            failures += 1
            print(f"FAIL {check.__name__}: {type(e).__name__}: {e}")
    print(f"{len(CHECKS) - failures} of {len(CHECKS)} checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
