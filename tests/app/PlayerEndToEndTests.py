#!/usr/bin/env python3
"""End-to-end checks of doriva-tv: it plays a generated clip headless, driven by a script, and
what it shows and sounds is read back: the screenshot, the view tree and the disk-audio file.

usage: PlayerEndToEndTests.py DORIVA_TV FIXTURE_DIR STREAMS_CLIP
The clip is made with the ffmpeg tool into FIXTURE_DIR once and reused afterwards; STREAMS_CLIP is
the media fixture with two audio and two subtitle streams.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

from EndToEndSupport import Run, audio_format, dominant_frequency, expect, read_png, run_tests, texts, views

DORIVA_TV = sys.argv[1]
Run.program = DORIVA_TV
FIXTURES = sys.argv[2]
STREAMS_CLIP = sys.argv[3]
CLIP = os.path.join(FIXTURES, "red-blue-sine-cue.mkv")
CUE_TEXT = "Red over blue, with a sine"
CUE_START = 1.0  # seconds
SINE_HZ = 1000
LATER_DUMPS = 4  # one a second after the first
WINDOW = (1024, 768)  # points, the default window
INFO_BUTTON = (1009, 15)  # right end of the top bar


def make_clip():
    os.makedirs(FIXTURES, exist_ok=True)
    if os.path.exists(CLIP):
        return
    srt = os.path.join(FIXTURES, "cue.srt")
    # The cue outlasts the 3-second picture, so that a run slowed down by a busy machine, which
    # reaches the end early in wall time, still shows it.
    with open(srt, "w", encoding="utf-8") as f:
        f.write("1\n00:00:01,000 --> 00:00:05,000\n" + CUE_TEXT + "\n\n")
    # Red over blue, 16:9: the window shows it letterboxed, so black bands prove the aspect fit.
    part = CLIP + ".part.mkv"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "color=red:size=320x90:rate=25",
                    "-f", "lavfi", "-i", "color=blue:size=320x90:rate=25",
                    "-f", "lavfi", "-i", f"sine=frequency={SINE_HZ}:sample_rate=48000",
                    "-i", srt,
                    "-filter_complex", "[0:v][1:v]vstack=inputs=2,format=yuv420p[v]",
                    "-map", "[v]", "-map", "2:a", "-map", "3:s", "-t", "3",
                    "-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "threads=1",
                    "-c:a", "aac", "-ac", "2", "-c:s", "srt",
                    "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact", part],
                   check=True)
    os.replace(part, CLIP)


def test_plays_picture_sound_and_subtitle():
    with tempfile.TemporaryDirectory() as tmp:
        shot = os.path.join(tmp, "shot.png")
        audio = os.path.join(tmp, "audio.raw")
        # Later dumps give a busy machine, which plays slower than real time, a chance to reach
        # the cue.
        run = Run("--headless", "--play", CLIP, "--audio-file", audio, "--subtitle", "0",
                  script=f"wait 1.5\nshot {shot}\ndump\n" + "wait 1\ndump\n" * LATER_DUMPS + "quit\n")
        expect(run.rc == 0, "the run failed: " + run.describe())
        expect(len(run.dumps) == 1 + LATER_DUMPS, "a dump is missing: " + run.describe())

        # The picture fills the window with aspect fit: 1024 x 576 from y = 96, red over blue,
        # black bands above and below. Sample points avoid the two bars and the subtitle.
        width, height, rows = read_png(shot)
        expect((width, height) == WINDOW, f"screenshot is {width}x{height}")
        for (x, y), want in {(200, 200): "red", (800, 330): "red", (200, 450): "blue", (800, 600): "blue",
                             (512, 60): "black"}.items():
            r, g, b = rows[y][x]
            got = {"red": r > 180 and g < 70 and b < 70, "blue": b > 180 and r < 70 and g < 70,
                   "black": r < 30 and g < 30 and b < 30}[want]
            expect(got, f"({x}, {y}) should be {want}, is {(r, g, b)}")

        # The sound: the sine, at the device's rate and format.
        rate, sample_width, channels = audio_format(run.err)
        frequency, rms = dominant_frequency(audio, rate, sample_width, channels)
        expect(rms > 0.01, f"the audio file is silent (rms {rms:.4f})")
        expect(abs(frequency - SINE_HZ) < SINE_HZ * 0.03, f"the sound is at {frequency:.0f} Hz, not {SINE_HZ}")

        # The subtitle label shows the cue's text (under the picture, above the bottom bar's top).
        shown = [t for dump in run.dumps for t in texts(dump) if t == CUE_TEXT]
        expect(shown, "no dump shows the subtitle: " + "\n".join(json.dumps(texts(d)) for d in run.dumps))
        labels = [v for dump in run.dumps for v, *_ in views(dump) if v.get("text") == CUE_TEXT]
        expect(all(v["class"] == "Label" for v in labels), "the cue's text is not in a label")


def test_subtitles_stay_off_and_done_ends_the_program():
    # Done sits at the left of the top bar.
    run = Run("--headless", "--no-audio-file", "--play", CLIP,
              script="wait 1.5\ndump\n" + "wait 1\ndump\n" * LATER_DUMPS + "tap 25 16\nwait 60\ndump\n")
    expect(run.rc == 0, "the run failed: " + run.describe())
    expect(len(run.dumps) == 1 + LATER_DUMPS, "Done did not end the program before the last dump: " + run.describe())
    expect(run.seconds < 45, f"the program took {run.seconds:.0f} s to end after Done")
    progress = [t for dump in run.dumps for t in texts(dump) if re.fullmatch(r"0:00:0[1-9]", t)]
    expect(progress, "playback never passed the cue's start: " + json.dumps([texts(d) for d in run.dumps]))
    expect(not any(CUE_TEXT in texts(d) for d in run.dumps), "a subtitle was shown without --subtitle")


def test_exit_at_end():
    run = Run("--headless", "--no-audio-file", "--exit-at-end", "--play", CLIP)
    expect(run.rc == 0, "the run failed: " + run.describe())
    expect("play movie" in run.err and "pause movie" in run.err, "it did not play to the end: " + run.describe())


def test_a_url_that_does_not_open_shows_failure_and_done_still_works():
    missing = os.path.join(FIXTURES, "no-such-file.mkv")
    first = Run("--headless", "--no-audio-file", "--play", missing, script="wait 1\ndump\nquit\n")
    expect(first.rc == 0 and first.dumps, "the run failed: " + first.describe())
    found = texts(first.dumps[0])
    expect("Failure" in found, "no Failure alert: " + json.dumps(found))
    close = [(x + w / 2, y + h / 2) for v, x, y, w, h in views(first.dumps[0])
             if v.get("text") == "Close" and not v["hidden"]]
    expect(close, "the alert has no Close button: " + json.dumps(found))
    x, y = close[-1]
    second = Run("--headless", "--no-audio-file", "--play", missing,
                 script=f"wait 1\ntap {x} {y}\nwait 0.5\ntap 25 16\nwait 30\ndump\n")
    expect(second.rc == 0 and not second.dumps, "Done did not end the program after the alert: " + second.describe())


def cell_of(tree, text):
    """(cell view, centre x, centre y) of the visible table cell that shows `text`."""
    for view, x, y, w, h in views(tree):
        if "accessory" in view and not view["hidden"]:
            if any(v.get("text") == text for v, *_ in views({"root": view, "overlays": []})):
                return view, x + w / 2, y + h / 2
    raise AssertionError(f"no cell shows {text!r}: " + json.dumps(texts(tree)))


def test_info_table_lists_streams_and_a_tapped_subtitle_row_shows_its_cues():
    # The table slides in over the paused picture; the current choices carry the check marks.
    first = Run("--headless", "--no-audio-file", "--play", STREAMS_CLIP,
                script=f"wait 1\ntap {INFO_BUTTON[0]} {INFO_BUTTON[1]}\nwait 1\ndump\nquit\n")
    expect(first.rc == 0 and len(first.dumps) == 1, "the run failed: " + first.describe())
    table = first.dumps[0]
    for text in ["matroska,webm", "spa ass", "Disable", "Title", "Doriva streams"]:
        cell_of(table, text)
    expect(cell_of(table, "Disable")[0]["accessory"] == "checkmark", "subtitles off is not marked")
    spanish, x, y = cell_of(table, "spa ass")
    expect(spanish["accessory"] == "none", "a subtitle stream is marked before it was chosen")

    # Tapping the Spanish row moves the mark; I hides the table, Space plays on, and its second
    # cue (2.5 s to 5.8 s) reaches the subtitle label.
    second = Run("--headless", "--no-audio-file", "--play", STREAMS_CLIP,
                 script=f"wait 1\ntap {INFO_BUTTON[0]} {INFO_BUTTON[1]}\nwait 1\ntap {x} {y}\nwait 0.5\ndump\n"
                        "key I\nwait 0.8\nkey Space\n" + "wait 0.5\ndump\n" * 10 + "quit\n")
    expect(second.rc == 0 and len(second.dumps) == 11, "the run failed: " + second.describe())
    marked = second.dumps[0]
    expect(cell_of(marked, "spa ass")[0]["accessory"] == "checkmark", "the tapped row is not marked")
    expect(cell_of(marked, "Disable")[0]["accessory"] == "none", "Disable kept its mark")
    shown = [t for dump in second.dumps[1:] for t in texts(dump)]
    expect("Dos en castellano" in shown, "the Spanish cue never showed: " + json.dumps(shown))
    expect(not any(t.startswith("English") for t in shown), "an English cue showed")


def test_command_line_errors():
    for args, rc, message in [
        (["--play"], 2, "--play needs a value"),
        (["--play", CLIP, "--size", "10x"], 2, "--size is WIDTHxHEIGHT"),
        (["--play", CLIP, "--size", "0x100"], 2, "--size is WIDTHxHEIGHT"),
        (["--play", CLIP, "--subtitle", "-1"], 2, "--subtitle needs"),
        (["--play", CLIP, "--audio-file", "x.raw"], 2, "go with --headless"),
        (["--play", CLIP, "--headless", "--audio-file", "x", "--no-audio-file"], 2, "exclude each other"),
        (["--play", CLIP, "--volume", "3"], 2, "unknown option --volume"),
        (["--play", CLIP, "extra"], 2, "goes without --play and --channels"),
        ([CLIP, "extra"], 2, "unexpected argument 'extra'"),
        (["--help"], 0, "usage:"),
        (["--headless", "--play", CLIP, "--drive", "/no/such/script"], 1, "cannot open the script"),
    ]:
        run = Run(*args)
        expect(run.rc == rc and message in run.out + run.err,
               f"{args}: expected exit {rc} and {message!r}: " + run.describe())
    # Without a display a window would show nothing: refused, unless headless.
    bare = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    run = Run("--play", CLIP, env=bare)
    expect(run.rc == 1 and "no display" in run.err, "no display: " + run.describe())
    # A bad script is refused whole, each bad line named, before anything plays.
    run = Run("--headless", "--no-audio-file", "--play", CLIP, script="wait 1\ntap 1\nshot\nquit\n")
    expect(run.rc == 1 and "stdin:2:" in run.err and "stdin:3:" in run.err and "play movie" not in run.err,
           "a bad script: " + run.describe())


def main():
    make_clip()
    sys.exit(1 if run_tests(globals()) else 0)


if __name__ == "__main__":
    main()
