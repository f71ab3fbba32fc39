"""Installers and temporary directories in folders whose names the system's
ANSI code page cannot spell: the loader and the setup program reach them
through their short forms; a name with neither an exact nor a short form
gets its own box, and such a temporary directory is passed over. Names the
code page spells are passed exactly as the ANSI calls give them.

The installers are started with CreateProcessW, as Explorer starts them, so
the process holds the real name whatever the code page."""

import os
import re
import subprocess

from harness import pack, windows_path
from language_fixtures import C_LOCALE, JA_JP
from run_fixtures import BASE32, RunTestCase, expected_command_line, file_crc

CODE_PAGES = {C_LOCALE: "cp1252", JA_JP: "cp932"}
UNUSABLE_FOLDER_TEXT = (b"This installer's folder name cannot be used by this program. Please "
                        b"move the file to a folder whose name uses only characters of the "
                        b"system's language.")
ERROR_CAPTIONS = {C_LOCALE: b"Error", JA_JP: "エラー".encode("cp932")}  # MessageBoxA's default

# Folder names, by what the two code pages make of them.
CYRILLIC = "ру-тест"   # 1252 cannot spell it; 932 can (it has the Cyrillic letters)
THAI = "ไทย"           # neither can
LATIN = "Données"      # 1252 can; 932 cannot, and a best fit ("Donnees") names another file
JAPANESE = "予定表"     # 932 can; 予 and 表 have the backslash 0x5C as trail byte, last of all
ASCII = "Setup Files"

TAIL = b'/SP- "/Dir=C:\\My App" x'


def exact_form(path, locale):
    """The path as the locale's ANSI code page spells it; None when it
    cannot spell every character."""
    try:
        return windows_path(path).encode(CODE_PAGES[locale])
    except UnicodeEncodeError:
        return None


def program_argument(command_line):
    """The quoted program path the command line starts with."""
    match = re.match(rb'"([^"]*)"', command_line)
    return match.group(1) if match else None


class FolderNameTestCase(RunTestCase):
    def assert_short_form(self, argument, long_path):
        """`argument` is a short form: ASCII 8.3 names, as many as the long
        path has, on the same drive."""
        text = argument.decode("ascii")  # raises for any byte above 0x7F
        components = text.split("\\")
        self.assertEqual(components[0], "Z:")
        self.assertEqual(len(components), long_path.count("\\") + 1, text)
        for component in components[1:]:
            self.assertRegex(component, r"^[^.?*]{1,8}(\.[^.?*]{1,3})?$", text)
        self.assertNotEqual(text, long_path)

    def assert_spelt(self, argument, path, locale, spelt):
        """`argument` names `path` exactly as the code page spells it, or,
        where it cannot (`spelt` false), is its short form."""
        exact = exact_form(path, locale)
        self.assertEqual(exact is not None, spelt, "the table's expectation of the code page")
        if spelt:
            self.assertEqual(argument, exact)
        else:
            self.assert_short_form(argument, windows_path(path))

    def assert_ran_without_a_box(self, result, exit_code):
        """The setup program ran and its exit code came through; returns its report."""
        self.assert_finished(result)
        self.assert_boxes(result, [])
        self.assertEqual(result.exit_code, exit_code)
        start = result.standin_start()
        self.assertIsNotNone(start, "the setup program did not run")
        return start

    def assert_ran_from(self, result, folder):
        """The stand-in ran from ke-?????.tmp\\ke-?????.tmp right under
        `folder` (the long path, whatever the loader spelt)."""
        long_path = bytes.fromhex(result.standin_start()["long_path"]).decode("utf-8")
        self.assertRegex(long_path, r"^%s\\ke-%s\.tmp\\ke-%s\.tmp$"
                         % (re.escape(windows_path(folder)), BASE32, BASE32))

    def place_installer(self, folder_name, parent=None):
        """An installer packed here and moved into a new folder of that name."""
        folder = os.path.join(parent or self.workspace.work, folder_name)
        os.mkdir(folder)
        installer = os.path.join(folder, "setup.exe")
        os.replace(pack(self.workspace), installer)
        return installer


class InstallerFolderTest(FolderNameTestCase):
    def test_the_setup_program_gets_a_path_that_opens_the_installer(self):
        cases = [
            # (locale, folder name, the code page spells it, started with CreateProcessW)
            # An ASCII path gives the line it always gave, however it was started.
            (C_LOCALE, ASCII, True, False),
            (C_LOCALE, ASCII, True, True),
            (C_LOCALE, LATIN, True, True),
            (C_LOCALE, CYRILLIC, False, True),
            (C_LOCALE, THAI, False, True),
            (JA_JP, ASCII, True, True),
            (JA_JP, JAPANESE, True, True),
            (JA_JP, CYRILLIC, True, True),
            (JA_JP, THAI, False, True),
            (JA_JP, LATIN, False, True),
        ]
        for index, (locale, name, spelt, wide) in enumerate(cases):
            with self.subTest(locale=locale, folder=name, wide=wide):
                installer = self.place_installer("%d %s" % (index, name))
                result = self.run_script(installer, "exit:5", args=TAIL, locale=locale, wide=wide,
                                         default="ok")
                start = self.assert_ran_without_a_box(result, 5)
                argument = bytes.fromhex(start["installer"])
                self.assert_spelt(argument, installer, locale, spelt)
                # Byte for byte the documented line, with that path in it.
                self.assertEqual(bytes.fromhex(start["cmdline"]),
                                 expected_command_line(result, installer, TAIL,
                                                       installer_argument=argument))
                # CreateFileA opens it, and it is the installer, not another file.
                self.assertEqual((start["installer_read"], start["installer_size"],
                                  start["installer_crc"] & 0xFFFFFFFF),
                                 (1, os.path.getsize(installer), file_crc(installer)),
                                 "error %d" % start["installer_error"])
                self.assertEqual(bytes.fromhex(start["installer_long_path"]).decode("utf-8"),
                                 windows_path(installer))
                self.assert_program_path(result)
                self.assert_clean(result)


class TemporaryFolderTest(FolderNameTestCase):
    def test_the_program_is_extracted_under_the_folder_the_variables_name(self):
        cases = [
            # (what, locale, TMP, TEMP, the folder used, the code page spells it);
            # the names are folders under tmp/, "missing" is not made
            ("TMP and TEMP", C_LOCALE, CYRILLIC, CYRILLIC, CYRILLIC, False),
            ("TMP before a plain TEMP", C_LOCALE, CYRILLIC, "fallback", CYRILLIC, False),
            ("TEMP after a missing TMP", C_LOCALE, "missing", THAI, THAI, False),
            ("Latin letters", C_LOCALE, LATIN, LATIN, LATIN, True),
            ("TMP and TEMP", JA_JP, THAI, THAI, THAI, False),
            ("trail bytes of 0x5C, one last", JA_JP, JAPANESE, JAPANESE, JAPANESE, True),
            ("Cyrillic spelt by 932", JA_JP, CYRILLIC, "fallback", CYRILLIC, True),
        ]
        installer = pack(self.workspace)
        for index, (what, locale, tmp, temp, used, spelt) in enumerate(cases):
            with self.subTest(what, locale=locale):
                base = os.path.join(self.workspace.tmp, str(index))
                for name in {tmp, temp, "fallback"} - {"missing"}:
                    os.makedirs(os.path.join(base, name))
                variables = {"TMP": windows_path(os.path.join(base, tmp)),
                             "TEMP": windows_path(os.path.join(base, temp))}
                result = self.run_script(installer, "exit:0", locale=locale, wide_env=variables,
                                         default="ok")
                start = self.assert_ran_without_a_box(result, 0)
                self.assert_ran_from(result, os.path.join(base, used))
                # The loader's spelling of the program's path names that file:
                # the folder exact or short, the two names of its own.
                argument = program_argument(bytes.fromhex(start["cmdline"]))
                self.assertEqual(start["program_long_path"], start["long_path"])
                folder, *names = argument.rsplit(b"\\", 2)
                self.assert_spelt(folder, os.path.join(base, used), locale, spelt)
                long_path = bytes.fromhex(start["long_path"]).decode("utf-8")
                self.assertEqual(names, [n.encode("ascii") for n in long_path.rsplit("\\", 2)[1:]])
                self.assertEqual(bytes.fromhex(start["cmdline"]),
                                 expected_command_line(result, installer, b"/SP-",
                                                       program_argument=argument))
                self.assert_clean(result)


class UnlistableFolderTest(FolderNameTestCase):
    """Names with no short form. Wine makes a short name for every name that
    is not 8.3 ASCII, but reads it from the listing of the folder that holds
    the name: under a folder that cannot be listed (here mode 0311, entered
    but not read) a name has no short form, while its exact form still
    opens."""

    def setUp(self):
        super().setUp()
        self.locked = os.path.join(self.workspace.work, "locked")
        os.mkdir(self.locked)
        # Root passes over file permissions: the runs go without those capabilities.
        capabilities = "-dac_override,-dac_read_search"
        self.launcher = (["setpriv", "--inh-caps=" + capabilities,
                          "--bounding-set=" + capabilities] if os.geteuid() == 0 else [])

    def locked_installers(self, names):
        """An installer in the locked folder under each name, then the lock."""
        installers = {name: self.place_installer(name, self.locked) for name in dict.fromkeys(names)}
        self.lock()
        return installers

    def lock(self):
        """Makes the folder unlistable for the runs, and checks that it is."""
        os.chmod(self.locked, 0o311)
        self.addCleanup(os.chmod, self.locked, 0o755)
        listing = subprocess.run(self.launcher + ["ls", self.locked], capture_output=True)
        self.assertNotEqual(listing.returncode, 0, "the runs can list the locked folder")

    def test_an_installer_named_by_neither_form_shows_the_folder_box(self):
        cases = [(C_LOCALE, CYRILLIC), (C_LOCALE, THAI), (JA_JP, THAI)]
        installers = self.locked_installers(name for _, name in cases)
        for locale, name in cases:
            with self.subTest(locale=locale, folder=name):
                installer = installers[name]
                result = self.run_script(installer, "exit:0", locale=locale, wide=True,
                                         default="ok", launcher=self.launcher)
                self.assert_finished(result)
                self.assert_boxes(result, [(ERROR_CAPTIONS[locale], UNUSABLE_FOLDER_TEXT, ("ok",))])
                self.assertEqual(result.exit_code, 1)
                self.assertEqual(result.standin, [], "the setup program ran")
                self.assert_clean(result)

    def test_exact_names_in_the_same_folder_still_run(self):
        # The control: the locked folder stops only names without an exact form.
        cases = [(C_LOCALE, ASCII), (C_LOCALE, LATIN), (JA_JP, JAPANESE), (JA_JP, CYRILLIC)]
        installers = self.locked_installers(name for _, name in cases)
        for locale, name in cases:
            with self.subTest(locale=locale, folder=name):
                installer = installers[name]
                result = self.run_script(installer, "exit:5", args=TAIL, locale=locale, wide=True,
                                         default="ok", launcher=self.launcher)
                self.assert_finished(result)
                self.assert_boxes(result, [])
                self.assertEqual(result.exit_code, 5)
                start = result.standin_start()
                self.assertIsNotNone(start, "the setup program did not run")
                self.assertEqual(bytes.fromhex(start["cmdline"]),
                                 expected_command_line(result, installer, TAIL, installer_argument=
                                                       exact_form(installer, locale)))
                self.assertEqual((start["installer_read"], start["installer_crc"] & 0xFFFFFFFF),
                                 (1, file_crc(installer)))
                self.assert_clean(result)

    def test_a_temporary_folder_named_by_neither_form_is_passed_over(self):
        cases = [
            # (what, locale, TMP, TEMP, USERPROFILE, the folder used): "locked/"
            # names lie in the locked folder, the rest under tmp/
            ("TEMP after TMP", C_LOCALE, "locked/" + CYRILLIC, "temp", "profile", "temp"),
            ("USERPROFILE after both", C_LOCALE, "locked/" + CYRILLIC, "locked/" + CYRILLIC,
             "profile", "profile"),
            ("TEMP after TMP", JA_JP, "locked/" + THAI, "temp", "profile", "temp"),
        ]
        for name in {CYRILLIC, THAI}:
            os.mkdir(os.path.join(self.locked, name))
        for name in ("temp", "profile"):
            os.mkdir(os.path.join(self.workspace.tmp, name))
        self.lock()

        def folder(name):
            if name.startswith("locked/"):
                return os.path.join(self.locked, name[len("locked/"):])
            return os.path.join(self.workspace.tmp, name)

        installer = pack(self.workspace)
        for what, locale, tmp, temp, profile, used in cases:
            with self.subTest(what, locale=locale):
                variables = {"TMP": windows_path(folder(tmp)), "TEMP": windows_path(folder(temp)),
                             "USERPROFILE": windows_path(folder(profile))}
                result = self.run_script(installer, "exit:0", locale=locale, wide_env=variables,
                                         default="ok", launcher=self.launcher)
                self.assert_finished(result)
                self.assert_boxes(result, [])
                self.assertEqual(result.exit_code, 0)
                self.assertIsNotNone(result.standin_start(), "the setup program did not run")
                self.assert_ran_from(result, folder(used))
                self.assert_clean(result)
        os.chmod(self.locked, 0o755)
        self.assertEqual([os.listdir(os.path.join(self.locked, n)) for n in (CYRILLIC, THAI)],
                         [[], []], "something was extracted into the locked folder")
