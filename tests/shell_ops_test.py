"""The shell operations the pages call (web/src/lib/shell-ops.ts) against the shell's table of
them (kShellOps in src/shell/shell_ops.cpp, the updater's in src/shell/updater.cpp) and their
grants (src/config/app_config.cpp): a misspelt or missing operation fails here and not only
when a user presses the button that calls it."""
import pathlib
import re
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGES = ROOT / "web" / "src"
MODULE = PAGES / "lib" / "shell-ops.ts"

CALL = re.compile(r"\bcall\b(?:<[^(]*>)?\(\s*'([^']+)'")
ROW = re.compile(r'\{"([a-z_]+\.[a-z_]+)",\s*[a-z_]+\}')
UPDATER_OP = re.compile(r'op == "(updater\.[a-z_]+)"')
GRANTED = re.compile(r'"([a-z_]+\.[a-z_]+)"')
# Called by the pages but granted to no window on purpose: the calls are fallbacks (destroying a
# window whose hide or close failed, bringing a minimised window back) whose refusal the callers
# handle.
REFUSED_ON_PURPOSE = {"window.destroy", "window.minimize", "window.unminimize"}
# A page that reaches the shell's operations past the typed functions.
RAW_CALL = re.compile(r"\bshellOp\b|\.shell\(")


def page_operations(text):
    return sorted(set(CALL.findall(text)))


def shell_operations(shell_ops_cpp, updater_cpp):
    table = shell_ops_cpp[shell_ops_cpp.index("kShellOps"):]
    return set(ROW.findall(table)) | set(UPDATER_OP.findall(updater_cpp))


def faults(pages_text, shell_ops_cpp, updater_cpp, grants_cpp, refused=REFUSED_ON_PURPOSE):
    known = shell_operations(shell_ops_cpp, updater_cpp)
    granted = set(GRANTED.findall(grants_cpp))
    out = []
    for op in page_operations(pages_text):
        if op not in known:
            out.append(f"{op}: no row in kShellOps")
        if op not in granted and op not in refused:
            out.append(f"{op}: granted to no window")
    return out


def read(path):
    return path.read_text(encoding="utf-8")


class PageOperations(unittest.TestCase):
    def test_every_operation_a_page_calls_exists_and_is_granted(self):
        module = read(MODULE)
        self.assertGreater(len(page_operations(module)), 20, "the module's calls were not found")
        self.assertEqual(
            faults(module, read(ROOT / "src/shell/shell_ops.cpp"), read(ROOT / "src/shell/updater.cpp"),
                   read(ROOT / "src/config/app_config.cpp")),
            [])

    def test_only_the_typed_module_calls_the_shell(self):
        allowed = {MODULE, PAGES / "lib" / "bridge.ts"}
        raw = []
        for path in sorted(PAGES.rglob("*.ts*")):
            if path in allowed or ".test." in path.name or path.parent.name == "test":
                continue
            for number, line in enumerate(read(path).split("\n"), 1):
                if RAW_CALL.search(line):
                    raw.append(f"{path.relative_to(ROOT)}:{number}: {line.strip()}")
        self.assertEqual(raw, [])

    def test_the_check_finds_each_fault(self):
        table = 'kShellOps[] = {\n  {"window.show", window_show},\n  {"dialog.save", dialog_file},\n};'
        updater = 'if (op == "updater.check") {'
        grants = '{"window", {"window.show", "updater.check", "clipboard.write_text"}}'
        cases = [
            ("call('window.show', {});", []),
            ("call('dialog.open', {});", ["dialog.open: no row in kShellOps"]),
            ("call<FoundUpdate | null>('updater.check');", []),
            ("call<string | null>('dialog.save', {});", ["dialog.save: granted to no window"]),
            ("call<null>('clipboard.write_text', { text });",
             ["clipboard.write_text: no row in kShellOps"]),
            ("call('window.shw');",
             ["window.shw: no row in kShellOps", "window.shw: granted to no window"]),
        ]
        for pages, expected in cases:
            with self.subTest(pages=pages):
                self.assertEqual(faults(pages, table, updater, grants, {"dialog.open"}), expected)


if __name__ == "__main__":
    unittest.main()
