#!/usr/bin/env python3
"""The whole application against the sample channel service: doriva-channels --small on a free
loopback port, doriva-tv headless with its list, each kind of channel played, read back through
dumps, screenshots and the disk-audio file.

usage: SampleChannelsEndToEndTests.py DORIVA_TV DORIVA_CHANNELS CACHE_DIR
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
import time

from EndToEndSupport import Run, audio_format, expect, read_png, run_tests, texts, views

Run.program = sys.argv[1]
CHANNELS = sys.argv[2]
CACHE = sys.argv[3]
NAMES = ["Doriva Test Card", "Film Club", "Doriva Radio", "Night News", "Doriva Sync Test", "Off Air"]
TEST_CARD_HZ = 660
DONE = (25, 16)  # the Done button at the left of the player's top bar
STARTUP_DEADLINE = 240  # seconds: the first run makes the small media


class Service:
    """doriva-channels --small on a free port, stopped on close()."""

    def __init__(self):
        self.proc = subprocess.Popen([CHANNELS, "--small", "--quiet", "--port", "0", "--cache", CACHE],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        began = time.monotonic()
        self.endpoint = None
        log = []
        while self.endpoint is None:
            line = self.proc.stderr.readline()
            if not line:
                raise AssertionError("doriva-channels stopped: " + "".join(log[-20:]))
            log.append(line)
            match = re.search(r"serving the channel list at (\S+)", line)
            if match:
                self.endpoint = match.group(1)
            expect(time.monotonic() - began < STARTUP_DEADLINE, "doriva-channels did not start in time")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)


def median_frequency(path, rate, width, channels):
    """Median over 0.25 s windows with sound of the zero-crossing frequency of the first channel:
    short beeps on the tone do not move it."""
    with open(path, "rb") as f:
        data = f.read()
    code, scale = {4: ("f", 1.0), 2: ("h", 32768.0)}[width]
    frames = len(data) // (width * channels)
    samples = struct.unpack(f"<{frames * channels}{code}", data[:frames * width * channels])[::channels]
    window = rate // 4
    found = []
    for start in range(0, len(samples) - window, window):
        chunk = samples[start:start + window]
        if max(abs(s) for s in chunk) / scale < 0.01:
            continue
        crossings = sum(1 for a, b in zip(chunk, chunk[1:]) if (a < 0) != (b < 0))
        found.append(crossings / 2 / (window / rate))
    expect(found, "the audio file is silent")
    return sorted(found)[len(found) // 2]


def app(service, script, *args):
    return Run("--headless", "--channels", service.endpoint, "--ads", "off", *args, script=script)


def cells(tree):
    return [v for v, *_ in views(tree) if v["class"] == "TableViewCell" and not v["hidden"]]


def visible(tree, text):
    return text in texts(tree)


def test_list_and_the_test_card(service):
    with tempfile.TemporaryDirectory() as tmp:
        shot = os.path.join(tmp, "test-card.png")
        audio = os.path.join(tmp, "audio.raw")
        run = app(service, f"wait 2\ndump\ntapon Doriva Test Card\nwait 6\nshot {shot}\ndump\nquit\n",
                  "--audio-file", audio)
        expect(run.rc == 0 and len(run.dumps) == 2, "the run failed: " + run.describe())
        listed, card = run.dumps

        shown = [t for t in texts(listed) if t in NAMES]
        expect(shown == NAMES, "the list is not the six channels in order: " + json.dumps(texts(listed)))
        expect(all(v.get("accessory") == "disclosure" for v in cells(listed)), "a row without its disclosure")

        # The test card: a many-coloured picture with the channel's name, and its tone.
        width, height, rows = read_png(shot)
        colours = {tuple(c // 64 for c in rows[y][x]) for y in range(0, height, 16) for x in range(0, width, 16)}
        expect(len(colours) >= 8, f"the test card shows {len(colours)} colour groups: no picture")
        expect(not visible(card, "Failure"), "the test card failed: " + json.dumps(texts(card)))
        rate, sample_width, channels = audio_format(run.err)
        frequency = median_frequency(audio, rate, sample_width, channels)
        expect(abs(frequency - TEST_CARD_HZ) < TEST_CARD_HZ * 0.05, f"the sound is at {frequency:.0f} Hz")


def test_radio_shows_its_icon_and_off_air_fails(service):
    run = app(service,
              "wait 2\ntapon Doriva Radio\nwait 5\ndump\nkey Escape\nwait 1.5\n"
              f"tapon Off Air\nwait 3\ndump\ntapon Close\nwait 0.5\ntap {DONE[0]} {DONE[1]}\nwait 1.5\ndump\nquit\n")
    expect(run.rc == 0 and len(run.dumps) == 3, "the run failed: " + run.describe())
    radio, off_air, back = run.dumps

    # The radio: sound only, so the player shows its music icon.
    images = [v.get("image", "") for v, *_ in views(radio) if not v["hidden"]]
    expect(any("music_icon" in i for i in images), "no music icon for the radio: " + json.dumps(images))

    # Off Air: the decoder's failure, and Done goes back to the list.
    expect(visible(off_air, "Failure"), "Off Air did not fail: " + json.dumps(texts(off_air)))
    expect(all(visible(back, name) for name in NAMES), "Done did not return to the list: " + json.dumps(texts(back)))


def test_film_club_lists_its_streams_and_shows_a_chosen_subtitle(service):
    # Cues come every 6 s from 1 s; the player keeps up to 10 s decoded ahead, so the first cue
    # after choosing the stream at about 1 s that it can show is the one at 13 s.
    run = app(service,
              "wait 2\ntapon Film Club\nwait 1\nkey I\nwait 1\ndump\n"
              "tapon spa ass\nwait 0.5\nkey I\nwait 0.8\nkey Space\n" + "wait 1\ndump\n" * 24 + "quit\n")
    expect(run.rc == 0 and len(run.dumps) == 25, "the run failed: " + run.describe())
    table = texts(run.dumps[0])
    for prefix in ("eng aac", "spa aac", "eng subrip", "spa ass"):
        expect(any(t.startswith(prefix) for t in table), f"the table has no {prefix!r} row: " + json.dumps(table))
    expect("Film Club" in table, "the title is not in the table")
    later = [t for dump in run.dumps[1:] for t in texts(dump)]
    expect(any("Club de cine, escena" in t for t in later), "the Spanish subtitle never showed: " +
           json.dumps([t for t in later if t.startswith("0:")]))
    expect(not any("Film Club, scene" in t for t in later), "an English cue showed")


def test_guide_now_and_next_grid_details_and_watch(service):
    # The service's M3U list names its guide in its header.
    playlist = service.endpoint.rsplit("/", 1)[0] + "/channels.m3u"
    run = Run("--headless", "--no-audio-file", "--channels", playlist, "--ads", "off",
              script="waitfor 30 Doriva Test Card\nwait 4\ndump\ntapon Guide\nwait 2\ndump\nquit\n")
    expect(run.rc == 0 and len(run.dumps) == 2, "the run failed: " + run.describe())
    listed, grid = run.dumps
    # Each row: its name, then "HH:MM–HH:MM Title · HH:MM Title".
    lines = [t for t in texts(listed) if re.match(r"\d\d:\d\d\u2013\d\d:\d\d .+ \u00b7 \d\d:\d\d .+", t)]
    expect(len(lines) == len(NAMES), "rows without now and next: " + json.dumps(texts(listed)))
    now_title = re.match(r"\d\d:\d\d\u2013\d\d:\d\d (.+) \u00b7 ", lines[0]).group(1)

    boxes = sorted(((y, x, v["text"], w, h) for v, x, y, w, h in views(grid)
                    if v["class"] == "GuideBoxView" and not v["hidden"]), key=lambda b: (b[0], b[1]))
    expect(boxes, "the guide grid shows no programmes: " + json.dumps(texts(grid)))
    first_row = [b for b in boxes if b[0] == boxes[0][0]]
    expect(any(b[2] == now_title for b in first_row),
           f"the first row of the grid lacks '{now_title}': " + json.dumps([b[2] for b in first_row]))
    # A title may come back in the next slot (and the grid opens a little before now): the box
    # on now is the one that starts nearest where its start time falls on the half-hour scale.
    def minutes(text):
        hours, mins = map(int, text.split(":"))
        return hours * 60 + mins

    start = minutes(re.match(r"(\d\d:\d\d)\u2013", lines[0]).group(1))
    slots = sorted((minutes(v["text"]), x) for v, x, y, *_ in views(grid)
                   if not v["hidden"] and re.fullmatch(r"\d\d:\d\d", v.get("text", "")) and y < boxes[0][0])
    candidates = [b for b in first_row if b[2] == now_title]
    if len(slots) >= 2 and slots[1][0] > slots[0][0]:
        (m1, x1), (m2, x2) = slots[0], slots[1]
        if start < m1 - 12 * 60:
            start += 24 * 60  # past midnight
        at = x1 + (start - m1) * (x2 - x1) / (m2 - m1)
        candidates.sort(key=lambda b: abs(b[1] - at))
    y, x, _, w, h = candidates[0]

    # The programme on now: its details with Watch, and Watch plays the channel.
    run = Run("--headless", "--no-audio-file", "--channels", playlist, "--ads", "off",
              script=f"waitfor 30 Doriva Test Card\nwait 4\ntapon Guide\nwait 2\ntap {x + w / 2} {y + h / 2}\n"
                     "wait 1.5\ndump\ntapon Watch\nwait 6\ndump\nquit\n")
    expect(run.rc == 0 and len(run.dumps) == 2, "the run failed: " + run.describe())
    details, playing = run.dumps
    expect(now_title in texts(details) and "Watch" in texts(details),
           "the details of the programme on now: " + json.dumps(texts(details)))
    expect("Done" in texts(playing) and not visible(playing, "Failure"),
           "Watch did not play the channel: " + json.dumps(texts(playing)))


def test_live_tv_pauses_rewinds_jumps_to_live_and_records_while_zapping(service):
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(tmp, "cache"), XDG_VIDEOS_DIR=os.path.join(tmp, "videos"))
        env.pop("DORIVA_TV_NO_TIMESHIFT", None)
        run = Run("--headless", "--no-audio-file", "--channels", service.endpoint, "--ads", "off", env=env,
                  script="waitfor 30 Doriva Test Card\ntapon Doriva Test Card\nwait 4\n"
                         # Paused live television: the delay grows, grey badge.
                         "key Space\nwait 6\ndump\n"
                         # Resumed, then back ten seconds, then live again.
                         "key Space\nwait 2\nkey Left\nwait 3\nkey End\nwait 3\ndump\n"
                         # Recorded while zapping away and back.
                         "key R\nwait 4\nkey PageDown\nwait 4\nkey PageUp\nwait 4\ndump\nkey R\nwait 2\nquit\n")
        expect(run.rc == 0 and len(run.dumps) == 3, "the run failed: " + run.describe())
        paused, live, recording = run.dumps
        delays = [t for t in texts(paused) if re.fullmatch(r"-0:0\d", t)]
        expect("LIVE" in texts(paused) and delays and int(delays[0][-1]) >= 4,
               "paused live TV shows no delay: " + json.dumps(texts(paused)) + "\n" + run.describe())
        expect("timeshift: behind live" in run.err, "the player did not switch to the ring: " + run.describe())
        expect("timeshift: live picture" in run.err and "\u221e" in texts(live),
               "End did not go back to live: " + json.dumps(texts(live)))
        expect(not visible(live, "Failure") and not visible(recording, "Failure"), "a failure: " + run.describe())
        expect(any(re.fullmatch(r"\u25cf 0:\d\d", t) for t in texts(recording)),
               "no running time while recording: " + json.dumps(texts(recording)))
        expect(not os.path.exists(os.path.join(tmp, "cache", "doriva-tv", "timeshift")) or
               not os.listdir(os.path.join(tmp, "cache", "doriva-tv", "timeshift")),
               "the ring's folder is left behind")

        # The recording plays from end to end: pictures only move on, no gap beyond a segment.
        folder = os.path.join(tmp, "videos", "Doriva TV")
        files = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
        expect(len(files) == 1 and files[0].startswith("Doriva Test Card ") and files[0].endswith(".ts"),
               "recordings: " + json.dumps(files))
        probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "frame=pts_time", "-of", "csv=p=0", os.path.join(folder, files[0])],
                               capture_output=True, text=True, timeout=120)
        times = [float(t) for t in probe.stdout.split() if t.replace(".", "", 1).isdigit()]
        expect(len(times) > 25 * 8, f"the recording holds {len(times)} pictures")
        gaps = [b - a for a, b in zip(times, times[1:])]
        expect(min(gaps) > 0 and max(gaps) < 4, f"the recording's pictures jump: {min(gaps):.3f} .. {max(gaps):.3f} s")


def test_refreshing_with_the_service_gone_empties_the_list(service):
    # A script is read whole before it runs: the service is stopped once the first dump is out,
    # while the script waits.
    data_dir = tempfile.TemporaryDirectory()
    proc = subprocess.Popen([Run.program, "--headless", "--no-audio-file", "--channels", service.endpoint,
                             "--ads", "off", "--drive", "-"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, DORIVA_TV_DATA_DIR=data_dir.name))
    errors = []
    threading.Thread(target=lambda: errors.append(proc.stderr.read()), daemon=True).start()
    try:
        proc.stdin.write("wait 2\ndump\nwait 10\npan 512 200 512 600 0.5\nwait 5\ndump\nquit\n")
        proc.stdin.close()
        listed = json.loads(proc.stdout.readline())
        service.close()
        expect(len(cells(listed)) == len(NAMES), "the list did not load: " + json.dumps(texts(listed)))
        refreshed = json.loads(proc.stdout.readline())
        expect(proc.wait(timeout=120) == 0, "the run failed: " + "".join(errors)[-2000:])
        expect(not cells(refreshed), "rows remain after refreshing without the service: " + json.dumps(texts(refreshed)))
    finally:
        if proc.poll() is None:
            proc.kill()


def main():
    # The last test stops the service.
    service = Service()
    try:
        failures = run_tests(globals(), service)
    finally:
        service.close()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
