"""What the AT-SPI checks need: the program on a pty, the bus, a verdict per check, waiting, walking the tree."""

import contextlib
import os
import subprocess
import sys
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def wait_for(predicate, seconds=10.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        GLib.MainContext.default().iteration(False)
        time.sleep(0.05)
    return None


def walk(node, depth=0):
    if node is None or depth > 30:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def find(root, name, roles=None):
    """The first node below root with this name (and one of these roles)."""
    root.clear_cache()
    for node in walk(root):
        if node.get_name() == name and (roles is None or node.get_role() in roles):
            return node
    return None


def shown_windows(pid):
    """The program's X windows that are shown."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                         capture_output=True, text=True, timeout=20).stdout
    return set(out.split())


def find_app(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


@contextlib.contextmanager
def program_on_pty(program):
    """The program with COM2 on a pseudo-terminal of its own; yields it and the far end, and stops it after."""
    master, slave = os.openpty()
    proc = subprocess.Popen([program], env=dict(os.environ, KIVOCOM_COM2=os.ttyname(slave)))
    try:
        yield proc, master
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        os.close(master)
        os.close(slave)


def verdict():
    if failures:
        print("%d check(s) failed" % len(failures))
        sys.exit(1)
    print("all passed")
