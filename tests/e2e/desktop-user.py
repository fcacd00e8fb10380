#!/usr/bin/python3
"""A presenter at the desktop, for end-to-end tests of orvanta-recorder.

Finds the program's widgets through the accessibility bus (AT-SPI) by their visible names and acts
on them as a user would. One action a run:

    desktop-user.py wait NAME [ROLE]         until a showing widget is named NAME
    desktop-user.py wait-text TEXT           until a showing widget's name holds TEXT
    desktop-user.py gone NAME [ROLE]         until no showing widget is named NAME
    desktop-user.py press NAME [ROLE]        presses (or toggles) it
    desktop-user.py set-text NAME TEXT       replaces the text of an editable field
    desktop-user.py type NAME TEXT           gives the field the keyboard focus and types TEXT
    desktop-user.py choose NAME ITEM         chooses ITEM in the pop-up NAME (a combo box, or a
                                             button whose menu holds ITEM)
    desktop-user.py names [SUBSTRING]        prints the names of the showing widgets, one a line

The program to look in is the accessible application named by $DESKTOP_USER_APP ("Orvanta
Recorder" by default); waiting gives up after $DESKTOP_USER_TIMEOUT seconds (30 by default).
Exits 0 on success, 1 when the widget did not come (or go), 2 on a usage error.
"""

import os
import subprocess
import sys
import time

import pyatspi

APP = os.environ.get("DESKTOP_USER_APP", "Orvanta Recorder")
TIMEOUT = float(os.environ.get("DESKTOP_USER_TIMEOUT", "30"))


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == APP:
            return app
    return None


def showing(node):
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def walk(node):
    """Every showing widget under node (a hidden widget hides what it holds)."""
    try:
        children = list(node)
    except Exception:
        return
    for child in children:
        if child is None or not showing(child):
            continue
        yield child
        yield from walk(child)


def widgets():
    app = application()
    if app is None:
        return []
    found = []
    for window in app:
        if window is not None:
            found.append(window)
            found.extend(walk(window))
    return found


def find(name, role=None):
    for widget in widgets():
        try:
            if widget.name == name and (role is None or widget.getRoleName() == role):
                return widget
        except Exception:
            continue
    return None


def wait_for(condition):
    deadline = time.monotonic() + TIMEOUT
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            return None
        time.sleep(0.1)


def act(widget):
    action = widget.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("Press", "Toggle", "Click", "ShowMenu"):
        if wanted in names:
            return action.doAction(names.index(wanted))
    return action.nActions > 0 and action.doAction(0)


def item_of(widget, item):
    """The entry named item in a combo box's list or a button's menu, shown or not."""
    stack = [widget]
    while stack:
        node = stack.pop()
        try:
            children = list(node)
        except Exception:
            continue
        for child in children:
            if child is None:
                continue
            if child.name == item and child.getRoleName() in ("list item", "menu item"):
                return node, child
            stack.append(child)
    return None


def choose(name, item):
    widget = wait_for(lambda: find(name))
    if widget is None:
        print(f"no showing widget named {name!r}", file=sys.stderr)
        return 1
    act(widget)  # opens the pop-up, which fills it
    found = wait_for(lambda: item_of(widget, item))
    if found is None:
        print(f"{name!r} offers no {item!r}", file=sys.stderr)
        return 1
    holder, entry = found
    if entry.getRoleName() == "list item":
        # The keyboard walks the pop-up's list over the entries that can be chosen.
        entries = [e for e in holder if e is not None]
        steps = sum(1 for e in entries[: entries.index(entry)]
                    if e.name and e.getState().contains(pyatspi.STATE_ENABLED))  # separators have no name
        return subprocess.call(["xdotool", "key", "Home"] + ["Down"] * steps + ["Return"])
    return 0 if act(entry) else 1


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, args = argv[1], argv[2:]
    if command == "names":
        for widget in widgets():
            text = widget.name
            if not args or args[0] in text:
                print(f"{widget.getRoleName()}\t{text}")
        return 0
    if command == "wait-text" and len(args) == 1:
        return 0 if wait_for(lambda: any(args[0] in w.name for w in widgets())) else 1
    if command in ("wait", "press", "gone") and 1 <= len(args) <= 2:
        name, role = args[0], (args[1] if len(args) > 1 else None)
        if command == "gone":
            return 0 if wait_for(lambda: find(name, role) is None) else 1
        widget = wait_for(lambda: find(name, role))
        if widget is None:
            print(f"no showing widget named {name!r}", file=sys.stderr)
            return 1
        if command == "press" and not act(widget):
            print(f"{name!r} has no action", file=sys.stderr)
            return 1
        return 0
    if command == "set-text" and len(args) == 2:
        widget = wait_for(lambda: find(args[0]))
        if widget is None:
            print(f"no showing widget named {args[0]!r}", file=sys.stderr)
            return 1
        return 0 if widget.queryEditableText().setTextContents(args[1]) else 1
    if command == "type" and len(args) == 2:
        widget = wait_for(lambda: find(args[0]))
        if widget is None:
            print(f"no showing widget named {args[0]!r}", file=sys.stderr)
            return 1
        widget.queryComponent().grabFocus()
        wait_for(lambda: widget.getState().contains(pyatspi.STATE_FOCUSED))
        return subprocess.call(["xdotool", "type", "--delay", "10", args[1]])
    if command == "choose" and len(args) == 2:
        return choose(*args)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
