#!/usr/bin/env python3
"""Checks the floors of the native sources: every folder of src/ stands on one floor and its files
include only folders on the floors below it (or files of their own folder), and no folders include
each other in a cycle. Prints the floors and what each folder includes; exits 1 on a violation.

    python3 scripts/check_floors.py [src-dir]
"""
import os
import re
import sys

# Lowest first. A folder includes only folders of lower floors.
FLOORS = [
    ["common"],        # small helpers without any dependency on the program
    ["config", "web_extension"],  # the configuration; the extension in the web process
    ["shell"],         # the webview shell
    ["core"],          # command seam, support trace, atomic writer, main-thread runner
    ["capture"],       # the capture floor: types, coordinator, lease checks, worker, life cycle
    ["screenshot", "clipboard", "secrets"],
    ["windows", "recording", "online"],
    ["capture_flow"],  # what composes them: Quick Markup promotion and completion
    ["app"],           # the top: start-up, dispatcher, tray, shortcuts, main.cpp
]

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"/]+)/[^"]+"', re.M)
SOURCE = (".hpp", ".cpp", ".h", ".c")


def folder_includes(src):
    """{folder: {included folder: [(file, line)]}} for every folder of `src`."""
    graph = {}
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        edges = graph.setdefault(folder, {})
        for root, _dirs, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith(SOURCE):
                    continue
                file = os.path.join(root, name)
                with open(file, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for m in INCLUDE.finditer(text):
                    target = m.group(1)
                    if target == folder or not os.path.isdir(os.path.join(src, target)):
                        continue
                    line = text.count("\n", 0, m.start()) + 1
                    edges.setdefault(target, []).append((os.path.relpath(file, src), line))
    return graph


def cycles(graph):
    """The strongly connected groups of more than one folder (Tarjan)."""
    index, low, stack, on_stack, out = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on_stack.add(v)
        for w in graph.get(v, {}):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = []
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.append(w)
                if w == v:
                    break
            if len(group) > 1:
                out.append(sorted(group))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return out


def main():
    src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    src = os.path.normpath(src)
    floor_of = {f: i for i, floor in enumerate(FLOORS) for f in floor}
    graph = folder_includes(src)
    problems = []

    print(f"Native floors of {src}, lowest first; a folder includes only folders below its own:")
    for i, floor in enumerate(FLOORS):
        print(f"  {i}: {', '.join(floor)}")
    for folder in graph:
        if folder not in floor_of:
            problems.append(f"{folder}/ stands on no floor: add it to FLOORS in {os.path.basename(__file__)}")
    for name in sorted(floor_of):
        if name not in graph:
            problems.append(f"{name}/ is on a floor but is not a folder of {src}")

    print("Includes between folders:")
    for folder, edges in graph.items():
        print(f"  {folder} -> {', '.join(sorted(edges)) or '(none)'}")
        if folder not in floor_of:
            continue
        for target, places in sorted(edges.items()):
            if target not in floor_of or floor_of[target] < floor_of[folder]:
                continue
            how = "sideways" if floor_of[target] == floor_of[folder] else "upward"
            for file, line in places:
                problems.append(
                    f"{file}:{line}: {how} include of {target}/ (floor {floor_of[target]}) "
                    f"from {folder}/ (floor {floor_of[folder]})"
                )

    for group in cycles(graph):
        problems.append(f"folders include each other in a cycle: {' <-> '.join(group)}")

    if problems:
        print(f"{len(problems)} violation(s):")
        for p in problems:
            print(f"  {p}")
        return 1
    print(f"No upward, sideways or cyclic includes among {len(graph)} folders.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
