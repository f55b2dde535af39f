"""atspi_client — a screen reader's view of the game, for the tests: a client of the desktop's own
AT-SPI library (Atspi through GObject introspection) that reads the accessibility bus of the
session it is started in and answers one JSON line for each JSON line on its input:

  {"cmd": "tree"}               every application named "Valmoro": its objects, nested
  {"cmd": "act", "path": [..]}  the first action of the object at that path of child numbers
  {"cmd": "events"}             what the game's objects told since the last call (and clears it)
  {"cmd": "at", "frame": name, "x": x, "y": y}
                                what the frame named so finds at that point of the screen

  {"cmd": "names"}              the names of every application on the bus
  {"cmd": "find", "app": name, "role": role}
                                the objects of that role in that application: name, description

It runs GLib's loop, so that the bus's events reach it as they come; its input is read there
too.  Run by Debian's own python3, which has the bindings.  Started with --later, it loads the
bindings, says {"loaded": true} and reaches the bus only once a line comes on its input: a
client that is on the bus a moment after it is asked to be."""

import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

APP = "Valmoro"
EVENTS = ("object:property-change:accessible-name", "object:state-changed", "window:activate",
          "window:deactivate", "object:children-changed", "object:announcement")

events = []


def states(obj):
    return sorted(Atspi.StateType(s).value_nick for s in obj.get_state_set().get_states())


def extents(obj):
    try:
        r = obj.get_extents(Atspi.CoordType.SCREEN)
    except GLib.Error:
        return None
    return [r.x, r.y, r.width, r.height]


def node(obj):
    out = {"role": obj.get_role_name(), "name": obj.get_name(), "states": states(obj),
           "extents": extents(obj), "actions": 0, "children": []}
    try:
        out["actions"] = obj.get_n_actions()
    except (GLib.Error, NotImplementedError):
        pass
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        if child is not None:
            out["children"].append(node(child))
    return out


def apps():
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_name() == APP:
            found.append(app)
    return found


def answer(request):
    cmd = request.get("cmd")
    if cmd == "tree":
        return [node(a) for a in apps()]
    if cmd == "act":
        found = apps()
        if len(found) != 1:
            return {"error": f"{len(found)} applications named {APP}"}
        obj = found[0]
        for i in request["path"]:
            obj = obj.get_child_at_index(i)
            if obj is None:
                return {"error": f"no child {i}"}
        return {"done": bool(obj.do_action(0)), "name": obj.get_name()}
    if cmd == "at":
        found = [f for a in apps() for f in (a.get_child_at_index(i)
                                               for i in range(a.get_child_count()))
                 if f is not None and f.get_name() == request["frame"]]
        if len(found) != 1:
            return {"error": f"{len(found)} frames named {request['frame']!r}"}
        hit = found[0].get_accessible_at_point(request["x"], request["y"], Atspi.CoordType.SCREEN)
        return {"role": hit.get_role_name(), "name": hit.get_name()} if hit else {}
    if cmd == "names":
        desktop = Atspi.get_desktop(0)
        return [a.get_name() for a in (desktop.get_child_at_index(i)
                                       for i in range(desktop.get_child_count())) if a]
    if cmd == "find":
        desktop = Atspi.get_desktop(0)
        found = []

        def look(obj, depth):
            if obj.get_role_name() == request["role"]:
                found.append({"name": obj.get_name(), "description": obj.get_description()})
            for i in range(obj.get_child_count() if depth < 40 else 0):
                child = obj.get_child_at_index(i)
                if child is not None:
                    look(child, depth + 1)

        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app is not None and app.get_name() == request["app"]:
                look(app, 0)
        return found
    if cmd == "events":
        out = list(events)
        events.clear()
        return out
    return {"error": f"unknown command {cmd!r}"}


def on_event(event):
    try:
        app = event.source.get_application()
        if app is None or app.get_name() != APP:
            return
        data = event.any_data
        events.append({"type": event.type, "role": event.source.get_role_name(),
                       "name": event.source.get_name(), "detail1": event.detail1,
                       "data": data if isinstance(data, str) else None,
                       "at": time.monotonic()})
    except GLib.Error:
        pass  # an object gone meanwhile


def on_input(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    try:
        reply = answer(json.loads(line))
    except GLib.Error as e:
        reply = {"error": str(e)}
    sys.stdout.write(json.dumps(reply) + "\n")
    sys.stdout.flush()
    return True


if "--later" in sys.argv:
    sys.stdout.write(json.dumps({"loaded": True}) + "\n")
    sys.stdout.flush()
    sys.stdin.readline()
Atspi.init()
listener = Atspi.EventListener.new(on_event)
for kind in EVENTS:
    listener.register(kind)
loop = GLib.MainLoop()
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, on_input)
sys.stdout.write(json.dumps({"ready": True}) + "\n")
sys.stdout.flush()
loop.run()
