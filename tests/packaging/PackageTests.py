#!/usr/bin/env python3
"""The Debian package made from this build (cpack, uncompressed for speed): its files, its
computed dependencies, its desktop entry (desktop-file-validate) and man pages, and the
programs unpacked into an empty root running from there.

usage: PackageTests.py BUILD_DIR WORK_DIR
"""
import gzip
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "app"))
from EndToEndSupport import Run, expect, run_tests, texts, views  # noqa: E402

BUILD = sys.argv[1]
WORK = sys.argv[2]

EXPECTED = {
    "usr/bin/doriva-tv", "usr/bin/doriva-probe", "usr/bin/doriva-channels",
    "usr/share/applications/doriva-tv.desktop",
    "usr/share/icons/hicolor/48x48/apps/doriva-tv.png",
    "usr/share/icons/hicolor/128x128/apps/doriva-tv.png",
    "usr/share/icons/hicolor/256x256/apps/doriva-tv.png",
    "usr/share/icons/hicolor/scalable/apps/doriva-tv.svg",
    "usr/share/man/man1/doriva-tv.1.gz", "usr/share/man/man1/doriva-probe.1.gz",
    "usr/share/man/man1/doriva-channels.1.gz",
    "usr/share/doriva-tv/ChannelListController.json", "usr/share/doriva-tv/ChannelList.plist",
    "usr/share/doriva-tv/tower.png", "usr/share/doriva-tv/qvplayer.bundle/playback_play.png",
}


def make_package():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    subprocess.run(["cpack", "-G", "DEB", "-B", WORK, "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=none",
                    "--config", os.path.join(BUILD, "CPackConfig.cmake")],
                   check=True, capture_output=True, cwd=BUILD)
    debs = [f for f in os.listdir(WORK) if f.endswith(".deb")]
    expect(len(debs) == 1, f"one package, not {debs}")
    return os.path.join(WORK, debs[0])


DEB = None
ROOT = os.path.join(WORK, "root")


def test_contents_and_dependencies():
    listing = subprocess.run(["dpkg-deb", "-c", DEB], check=True, capture_output=True, text=True).stdout
    files = {line.split()[-1].lstrip("./") for line in listing.splitlines() if not line.endswith("/")}
    missing = EXPECTED - files
    expect(not missing, f"missing from the package: {sorted(missing)}")
    strays = [f for f in files if not f.startswith(("usr/bin/", "usr/share/"))]
    expect(not strays, f"files outside /usr/bin and /usr/share: {strays}")
    fields = subprocess.run(["dpkg-deb", "-f", DEB, "Package", "Depends", "Section"], check=True,
                            capture_output=True, text=True).stdout
    for needed in ("Package: doriva-tv", "libavformat", "libsdl2", "libcurl", "libcairo2", "Section: video"):
        expect(needed in fields, f"{needed!r} not in the control fields:\n{fields}")


def test_desktop_entry_and_man_pages():
    subprocess.run(["dpkg", "-x", DEB, ROOT], check=True)
    entry = os.path.join(ROOT, "usr/share/applications/doriva-tv.desktop")
    check = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    expect(check.returncode == 0 and not check.stdout.strip(), "desktop-file-validate: " + check.stdout + check.stderr)
    with open(entry) as f:
        text = f.read()
    for needed in ("Exec=doriva-tv %U", "Categories=AudioVideo;Video;Player;TV;", "audio/x-mpegurl", "Icon=doriva-tv"):
        expect(needed in text, f"{needed!r} not in the desktop entry")
    for program in ("doriva-tv", "doriva-probe", "doriva-channels"):
        with gzip.open(os.path.join(ROOT, f"usr/share/man/man1/{program}.1.gz"), "rt") as f:
            page = f.read()
        expect(page.startswith(".TH " + program.upper()), f"{program}.1 has no title line")


def test_unpacked_programs_run_with_their_resources():
    if not os.path.isdir(ROOT):
        subprocess.run(["dpkg", "-x", DEB, ROOT], check=True)
    bin_dir = os.path.join(ROOT, "usr/bin")
    for program in ("doriva-tv", "doriva-probe", "doriva-channels"):
        run = subprocess.run([os.path.join(bin_dir, program), "--help"], capture_output=True, text=True, timeout=60)
        expect(run.returncode == 0 and "usage:" in run.stdout, f"{program} --help: {run.stdout}{run.stderr}")
    # A playlist file as the one argument: the list shows from it, with the tab's image.
    playlist = os.path.join(WORK, "local.m3u")
    with open(playlist, "w") as f:
        f.write("#EXTM3U\n#EXTINF:-1,Unpacked One\nhttp://127.0.0.1:9/one.ts\n")
    Run.program = os.path.join(bin_dir, "doriva-tv")
    run = Run("--headless", "--no-audio-file", "--ads", "off", playlist, script="wait 1\ndump\nquit\n")
    expect(run.rc == 0 and run.dumps, run.describe())
    expect("Unpacked One" in texts(run.dumps[-1]), "the playlist's channel is not listed: " + run.describe())
    images = [v.get("image") for v, *_ in views(run.dumps[-1]) if v.get("image")]
    expect("tower" in images, f"the tab image was not found: {images}")


def main():
    global DEB
    DEB = make_package()
    sys.exit(1 if run_tests(globals()) else 0)


if __name__ == "__main__":
    main()
