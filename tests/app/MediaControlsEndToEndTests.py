#!/usr/bin/env python3
"""doriva-tv's desktop media controls, end to end, on a private session bus (run under
dbus-run-session): a real client (playerctl, gdbus) reads what is on and drives the player
opened from the list: metadata, play-pause, volume, next.

usage: MediaControlsEndToEndTests.py DORIVA_TV FIXTURE_DIR
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from EndToEndSupport import expect, texts

PROGRAM = sys.argv[1]
FIXTURES = os.path.abspath(sys.argv[2])
PLAYER = "doriva_tv"
DEADLINE = 60  # seconds for each thing to happen


def playerctl(*args):
    done = subprocess.run(["playerctl", "-p", PLAYER, *args], capture_output=True, text=True, timeout=20)
    return done.stdout.strip() if done.returncode == 0 else None


def until(what, condition):
    began = time.monotonic()
    while time.monotonic() - began < DEADLINE:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"never: {what}")


def main():
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS") or not shutil.which("playerctl"):
        print("skipped: needs a session bus and playerctl")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        playlist = os.path.join(tmp, "list.m3u")
        with open(playlist, "w") as f:
            f.write("#EXTM3U\n"
                    f'#EXTINF:-1 tvg-logo="http://127.0.0.1:1/first.png",First\n{FIXTURES}/h264-aac-30s.ts\n'
                    f"#EXTINF:-1,Second\n{FIXTURES}/h264-aac-6s.ts\n")
        # Row 0 sits below the navigation bar and the bar of sections.
        # Once the player has slid in, the list (and its row "Second") is gone from the window.
        script = "waitfor 60 First\ntap 200 102\nwaitfor 60 Done\nwait 2\nwaitfor 90 Second\ndump\nquit\n"
        env = dict(os.environ, DORIVA_TV_DATA_DIR=tmp)
        # Files, not pipes: nobody reads a pipe while the clients talk, and a full one would
        # stop the application.
        out_path, err_path = os.path.join(tmp, "out.txt"), os.path.join(tmp, "err.txt")
        with open(out_path, "w") as out_file, open(err_path, "w") as err_file:
            app = subprocess.Popen([PROGRAM, "--headless", "--ads", "off", "--no-audio-file", playlist, "--drive", "-"],
                                   stdin=subprocess.PIPE, stdout=out_file, stderr=err_file, text=True, env=env)
        app.stdin.write(script)
        app.stdin.close()
        try:
            until("the channel played is on the bus", lambda: playerctl("metadata", "xesam:title") == "First")
            expect(playerctl("metadata", "mpris:artUrl") == "http://127.0.0.1:1/first.png", "the logo is the art")
            until("it plays", lambda: playerctl("status") == "Playing")
            playerctl("play-pause")
            until("play-pause pauses", lambda: playerctl("status") == "Paused")
            playerctl("play-pause")
            until("play-pause plays again", lambda: playerctl("status") == "Playing")

            playerctl("volume", "0.4")
            until("the volume is set", lambda: playerctl("volume") and abs(float(playerctl("volume")) - 0.4) < 0.01)
            # Out of range from a client: kept within 0..1.
            subprocess.run(["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2." + PLAYER,
                            "--object-path", "/org/mpris/MediaPlayer2", "--method",
                            "org.freedesktop.DBus.Properties.Set", "org.mpris.MediaPlayer2.Player", "Volume",
                            "<1e9>"], capture_output=True, timeout=20)
            until("a huge volume is full volume", lambda: playerctl("volume") and float(playerctl("volume")) == 1.0)
            # A wrong call is refused; the player goes on.
            wrong = subprocess.run(["gdbus", "call", "--session", "--dest", "org.mpris.MediaPlayer2." + PLAYER,
                                    "--object-path", "/org/mpris/MediaPlayer2", "--method",
                                    "org.mpris.MediaPlayer2.Player.Seek", "'ten seconds'"],
                                   capture_output=True, text=True, timeout=20)
            expect(wrong.returncode != 0, "a Seek with a string is refused")

            playerctl("next")
            until("next zaps to the second channel", lambda: playerctl("metadata", "xesam:title") == "Second")
            app.wait(timeout=DEADLINE)
        finally:
            if app.poll() is None:
                app.kill()
                app.wait()
            with open(out_path) as f:
                out = f.read()
            with open(err_path) as f:
                err = f.read()
            if app.returncode != 0 or sys.exc_info()[0]:
                print(f"doriva-tv: exit {app.returncode}\n{err[-3000:]}")
        expect(app.returncode == 0, f"the run failed: exit {app.returncode}\n{err[-4000:]}")
        dumps = [line for line in out.splitlines() if line.startswith("{")]
        expect(dumps, "no dump")
        shown = texts(json.loads(dumps[-1]))
        expect("Second" in shown, f"the banner names the channel zapped to: {shown}")
    print("ok   media controls: metadata, play-pause, volume, next")
    return 0


if __name__ == "__main__":
    sys.exit(main())
