"""wine_desktop_shot — the game under Wine's own desktop (explorer /desktop), which draws every
window's frame as Windows does, with the pay table shown: the picture of ports/windows/README.md.

    WINEPREFIX=... PYTHONPATH=e2e /usr/bin/python3 ports/windows/wine_desktop_shot.py \\
        build-windows/Valmoro/valmoro.exe docs/windows-wine-desktop.png
"""

import os
import subprocess
import sys
import time

import valmoro_e2e as e2e
from test_wine import WineSession

DESKTOP = (600, 400)


def main(exe, out):
    with WineSession() as session:
        session.env["WINEDEBUG"] = "-all"
        launcher = os.path.join(session.tmp, "desktop.sh")
        with open(launcher, "w") as f:
            f.write(f"#!/bin/sh\nexec wine explorer /desktop=Valmoro,{DESKTOP[0]}x{DESKTOP[1]} "
                    f"'{exe}'\n")
        os.chmod(launcher, 0o755)
        game = session.start(launcher, data_dir=os.path.join(os.path.dirname(exe), "Datamappe"))
        try:
            def desktop():
                out = session.run("xdotool", "search", "--name", "^Valmoro - ", check=False)
                return [int(w) for w in out.split()]

            window = e2e.wait_for(desktop, 30, "Wine's desktop")[0]
            # The machine stands centred, drawn; a click on its caption makes it the active
            # window, and F1 shows the pay table beside it.
            time.sleep(3)
            session.xdotool("windowfocus", "--sync", window)
            machine_top = (DESKTOP[1] - 205) // 2
            session.xdotool("mousemove", "--window", window, DESKTOP[0] // 2, machine_top + 10,
                            "click", 1)
            time.sleep(0.5)
            session.xdotool("key", "F1")
            time.sleep(1)
            session.xdotool("mousemove", "--window", window, 5, DESKTOP[1] - 5)
            time.sleep(1)
            left, top = (DESKTOP[0] - 196) // 2 - 12, machine_top - 12
            e2e.save_png(session.screen.grab(window, left, top, 196 + 165 + 24, 272 + 24), out)
        finally:
            game.stop()
    subprocess.run(["wineserver", "-k"], capture_output=True, timeout=30)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]))
