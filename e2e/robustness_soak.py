"""A long autoplay on the real program: memory stays flat, every roll's credits add up on the screen, the program ends cleanly."""

import argparse
import sys
import time
import unittest

import robustness_common as rc
import valmoro_e2e as e2e


class Soak(unittest.TestCase):
    seconds = 120
    warm_up = 30  # seconds before the memory baseline: the allocator settles in first
    growth_limit_kb = 4096

    def test_long_autoplay(self):
        with rc.ReportedSession() as session:
            # AddressSanitizer holds freed memory back (256 MB by default) to catch use after
            # free; a small hold fills within the warm-up, so what grows after it is the game's.
            session.env["ASAN_OPTIONS"] = rc.with_option(session.env.get("ASAN_OPTIONS"),
                                                         "quarantine_size_mb", 1)
            game = session.start(e2e.require_exe(self))
            game.wait_ready(timeout=30)
            session.xdotool("mousemove", 0, 0)
            start = game.rest()
            rss = [(0.0, self.vm_rss(game))]

            timeline = []
            began = time.monotonic()
            last_roll = began
            next_sample = began + 5
            baseline = None
            game.key("space")
            while time.monotonic() - began < self.seconds:
                m = game.machine()
                if not timeline or m != timeline[-1]:
                    if m is not None and m.roll == "down":
                        last_roll = time.monotonic()
                    timeline.append(m)
                now = time.monotonic()
                if now >= next_sample:
                    rss.append((now - began, self.vm_rss(game)))
                    if baseline is None and now - began >= self.warm_up:
                        baseline = rss[-1][1]
                    next_sample += 5
                if now - last_roll > 5:
                    self.assertEqual(m and m.credits, 0, f"autoplay stopped on its own: {m}")
                    break  # out of credits: autoplay has ended, as it should
                time.sleep(0.003)

            # Stop, and let the roll in progress finish: autoplay rests 300 ms between rolls.
            game.key("space")
            quiet_since, seen = time.monotonic(), None
            while time.monotonic() - quiet_since < 1.5:
                m = game.machine()
                if m != seen:
                    timeline.append(m)
                    quiet_since, seen = time.monotonic(), m
                time.sleep(0.003)
            final = timeline[-1]
            rss.append((time.monotonic() - began, self.vm_rss(game)))

            rolls = e2e.split_rolls(timeline)
            wins = e2e.check_account(self, start, rolls, final)
            minutes = (time.monotonic() - began) / 60
            print(f"\nsoak: {len(rolls)} rolls in {minutes:.1f} min, credits {start.credits} -> "
                  f"{final.credits}, {sum(1 for w in wins if w)} winning lines paying {sum(wins)}",
                  file=sys.stderr)
            print("soak: VmRSS " + ", ".join(f"{t:.0f} s {kb} kB" for t, kb in rss),
                  file=sys.stderr)
            print(f"soak: VmRSS at start {rss[0][1]} kB, after warm-up {baseline} kB, at the end "
                  f"{rss[-1][1]} kB", file=sys.stderr)
            self.assertGreater(len(rolls), 20, "too few rolls for a soak")
            if baseline is not None:
                self.assertLess(rss[-1][1] - baseline, self.growth_limit_kb,
                                f"resident memory grew from {baseline} kB to {rss[-1][1]} kB")

            game.close()
            status = game.wait_exit(30)
            self.assertEqual(session.report(game), "", "sanitizer report")
            self.assertEqual(status, 0, f"exit status; output: {game.log()}")

    @staticmethod
    def vm_rss(game):
        with open(f"/proc/{game.proc.pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS for the game")


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--seconds", type=float, default=Soak.seconds)
    known, rest = parser.parse_known_args()
    Soak.seconds = known.seconds
    sys.argv = [sys.argv[0]] + rest
    e2e.main()
