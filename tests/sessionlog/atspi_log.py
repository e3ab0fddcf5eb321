#!/usr/bin/python3
"""The session log of the real program into FIFOs, and quitting it.

Usage (on an X display and accessibility bus of its own):
    xsession.sh --a11y /usr/bin/python3 atspi_log.py path/to/kivo-terminal

The program gets a pseudo-terminal as COM2. Its log is started as a person
does: a right click (xdotool) on "Text von KIVO", the menu's last item
"Mitschnitt starten…", the path typed into the file dialog. First into a
FIFO whose reader goes away (the log stops with words, the program lives
on), then into one whose reader never reads; then the window is closed as a
window manager closes it (WM_DELETE_WINDOW), and the process must end
within a few seconds, saying on standard error what was not written, never
killed by a signal.
"""
import ctypes
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspi_common import Atspi, check, find, find_app, shown_windows, verdict, wait_for, walk  # noqa: E402

TEXT = (Atspi.Role.TEXT, Atspi.Role.ENTRY)


def close_window(wid):
    """What a window manager sends when the window's close button is pressed."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    display = x11.XOpenDisplay(None)
    ev = Event()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = wid
    ev.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, wid, 0, 0, ctypes.byref(ev))
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XFlush(display)
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay(display)


def start_log(proc, app, main, path):
    """The log into path through the context menu and the file dialog; True once it runs."""
    memo = wait_for(lambda: find(app, "Text von KIVO"))
    check(memo is not None, "the received text view is found by its name")
    if memo is None:
        return False
    box = memo.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    subprocess.run(["xdotool", "windowfocus", "--sync", main], check=True, timeout=20)
    subprocess.run(["xdotool", "mousemove", str(box.x + 30), str(box.y + 10), "click", "3"], check=True, timeout=20)
    menu = wait_for(lambda: shown_windows(proc.pid) - {main})
    check(menu, "the context menu is shown")
    if not menu:
        return False
    # The last item: "Mitschnitt starten…".
    subprocess.run(["xdotool", "key", "Up", "Return"], check=True, timeout=20)
    dialog = wait_for(lambda: find(app, "Mitschnitt starten", (Atspi.Role.DIALOG,)))
    check(dialog is not None, "the dialog \"Mitschnitt starten\" is there")
    if dialog is None:
        return False
    edits = [n for n in walk(dialog) if n.get_role() in TEXT and n.get_editable_text_iface() is not None
             and n.get_state_set().contains(Atspi.StateType.FOCUSED)]
    check(len(edits) == 1, "the file name field has the focus")
    if len(edits) != 1:
        return False
    edits[0].get_editable_text_iface().set_text_contents(path)
    save = wait_for(lambda: find(dialog, "Speichern", (Atspi.Role.PUSH_BUTTON,)))
    check(save is not None, "the dialog has its button \"Speichern\"")
    if save is None:
        return False
    save.get_action_iface().do_action(0)
    return wait_for(lambda: not shown_windows(proc.pid) - {main}) is not None


def read_for(fd, seconds):
    got = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:
                continue
            got += chunk
    return got


def main():
    program = sys.argv[1]
    work = tempfile.mkdtemp()
    errors = os.path.join(work, "stderr")
    gone_fifo = os.path.join(work, "gone.fifo")
    stuck_fifo = os.path.join(work, "stuck.fifo")
    os.mkfifo(gone_fifo)
    os.mkfifo(stuck_fifo)
    master, slave = os.openpty()
    os.set_blocking(master, False)
    with open(errors, "wb") as err:
        proc = subprocess.Popen([program], stderr=err,
                                env=dict(os.environ, KIVOCOM_COM2=os.ttyname(slave)))
    readers = []
    try:
        app = wait_for(lambda: find_app(proc.pid), 20)
        check(app is not None, "the program is on the accessibility bus")
        if app is None:
            return
        find(app, "Open").get_action_iface().do_action(0)
        check(wait_for(lambda: find(app, "COM2 geöffnet")) is not None, "the port opened")
        win = wait_for(lambda: shown_windows(proc.pid))
        check(win, "the program's window is on the X display")
        if not win:
            return
        main_window = sorted(win)[0]

        # A reader that goes away.
        reader = os.open(gone_fifo, os.O_RDONLY | os.O_NONBLOCK)
        readers.append(reader)
        if not start_log(proc, app, main_window, gone_fifo):
            return
        os.write(master, b"first\r\n")
        got = read_for(reader, 1.0)
        check(got == b"first\r\n", "the log's FIFO got what came: %r" % got)
        os.close(reader)
        readers.remove(reader)
        os.write(master, b"second\r\n")
        said = "niemand liest die FIFO mehr"
        stopped = wait_for(lambda: said in open(errors, encoding="utf-8", errors="replace").read())
        check(stopped, "the log stopped with words when its reader went away")
        check(proc.poll() is None, "the program lives on after the FIFO's reader went away: %r" % proc.returncode)
        if proc.poll() is not None:
            return

        # A reader that never reads, and then the window is closed.
        stuck = os.open(stuck_fifo, os.O_RDONLY | os.O_NONBLOCK)
        readers.append(stuck)
        if not start_log(proc, app, main_window, stuck_fifo):
            return
        flood = b"x" * 1023 + b"\n"
        for _ in range(512):  # more than the pipe holds
            while True:
                try:
                    os.write(master, flood)
                    break
                except BlockingIOError:
                    time.sleep(0.01)
        time.sleep(1.0)
        check(proc.poll() is None, "the program runs while its log's reader does not read")
        close_window(int(main_window))
        since = time.monotonic()
        try:
            code = proc.wait(15)
        except subprocess.TimeoutExpired:
            code = None
        took = time.monotonic() - since
        check(code is not None and took < 8, "the process ended within a few seconds of the close: %.1f s" % took)
        check(code == 0, "the process ended by itself, not by a signal: %r" % code)
        text = open(errors, encoding="utf-8", errors="replace").read()
        check("Mitschnitt %s beim Beenden abgebrochen" % stuck_fifo in text,
              "standard error names what was not written: %r" % text[-600:])
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for fd in readers:
            os.close(fd)
        os.close(master)
        os.close(slave)
        shutil.rmtree(work, ignore_errors=True)


main()
verdict()
