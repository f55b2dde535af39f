"""access_bench — what the screen reader's support costs the desktop game: resident memory (peak,
and unique and proportional as smaps_rollup counts them) and CPU while idle, each with no
screen reader wanted, with a session bus whose accessibility service is off, with it on, and
with Orca running (which switches it on itself); and how long after the program starts the
bridge has put it on the accessibility bus.

  /usr/bin/python3 bench/access_bench.py --exe build/valmoro [--starts N]

Figures only: nothing is asserted."""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

import valmoro_e2e as e2e  # noqa: E402
from test_atspi import Client, set_assistive_technology  # noqa: E402
from test_orca import Orca  # noqa: E402

TICK = os.sysconf("SC_CLK_TCK")


def memory(pid):
    """Peak resident, unique (private) and proportional resident memory, in MB."""
    with open(f"/proc/{pid}/status") as f:
        status = dict(line.split(":", 1) for line in f)
    with open(f"/proc/{pid}/smaps_rollup") as f:
        rollup = {}
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                rollup[parts[0][:-1]] = int(parts[1])
    peak = int(status["VmHWM"].split()[0])
    unique = rollup.get("Private_Clean", 0) + rollup.get("Private_Dirty", 0)
    return peak / 1024, unique / 1024, rollup.get("Pss", 0) / 1024


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def measure(session, exe, starts, on_bus=False):
    peaks, uniques, psss, idles, bridges = [], [], [], [], []
    for _ in range(starts):
        client = Client(session) if on_bus else None
        t0 = time.monotonic()
        game = session.start(exe)
        try:
            game.wait_ready()
            if client:
                e2e.wait_for(lambda: client.ask(cmd="tree"), 10, "the game on the bus")
                bridges.append((time.monotonic() - t0) * 1000)
            time.sleep(0.5)
            peak, unique, pss = memory(game.proc.pid)
            before = cpu_ticks(game.proc.pid)
            time.sleep(3)
            idles.append((cpu_ticks(game.proc.pid) - before) * 1000 / TICK)
            peaks.append(peak)
            uniques.append(unique)
            psss.append(pss)
        finally:
            game.stop()
            if client:
                client.stop()
    med = statistics.median
    out = (f"peak {med(peaks):.1f} MB (runs {min(peaks):.1f} to {max(peaks):.1f}), unique "
           f"{med(uniques):.1f} MB, proportional {med(psss):.1f} MB, idle CPU "
           f"{max(idles):.0f} ms in 3 s")
    if bridges:
        out += f", on the bus {med(bridges):.0f} ms after the start"
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--starts", type=int, default=5)
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    e2e.install_signal_cleanup()
    with e2e.Session() as session:
        print("no accessibility wanted (NO_AT_BRIDGE=1):", measure(session, exe, args.starts))
        session.env.pop("NO_AT_BRIDGE", None)
        set_assistive_technology(session, False)
        print("a session bus, its accessibility service off:", measure(session, exe, args.starts))
        set_assistive_technology(session, True)
        print("accessibility on, a client on the bus:",
              measure(session, exe, args.starts, on_bus=True))
        set_assistive_technology(session, False)
        orca = Orca(session)
        try:
            print("Orca running:", measure(session, exe, args.starts, on_bus=True))
        finally:
            orca.stop()


if __name__ == "__main__":
    main()
