"""placement_probe — where a slow desktop first shows a new window: the game's machine and a
window of plain Xlib placed the same way (placement_probe.c, which knows nothing of SDL or the
game), started in turn on one slow desktop, each watched every 20 ms from the moment it is
viewable (frame_watch.py), and counted by where it first showed: in place (the frame's centre
within 2 px of the screen's), at the screen's top-left corner, or elsewhere.

    /usr/bin/python3 e2e/placement_probe.py --exe build/valmoro --wm kwin --slow --starts 30
                                            [--scale 1]

Under kwin_x11 the plain window shows at the corner first as the game's machine does, now and
then, and more often the busier the desktop: the window manager maps its frame there before it
moves it to where the window asked, whoever asks.  Two such runs at once, pinned to 2 cores
beside other end-to-end tests: at scale 1, 30 starts each, the machine at the corner first 7
of 60 times and the plain window 5 of 60; at scale 2, 25 starts each, the machine 0 of 50 and
the plain window 2 of 50; neither ever elsewhere.  (openbox reads centre gravity its own way,
a caption's height too low: the game asks it by north-west gravity, the frame's size known.)"""

import argparse
import collections
import os
import subprocess
import sys
import time

import valmoro_e2e as e2e
from test_placement import FrameWatch, PlacementSession, outer

HERE = os.path.dirname(os.path.abspath(__file__))


def build(folder):
    exe = os.path.join(folder, "placement_probe")
    subprocess.run(["cc", "-O1", "-o", exe, os.path.join(HERE, "placement_probe.c"), "-lX11"],
                   check=True)
    return exe


def first_sight(session, samples):
    """Where a window first showed: "in place", "at the corner" or "elsewhere (frame)"."""
    shown = [s for s in samples if s["viewable"] and s["client"]]
    if not shown:
        return "never seen"
    x, y, w, h = outer(shown[0])
    sw, sh = session.SIZE
    if max(abs(2 * x + w - sw), abs(2 * y + h - sh)) <= 2 * e2e.PLACEMENT_SLACK:
        return "in place"
    if shown[0]["client"][:2] == [0, 0]:
        return "at the corner"
    return f"elsewhere ({x}, {y}, {w}, {h})"


def start_game(session, exe, scale):
    watch = FrameWatch(session, "Rullamo")
    if scale != 1:
        session.env["GDK_SCALE"] = str(scale)
    try:
        game = session.start(exe)
    finally:
        session.env.pop("GDK_SCALE", None)
    try:
        game.window = game.find_window("Rullamo")
        e2e.wait_for(lambda: session.active_window() == game.window, e2e.STARTING,
                     "the machine to become active")
        time.sleep(0.3)
    finally:
        game.stop()
    return first_sight(session, watch.stop())


def start_probe(session, probe, scale):
    watch = FrameWatch(session, "placement_probe")
    subprocess.run(session.pinned([probe, str(scale)]), env=session.env, check=True, timeout=60)
    return first_sight(session, watch.stop())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wm", default="kwin", choices=sorted(e2e.WINDOW_MANAGERS))
    parser.add_argument("--slow", action="store_true")
    parser.add_argument("--starts", type=int, default=30, help="starts of each")
    parser.add_argument("--scale", type=int, default=1)
    args = parser.parse_args()
    e2e.Options.wm, e2e.Options.slow = args.wm, args.slow
    e2e.install_signal_cleanup()
    exe = os.path.abspath(args.exe)
    folder = e2e.make_temp_dir("valmoro-placement-probe-")
    counts = {"the machine": collections.Counter(), "the plain window": collections.Counter()}
    try:
        probe = build(folder)
        with PlacementSession() as session:
            for n in range(args.starts):
                # In turn, so that both meet the same desktop as busy.
                counts["the machine"][start_game(session, exe, args.scale)] += 1
                counts["the plain window"][start_probe(session, probe, args.scale)] += 1
    finally:
        e2e.remove_temp_dir(folder)
    for what, seen in counts.items():
        print(f"{args.wm}{' slow' if args.slow else ''}, scale {args.scale}: {what} first showed "
              + ", ".join(f"{where} {count} times" for where, count in seen.most_common())
              + f" of {args.starts}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
