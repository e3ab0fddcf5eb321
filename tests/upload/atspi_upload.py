#!/usr/bin/python3
""""Datei senden" as a screen reader meets it, over AT-SPI.

Usage (on an X display and accessibility bus of its own):
    xsession.sh --a11y /usr/bin/python3 atspi_upload.py path/to/kivo-terminal

The program gets a pseudo-terminal as COM2 and is opened through Open's
action. A right click (xdotool) on "Text an KIVO senden" opens its context
menu; the item "Datei senden…" is taken by its action. Every control of the
dialog must be found by its name, with a fitting role, the fields labelled by
their labels; the path is set through the editable text, "Senden" pressed by
its action, and the file must arrive at the far end.
"""
import os
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspi_common import (Atspi, check, find, find_app, program_on_pty, shown_windows,  # noqa: E402
                          verdict, wait_for, walk)


def labelled_by(node):
    names = []
    for r in node.get_relation_set():
        if r.get_relation_type() == Atspi.RelationType.LABELLED_BY:
            for i in range(r.get_n_targets()):
                names.append(r.get_target(i).get_name())
    return names


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp()
    path = os.path.join(work, "prog.txt")
    with open(path, "wb") as f:
        f.write(b"10 print 1\n20 end\n")
    with program_on_pty(program) as (proc, master):
        app = wait_for(lambda: find_app(proc.pid), 20)
        check(app is not None, "the program is on the accessibility bus")
        if app is None:
            return
        find(app, "Open").get_action_iface().do_action(0)
        check(wait_for(lambda: find(app, "COM2 geöffnet")) is not None, "the port opened")

        memo = wait_for(lambda: find(app, "Text an KIVO senden", (Atspi.Role.TEXT, Atspi.Role.ENTRY)))
        check(memo is not None, "the text entry view is found by its name")
        box = memo.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
        # No window manager here: the window gets the input focus first.
        win = wait_for(lambda: shown_windows(proc.pid))
        check(win, "the program's window is on the X display")
        if not win:
            return
        subprocess.run(["xdotool", "windowfocus", "--sync", sorted(win)[0]], check=True, timeout=20)
        # A popup menu is not a child of the application: a screen reader
        # meets its items as they get the focus.
        focused = []

        def on_focus(event):
            if event.detail1:
                focused.append(event.source)

        listener = Atspi.EventListener.new(on_focus)
        listener.register("object:state-changed:focused")
        subprocess.run(["xdotool", "mousemove", str(box.x + 30), str(box.y + 30), "click", "3"], check=True, timeout=20)
        # The menu is a window of its own: the key goes to it once it is shown.
        menu = wait_for(lambda: shown_windows(proc.pid) - win)
        check(menu, "the context menu is shown")
        if not menu:
            return
        subprocess.run(["xdotool", "key", "Up"], check=True, timeout=20)
        item = wait_for(lambda: next((n for n in focused if n.get_name() == "Datei senden…"
                                      and n.get_role() == Atspi.Role.MENU_ITEM), None))
        listener.deregister("object:state-changed:focused")
        check(item is not None, "the context menu's last item is \"Datei senden…\": %r"
              % [(n.get_role_name(), n.get_name()) for n in focused])
        if item is None:
            return
        item.get_action_iface().do_action(0)
        dialog = wait_for(lambda: find(app, "Datei senden", (Atspi.Role.DIALOG,)))
        check(dialog is not None, "the dialog \"Datei senden\" is there")
        if dialog is None:
            return
        text = (Atspi.Role.TEXT, Atspi.Role.ENTRY)
        spin = (Atspi.Role.SPIN_BUTTON,)
        wanted = [("Datei", text, True), ("Durchsuchen…", (Atspi.Role.PUSH_BUTTON,), False),
                  ("Zeichenabstand (ms)", spin, True), ("Zeilenabstand (ms)", spin, True),
                  ("Nach jeder Zeile warten auf", text, True), ("Fehler, wenn die Antwort enthält", text, True),
                  ("Echo prüfen", (Atspi.Role.CHECK_BOX,), False),
                  ("Auf das Echo jedes Zeichens warten", (Atspi.Role.CHECK_BOX,), False),
                  ("Bytes unverändert senden", (Atspi.Role.CHECK_BOX,), False),
                  ("Senden", (Atspi.Role.PUSH_BUTTON,), False), ("Abbrechen", (Atspi.Role.PUSH_BUTTON,), False)]
        found = {}
        for name, roles, labelled in wanted:
            node = find(dialog, name, roles)
            found[name] = node
            check(node is not None, "\"%s\" is found by its name and role" % name)
            if node is not None and labelled:
                labels = [n.replace("&", "") for n in labelled_by(node)]
                check(name in labels, "\"%s\" is labelled by its label: %r" % (name, labels))
            if node is not None:
                check(node.get_state_set().contains(Atspi.StateType.FOCUSABLE), "\"%s\" takes the focus" % name)
        if found["Datei"] is None or found["Senden"] is None:
            return
        # A first upload waits on each echo and compares it; this far end
        # echoes nothing, so both go off, by their names.
        for name in ("Echo prüfen", "Auf das Echo jedes Zeichens warten"):
            box = found[name]
            if box is None:
                return
            check(box.get_state_set().contains(Atspi.StateType.CHECKED), "\"%s\" starts checked" % name)
            box.get_action_iface().do_action(0)
            check(wait_for(lambda: not box.get_state_set().contains(Atspi.StateType.CHECKED)),
                  "\"%s\" is unchecked through its action" % name)
        found["Datei"].get_editable_text_iface().set_text_contents(path)
        about = wait_for(lambda: find(dialog, "18 Bytes, 2 Zeilen", (Atspi.Role.LABEL,)))
        check(about is not None, "what the dialog says about the file is read out")
        found["Senden"].get_action_iface().do_action(0)
        got = b""
        end = time.monotonic() + 10
        while len(got) < 18 and time.monotonic() < end:
            r, _, _ = select.select([master], [], [], 0.1)
            if r:
                got += os.read(master, 100)
        check(got == b"10 PRINT 1\r20 END\r", "the file arrived as typed: %r" % got)
        result = wait_for(lambda: find(app, "Gesendet: 2 Zeilen, 18 Bytes", None) or next(
            (n for n in walk(app) if (n.get_name() or "").startswith("Gesendet: 2 Zeilen, 18 Bytes")
             or (n.get_text_iface() and n.get_text_iface().get_text(0, -1).startswith("Gesendet: 2 Zeilen"))), None))
        check(result is not None, "the closing line says what was sent")
        unchecked = wait_for(lambda: next((n for n in walk(app) if "Echo, Prompt und Antworten nicht geprüft"
                                           in (n.get_name() or "") or (n.get_text_iface() and "Echo, Prompt und "
                                           "Antworten nicht geprüft" in n.get_text_iface().get_text(0, -1))), None))
        check(unchecked is not None, "the closing line says that nothing was checked")


main()
verdict()
