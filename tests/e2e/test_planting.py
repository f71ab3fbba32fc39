"""Libraries planted beside an installer or in the current directory of its
run: the loader's process loads none of them.

Every name below is a library that the loader's process loads by name at run
time on Windows and that is not a KnownDLL there, so a plain search would
look in the installer's folder first (and in the current directory for a
name that is missing from the system folders). A copy of the planted
library (programs/planted.c) lies under each name in both places; a copy
that is loaded writes a marker file beside itself.

Wine prefers its builtin libraries, so each name is made native-first with
WINEDLLOVERRIDES ("name=n,b"): then Wine searches like Windows. Two names
are left out where Wine's own libraries load them past the loader's search
path; both still lie planted:
- version.dll: Wine's user32 imports it, so a native-first copy beside the
  installer is loaded while the process starts, before any code of the
  loader runs. Windows' user32 does not import it, and the loader's own
  imports are KnownDLLs on every supported Windows (test_imports).
- msimg32.dll, once a box is shown: Wine's uxtheme delay-imports it for
  drawing, and Wine resolves delay imports through the search path the
  process started with, which SetDefaultDllDirectories does not change.
The control below shows that each copy, these two included, is loaded where
the search is not restricted.

Under Wine a copy in the current directory is reached only for a name that
the system folders lack (the control lists them): the system folders come
before the current directory, and Wine's system32 holds a file for every
other name. The Win32 unit test
SetupLdrTest.RestrictedDllSearchSkipsTheProgramsFolderAndTheCurrentDirectory
shows the restriction keeping out such a name from either place.

The override is inherited by the Wine desktop when a program's first window
starts it, with its current directory: a desktop holder started from a clean
directory, without the override, keeps the desktop up during every run."""

import os
import shutil
import unittest

import harness
from harness import HERE, PREFIX, pack, program, start_observer, windows_path
from run_fixtures import PROMPT, RunTestCase, file_crc

PLANTED_NAMES = ("uxtheme", "version", "dwmapi", "cryptbase", "cryptsp", "userenv", "profapi",
                 "winmm", "propsys", "secur32", "wintrust", "msimg32", "ntmarta", "comctl32")
# Loaded by Wine's own libraries past the loader's search path (see above).
WINES_OWN_AT_START = ("version",)
WINES_OWN_FOR_BOXES = ("msimg32",)
MARKER_SUFFIX = ".loaded"


def planted_library():
    return os.path.join(harness.PROGRAMS, "planted.dll")


def overrides(names):
    """WINEDLLOVERRIDES making each of `names` native-first."""
    return ";".join("%s=n,b" % name for name in names)


def plant(directory, names=PLANTED_NAMES):
    os.makedirs(directory, exist_ok=True)
    for name in names:
        shutil.copyfile(planted_library(), os.path.join(directory, name + ".dll"))


def markers(directory):
    """(library, image path of the process that loaded it) for each marker."""
    found = []
    for entry in sorted(os.listdir(directory)):
        if entry.endswith(MARKER_SUFFIX):
            with open(os.path.join(directory, entry), "rb") as f:
                image = f.read().split(b"\n")[0].decode("latin-1")
            found.append((entry.split(".")[0] + ".dll", image))
    return found


def missing_from_system32(names):
    system32 = os.path.join(PREFIX, "drive_c", "windows", "system32")
    return [name for name in names if not os.path.exists(os.path.join(system32, name + ".dll"))]


class PlantingTestCase(RunTestCase):
    """A download folder with the planted copies (the installer goes there),
    a current directory with the same copies, and the desktop held up."""

    def setUp(self):
        super().setUp()
        if not os.path.exists(planted_library()):
            raise AssertionError("no planted.dll in %s: build the win32 tree" % harness.PROGRAMS)
        self.download = self.workspace.path("download")
        self.current = self.workspace.path("current")
        plant(self.download)
        plant(self.current)
        self.hold_desktop()

    def hold_desktop(self):
        """Starts a process with a window (the restart observer) from a clean
        directory and without overrides, so the desktop runs without them
        for the whole test; it is ended when the test ends."""
        log = self.workspace.path("desktop-holder.jsonl")
        holder = start_observer(log, self.workspace.tmp, 60000, cwd=HERE)

        def stop():
            holder.kill()
            holder.wait(timeout=30)
        self.addCleanup(stop)

    def clear_markers(self):
        for directory in (self.download, self.current):
            for entry in os.listdir(directory):
                if entry.endswith(MARKER_SUFFIX):
                    os.remove(os.path.join(directory, entry))

    def assert_no_markers(self):
        loaded = [(place, library, image) for place, directory in
                  (("beside the installer", self.download), ("in the current directory", self.current))
                  for library, image in markers(directory)]
        self.assertEqual(loaded, [], "planted libraries were loaded (place, library, process)")


class PlantingTest(PlantingTestCase):
    def test_no_planted_library_is_loaded(self):
        cases = [
            ("no prompt", b"/SP-", [], [], WINES_OWN_AT_START),
            ("the prompt answered Yes", b"", ["yes"], [PROMPT],
             WINES_OWN_AT_START + WINES_OWN_FOR_BOXES),
        ]
        installer = os.path.join(self.download, "setup.exe")
        os.replace(pack(self.workspace), installer)
        for name, args, answers, boxes, left_out in cases:
            native_first = [n for n in PLANTED_NAMES if n not in left_out]
            with self.subTest(name):
                self.clear_markers()
                result = self.run_script(installer, "exit:7", args=args, answers=answers,
                                         directory=self.current,
                                         wine_variables={"WINEDLLOVERRIDES": overrides(native_first)})
                self.assert_finished(result)
                self.assert_no_markers()
                self.assert_boxes(result, boxes)
                self.assertEqual(result.exit_code, 7)
                start = result.standin_start()
                self.assertIsNotNone(start, "the setup program did not run")
                self.assert_program_path(result)
                self.assertEqual((start["size"], start["crc"] & 0xFFFFFFFF),
                                 (os.path.getsize(program("standin")), file_crc(program("standin"))))
                # The loader ran in the planted current directory: the setup
                # program inherits it.
                self.assertEqual(bytes.fromhex(start["current_directory"]).decode("latin-1").lower(),
                                 windows_path(self.current).lower())
                self.assert_clean(result)


class PlantedCopiesTest(PlantingTestCase):
    """The control: the same copies and overrides, in a program that loads
    each name without restricting its search (programs/dllprobe.cpp)."""

    def probe(self, probe_path):
        result = self.workspace.run(
            b'"' + windows_path(probe_path).encode() + b'" ' + " ".join(PLANTED_NAMES).encode(),
            directory=self.current, wine_variables={"WINEDLLOVERRIDES": overrides(PLANTED_NAMES)})
        self.assert_finished(result)
        self.assertEqual(result.exit_code, 0, "names that did not load at all")
        return result

    def test_a_program_beside_them_loads_every_copy(self):
        probe = os.path.join(self.download, "dllprobe.exe")
        shutil.copyfile(program("dllprobe"), probe)
        self.probe(probe)
        self.assertEqual(markers(self.download),
                         [(name + ".dll", windows_path(probe)) for name in sorted(PLANTED_NAMES)])
        self.assertEqual(markers(self.current), [])

    def test_a_program_elsewhere_loads_the_current_directorys_copies_the_system_lacks(self):
        self.probe(program("dllprobe"))
        self.assertEqual(markers(self.download), [])
        self.assertEqual(markers(self.current),
                         [(name + ".dll", windows_path(program("dllprobe")))
                          for name in sorted(missing_from_system32(PLANTED_NAMES))])


if __name__ == "__main__":
    unittest.main()
