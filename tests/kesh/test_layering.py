"""The include graph keeps its layers: support/ includes nothing above it,
data/ and messages/ include only themselves and support/ (and no Windows
header), the writers of the formats never reach the loader, and the format
tests and fuzz targets stand on data/, messages/ and support/ alone (their
own fixture headers followed), never on tools/kesh; no tool reaches the
loader; and kesh's platform halves meet only through their portable
headers: a portable file includes neither half, a half not the other."""

import os
import re
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
SOURCES = (".cpp", ".h")

# Folder: the folders its project includes may name.
LAYERS = {
    "support": ("support/",),
    "data": ("data/", "support/"),
    "messages": ("messages/", "support/"),
}
WINDOWS_HEADERS = ("windows.h", "winternl.h", "support/win32/", "support/Win32.h")
# The writing side: built for kesh and the tests only.
WRITERS = re.compile(r"^(data|messages)/\w+Writer\.h$|^support/MemoryFile\.h$")
FORMAT_TESTS = [
    "fuzz/fuzz_block_lzma.cpp", "fuzz/fuzz_installer.cpp", "fuzz/fuzz_setup_records.cpp",
    "fuzz/fuzz_messages.cpp", "tests/unit/BlockWriterTest.cpp", "tests/unit/CompressTest.cpp",
    "tests/unit/LZMATest.cpp", "tests/unit/SetupDataTest.cpp", "tests/unit/SetupEntTest.cpp",
    "tests/unit/SetupWriterTest.cpp", "tests/unit/MsgsTest.cpp", "tests/unit/MsgsWriterTest.cpp",
]


def includes(path):
    """(kind, name) of each #include of a file: kind is '"' or '<'."""
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        return INCLUDE.findall(f.read())


def sources_under(folder):
    """The sources in a folder and below; a folder with none is an error, so
    that a moved or misspelt folder cannot make a check pass unchecked."""
    found = []
    for directory, _, names in os.walk(os.path.join(ROOT, folder)):
        for name in sorted(names):
            if name.endswith(SOURCES):
                found.append(os.path.relpath(os.path.join(directory, name), ROOT))
    if not found:
        raise AssertionError("%s holds no sources to check" % folder)
    return found


def half_of(path):
    """'posix' or 'win32' for a file of a platform half, None for a portable one."""
    parts = path.split("/")[:-1]
    halves = [part for part in parts if part in ("posix", "win32")]
    return halves[-1] if halves else None


def reached(path):
    """Every project header a file includes, through the headers beside it
    (test fixtures) and the project's own, as paths from the root."""
    seen, todo = set(), [path]
    while todo:
        current = todo.pop()
        for kind, name in includes(current):
            if kind != '"':
                continue
            beside = os.path.join(os.path.dirname(current), name)
            target = beside if os.path.exists(os.path.join(ROOT, beside)) else name
            if target not in seen and os.path.exists(os.path.join(ROOT, target)):
                seen.add(target)
                todo.append(target)
    return seen


class LayeringTest(unittest.TestCase):
    def test_each_layer_includes_only_itself_and_below(self):
        for folder, allowed in LAYERS.items():
            for path in sources_under(folder):
                for kind, name in includes(path):
                    if kind == '"':
                        self.assertTrue(name.startswith(allowed),
                                        "%s includes %s, above its layer" % (path, name))

    def test_data_and_messages_see_no_windows_header(self):
        for folder in ("data", "messages"):
            for path in sources_under(folder):
                for _, name in includes(path):
                    self.assertFalse(name.startswith(WINDOWS_HEADERS) or name in WINDOWS_HEADERS,
                                     "%s includes %s" % (path, name))

    def test_no_reader_and_no_loader_module_includes_a_writer(self):
        for folder in ("support", "data", "messages", "loader"):
            for path in sources_under(folder):
                if WRITERS.match(path.replace(".cpp", ".h")):
                    continue
                for name in reached(path):
                    self.assertIsNone(WRITERS.match(name),
                                     "%s reaches %s, which the loader must not" % (path, name))

    def test_format_tests_and_fuzzers_stand_on_the_product_alone(self):
        for path in FORMAT_TESTS:
            self.assertTrue(os.path.exists(os.path.join(ROOT, path)), path)
            for name in reached(path):
                self.assertFalse(name.startswith("tools/"),
                                 "%s reaches %s" % (path, name))

    def test_kesh_platform_halves_meet_only_through_portable_headers(self):
        for path in sources_under("tools/kesh"):
            own = half_of(path)
            for kind, name in includes(path):
                if kind != '"':
                    continue
                other = half_of(name)
                self.assertTrue(other is None or other == own,
                                "%s (%s) includes %s, of the %s half" %
                                (path, own or "portable", name, other))

    def test_no_tool_reaches_the_loader(self):
        for path in sources_under("tools"):
            for name in reached(path):
                self.assertFalse(name.startswith("loader/"), "%s reaches %s" % (path, name))

    def test_an_empty_folder_fails_rather_than_passes(self):
        with self.assertRaisesRegex(AssertionError, "no sources"):
            sources_under("tests/kesh/no-such-folder")


if __name__ == "__main__":
    unittest.main()
