#!/usr/bin/python3
"""What the desktop's accessibility bus (AT-SPI) carries from the window.

Run with the session bus of the program under test. Prints one JSON line
per children-changed event: its kind ("add" or "remove"), the role of the
object it happened on, that object's politeness when it is a live region
(its "live" attribute, else null), and the text of the child added or
removed. Lines on standard input ask for things:

  walk <id>   reads every object of every application on the bus, so that
              the engine has made each of them (an engine makes its
              accessible objects as they are asked for, and says nothing
              of changes under an object it has not made), then prints
              {"walked": <id>, "dialogs": <names of the shown dialogs>}.

"ready" is printed once the listener is registered.
"""

import json
import sys

import pyatspi
from gi.repository import GLib

DIALOG_ROLES = {pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT}


def say(entry):
    print(json.dumps(entry, ensure_ascii=False), flush=True)


def attributes(accessible):
    try:
        pairs = accessible.getAttributes() or []
    except Exception:
        return {}
    found = {}
    for pair in pairs:
        name, _, value = pair.partition(":")
        found[name] = value
    return found


def text_of(accessible, depth=0):
    """The text an object shows, its descendants' joined where it has none of its own."""
    if accessible is None or depth > 8:
        return ""
    try:
        text = accessible.queryText()
        own = text.getText(0, text.characterCount)
        if own.strip() and "\ufffc" not in own:
            return own.strip()
    except Exception:
        pass
    try:
        parts = [text_of(child, depth + 1) for child in accessible]
    except Exception:
        parts = []
    joined = " ".join(part for part in parts if part)
    if joined:
        return joined
    try:
        return (accessible.name or "").strip()
    except Exception:
        return ""


def role_name(accessible):
    try:
        return accessible.getRoleName()
    except Exception:
        return "gone"


def on_children_changed(event):
    kind = event.type.minor or ""
    source = event.source
    say(
        {
            "event": "children-changed",
            "kind": kind.split(":")[0],
            "role": role_name(source),
            "live": attributes(source).get("live") or None,
            "text": text_of(event.any_data),
        }
    )


def walk(accessible, dialogs, depth=0):
    if accessible is None or depth > 60:
        return
    try:
        if accessible.getRole() in DIALOG_ROLES and accessible.getState().contains(pyatspi.STATE_SHOWING):
            dialogs.append(accessible.name)
        children = list(accessible)
    except Exception:
        return
    for child in children:
        walk(child, dialogs, depth + 1)


def on_input(channel, _condition):
    line = channel.readline()
    if not line:
        pyatspi.Registry.stop()
        return False
    command, _, argument = line.strip().partition(" ")
    if command == "walk":
        dialogs = []
        for application in pyatspi.Registry.getDesktop(0):
            walk(application, dialogs)
        say({"walked": argument, "dialogs": dialogs})
    return True


def main():
    pyatspi.Registry.registerEventListener(on_children_changed, "object:children-changed")
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
    say({"ready": True})
    pyatspi.Registry.start()


if __name__ == "__main__":
    main()
