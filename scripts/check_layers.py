#!/usr/bin/env python3
"""Checks that every include of src/, platform/ and tools/ keeps to the layers.

src/ is a stack of folders; each may include only the folders listed for it below (and
itself, and any of platform/). platform/ includes only platform/, and platform/text, the
bottom of the platform, only itself; a program under tools/ includes platform/ and its own
folder. No two folders may include each other, directly
or round a longer cycle. Prints one line per offending include and exits 1.
"""
import os
import re
import sys

# src/ from the bottom up: each folder and the folders of src/ it may include.
SRC_LAYERS = {
    "base": set(),
    "player": {"base"},
    "pc98": {"base"},
    "catalogue": {"base", "player"},
    "library": {"base", "player", "catalogue"},
    # The player session: every operation on the player's buffer, beside the catalogue.
    "session": {"base", "player", "catalogue", "library"},
    # Widgets know no model.
    "screen": {"base", "pc98"},
    "modes": {"base", "player", "pc98", "catalogue", "library", "session", "screen"},
    "frame": {"base", "player", "pc98", "catalogue", "library", "session", "screen", "modes"},
}

TOPS = ("src", "platform", "tools")
# The bottom of platform/: Shift JIS text, which every layer above uses.
PLATFORM_BOTTOM = "text"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def folder_of(path):
    """('src', 'modes') for src/modes/x.h; ('platform', '') for platform/service.h."""
    parts = path.split("/")
    top = parts[0]
    return top, parts[1] if len(parts) > 2 else ""


def name(folder):
    top, sub = folder
    return f"{top}/{sub}" if sub else top


def allowed(source, target):
    """None when `source` may include `target`, else the reason it may not."""
    (stop, ssub), (ttop, tsub) = source, target
    if source == target:
        return None
    if stop == "platform":
        if ttop != "platform":
            return "platform/ never includes src/ or tools/"
        if ssub == PLATFORM_BOTTOM:
            return f"platform/{PLATFORM_BOTTOM} is the bottom of platform/ and includes only itself"
        return None
    if stop == "tools":
        if ttop == "platform":
            return None
        return "a program under tools/ includes only platform/ and its own folder"
    if ttop == "platform":
        return None
    if ttop != "src":
        return "src/ never includes tools/"
    if ssub not in SRC_LAYERS:
        return f"src/{ssub} is not a layer of src/ (scripts/check_layers.py lists them)"
    if tsub not in SRC_LAYERS:
        return f"src/{tsub} is not a layer of src/ (scripts/check_layers.py lists them)"
    if tsub in SRC_LAYERS[ssub]:
        return None
    return f"src/{ssub} may not include src/{tsub}"


def sources(root):
    for top in TOPS:
        for directory, _, files in os.walk(os.path.join(root, top)):
            for file in sorted(files):
                if file.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(directory, file), root)


def find_cycle(edges):
    """A list of folders round one cycle of the folder graph, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    problems = []
    edges = {}
    where = {}
    for path in sources(root):
        source = folder_of(path)
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(1)
                if not included.startswith(tuple(t + "/" for t in TOPS)):
                    problems.append(f"{path}:{number}: include \"{included}\" does not name "
                                    "its folder from the top of the tree")
                    continue
                target = folder_of(included)
                reason = allowed(source, target)
                if reason:
                    problems.append(f"{path}:{number}: include \"{included}\": {reason}")
                if target != source:
                    edges.setdefault(source, set()).add(target)
                    where.setdefault((source, target), f"{path}:{number}")
    # Each cycle found is reported, then broken at its last step to look for more.
    while (cycle := find_cycle(edges)) is not None:
        steps = [f"{name(a)} -> {name(b)} ({where[(a, b)]})" for a, b in zip(cycle, cycle[1:])]
        problems.append("folders include each other round a cycle: " + "; ".join(steps))
        edges[cycle[-2]].discard(cycle[-1])
    for problem in problems:
        print(problem)
    if problems:
        print(f"check_layers: {len(problems)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
