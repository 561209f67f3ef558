#!/usr/bin/env python3
"""The whole application against the sample channel service: doriva-channels --small on a free
loopback port, doriva-tv headless with its list, each kind of channel played, read back through
dumps, screenshots and the disk-audio file.

usage: SampleChannelsEndToEndTests.py DORIVA_TV DORIVA_CHANNELS CACHE_DIR [channels|archive]

"archive" runs the Xtream account's and catch-up's cases, "channels" the others; both by default.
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
XTREAM_USER = "viewer"
XTREAM_PASSWORD = "Pa55-w0rd-only-here"
UNREACHABLE = "http://127.0.0.1:1/dorivatv"  # the build's endpoint, out of the way
STRIP_CELLS = 17  # the archive's test card tells its airing second of the UTC day in white cells


class Service:
    """doriva-channels --small on a free port, stopped on close()."""

    def __init__(self):
        self.proc = subprocess.Popen([CHANNELS, "--small", "--quiet", "--port", "0", "--cache", CACHE,
                                      "--xtream-user", XTREAM_USER, "--xtream-password", XTREAM_PASSWORD],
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

    def base(self):
        return self.endpoint.rsplit("/", 1)[0]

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


def aired_second(path):
    """The second of the UTC day the archive's test card shows, read from its strip of cells: the
    picture is fitted 16:9 in the window, the strip lies at 40-48 % of its height."""
    width, height, rows = read_png(path)
    picture = min(height, width * 9 / 16)
    y = int((height - picture) / 2 + picture * 0.44)
    value = 0
    for bit in range(STRIP_CELLS):
        r, g, b = rows[y][int((bit + 0.5) * width / STRIP_CELLS)]
        if (r + g + b) / 3 > 128:
            value |= 1 << bit
    return value


def box_at(grid, row_name, at):
    """The guide box of the channel row named `row_name` that covers the local time `at`
    (seconds), placed on the half-hour scale of the grid's header."""
    rows = [y + h / 2 for v, x, y, w, h in views(grid) if not v["hidden"] and v.get("text") == row_name]
    expect(rows, f"no row {row_name}: " + json.dumps(texts(grid)))
    boxes = [(x, y, w, h, v["text"]) for v, x, y, w, h in views(grid)
             if v["class"] == "GuideBoxView" and not v["hidden"] and y <= rows[0] < y + h]
    slots = sorted((x, v["text"]) for v, x, y, *_ in views(grid)
                   if not v["hidden"] and re.fullmatch(r"\d\d:\d\d", v.get("text", "")))
    expect(len(slots) >= 2 and boxes, "the grid shows no scale or boxes: " + json.dumps(texts(grid)))
    (x1, t1), (x2, t2) = slots[0], slots[1]
    local = time.localtime(at)
    minutes = local.tm_hour * 60 + local.tm_min + local.tm_sec / 60
    m1 = int(t1[:2]) * 60 + int(t1[3:])
    m2 = int(t2[:2]) * 60 + int(t2[3:])
    x = x1 + (minutes - m1) * (x2 - x1) / (m2 - m1)
    found = [b for b in boxes if b[0] <= x < b[0] + b[2]]
    expect(found, f"no box at x={x:.0f}: " + json.dumps(sorted(boxes)))
    bx, by, bw, bh, title = found[0]
    # The part of the box on screen, right of the channel column.
    left = max(bx, x1 - 20)
    return (left + min(bx + bw, 1000)) / 2, by + bh / 2, title


def programme_start(details):
    """Seconds of the UTC day at which the details' programme starts (the runs are in UTC)."""
    times = [t for t in texts(details) if re.search(r", \d\d:\d\d\u2013\d\d:\d\d$", t)]
    expect(times, "the details show no times: " + json.dumps(texts(details)))
    hours, minutes = re.search(r"(\d\d):(\d\d)\u2013", times[0]).groups()
    return int(hours) * 3600 + int(minutes) * 60


def test_xtream_login_lists_plays_live_and_a_programme_from_two_hours_ago(service):
    with tempfile.TemporaryDirectory() as tmp:
        data = os.path.join(tmp, "data")
        os.mkdir(data)
        env = dict(os.environ, TZ="UTC", DORIVA_TV_CHANNELS=UNREACHABLE)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # no secret store: the file the user asks for
        back = "\n".join(["key Left"] * 5)  # the grid opens at now; two and a half hours back
        # The account is added in the form, listed, played live; the guide is read back.
        first = Run("--headless", "--no-audio-file", "--ads", "off", env=env, data_dir=data,
                    script="waitfor 20 Playlists\ntapon Playlists\nwait 1\ntapon Add Playlist\nwait 1\n"
                           "tapon \u25cb Xtream Codes\nwait 0.5\ntapon \u2610 Remember in a file only I can read\n"
                           f"type Sample Xtream\nkey Tab\ntype {service.base()}\nkey Tab\ntype {XTREAM_USER}\n"
                           f"key Tab\ntype {XTREAM_PASSWORD}\nkey Return\nwaitfor 30 3 channels\ndump\n"
                           "key Escape\nwait 1\nkey Escape\nwaitfor 10 Add Playlist\ntapon \u2039 Channels\n"
                           "waitfor 20 Doriva Test Card\nwait 2\ndump\ntapon Doriva Test Card\nwait 6\ndump\n"
                           f"key Escape\nwait 1\ntapon Guide\nwait 3\n{back}\nwait 1\ndump\nquit\n")
        expect(first.rc == 0 and len(first.dumps) == 4, "the run failed: " + first.describe())
        form, listed, live, grid = first.dumps
        summary = [t for t in texts(form) if t.startswith("Xtream") or "3 channels" in t]
        expect("3 channels" in texts(form), "the form did not list the account: " + json.dumps(texts(form)))
        names = [t for t in texts(listed) if t in NAMES]
        expect(names == ["Doriva Test Card", "Doriva Radio", "Doriva Sync Test"] and
               "Sample Xtream: Test" in texts(listed) and "Sample Xtream: Radio" in texts(listed),
               "the account's channels and groups: " + json.dumps(texts(listed)))
        expect(any(re.match(r"\d\d:\d\d\u2013\d\d:\d\d .+ \u00b7 ", t) for t in texts(listed)),
               "no guide in the rows: " + json.dumps(texts(listed)))
        expect("Done" in texts(live) and "LIVE" in texts(live) and not visible(live, "Failure"),
               "the test card did not play live: " + json.dumps(texts(live)) + "\n" + summary.__repr__())

        # The next run finds the password in its file and plays the programme of two hours ago
        # from its start, then seeks to its middle with the bar's slider.
        x, y, title = box_at(grid, "Doriva Test Card", time.time() - 2 * 3600)
        shot_start = os.path.join(tmp, "start.png")
        shot_middle = os.path.join(tmp, "middle.png")
        second = Run("--headless", "--no-audio-file", "--ads", "off", env=env, data_dir=data,
                     script=f"waitfor 20 Doriva Test Card\ntapon Guide\nwait 3\n{back}\nwait 1\ntap {x} {y}\n"
                            f"wait 1.5\ndump\ntapon Play\nwait 8\nshot {shot_start}\ndump\nquit\n")
        expect(second.rc == 0 and len(second.dumps) == 2, "the run failed: " + second.describe())
        details, playing = second.dumps
        expect(title in texts(details) and "Play" in texts(details), "no Play on the past programme: " +
               json.dumps(texts(details)))
        start = programme_start(details)
        shown = aired_second(shot_start)
        expect(start <= shown <= start + 40,
               f"the picture shows {shown // 3600:02d}:{shown // 60 % 60:02d}:{shown % 60:02d}, the programme starts "
               f"{start // 3600:02d}:{start // 60 % 60:02d}\n" + second.describe())
        expect("catch-up: Doriva Test Card from" in second.err and not visible(playing, "Failure"),
               "the archive did not play: " + second.describe())
        remaining = [t for t in texts(playing) if re.fullmatch(r"-\d:\d\d:\d\d", t)]
        expect(remaining, "the bar does not span the programme: " + json.dumps(texts(playing)))

        sliders = [(x, y, w, h) for v, x, y, w, h in views(playing) if v["class"] == "Slider" and not v["hidden"]]
        expect(sliders, "no slider: " + json.dumps(texts(playing)))
        sx, sy, sw, sh = min(sliders, key=lambda s: s[1])  # the bar's, at the top
        third = Run("--headless", "--no-audio-file", "--ads", "off", env=env, data_dir=data,
                    script=f"waitfor 20 Doriva Test Card\ntapon Guide\nwait 3\n{back}\nwait 1\ntap {x} {y}\n"
                           f"wait 1.5\ntapon Play\nwait 6\ntap {sx + sw / 2} {sy + sh / 2}\nwait 6\n"
                           f"shot {shot_middle}\ndump\nquit\n")
        expect(third.rc == 0, "the run failed: " + third.describe())
        seconds = int(remaining[0][1]) * 3600 + int(remaining[0][3:5]) * 60 + int(remaining[0][6:8])
        middle = aired_second(shot_middle)
        expect(abs(middle - (start + (seconds + 8) / 2)) < 120,
               f"the slider's middle shows {middle}, the programme runs {start}+{seconds + 8} s\n" + third.describe())

        # The password: in the file the user chose, readable by the user alone, and nowhere else.
        passwords = os.path.join(data, "passwords")
        expect(os.path.exists(passwords) and os.stat(passwords).st_mode & 0o777 == 0o600,
               "the password file is missing or readable by others")
        for run in (first, second, third):
            expect(XTREAM_PASSWORD not in run.out + run.err, "the password shows in a run's output or log")
        for name in os.listdir(data):
            if name != "passwords":
                with open(os.path.join(data, name), "rb") as f:
                    expect(XTREAM_PASSWORD.encode() not in f.read(), f"the password is in {name}")


def test_catchup_source_of_the_m3u_plays_the_radio_from_its_archive(service):
    playlist = service.base() + "/channels.m3u"
    back = "\n".join(["key Left"] * 5)
    env = dict(os.environ, TZ="UTC")
    first = Run("--headless", "--no-audio-file", "--channels", playlist, "--ads", "off", env=env,
                script=f"waitfor 30 Doriva Radio\nwait 4\ntapon Guide\nwait 3\n{back}\nwait 1\ndump\nquit\n")
    expect(first.rc == 0 and len(first.dumps) == 1, "the run failed: " + first.describe())
    grid = first.dumps[0]
    marked = [v for v, *_ in views(grid) if v["class"] == "GuideBoxView" and v.get("catchup") == "true"]
    expect(marked, "no programme is marked as in the archive: " + json.dumps(texts(grid)))
    x, y, _ = box_at(grid, "Doriva Radio", time.time() - 2 * 3600)
    run = Run("--headless", "--no-audio-file", "--channels", playlist, "--ads", "off", env=env,
              script=f"waitfor 30 Doriva Radio\nwait 4\ntapon Guide\nwait 3\n{back}\nwait 1\ntap {x} {y}\n"
                     "wait 1.5\ntapon Play\nwait 8\ndump\nquit\n")
    expect(run.rc == 0 and len(run.dumps) == 1, "the run failed: " + run.describe())
    playing = run.dumps[0]
    expect("catch-up: Doriva Radio from" in run.err and "Done" in texts(playing) and not visible(playing, "Failure")
           and not visible(playing, "Not available"), "the radio's archive did not play: " + run.describe())
    expect(any(re.fullmatch(r"-\d:\d\d:\d\d", t) for t in texts(playing)),
           "the bar does not span the programme: " + json.dumps(texts(playing)))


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


ARCHIVE_TESTS = ("test_xtream_login_lists_plays_live_and_a_programme_from_two_hours_ago",
                 "test_catchup_source_of_the_m3u_plays_the_radio_from_its_archive")


def main():
    half = sys.argv[4] if len(sys.argv) > 4 else None
    chosen = {name: test for name, test in globals().items() if name.startswith("test_") and
              (half is None or (name in ARCHIVE_TESTS) == (half == "archive"))}
    # The last test stops the service.
    service = Service()
    try:
        failures = run_tests(chosen, service)
    finally:
        service.close()
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
