#!/usr/bin/env python3
"""Reads the command description (src/app/commands.txt) and makes what both sides use of it.

  commands.py --cpp OUT.cpp     writes the native command table (the build does this)
  commands.py --pages           writes the pages' functions, web/src/lib/commands.ts (npm's
                                build, test, typecheck and depcruise do this first; the file is
                                not kept in git)
  commands.py --check           checks the description against the bodies in src/ and that the
                                pages' functions can be made, writes nothing

Every run checks that each row has its body, PIXMARON_COMMAND(<name>), in the file its group
names, and that no body in src/ lacks a row; a failed check names the command and exits 1.
A file is written only when its text changes, so an unchanged table rebuilds nothing.
"""
import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DESCRIPTION = ROOT / "src" / "app" / "commands.txt"
PAGES = ROOT / "web" / "src" / "lib" / "commands.ts"

TS_SCALARS = {
    "text": "string",
    "uuid": "string",
    "bool": "boolean",
    "i32": "number",
    "u32": "number",
    "f64": "number",
    "bytes": "Bytes",
}
SCALARS = {
    "text": "Text",
    "uuid": "Uuid",
    "bool": "Bool",
    "i32": "Int32",
    "u32": "Uint32",
    "f64": "Float64",
    "bytes": "Bytes",
}
FLAGS = {"caller", "no-page"}
NAME = re.compile(r"[a-z][a-z0-9_]*")
ARG = re.compile(r"([A-Za-z][A-Za-z0-9]*)(\?)?:\s*([A-Za-z][A-Za-z0-9]*)")
BODY = re.compile(r"PIXMARON_COMMAND\(\s*([A-Za-z0-9_]+)\s*\)")


class DescriptionError(Exception):
    pass


class Arg:
    def __init__(self, key, optional, type_):
        self.key = key
        self.optional = optional
        self.type = type_

    @property
    def record(self):
        return self.type not in SCALARS


class Command:
    def __init__(self, name, kind, flags, args, answer, subsystem, file, line):
        self.name = name
        self.kind = kind
        self.caller = "caller" in flags
        self.page = "no-page" not in flags
        self.args = args
        self.answer = answer
        self.subsystem = subsystem
        self.file = file
        self.line = line


def logical_lines(text):
    """The description's lines with continuations joined: (first line number, text)."""
    out = []
    for number, raw in enumerate(text.split("\n"), 1):
        line = raw.rstrip()
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        if line[0] in " \t":
            if not out:
                raise DescriptionError(f"{number}: a continuation line with no row above it")
            out[-1] = (out[-1][0], out[-1][1] + " " + line.strip())
        else:
            out.append((number, line))
    return out


class Description(list):
    """The rows in order, with the pages' types they name: {type: (module, its name there)}."""

    def __init__(self):
        super().__init__()
        self.types = {}


def parse(text, where=DESCRIPTION.relative_to(ROOT)):
    commands = Description()
    names = {}
    group = None
    for number, line in logical_lines(text):
        def fail(message):
            raise DescriptionError(f"{where}:{number}: {message}")

        if line.startswith("types "):
            m = re.fullmatch(r"types\s+(\S+):\s*(.+)", line)
            if not m:
                fail("a types line is `types <module below web/src>: <Type>, <Type> as <Name>, ...`")
            for piece in (p.strip() for p in m.group(2).split(",")):
                t = re.fullmatch(r"([A-Z][A-Za-z0-9]*)(?:\s+as\s+([A-Z][A-Za-z0-9]*))?", piece)
                if not t:
                    fail(f"`{piece}` is not a type name (or `<Type> as <Name>`)")
                exported, name = t.group(1), t.group(2) or t.group(1)
                if name in commands.types:
                    fail(f"type {name} is named twice")
                commands.types[name] = (m.group(1), exported)
            continue
        if line.startswith("@"):
            parts = line[1:].split()
            if len(parts) != 2:
                fail("a group is `@ <subsystem> <file below src/>`")
            group = parts
            continue
        if group is None:
            fail("a row before the first `@ <subsystem> <file>` group")
        m = re.match(r"(\S+)\s+(.*?)\s*\((.*)\)\s*->\s*(.+)$", line)
        if not m:
            fail("a row is `<name> <S|A> [caller] [no-page] (<arguments>) -> <answer>`")
        name, words, arg_text, answer = m.groups()
        if not NAME.fullmatch(name):
            fail(f"command name `{name}`: lower case letters, digits and _ only")
        if name in names:
            fail(f"command {name} has a row already (line {names[name]})")
        words = words.split()
        if not words or words[0] not in ("S", "A"):
            fail(f"command {name}: the kind is S or A")
        unknown = [w for w in words[1:] if w not in FLAGS]
        if unknown:
            fail(f"command {name}: unknown flag `{unknown[0]}` (caller, no-page)")
        args = []
        keys = set()
        for piece in filter(None, (p.strip() for p in arg_text.split(","))):
            a = ARG.fullmatch(piece)
            if not a:
                fail(f"command {name}: argument `{piece}` is not `key: type` or `key?: type`")
            key, optional, type_ = a.groups()
            if type_[0].islower() and type_ not in SCALARS:
                fail(f"command {name}: argument {key} has an unknown type `{type_}` "
                     f"({', '.join(SCALARS)} or a record type)")
            if key in keys:
                fail(f"command {name}: argument {key} twice")
            keys.add(key)
            args.append(Arg(key, bool(optional), type_))
        names[name] = number
        commands.append(Command(name, words[0], words[1:], args, answer.strip(), group[0],
                                group[1], number))
    return commands


def check_bodies(commands, src=ROOT / "src", where=DESCRIPTION.relative_to(ROOT)):
    """Every row's body in its file, and a row for every body: the list of faults."""
    faults = []
    bodies = {}
    for path in sorted(src.rglob("*.cpp")):
        rel = path.relative_to(src).as_posix()
        for m in BODY.finditer(path.read_text(encoding="utf-8", errors="replace")):
            bodies.setdefault(m.group(1), []).append(rel)
    rows = {c.name: c for c in commands}
    for c in commands:
        found = bodies.get(c.name, [])
        if c.file not in found:
            elsewhere = f" (there is one in src/{found[0]})" if found else ""
            faults.append(f"{where}:{c.line}: command {c.name} has no body "
                          f"PIXMARON_COMMAND({c.name}) in src/{c.file}{elsewhere}")
    for name, files in sorted(bodies.items()):
        if name not in rows:
            faults.append(f"src/{files[0]}: the body PIXMARON_COMMAND({name}) has no row in {where}")
        elif len(files) > 1:
            faults.append(f"command {name} has {len(files)} bodies: "
                          + ", ".join("src/" + f for f in files))
    return faults


def cpp_table(commands):
    out = [
        f"// Made by scripts/commands.py from {DESCRIPTION.relative_to(ROOT)}: change that file, not this one.",
        '#include "app/dispatcher.hpp"',
        "",
        "// The bodies, one per row; a row whose body is missing fails the link with its name.",
        'extern "C" {',
    ]
    for c in commands:
        out.append(f"::pixmaron::core::CommandResult pixmaron_command_{c.name}(::pixmaron::core::CommandContext&);")
    out += [
        "}",
        "",
        "namespace pixmaron::app {",
        "",
        "const std::vector<CommandSpec>& command_table() {",
        "  using T = ArgType;",
        "  constexpr auto S = CommandKind::Sync;",
        "  constexpr auto A = CommandKind::Async;",
        "  static const std::vector<CommandSpec> table = {",
    ]
    for c in commands:
        args = []
        for a in c.args:
            t = "T::Record" if a.record else "T::" + SCALARS[a.type]
            rec = f'"{a.type}"' if a.record else "nullptr"
            args.append(f'{{"{a.key}", {t}, {"true" if a.optional else "false"}, {rec}}}')
        out.append(f'      {{"{c.name}", {c.kind}, {{{", ".join(args)}}}, {"true" if c.caller else "false"}, '
                   f'"{c.subsystem}", "{c.file}", {"true" if c.page else "false"}, &pixmaron_command_{c.name}}},')
    out += ["  };", "  return table;", "}", "", "}  // namespace pixmaron::app", ""]
    return "\n".join(out)


# What a byte argument may be: the bytes themselves, an array of 0..255, or what sendBytesAhead
# answered for them.
TS_HEADER = """\
// Made by scripts/commands.py from {description}: change that file, not this one. The file is
// made again before the pages are built, tested or checked (npm's pre-scripts) and is not kept in
// git. One function per command a page calls: its arguments and its answer, as native code
// reads and sends them; a failure rejects with native code's error value unchanged.
import {{ invoke, type sendBytesAhead }} from './bridge';
{imports}

/** A byte argument: the bytes, an array of 0..255, or what `sendBytesAhead` answered for them. */
export type Bytes = ReturnType<typeof sendBytesAhead> | number[];
"""

TS_BUILTINS = {"Record", "Array", "Promise", "Partial", "Uint8Array", "ReadonlyArray"}


def ts_type_names(expression):
    return [n for n in re.findall(r"\b[A-Z][A-Za-z0-9]*\b", re.sub(r"'[^']*'", "", expression))
            if n not in TS_BUILTINS]


def pages_module(commands, where=DESCRIPTION.relative_to(ROOT)):
    """The text of web/src/lib/commands.ts, or DescriptionError for a type no types line names."""
    used = set()
    functions = []
    subsystem = None
    for c in commands:
        if not c.page:
            continue
        fields = []
        for a in c.args:
            if a.record:
                t = a.type
                used.add(t)
            else:
                t = TS_SCALARS[a.type]
            fields.append(f"{a.key}?: {t} | null" if a.optional else f"{a.key}: {t}")
        for t in ts_type_names(c.answer):
            used.add(t)
        if c.subsystem != subsystem:
            subsystem = c.subsystem
            functions.append(f"\n// ---- {subsystem} ----")
        functions.append(f"\n/** Its body: src/{c.file}. */")
        if not c.args:
            functions.append(f"export function {c.name}(): Promise<{c.answer}> {{\n"
                             f"  return invoke('{c.name}');\n}}")
            continue
        default = " = {}" if all(a.optional for a in c.args) else ""
        one_line = "{ " + "; ".join(fields) + " }"
        if len(one_line) + len(c.name) + len(c.answer) + 40 <= 110:
            shape = one_line
        else:
            shape = "{\n" + "".join(f"  {f};\n" for f in fields) + "}"
        functions.append(f"export function {c.name}(args: {shape}{default}): Promise<{c.answer}> {{\n"
                         f"  return invoke('{c.name}', args);\n}}")
    unknown = sorted(t for t in used if t not in commands.types)
    if unknown:
        raise DescriptionError(f"{where}: no types line names {', '.join(unknown)}")
    by_module = {}
    for t in sorted(used):
        module, exported = commands.types[t]
        by_module.setdefault(module, []).append(exported if exported == t else f"{exported} as {t}")
    imports = []
    for module in sorted(by_module):
        path = module[len("lib/"):] if module.startswith("lib/") else "../" + module
        imports.append(f"import type {{ {', '.join(by_module[module])} }} from './{path}';")
    text = TS_HEADER.format(description=where, imports="\n".join(imports))
    return text + "\n".join(functions) + "\n"


def write_if_changed(path, text):
    path = pathlib.Path(path)
    if path.exists() and path.read_text(encoding="utf-8") == text:
        return
    path.parent.mkdir(parents=True, exist_ok=True)
    tmp = path.with_name(path.name + ".tmp")
    tmp.write_text(text, encoding="utf-8")
    tmp.replace(path)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--cpp", help="write the native command table to this file")
    parser.add_argument("--pages", action="store_true", help=f"write {PAGES.relative_to(ROOT)}")
    parser.add_argument("--check", action="store_true", help="check only, write nothing")
    opts = parser.parse_args(argv)
    try:
        commands = parse(DESCRIPTION.read_text(encoding="utf-8"))
    except DescriptionError as e:
        print(f"error: {e}", file=sys.stderr)
        return 1
    faults = check_bodies(commands)
    for f in faults:
        print(f"error: {f}", file=sys.stderr)
    if faults:
        return 1
    if opts.pages or opts.check:
        try:
            pages = pages_module(commands)
        except DescriptionError as e:
            print(f"error: {e}", file=sys.stderr)
            return 1
    if opts.check:
        return 0
    if opts.cpp:
        write_if_changed(opts.cpp, cpp_table(commands))
    if opts.pages:
        write_if_changed(PAGES, pages)
    return 0


if __name__ == "__main__":
    sys.exit(main())
