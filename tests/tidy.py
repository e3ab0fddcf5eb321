#!/usr/bin/env python3
"""clang-tidy on the sources of a built build dir whose paths match a pattern.

usage: tidy.py BUILD_DIR PATTERN [-j JOBS]

PATTERN is a regular expression for a source's path below the source tree
(e.g. 'tests/[^/]*\\.cpp'). A source that passed is not checked again until its
text, a header it includes, its compile command, a .clang-tidy above it or
clang-tidy itself changes; what passed is noted in BUILD_DIR/clang-tidy-passed/.
The findings go to the terminal and to BUILD_DIR/clang-tidy.log; any finding
fails the run.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import subprocess
import sys


def header_deps(build):
    """Each object file's inputs as ninja recorded them at its last build."""
    out = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True, check=True).stdout
    deps, current = {}, None
    for line in out.splitlines():
        if line and not line.startswith(" "):
            current = line.split(":", 1)[0]
            # A stale record may not name what the file includes now.
            deps[current] = [] if "(VALID)" in line else None
        elif line.strip() and current is not None and deps[current] is not None:
            deps[current].append(line.strip())
    return deps


def object_of(command):
    words = shlex.split(command)
    return words[words.index("-o") + 1] if "-o" in words else None


class Digest:
    def __init__(self, root, build):
        self.root, self.build, self.known = root, build, {}
        self.tool = subprocess.run(["clang-tidy", "--version"], capture_output=True, text=True).stdout

    def file(self, path):
        if path not in self.known:
            try:
                with open(path, "rb") as f:
                    self.known[path] = hashlib.sha256(f.read()).hexdigest()
            except OSError:
                self.known[path] = "missing"
        return self.known[path]

    def configs(self, source):
        d, found = os.path.dirname(source), []
        while d.startswith(self.root):
            found.append(self.file(os.path.join(d, ".clang-tidy")))
            d = os.path.dirname(d)
        return found

    def of(self, entry, inputs):
        h = hashlib.sha256()
        for part in [self.tool, entry["command"], *self.configs(entry["file"]),
                     *(path + self.file(os.path.join(self.build, path)) for path in inputs)]:
            h.update(part.encode() + b"\0")
        return h.hexdigest()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("pattern")
    ap.add_argument("-j", type=int, default=os.cpu_count())
    a = ap.parse_args()
    root = os.getcwd()
    build = os.path.abspath(a.build)
    wanted = re.compile(re.escape(root + "/") + "(" + a.pattern + ")$")
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = [e for e in json.load(f) if wanted.match(e["file"])]
    deps = header_deps(build)
    digest = Digest(root, build)
    passed = os.path.join(build, "clang-tidy-passed")
    os.makedirs(passed, exist_ok=True)

    todo = []
    for e in entries:
        inputs = deps.get(object_of(e["command"]))
        # Without a record of its headers a source is always checked.
        key = digest.of(e, inputs) if inputs else None
        stamp = os.path.join(passed, hashlib.sha1(e["file"].encode()).hexdigest())
        try:
            with open(stamp) as f:
                if key and f.read() == key:
                    continue
        except OSError:
            pass
        todo.append((e["file"], stamp, key))

    def check(item):
        source, stamp, key = item
        r = subprocess.run(["clang-tidy", "-p", build, "--quiet", source], capture_output=True, text=True)
        if r.returncode == 0 and key:
            with open(stamp, "w") as f:
                f.write(key)
        elif r.returncode != 0 and os.path.exists(stamp):
            os.remove(stamp)
        return source, r

    failed = 0
    with open(os.path.join(build, "clang-tidy.log"), "w") as log, \
            concurrent.futures.ThreadPoolExecutor(max_workers=a.j) as pool:
        for source, r in pool.map(check, todo):
            said = r.stdout + "".join(l + "\n" for l in r.stderr.splitlines() if "warnings generated" not in l)
            log.write(f"== {os.path.relpath(source, root)}\n{said}")
            if r.returncode != 0:
                failed += 1
                sys.stdout.write(said)
    print(f"clang-tidy: checked {len(todo)} of {len(entries)} sources (the others passed before, unchanged),"
          f" {failed} with findings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
