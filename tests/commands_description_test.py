"""The command description's reader and its checks against the bodies (scripts/commands.py)."""
import pathlib
import re
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "scripts"))
import commands  # noqa: E402

GROUP = "@ app app/a.cpp\n"


class ReadingRows(unittest.TestCase):
    def test_a_row_and_its_continuation(self):
        (c,) = commands.parse(GROUP + "save_it A caller (path: text,\n"
                                      "                 data?: bytes, at: Rect) -> string | null\n")
        self.assertEqual((c.name, c.kind, c.caller, c.page, c.subsystem, c.file, c.answer),
                         ("save_it", "A", True, True, "app", "app/a.cpp", "string | null"))
        self.assertEqual([(a.key, a.optional, a.type, a.record) for a in c.args],
                         [("path", False, "text", False), ("data", True, "bytes", False),
                          ("at", False, "Rect", True)])

    def test_faults_name_the_line_and_the_command(self):
        cases = [
            ("x S () -> null\n", ":1: a row before the first"),
            (GROUP + "x Q () -> null\n", ":2: command x: the kind is S or A"),
            (GROUP + "x S paged () -> null\n", "command x: unknown flag `paged`"),
            (GROUP + "x S (a: txt) -> null\n", "command x: argument a has an unknown type `txt`"),
            (GROUP + "x S (a text) -> null\n", "command x: argument `a text` is not"),
            (GROUP + "x S (a: text, a: u32) -> null\n", "command x: argument a twice"),
            (GROUP + "x S () -> null\nx A () -> null\n", ":3: command x has a row already (line 2)"),
            (GROUP + "Bad S () -> null\n", "command name `Bad`"),
            (GROUP + "x S ()\n", ":2: a row is"),
            ("  (a: text) -> null\n", "1: a continuation line with no row above it"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                with self.assertRaises(commands.DescriptionError) as caught:
                    commands.parse(text)
                self.assertIn(message, str(caught.exception))


class BodiesAndRows(unittest.TestCase):
    def faults(self, rows, files):
        with tempfile.TemporaryDirectory() as d:
            src = pathlib.Path(d)
            for name, text in files.items():
                (src / name).parent.mkdir(parents=True, exist_ok=True)
                (src / name).write_text(text)
            return commands.check_bodies(commands.parse(rows), src, where="commands.txt")

    def test_each_fault_is_found(self):
        rows = GROUP + "one S () -> null\ntwo S () -> null\n"
        body = "PIXMARON_COMMAND(one) {}\nPIXMARON_COMMAND(two) {}\n"
        cases = [
            ({"app/a.cpp": body}, []),
            ({"app/a.cpp": "PIXMARON_COMMAND(one) {}\n"},
             ["commands.txt:3: command two has no body PIXMARON_COMMAND(two) in src/app/a.cpp"]),
            ({"app/a.cpp": "PIXMARON_COMMAND(one) {}\n", "app/b.cpp": "PIXMARON_COMMAND(two) {}\n"},
             ["commands.txt:3: command two has no body PIXMARON_COMMAND(two) in src/app/a.cpp "
              "(there is one in src/app/b.cpp)"]),
            ({"app/a.cpp": body + "PIXMARON_COMMAND(three) {}\n"},
             ["src/app/a.cpp: the body PIXMARON_COMMAND(three) has no row in commands.txt"]),
            ({"app/a.cpp": body, "x/c.cpp": "PIXMARON_COMMAND(one) {}\n"},
             ["command one has 2 bodies: src/app/a.cpp, src/x/c.cpp"]),
        ]
        for files, expected in cases:
            with self.subTest(files=files):
                self.assertEqual(self.faults(rows, files), expected)

    def test_the_checked_in_description_matches_the_sources(self):
        described = commands.parse(commands.DESCRIPTION.read_text(encoding="utf-8"))
        self.assertEqual(commands.check_bodies(described), [])

    def test_a_row_says_truly_whether_a_page_calls_it(self):
        # A page calls the function of its command; a no-page row has none, so the type check
        # already refuses a call of it. What it cannot see is a row left marked as called.
        described = commands.parse(commands.DESCRIPTION.read_text(encoding="utf-8"))
        web = commands.ROOT / "web" / "src"
        pages = "\n".join(
            p.read_text(encoding="utf-8") for p in sorted(web.rglob("*.ts*"))
            if ".test." not in p.name and "test" not in p.relative_to(web).parts[:1]
            and p != commands.PAGES)
        words = set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", pages))
        uncalled = [c.name for c in described if c.page and c.name not in words]
        self.assertEqual(uncalled, [], "rows without a page caller: mark them no-page")


class PagesModule(unittest.TestCase):
    def test_functions_take_the_rows_arguments_and_answers(self):
        text = commands.pages_module(commands.parse(
            "types lib/events: CaptureContinuation as Legacy\n" + GROUP +
            "plain S () -> boolean\n"
            "loose S (quality?: f64) -> null\n"
            "full A (continuation: Legacy, data: bytes, id: uuid) -> string | null\n"
            "hidden S no-page () -> null\n"))
        self.assertIn("import type { CaptureContinuation as Legacy } from './events';", text)
        self.assertIn("export function plain(): Promise<boolean> {\n  return invoke('plain');\n}", text)
        self.assertIn("export function loose(args: { quality?: number | null } = {}): Promise<null> {\n"
                      "  return invoke('loose', args);", text)
        self.assertIn("export function full(args: { continuation: Legacy; data: Bytes; id: string }): "
                      "Promise<string | null> {", text)
        self.assertNotIn("hidden", text)

    def test_a_type_no_types_line_names_is_refused(self):
        with self.assertRaises(commands.DescriptionError) as caught:
            commands.pages_module(commands.parse(GROUP + "x S (a: Rect) -> Answer[]\n"))
        self.assertIn("no types line names Answer, Rect", str(caught.exception))


if __name__ == "__main__":
    unittest.main()
