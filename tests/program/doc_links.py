#!/usr/bin/env python3
"""The documents' links hold: every relative link names a file of the
repository, and every #anchor a heading of the document it points at.

usage: doc_links.py REPOSITORY_ROOT
"""
import os
import re
import subprocess
import sys


def slug(heading):
    # As the forges make them: lower case, punctuation dropped, blanks as "-".
    heading = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return heading.replace(" ", "-")


def without_code(text):
    text = re.sub(r"```.*?```", "", text, flags=re.S)
    text = re.sub(r"^(    |\t).*$", "", text, flags=re.M)
    return re.sub(r"`[^`\n]*`", "", text)


def anchors(path):
    found, seen, in_block = set(), {}, False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_block = not in_block
            m = None if in_block else re.match(r"^(#{1,6})\s+(.*?)\s*#*\s*$", line)
            if m:
                s = slug(m.group(2).replace("`", ""))
                n = seen.get(s, 0)
                seen[s] = n + 1
                found.add(s if n == 0 else f"{s}-{n}")
    return found


def main():
    root = os.path.abspath(sys.argv[1])
    listed = subprocess.run(["git", "-C", root, "ls-files", "*.md", "NEWS"], capture_output=True, text=True,
                            check=True).stdout.split()
    problems = 0
    for name in listed:
        path = os.path.join(root, name)
        with open(path, encoding="utf-8") as f:
            text = without_code(f.read())
        for m in re.finditer(r"!?\[[^\]]*\]\(([^)\s]+)\)", text):
            target = m.group(1)
            if re.match(r"^[a-z]+:", target):
                continue
            file, _, anchor = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
            if not dest.startswith(root + os.sep):
                print(f"{name}: {target}: outside the repository")
                problems += 1
            elif not os.path.exists(dest):
                print(f"{name}: {target}: no such file")
                problems += 1
            elif anchor and (not dest.endswith(".md") or anchor not in anchors(dest)):
                print(f"{name}: {target}: no heading #{anchor}")
                problems += 1
    print(f"{len(listed)} documents, {problems} broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
