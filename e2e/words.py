"""words — what the game says to a screen reader, in its Danish, on every back end: the names of
its parts, the pay table's rows, and the words said after a roll."""

from machine import pay

MACHINE = "Spilleautomaten Valmoro"
PAY_TABLE = "Gevinsttabel"
SYMBOLS = ("kirsebær", "appelsin", "blomme", "melon", "vindruer", "klokke", "bar", "joker")
HOLD_STATES = {"none": "lukket", "ok": "ikke holdt", "held": "holdt"}
PAY_LINES = [
    "Et kirsebær: 2 point", "To kirsebær: 6 point", "Tre kirsebær: 10 point",
    "Tre appelsiner: 20 point", "Tre blommer: 30 point", "Tre meloner: 50 point",
    "Tre vindruer: 100 point", "Tre klokker: 150 point", "Tre barer: 500 point",
    "Joker, kun på hjul 2: tæller som symbolet på hjul 1",
]
AUTOPLAY_ON, AUTOPLAY_OFF = "Autospil kører.", "Autospil stoppet. "
# The pay table's rows as they are said when F1 shows it beside the machine.
PAY_TABLE_SAID = f"{PAY_TABLE}. " + " ".join(line + "." for line in PAY_LINES)
# What the machine's keys do, where the page's machine takes them all.
KEYS = ("Enter spiller. 1, 2 og 3 holder hjul 1, 2 og 3. Mellemrum starter og stopper autospil. "
        "F1 viser og skjuler gevinsttabellen. L slår lyden fra og til.")


def report(m):
    """What is said of the machine m at rest after the roll that left it so."""
    line = ", ".join(SYMBOLS[s] for s in m.symbols)
    win = pay(*m.symbols)
    text = line[0].upper() + line[1:] + (f". Gevinst: {win} point." if win else ". Ingen gevinst.")
    text += f" Kreditter: {m.credits}."
    return text + (" Du kan holde." if m.holds[0] != "none" else "")
