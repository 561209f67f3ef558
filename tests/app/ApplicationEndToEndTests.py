#!/usr/bin/env python3
"""End-to-end run of doriva-tv as the application, headless, against a loopback channel-list
endpoint and ad server: the list, a tapped row playing with picture, sound and the banner, back
to the list, and the About tab.

usage: ApplicationEndToEndTests.py DORIVA_TV FIXTURE_DIR
"""
import gzip
import json
import os
import struct
import subprocess
import sys
import tempfile
import threading
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from EndToEndSupport import Run, audio_format, dominant_frequency, expect, read_png, run_tests, texts, views

Run.program = sys.argv[1]
FIXTURES = sys.argv[2]
CLIP = os.path.join(FIXTURES, "app-red-sine.mkv")
SINE_HZ = 660
ROW_HEIGHT = 44  # points: the table's rows
LIST_TOP = 44 + 36  # points: the navigation bar and the bar of sections above the list


def make_clip():
    os.makedirs(FIXTURES, exist_ok=True)
    if os.path.exists(CLIP):
        return
    part = CLIP + ".part.mkv"
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y",
                    "-f", "lavfi", "-i", "color=red:size=320x240:rate=25",
                    "-f", "lavfi", "-i", f"sine=frequency={SINE_HZ}:sample_rate=48000",
                    "-t", "8", "-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "threads=1",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2",
                    "-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact", part], check=True)
    os.replace(part, CLIP)


def png_bytes(width, height, rgb):
    """A solid-colour RGB PNG."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


class Service:
    """The endpoint, the clip and a house ad on a loopback port of its own."""

    def __init__(self):
        service = self
        self.requests = []
        self.agents = {}  # path: the User-Agent of its last request

        class Handler(BaseHTTPRequestHandler):
            def do_GET(self):
                service.requests.append(self.path)
                path = self.path.split("?")[0]
                service.agents[path] = self.headers.get("User-Agent", "")
                if path == "/list.m3u":
                    body = ("#EXTM3U\n"
                            f'#EXTINF:-1 tvg-id="red" tvg-logo="{service.url("/logo.png")}" group-title="Test",Loopback Red\n'
                            "#EXTVLCOPT:http-user-agent=DorivaTest/1.0\n"
                            "red.mkv\n"
                            f'#EXTINF:-1 tvg-logo="{service.url("/broken.png")}" group-title="Test",Loopback Nowhere\n'
                            "nowhere.ts\n").encode()
                    kind = "audio/x-mpegurl"
                elif path == "/logo.png":
                    body, kind = png_bytes(64, 64, (0, 0, 220)), "image/png"
                elif path == "/broken.png":
                    body, kind = b"not a picture", "image/png"
                elif path == "/dorivatv":
                    body = json.dumps([
                        {"id": "1", "channelName": "Loopback Red", "channelUrl": service.url("/red.mkv")},
                        {"id": "2", "channelName": "Loopback Nowhere", "channelUrl": service.url("/nowhere.ts")},
                    ]).encode()
                    kind = "application/json"
                elif path == "/red.mkv":
                    with open(CLIP, "rb") as f:
                        body = f.read()
                    kind = "video/x-matroska"
                elif path == "/ads":
                    body = json.dumps({"image": service.url("/ad.png"), "link": "http://127.0.0.1/offer"}).encode()
                    kind = "application/json"
                elif path == "/ad.png":
                    body, kind = png_bytes(320, 50, (0, 200, 0)), "image/png"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def close(self):
        self.server.shutdown()
        self.server.server_close()


def find(tree, cls):
    return [(v, x, y, w, h) for v, x, y, w, h in views(tree) if v["class"] == cls and not v["hidden"]]


def test_list_play_back_and_about():
    service = Service()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            shot = os.path.join(tmp, "playing.png")
            audio = os.path.join(tmp, "audio.raw")
            first_row = LIST_TOP + ROW_HEIGHT / 2
            script = (f"wait 2\ndump\n"
                      f"tap 200 {first_row}\nwait 4\nshot {shot}\ndump\n"
                      f"tap 40 22\nwait 2\ndump\n"
                      f"tap 768 740\nwait 1.5\ndump\nquit\n")
            run = Run("--headless", "--channels", service.url("/dorivatv"), "--ads", service.url("/ads"),
                      "--audio-file", audio, script=script)
            expect(run.rc == 0, "the run failed: " + run.describe())
            expect(len(run.dumps) == 4, "a dump is missing: " + run.describe())
            listed, playing, back, about = run.dumps

            # The list: the endpoint's channels in order under the "Channels" bar, no banner.
            shown = texts(listed)
            expect("Channels" in shown, "no Channels title: " + json.dumps(shown))
            expect(shown.index("Loopback Red") < shown.index("Loopback Nowhere"), "rows out of order: " + json.dumps(shown))
            cells = [(v, y) for v, x, y, w, h in find(listed, "TableViewCell")]
            expect(any(abs(y + ROW_HEIGHT / 2 - first_row) < 1 for v, y in cells), "no row where the tap goes")
            expect(not find(listed, "BannerView"), "a banner on the list")
            expect(service.requests[0] == "/dorivatv", "the list was not fetched first: " + str(service.requests))

            # The player: the clip's red picture and its sine, the banner in the top-left corner.
            banners = find(playing, "BannerView")
            expect(len(banners) == 1, "no banner over the player: " + json.dumps(texts(playing)))
            _, bx, by, bw, bh = banners[0]
            expect((bw, bh) == (320, 50), f"the banner is {bw}x{bh}")
            expect(any(p.startswith("/ads?unit=") for p in service.requests), "no ad was asked for")
            width, height, rows = read_png(shot)
            r, g, b = rows[height // 2][width // 2]
            expect(r > 180 and g < 70 and b < 70, f"the picture's middle is {(r, g, b)}, not red")
            r, g, b = rows[int(by + bh / 2)][int(bx + bw / 2)]
            expect(g > 150 and r < 60 and b < 60, f"the banner's middle is {(r, g, b)}, not the ad's green")
            rate, sample_width, channels = audio_format(run.err)
            frequency, rms = dominant_frequency(audio, rate, sample_width, channels)
            expect(rms > 0.01, f"the audio file is silent (rms {rms:.4f})")
            expect(abs(frequency - SINE_HZ) < SINE_HZ * 0.03, f"the sound is at {frequency:.0f} Hz, not {SINE_HZ}")

            # Back: the list again, the banner gone with the player.
            expect("Loopback Red" in texts(back) and not find(back, "BannerView"), "not back on the list")

            # About: the three buttons, no navigation bar.
            shown = texts(about)
            for title in ("Visit Website", "Send Feedback", "Share"):
                expect(title in shown, f"About has no {title!r}: " + json.dumps(shown))
            expect(not find(about, "NavigationBar"), "About is under a navigation bar")
    finally:
        service.close()


def test_a_playlist_argument_lists_its_channels_with_logos_and_plays_one():
    service = Service()
    try:
        with tempfile.TemporaryDirectory() as tmp:
            shot = os.path.join(tmp, "playing.png")
            first_row = LIST_TOP + ROW_HEIGHT / 2
            script = f"wait 3\ndump\ntype red\ndump\ntap 300 {first_row}\nwait 4\nshot {shot}\nquit\n"
            run = Run("--headless", "--ads", "off", "--no-audio-file", service.url("/list.m3u"), script=script)
            expect(run.rc == 0 and len(run.dumps) == 2, "the run failed: " + run.describe())
            listed, searched = run.dumps
            shown = texts(listed)
            expect(shown.index("Loopback Red") < shown.index("Loopback Nowhere"), "rows: " + json.dumps(shown))
            logos = [v.get("logo") for v, *_ in views(listed) if v["class"] == "ChannelLogoView" and v.get("logo")]
            expect(logos == [service.url("/logo.png")], f"the logos shown: {logos}")
            expect("/broken.png" in service.requests, "the broken logo was not asked for")
            shown = texts(searched)
            expect("Loopback Red" in shown and "Loopback Nowhere" not in shown and "red" in shown,
                   "the search: " + json.dumps(shown))
            width, height, rows = read_png(shot)
            r, g, b = rows[height // 2][width // 2]
            expect(r > 180 and g < 70 and b < 70, f"the picture's middle is {(r, g, b)}, not red")
            expect(service.agents.get("/red.mkv") == "DorivaTest/1.0",
                   f"the channel's user agent: {service.agents.get('/red.mkv')!r}")
    finally:
        service.close()


def test_an_unreachable_endpoint_shows_an_empty_list():
    run = Run("--headless", "--no-audio-file", "--channels", "http://127.0.0.1:1/dorivatv", "--ads", "off",
              script="wait 1\ndump\nquit\n")
    expect(run.rc == 0 and len(run.dumps) == 1, "the run failed: " + run.describe())
    expect(not find(run.dumps[0], "TableViewCell"), "rows without an endpoint")
    expect(not find(run.dumps[0], "AlertView"), "an alert for an empty list")


def test_a_playlist_added_in_the_form_is_kept_and_listed_offline():
    service = Service()
    with tempfile.TemporaryDirectory() as data:
        unreachable = dict(os.environ, DORIVA_TV_CHANNELS="http://127.0.0.1:1/dorivatv")
        try:
            # The empty state's Add Playlist opens the form with the name field focused.
            script = ("waitfor 10 No channels yet\ntapon Add Playlist\nwait 1\ntype Loopback\nkey Tab\n"
                      f"type {service.url('/list.m3u')}\nkey Return\nwaitfor 20 2 channels\n"
                      "tapon \u2039 Channels\nwait 1\ndump\nquit\n")
            run = Run("--headless", "--no-audio-file", "--ads", "off", script=script, env=unreachable, data_dir=data)
            expect(run.rc == 0 and len(run.dumps) == 1, "the form run failed: " + run.describe())
            shown = texts(run.dumps[0])
            expect("Loopback Red" in shown and "Loopback Nowhere" in shown and "Loopback: Test" in shown,
                   "the list after adding: " + json.dumps(shown))
        finally:
            service.close()
        # The service is gone: the next run lists the kept channels, with their groups.
        listed = Run("--list-channels", "--json", env=unreachable, data_dir=data)
        expect(listed.rc == 0, "--list-channels failed: " + listed.describe())
        rows = [json.loads(line) for line in listed.out.splitlines()]
        expect([(r["provider"], r["name"], r["groups"]) for r in rows]
               == [("Loopback", "Loopback Red", ["Test"]), ("Loopback", "Loopback Nowhere", ["Test"])],
               "the kept list: " + listed.out)
        expect(rows[0]["userAgent"] == "DorivaTest/1.0" and rows[0]["favourite"] is False and rows[0]["catchup"] is None,
               "the first channel: " + listed.out)


def test_list_channels_reads_a_playlist_as_the_application_does():
    with tempfile.TemporaryDirectory() as tmp:
        playlist = os.path.join(tmp, "forms.m3u")
        with open(playlist, "w") as f:
            f.write('#EXTM3U x-tvg-url="http://g/a.xml"\n'
                    '#EXTINF:-1 tvg-ID=news tvg-chno=7 Group-Title="News;Local" catchup="default" catchup-days=3,News 7\n'
                    '#KODIPROP:inputstream=adaptive\n'
                    '#EXTGRP:Extra\n'
                    '  http://h/news.m3u8|User-Agent=Box%2F1&Referer=http://r/\n')
        run = Run("--list-channels", playlist, "--json")
        expect(run.rc == 0, "--list-channels failed: " + run.describe())
        rows = [json.loads(line) for line in run.out.splitlines()]
        expect(rows == [{"provider": playlist, "id": "news", "name": "News 7", "number": "7",
                         "url": "http://h/news.m3u8", "groups": ["News", "Local", "Extra"], "logo": None,
                         "userAgent": "Box/1", "referrer": "http://r/",
                         "catchup": {"mode": "default", "source": "", "days": "3"}, "favourite": False,
                         "now": None, "next": None}],
               "the channel as read: " + run.out)
        plain = Run("--list-channels", playlist)
        expect(plain.rc == 0 and plain.out == "News 7\n", "the plain listing: " + plain.describe())


def test_list_channels_tells_what_is_on_from_the_guides_given():
    with tempfile.TemporaryDirectory() as tmp:
        playlist = os.path.join(tmp, "list.m3u")
        with open(playlist, "w") as f:
            f.write('#EXTM3U\n'
                    '#EXTINF:-1 tvg-id="one.uk@HD",One\nhttp://h/1\n'
                    '#EXTINF:-1 tvg-shift="-1",Two Name\nhttp://h/2\n'
                    '#EXTINF:-1,Three\nhttp://h/3\n')
        guide = os.path.join(tmp, "guide.xml.gz")
        with gzip.open(guide, "wt", encoding="utf-8") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE tv SYSTEM "xmltv.dtd">\n<tv>'
                    '<channel id="One.uk"><display-name>One</display-name></channel>'
                    '<channel id="two"><display-name lang="en">Two_Name</display-name></channel>'
                    '<programme channel="One.uk" start="20261216190000 +0000" stop="20261216203000 +0000">'
                    '<title>Evening News</title></programme>'
                    '<programme channel="One.uk" start="20261216203000 +0000"><title>Late Film</title></programme>'
                    '<programme channel="One.uk" start="20261216230000 +0000" stop="20261217000000 +0000">'
                    '<title>Night</title></programme>'
                    '<programme channel="two" start="2026121621 +0000" stop="2026121622 +0000">'
                    '<title>Quiz</title></programme>'
                    '</tv>\n')
        run = Run("--list-channels", playlist, "--json", "--guide", guide, "--at", "2026-12-16T20:00:00Z")
        expect(run.rc == 0, "--list-channels failed: " + run.describe())
        rows = {r["name"]: (r["now"], r["next"]) for r in map(json.loads, run.out.splitlines())}
        expect(rows["One"] == ({"title": "Evening News", "start": "2026-12-16T19:00:00Z", "stop": "2026-12-16T20:30:00Z"},
                               {"title": "Late Film", "start": "2026-12-16T20:30:00Z", "stop": "2026-12-16T23:00:00Z"}),
               "a feed suffix matches, a programme without stop ends at the next: " + run.out)
        expect(rows["Two Name"] == ({"title": "Quiz", "start": "2026-12-16T20:00:00Z", "stop": "2026-12-16T21:00:00Z"},
                                    None),
               "a display name matches the name, and tvg-shift moves the times: " + run.out)
        expect(rows["Three"] == (None, None), "a channel the guide does not know: " + run.out)
        missing = Run("--list-channels", os.path.join(tmp, "missing.m3u"))
        expect(missing.rc == 1 and "cannot be read" in missing.err and not missing.out,
               "a missing playlist: " + missing.describe())


def test_command_line_settings():
    for args, env, rc, message in [
        (["--channels", "ftp://127.0.0.1/dorivatv"], None, 2, "--channels needs an http or https URL"),
        (["--ads", "file:///tmp/ad"], None, 2, "--ads needs an http or https URL or off"),
        ([], {"DORIVA_TV_CHANNELS": "javascript:alert(1)"}, 2, "DORIVA_TV_CHANNELS needs an http or https URL"),
        (["--exit-at-end"], None, 2, "go with --play"),
        (["--play", "x.mkv", "--ads", "off"], None, 2, "not with --play"),
        (["--help"], None, 0, "--channels URL"),
        (["a.m3u", "b.m3u"], None, 2, "unexpected argument 'b.m3u'"),
        (["--channels", "a.m3u", "b.m3u"], None, 2, "goes without --play and --channels"),
    ]:
        environment = dict(os.environ, **env) if env else None
        run = Run("--headless", "--no-audio-file", *args, env=environment)
        expect(run.rc == rc and message in run.out + run.err,
               f"{args} {env}: expected exit {rc} and {message!r}: " + run.describe())


def main():
    make_clip()
    sys.exit(1 if run_tests(globals()) else 0)


if __name__ == "__main__":
    main()
