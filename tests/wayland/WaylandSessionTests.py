#!/usr/bin/env python3
"""doriva-tv as a native Wayland client: weston (its x11 back end, nested in a virtual X server)
is the compositor. With WAYLAND_DISPLAY set and no SDL_VIDEODRIVER the program must take SDL's
Wayland driver, show the same picture as the same run on X11, name itself "doriva-tv" to the
compositor and get libdecor's frame; with a Wayland display that does not answer it falls back
to X11.

usage: WaylandSessionTests.py DORIVA_TV CLIP
CLIP is a short clip that the player shows paused on its last picture once it has played. The
script starts its own virtual X server (xvfb-run) and weston, and exits 77 (skipped) when
either is missing.
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app"))
from EndToEndSupport import Run, expect, run_tests, views  # noqa: E402

SKIP = 77
DORIVA_TV, CLIP = sys.argv[1], sys.argv[2]
Run.program = DORIVA_TV
UNDER_XVFB = "DORIVA_WAYLAND_TEST_XVFB"
SCREEN = "1280x1024x24"  # the virtual X screen; weston's output window must fit in it
OUTPUT = (1024, 768)  # weston's output
WINDOW = (640, 480)  # doriva-tv's window: with libdecor's frame it fits in the output whole
STARTUP_DEADLINE = 20  # seconds for weston's socket to appear
# The 1-second clip has ended and shows its last picture, paused, well before this; on weston
# each picture waits for the compositor's frame callback, which a loaded machine slows down.
PLAYED = 4  # seconds
# Mean absolute difference per channel (0..255) allowed between two pictures of the same state.
# Both runs draw with the same GL code on the same software renderer into 8-bit channels, and
# the paused last picture does not depend on timing, so they come out identical (0.0 measured);
# 1.5 still allows each channel to round differently everywhere, plus weston's pointer (about
# 200 pixels) over the compositor's copy. A wrong picture does not pass: a picture from the
# middle of the clip differs from the last by 8.3, the last shifted by one pixel by 2.3.
MAX_MEAN_DIFFERENCE = 1.5


def pixels(path):
    """(width, height, RGB bytes) of a PNG, decoded by the ffmpeg tool."""
    with open(path, "rb") as f:
        head = f.read(24)
    expect(head[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
    width, height = struct.unpack(">II", head[16:24])
    raw = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    expect(len(raw) == width * height * 3, f"{path}: {len(raw)} bytes of pixels for {width}x{height}")
    return width, height, raw


def mean_difference(a, b):
    expect(len(a) == len(b), "the pictures differ in size")
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def crop(picture, x, y, width, height):
    full_width, _, data = picture
    stride = full_width * 3
    return b"".join(data[(y + row) * stride + x * 3:(y + row) * stride + (x + width) * 3] for row in range(height))


def find_window(output, window):
    """(x, y) of `window`'s picture within the compositor's `output`, found by exact strips of
    its rows (a few, as the pointer may cover one), or None."""
    out_width, out_height, out_data = output
    width, height, data = window
    strip = min(width, 96) * 3
    stride = out_width * 3
    places = set()
    for row in (height // 8, height // 3, height // 2, 2 * height // 3, 7 * height // 8):
        needle = data[row * width * 3:row * width * 3 + strip]
        at = out_data.find(needle)
        while at >= 0:
            x, y = (at % stride) // 3, at // stride - row
            if at % 3 == 0 and x + width <= out_width and 0 <= y and y + height <= out_height:
                places.add((x, y))
            at = out_data.find(needle, at + 1)
    if not places:
        return None
    return min(places, key=lambda p: mean_difference(crop(output, *p, width, height), data))


def described(run):
    """Run.describe() without the client library's protocol lines (WAYLAND_DEBUG)."""
    err = "\n".join(line for line in run.err.splitlines() if not line.startswith("["))
    return f"exit {run.rc} after {run.seconds:.1f} s\n--- stdout\n{run.out[-3000:]}\n--- stderr\n{err[-4000:]}"


def ended(dump):
    """Whether the dump shows the player paused at the end (its middle button offers play)."""
    return any(v.get("image", "").endswith("/playback_play") and not v["hidden"] for v, *_ in views(dump))


class Weston:
    """weston on the virtual X server, with its own runtime folder and socket."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="doriva-wayland-")  # mode 0700, as Wayland wants
        os.chmod(self.runtime, 0o700)
        self.socket = f"doriva-test-{os.getpid()}"
        self.log_path = os.path.join(self.runtime, "weston.log")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("WAYLAND_DISPLAY", None)
        # The pixman renderer: on software GL, weston's GL renderer takes a tenth of a second a
        # frame on a busy machine, and every client picture waits for it. --debug lets
        # weston-screenshooter read the output.
        with open(self.log_path, "w") as log:
            self.process = subprocess.Popen(
                ["weston", "--backend=x11-backend.so", f"--socket={self.socket}", f"--width={OUTPUT[0]}",
                 f"--height={OUTPUT[1]}", "--no-config", "--use-pixman", "--debug", "--idle-time=0"],
                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, env=env)
        deadline = time.monotonic() + STARTUP_DEADLINE
        path = os.path.join(self.runtime, self.socket)
        while not os.path.exists(path):
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise RuntimeError(f"weston did not open {self.socket}:\n{self.log()}")
            time.sleep(0.05)

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()[-3000:]

    def env(self, **changes):
        """The environment of a client: this compositor, dummy sound, and `changes` (None
        removes a variable)."""
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket, SDL_AUDIODRIVER="dummy")
        env.pop("SDL_VIDEODRIVER", None)
        for name, value in changes.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def screenshot(self, folder):
        """The output as weston shows it, saved by weston-screenshooter into `folder`."""
        before = set(os.listdir(folder))
        subprocess.run(["weston-screenshooter"], cwd=folder, env=self.env(), check=True, timeout=30,
                       capture_output=True)
        made = [name for name in set(os.listdir(folder)) - before if name.endswith(".png")]
        expect(len(made) == 1, f"weston-screenshooter saved {made}")
        return os.path.join(folder, made[0])

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)


def play_and_shoot(shot, env, during=None):
    """doriva-tv plays CLIP to its end and saves `shot`: (the run, what `during` returned).
    `during` is called once the shot exists, while the window still shows that picture."""
    script = f"wait {PLAYED}\ndump\nshot {shot}\n" + ("wait 2\n" if during else "") + "quit\n"
    result = {}

    def play():
        try:
            result["run"] = Run("--size", f"{WINDOW[0]}x{WINDOW[1]}", "--play", CLIP, script=script, env=env)
        except Exception as error:  # raised again in the caller's thread
            result["error"] = error

    runner = threading.Thread(target=play)
    runner.start()
    try:
        if during:
            deadline = time.monotonic() + PLAYED + 60
            while not os.path.exists(shot) and runner.is_alive() and time.monotonic() < deadline:
                time.sleep(0.05)
            if runner.is_alive() and os.path.exists(shot):
                time.sleep(0.3)  # the file written whole, the frame shown by the compositor
                result["during"] = during()
    finally:
        runner.join()
    if "error" in result:
        raise result["error"]
    return result["run"], result.get("during")


def test_wayland_window_shows_the_x11_picture_with_a_frame(weston):
    with tempfile.TemporaryDirectory() as tmp:
        x11_shot, wayland_shot = os.path.join(tmp, "x11.png"), os.path.join(tmp, "wayland.png")
        # X11 named by the user wins over the Wayland display in the environment.
        x11, _ = play_and_shoot(x11_shot, weston.env(SDL_VIDEODRIVER="x11"))
        expect(x11.rc == 0, "the X11 run failed: " + x11.describe())
        expect("video driver: x11" in x11.err.splitlines(), "SDL_VIDEODRIVER=x11 was not followed: " + x11.describe())

        # WAYLAND_DEBUG makes the client library print the requests it sends.
        wayland, output_path = play_and_shoot(wayland_shot, weston.env(WAYLAND_DEBUG="client"),
                                              during=lambda: weston.screenshot(tmp))
        expect(wayland.rc == 0, "the Wayland run failed: " + described(wayland))
        lines = wayland.err.splitlines()
        expect("video driver: wayland" in lines, "SDL's Wayland driver was not used: " + described(wayland))
        expect('set_app_id("doriva-tv")' in wayland.err,
               "the window's application id is not doriva-tv (the desktop entry's name)")
        # libdecor's frame: without its plugin it says so and draws none; with it, the title bar
        # and the shadow are subsurfaces of the window.
        expect("No plugins found" not in wayland.err, "libdecor found no plugin: " + described(wayland))
        expect("get_subsurface" in wayland.err, "the window has no frame (no subsurface was made)")

        for run in (x11, wayland):
            expect(len(run.dumps) == 1 and ended(run.dumps[0]),
                   f"the clip had not played to its end after {PLAYED} s: " + described(run))
        a, b = pixels(x11_shot), pixels(wayland_shot)
        expect(a[:2] == WINDOW and b[:2] == WINDOW, f"screenshots are {a[:2]} (X11) and {b[:2]} (Wayland)")
        expect(len(set(b[2][i:i + 3] for i in range(0, len(b[2]), 3 * 97))) > 20,
               "the Wayland picture is nearly one colour")
        difference = mean_difference(a[2], b[2])
        print(f"     X11 and Wayland screenshots differ by {difference:.3f} on average")
        expect(difference < MAX_MEAN_DIFFERENCE, f"the Wayland picture differs from X11's by {difference:.2f}")

        # What the compositor shows: the same picture, at one place in its output.
        expect(output_path, "the compositor's output was not captured while the window showed the end")
        output = pixels(output_path)
        place = find_window(output, b)
        expect(place, "the window's picture is nowhere in the compositor's output")
        shown = mean_difference(crop(output, *place, *WINDOW), b[2])
        print(f"     the compositor shows it at {place}, {shown:.3f} from the program's own screenshot")
        expect(shown < MAX_MEAN_DIFFERENCE, f"the compositor shows a picture {shown:.2f} from the program's own")


def test_a_wayland_display_that_does_not_answer_falls_back_to_x11(weston):
    run = Run("--size", f"{WINDOW[0]}x{WINDOW[1]}", "--play", CLIP, script="wait 0.5\ndump\nquit\n",
              env=weston.env(WAYLAND_DISPLAY=f"{weston.socket}-absent"))
    expect(run.rc == 0 and len(run.dumps) == 1, "the run failed: " + run.describe())
    expect("video driver: x11" in run.err.splitlines(), "it did not fall back to X11: " + run.describe())


def main():
    missing = [name for name in ("xvfb-run", "weston", "weston-screenshooter") if not shutil.which(name)]
    if missing:
        print("skipped: not installed: " + ", ".join(missing))
        return SKIP
    if not os.environ.get(UNDER_XVFB):
        # A virtual X server of our own, whatever display the caller has.
        env = dict(os.environ, **{UNDER_XVFB: "1"})
        return subprocess.run(["xvfb-run", "-a", "-s", f"-screen 0 {SCREEN}", sys.executable, *sys.argv],
                              env=env).returncode
    # CTest's timeout ends the script with SIGTERM: weston is stopped on the way out all the same.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    weston = Weston()
    try:
        failures = run_tests(globals(), weston)
    finally:
        weston.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
