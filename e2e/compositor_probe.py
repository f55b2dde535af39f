"""compositor_probe — does a click's repaint reach the screen? compositor_probe.c, which knows
nothing of SDL or the game, under a chosen window manager: each round starts a fresh desktop,
clicks the probe's window --clicks times (3 unless told), and compares what the desktop shows
with what the window holds.

    /usr/bin/python3 e2e/compositor_probe.py --wm mutter --rounds 8 [--mode shm] [--repeat-ms 0]
                                             [--burst separate|one] [--clicks 3]

Under mutter, on a busy machine (several at once, pinned with taskset -c 0,1), now and then the
first click's repaint never reaches the screen although the window holds it, until the window
next changes; the later clicks always show.  --repeat-ms n presents the same pixels once more
n ms later, as the game does under a compositing window manager.

--burst makes a click repaint what a roll repaints: the roll button, then the stake's five digit
cells, ones first, each in a new colour, and every one of them is checked on the screen.
separate pushes each rectangle with an XShmPutImage and an XSync of its own, as the game once
presented a roll; one pushes the same pixels as a single XShmPutImage of their bounding box, as
the game presents them now.  mutter asks for bounding-box damage reports and subtracts all of a
window's damage before it paints; with separate pushes it now and then never paints some of
them: the screen keeps the old pixels of a run of the digit cells, most often the last pushed,
sometimes the ones and tens, as when it showed a stake of 59 the window held as 49.  Measured
with 8 at once pinned to 2 cores, 10 rounds of 10 clicks each, four times over (3200 clicks):
separate lost some of a burst in 25 clicks (18 of them not first clicks), one in none; both
lost a whole first click now and then (12 and 21 times), as the single hold button does (4 of
800).  Unpinned, 800 clicks each: separate lost some of 13, one of none.  Under openbox, which
does not composite, nothing was lost either way (0 of 800 each)."""

import argparse
import collections
import os
import subprocess
import sys
import time

import valmoro_e2e as e2e

GROUND, OFF, ON = (0x20, 0x30, 0x80), (0x40, 0x40, 0x40), (0xE0, 0xC0, 0x20)
INSIDE = (40, 124)  # x, y of a pixel of the repainted rectangle
HOLD = {"hold button": (16, 114, 50, 21)}
# What a click repaints with --burst, in the order compositor_probe.c pushes it: the roll
# button, then the stake's digit cells, ones first.
BURST = {"roll button": (16, 140, 160, 25), "ones": (163, 15, 12, 19), "tens": (151, 15, 12, 19),
         "hundreds": (139, 15, 12, 19), "thousands": (127, 15, 12, 19),
         "ten thousands": (115, 15, 12, 19)}


def build(folder):
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "compositor_probe.c")
    exe = os.path.join(folder, "compositor_probe")
    subprocess.run(["cc", "-O1", "-o", exe, source, "-lX11", "-lXext"], check=True)
    return exe


def one_round(exe, args):
    """The clicks whose repaint did not all reach the screen within 2 s although the window held
    it, as (click, names of the rectangles the screen missed) pairs."""
    rects = BURST if args.burst else HOLD
    # The middle of each rectangle stands for it: the probe fills them whole.
    samples = {name: (x + w // 2, y + h // 2) for name, (x, y, w, h) in rects.items()}
    lost = []
    with e2e.Session(args.wm) as session:
        env = dict(session.env, REPEAT_MS=str(args.repeat_ms), BURST=args.burst or "")
        probe = e2e.spawn([exe, args.mode], env=env)
        try:
            window = e2e.wait_for(lambda: (ids := session.visible_windows("compositor_probe"))
                                  and ids[0], 10, "the probe's window")
            session.xdotool("windowactivate", "--sync", window)

            def picture(on_screen):
                return (session.shown(window, 190, 180) if on_screen
                        else session.screen.grab(window, 0, 0, 190, 180))

            def pixels(on_screen):
                a = picture(on_screen)
                return None if a is None else {name: tuple(int(v) for v in a[y, x])
                                               for name, (x, y) in samples.items()}

            def pixel(on_screen):
                a = picture(on_screen)
                return None if a is None else tuple(int(v) for v in a[INSIDE[1], INSIDE[0]])

            e2e.wait_for(lambda: pixel(True) == OFF, 10, "the probe to show")
            time.sleep(0.5)
            for click in range(args.clicks):
                before = pixels(False)
                session.xdotool("mousemove", "--window", window, *INSIDE, "click", 1)
                deadline = time.monotonic() + 2
                while True:
                    # The window first: once all of it is new, the probe has pushed the whole
                    # burst, and the screen read after it must show all of it.
                    now, shown = pixels(False), pixels(True)
                    repainted = (now is not None and
                                 all(now[name] != before[name] for name in samples))
                    if repainted and shown == now:
                        break
                    if time.monotonic() > deadline:
                        if not repainted:
                            raise RuntimeError(f"click {click + 1}: the window itself was not "
                                               f"repainted within 2 s: {before} -> {now}")
                        lost.append((click + 1, [name for name in samples
                                                 if shown is None or shown[name] != now[name]]))
                        break
                    time.sleep(0.003)
                session.xdotool("mousemove", 0, 0)
                time.sleep(0.1)
        finally:
            e2e.stop_process(probe)
    return lost


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--wm", default="mutter", choices=sorted(e2e.WINDOW_MANAGERS))
    parser.add_argument("--mode", default="shm", choices=("shm", "put", "fill"))
    parser.add_argument("--burst", choices=("separate", "one"),
                        help="repaint the roll button and the stake's digits at each click, "
                             "each rectangle pushed on its own or all as one")
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--clicks", type=int, default=3, help="clicks per round")
    parser.add_argument("--repeat-ms", type=int, default=0)
    args = parser.parse_args()
    if args.burst and args.mode == "fill":
        parser.error("--burst repaints from an image: --mode shm or put")
    folder = e2e.make_temp_dir("valmoro-probe-")
    try:
        exe = build(folder)
        total = []
        for n in range(args.rounds):
            lost = one_round(exe, args)
            print(f"round {n + 1}: " + ("; ".join(f"click {click} lost {', '.join(names)}"
                                                  for click, names in lost)
                                        if lost else "all shown"), flush=True)
            total += lost
        order = list(BURST if args.burst else HOLD)
        whole = [click for click, names in total if len(names) == len(order)]
        some = [(click, names) for click, names in total if len(names) < len(order)]
        # What the screen misses of a burst is most often its end: what was pushed after the
        # compositor last looked, swallowed with the damage it subtracted.
        tails = sum(names == order[-len(names):] for _, names in some)
        missed = collections.Counter(name for _, names in total for name in names)
        print(f"{args.wm}, {args.mode}, burst {args.burst or 'none'}, repeat {args.repeat_ms} ms: "
              f"{len(total)} of {args.clicks * args.rounds} clicks lost a rectangle; "
              f"{len(whole)} lost all (first clicks: {whole.count(1)}), {len(some)} only some "
              f"(first clicks: {sum(click == 1 for click, _ in some)}; ending with the last "
              f"pushed: {tails}); rectangles lost: {dict(missed) or 'none'}", flush=True)
        return 1 if total else 0
    finally:
        e2e.remove_temp_dir(folder)


if __name__ == "__main__":
    sys.exit(main())
