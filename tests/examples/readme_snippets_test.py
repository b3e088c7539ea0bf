#!/usr/bin/env python3
"""The README's set-up lines are the examples' own: each block that follows a marker
"<!-- examples/NAME -->" equals examples/NAME without its comment lines, and no other block of
the README holds a crontab line or a systemd unit.

    readme_snippets_test.py SOURCE_DIR
"""
import pathlib
import re
import sys

source = pathlib.Path(sys.argv[1])
readme = (source / "README.md").read_text(encoding="utf-8").splitlines()


def without_comments(text):
    """The file's lines that are not comments, runs of empty lines made one, none at the ends."""
    lines = []
    for line in text.splitlines():
        if line.startswith("#"):
            continue
        if line == "" and (not lines or lines[-1] == ""):
            continue
        lines.append(line)
    while lines and lines[-1] == "":
        lines.pop()
    return lines


# The README's fenced blocks, each with the marker on the line before its fence, if any.
blocks = []
marker = None
i = 0
while i < len(readme):
    line = readme[i]
    found = re.fullmatch(r"<!-- (examples/[^ ]+) -->", line.strip())
    if found:
        marker = found.group(1)
    elif line.startswith("```"):
        end = i + 1
        while end < len(readme) and not readme[end].startswith("```"):
            end += 1
        blocks.append((marker, readme[i + 1:end], i + 1))
        marker = None
        i = end
    elif line.strip():
        marker = None
    i += 1

failures = []
shown = set()
for name, lines, number in blocks:
    if name is None:
        if any(re.match(r"(\*/|@|[0-9*,/-]+ +[0-9*,/-]+ +[0-9*,/-]+ +[0-9*,/-]+ +[0-9*,/-]+ +/)", line)
               or re.match(r"\[(Service|Timer|Path)\]$", line) for line in lines):
            failures.append(f"README.md:{number}: a crontab line or unit not marked as one of examples/")
        continue
    shown.add(name)
    path = source / name
    if not path.is_file():
        failures.append(f"README.md:{number}: {name} does not exist")
    elif lines != without_comments(path.read_text(encoding="utf-8")):
        failures.append(f"README.md:{number}: the block differs from {name} (its lines without comments):\n"
                        + "\n".join(without_comments(path.read_text(encoding="utf-8"))))
for name in ("examples/crontab", "examples/tesk-sysmsg@.service", "examples/tesk-sysmsg@.timer"):
    if name not in shown:
        failures.append(f"README.md shows no {name}")

for failure in failures:
    print("FAIL", failure)
if not failures:
    print(f"README snippets: {len(shown)} equal to examples/")
sys.exit(1 if failures else 0)
