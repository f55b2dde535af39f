"""record_roll — films one roll of the real game under Xvfb and openbox, for the README, as a GIF.

    /usr/bin/python3 e2e/record_roll.py --exe build/valmoro --out docs/roll.gif

Starts the game, presses Enter, and grabs the window, frame and caption included, every
20 ms until the reels have come to rest. A game whose first roll pays nothing is closed and
started again, so the film shows a win; each frame keeps its real time on screen.
"""

import argparse
import os
import sys
import time

import numpy as np
from PIL import Image

import valmoro_e2e as e2e

FRAME_MS = 20  # the shortest delay browsers honour in a GIF
HOLD_START_MS = 1200  # the machine at rest before the press
HOLD_END_MS = 2500  # the result, before the film starts again


def film_first_roll(session, exe):
    """Starts the game and films its first roll. Returns (frames, times, points paid)."""
    game = session.start(exe)
    try:
        game.wait_ready()
        before = game.rest()
        g = session.geometry(game.window)
        outer = g.outer
        client = (g.left, g.top)

        def reading(pixels):
            x, y = client
            w, h = e2e.CLIENT_SIZE
            return e2e.Machine.read(pixels[y:y + h, x:x + w], game.pictures)

        frames, times = [session.screenshot(outer)], [time.monotonic()]
        game.key("Return")
        started = stopped = None
        while stopped is None or time.monotonic() - stopped < 0.3:
            next_at = times[-1] + FRAME_MS / 1000
            time.sleep(max(next_at - time.monotonic(), 0))
            pixels = session.screenshot(outer)
            frames.append(pixels)
            times.append(time.monotonic())
            m = reading(pixels)
            if m is None:
                continue
            if started is None and m.spinning:
                started = times[-1]
            if started is not None and stopped is None and m.settled:
                stopped = times[-1]
            if times[-1] - times[0] > 10:
                raise RuntimeError("the roll did not come to rest within 10 s")
        after = reading(frames[-1])
        paid = after.credits - (before.credits - 1)
        game.close()
        game.wait_exit(10)
        return frames, times, paid
    finally:
        game.stop()


def save_gif(frames, times, path):
    """Frames as a looping GIF; a frame shows until the next was grabbed, repeats merged."""
    durations = [int(round((b - a) * 1000)) for a, b in zip(times, times[1:])] + [HOLD_END_MS]
    durations[0] = HOLD_START_MS
    kept, kept_ms = [frames[0]], [durations[0]]
    for pixels, ms in zip(frames[1:], durations[1:]):
        if np.array_equal(pixels, kept[-1]):
            kept_ms[-1] += ms
        else:
            kept.append(pixels)
            kept_ms.append(ms)
    kept_ms[-1] = max(kept_ms[-1], HOLD_END_MS)
    # GIF delays count in hundredths of a second.
    kept_ms = [max(FRAME_MS, 10 * round(ms / 10)) for ms in kept_ms]
    # One palette for every frame, so that colours do not flicker from frame to frame.
    palette = Image.fromarray(np.concatenate(kept)).quantize(256, method=Image.Quantize.MEDIANCUT)
    images = [Image.fromarray(p).quantize(palette=palette, dither=Image.Dither.NONE) for p in kept]
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    images[0].save(path, save_all=True, append_images=images[1:], duration=kept_ms, loop=0,
                   optimize=False)
    return len(images), sum(kept_ms)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", required=True, help="the built game")
    parser.add_argument("--out", required=True, help="the GIF to write")
    parser.add_argument("--tries", type=int, default=40, help="games to start for a winning roll")
    args = parser.parse_args()
    e2e.install_signal_cleanup()
    with e2e.Session(window_manager="openbox") as session:
        for attempt in range(1, args.tries + 1):
            frames, times, paid = film_first_roll(session, os.path.abspath(args.exe))
            if paid > 0:
                break
        count, total = save_gif(frames, times, args.out)
    print(f"{args.out}: game {attempt}, first roll paid {paid}; {count} frames, "
          f"{total / 1000:.1f} s, {os.path.getsize(args.out) // 1024} KB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
