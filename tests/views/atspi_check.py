#!/usr/bin/python3
"""The real program as a screen reader meets it, over AT-SPI.

Usage (on an X display and accessibility bus of its own):
    xsession.sh --a11y /usr/bin/python3 atspi_check.py path/to/kivo-terminal

A board is played on a pseudo-terminal given to the program as COM2. Open is
pressed through its accessible action; the board sends "A\\r\\nB". The text
receive view must read as two lines with the CR kept, say what a later tick
inserted, and the hidden decimal view must be in the tree, hidden, with the
values.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspi_common import Atspi, check, find_app, program_on_pty, verdict, wait_for, walk  # noqa: E402


def find(app, name):
    for node in walk(app):
        if node.get_name() == name:
            return node
    return None


def text_of(node):
    t = node.get_text_iface()
    return t.get_text(0, t.get_character_count()) if t else None


def main():
    program = sys.argv[1]
    with program_on_pty(program) as (proc, master):
        app = wait_for(lambda: find_app(proc.pid), 20)
        check(app is not None, "the program is on the accessibility bus")
        if app is None:
            return
        memo = wait_for(lambda: find(app, "Text von KIVO"))
        check(memo is not None, "the text receive view is found by its name")
        if memo is None:
            return
        check(memo.get_role() in (Atspi.Role.TEXT, Atspi.Role.ENTRY, Atspi.Role.EDITBAR),
              "the text receive view is a text control (%s)" % memo.get_role_name())
        check(memo.get_text_iface() is not None and memo.get_editable_text_iface() is not None,
              "it has the text and editable-text interfaces")

        button = find(app, "Open")
        check(button is not None and button.get_action_iface() is not None, "Open has an action")
        button.get_action_iface().do_action(0)
        status = wait_for(lambda: find(app, "COM2 geöffnet"))
        check(status is not None, "the port opened")

        os.write(master, b"A\r\nB")
        got = wait_for(lambda: text_of(memo) == "A\r\nB")
        check(got is not None, "the view reads the received text: %r" % text_of(memo))
        t = memo.get_text_iface()
        first = t.get_text_at_offset(0, Atspi.TextBoundaryType.LINE_START)
        second = t.get_text_at_offset(3, Atspi.TextBoundaryType.LINE_START)
        check(first.content == "A\r\n" and (first.start_offset, first.end_offset) == (0, 3),
              "line 0 is 'A' with its CR: %r" % first.content)
        check(second.content == "B" and second.start_offset == 3, "line 1 is 'B': %r" % second.content)
        check(t.get_caret_offset() >= 0, "there is a caret")

        inserted = []

        def on_insert(event):
            if event.source == memo:
                inserted.append((event.detail1, event.any_data))

        listener = Atspi.EventListener.new(on_insert)
        listener.register("object:text-changed:insert")
        os.write(master, b"C")
        check(wait_for(lambda: (4, "C") in inserted) is not None,
              "a tick's text is announced as inserted: %r" % inserted)
        listener.deregister("object:text-changed:insert")

        decimal = find(app, "Bytes von KIVO")
        check(decimal is not None, "the decimal view is in the tree")
        if decimal is not None:
            states = decimal.get_state_set()
            check(not states.contains(Atspi.StateType.SHOWING) and not states.contains(Atspi.StateType.VISIBLE),
                  "the decimal view is hidden")
            check(text_of(decimal) == "65 13 10 66 67 ", "the decimal view reads: %r" % text_of(decimal))


main()
verdict()
