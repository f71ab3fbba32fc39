"""kesh run --screenshots as a setup author uses it: the prompt of the
starter translations in English, Russian and Japanese, each a PNG of the
box as a user sees it (its frame at the picture's edges, its caption,
icon, text and buttons inside), one language's picture unlike another's
and unlike the same box drawn where no font has its letters; each picture
the very pixels of the screen at that moment, Hebrew's not mirrored, the
close button a drawn cross; a language whose locale this machine lacks,
in a locale of kesh's own; a run that cannot have a display or a locale
says what to install and leaves nothing behind; no other user can reach
the run's display, and no link planted in a shared pictures folder is
followed."""

import glob
import json
import locale
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import uuid

import harness
from harness import KESH_TOOL, PREFIX, ROOT, SUDO, WINEARCH, program
from png_pictures import read_png
from x_screen import capture, display_of, find_region
from test_kesh_run import KESH_LIMIT_SECONDS, KeshRunTestCase

EXAMPLES = os.path.join(ROOT, "examples")
# The screen of kesh's private display: a box is smaller.
DESKTOP = (1024, 768)
NO_FONT_WARNING = ("warning: no font here has the letters of the language ja: its pictures show "
                   "empty squares in their place; on Debian: %sapt-get install "
                   "fonts-wqy-microhei or fonts-noto-cjk" % SUDO)


def processes_with(variable):
    """{pid: command line} of the processes, Wine's among them, whose
    environment holds `variable` ("NAME=VALUE")."""
    found = {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if variable.encode() in f.read().split(b"\0"):
                    with open("/proc/%s/cmdline" % pid, "rb") as g:
                        found[int(pid)] = g.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
    return found


def marked_process_ids(mark):
    """The processes that inherited KESH_SHOTS_MARK=mark: kesh's own (Wine's
    get none of kesh's variables)."""
    return processes_with("KESH_SHOTS_MARK=" + mark)


def marked_processes(mark):
    """What a run marked with `mark` started and left running."""
    return list(marked_process_ids(mark).values())


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
# Opens an X connection on the socket argv[1] (@NAME: in the abstract
# namespace, where Xvfb listens too) as a client does, presenting the
# MIT-MAGIC-COOKIE-1 in hex argv[2] (none when empty), and prints the
# server's answer: 0 refused, 1 accepted.
X_CLIENT = r"""
import socket, struct, sys
path, cookie = sys.argv[1].replace("@", "\0", 1), bytes.fromhex(sys.argv[2])
name = b"MIT-MAGIC-COOKIE-1" if cookie else b""
pad = lambda field: field + b"\0" * (-len(field) % 4)
client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
client.connect(path)
client.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, len(name), len(cookie)) + pad(name) + pad(cookie))
print(client.recv(1)[0])
"""


def x_answers(display, cookie, as_nobody=False):
    """The server's answers on its socket file and on its abstract socket."""
    answers = []
    for socket_path in ("/tmp/.X11-unix/X", "@/tmp/.X11-unix/X"):
        done = subprocess.run((NOBODY if as_nobody else []) +
                              ["python3", "-c", X_CLIENT, socket_path + display.lstrip(":"), cookie.hex()],
                              capture_output=True, timeout=10)
        answers.append(int(done.stdout) if done.returncode == 0 else done.stderr.decode())
    return answers


def environment_of(pid):
    with open("/proc/%s/environ" % pid, "rb") as f:
        return dict(entry.decode(errors="replace").split("=", 1)
                    for entry in f.read().split(b"\0") if b"=" in entry)


def marked_processes(mark):
    """Processes, Wine's among them, that inherited the environment variable
    KESH_SHOTS_MARK=mark: what a run started and left running."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if ("KESH_SHOTS_MARK=%s" % mark).encode() in f.read().split(b"\0"):
                    with open("/proc/%s/cmdline" % pid, "rb") as g:
                        found.append(g.read().replace(b"\0", b" ").decode(errors="replace"))
        except OSError:
            continue
    return found


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def rgb_rows(rows):
    """A read_png picture's rows as bytes of red, green and blue."""
    return [bytes(channel for pixel in row for channel in pixel) for row in rows]


class ScreenshotsTest(KeshRunTestCase):
    @classmethod
    def setUpClass(cls):
        # The prefix's server and services are up before any marked run, so
        # that whatever carries the mark afterwards was left by the run.
        harness.start_wineserver()

    def setUp(self):
        super().setUp()
        self.installer = self.workspace.path("starter.exe")
        done = subprocess.run([KESH_TOOL, "pack", "--werror", "-q", "--program", program("standin"),
                               "--setup", os.path.join(EXAMPLES, "languages.ini"),
                               "--out", self.installer], capture_output=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.pictures = self.workspace.path("shots")
        self.mark = uuid.uuid4().hex

    def shoot_command(self, *options, as_json=True, answer="no"):
        command = [KESH_TOOL, "run", "--arch", WINEARCH, "--prefix", PREFIX, "--answer", answer,
                   "--screenshots", self.pictures, *options, self.installer]
        if as_json:
            command.insert(2, "--json")
        return command

    def shoot(self, *options, env=None, as_json=True, screenshots=True):
        """kesh run --screenshots on the starter installer, answering No."""
        command = self.shoot_command(*options, as_json=as_json)
        if not screenshots:
            command.remove("--screenshots")
            command.remove(self.pictures)
        done = subprocess.run(command, capture_output=True, timeout=KESH_LIMIT_SECONDS,
                              env=dict(os.environ, KESH_SHOTS_MARK=self.mark, **(env or {})))
        self.assertEqual(marked_processes(self.mark), [], "processes the run left running")
        return done

    def shoot_with_screen(self, *options):
        """(report, screen): kesh run --screenshots with the box left open,
        and the whole display of the run captured once keshrun has taken
        the box's picture, before the installer is ended."""
        mark = uuid.uuid4().hex
        runs = os.path.join(PREFIX, "drive_c", "kesh-runs")
        before = set(glob.glob(os.path.join(runs, "run-*", "log")))
        run = subprocess.Popen(self.shoot_command(*options, answer="none"),
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               env=dict(os.environ, KESH_SHOTS_MARK=mark))
        deadline = time.monotonic() + KESH_LIMIT_SECONDS
        try:
            # keshrun logs the box once its picture is written.
            while not any(b'"event":"box"' in read_file(log)
                          for log in set(glob.glob(os.path.join(runs, "run-*", "log"))) - before):
                if run.poll() is not None:
                    self.fail("the run ended: %r" % (run.communicate(),))
                self.assertLess(time.monotonic(), deadline, "no box was pictured")
                time.sleep(0.05)
            servers = [(pid, command.split()) for pid, command in marked_process_ids(mark).items()
                       if command.startswith("Xvfb ")]
            self.assertEqual(len(servers), 1, "not one display")
            pid, arguments = servers[0]
            display = display_of(pid)
            # The display takes only clients with the run's cookie.
            authority = arguments[arguments.index("-auth") + 1]
            screen = capture(display, env=dict(os.environ, XAUTHORITY=authority))
        finally:
            # The box waits for an answer that never comes: ending the
            # installer (a Wine process on the run's display, which kesh
            # hands no variable of its own) ends the run at once instead
            # of at its timeout.
            if "display" in locals():
                for pid, command in processes_with("DISPLAY=" + display).items():
                    if command.rstrip().lower().endswith("\\starter.exe"):
                        os.kill(pid, signal.SIGKILL)
            out, err = run.communicate(timeout=KESH_LIMIT_SECONDS)
        self.assertEqual(marked_processes(mark), [], "processes the run left running")
        return json.loads(out), screen

    def assert_box_picture(self, path, right_to_left=False):
        """A PNG of one whole box: smaller than the screen, the frame's raised
        edge its outermost pixels (light at the top and left, dark at the
        bottom and right, as a box's border is drawn and no screen around
        it is; left and right the other way round in a right-to-left box,
        whose whole window Wine draws mirrored), and a drawing inside with
        the dark pixels of text."""
        width, height, rows = read_png(path)
        if right_to_left:
            rows = [row[::-1] for row in rows]
        self.assertTrue(100 <= width < DESKTOP[0] and 50 <= height < DESKTOP[1], (width, height))
        light = set(rows[0][:-1]) | {row[0] for row in rows[:-1]}
        dark = set(rows[-1]) | {row[-1] for row in rows}
        self.assertEqual((len(light), len(dark)), (1, 1), "the edges are not a box's frame")
        self.assertGreater(sum(light.pop()), sum(dark.pop()) + 150, "no raised edge")
        inside = [pixel for row in rows[1:-1] for pixel in row[1:-1]]
        self.assertGreater(len(set(inside)), 32, "a blank picture")

        def dark(top, bottom, left):
            return sum(1 for row in rows[top:bottom] for pixel in row[left:-3] if sum(pixel) < 3 * 128)
        # The text right of the icon, below the caption; the buttons' faces
        # and labels below it (both missing where only the frame was drawn).
        self.assertGreater(dark(22, height * 6 // 10, width // 5), 100, "no text")
        self.assertGreater(dark(height * 6 // 10, -3, 3), 50, "no buttons")
        return width, height, rows

    def test_the_prompt_in_each_language_as_the_user_sees_it(self):
        pictures = {}
        for language in ("en-US", "ru-RU", "ja-JP"):
            with self.subTest(language):
                done = self.shoot(*(["--lang", language] if language != "en-US" else []))
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                boxes = json.loads(done.stdout)["boxes"]
                picture = os.path.join(self.pictures, "starter-%s-1.png" % language)
                self.assertEqual([(box["answer"], box["screenshot"]) for box in boxes],
                                 [("no", picture)])
                pictures[language] = self.assert_box_picture(picture)
        self.assertEqual(sorted(os.listdir(self.pictures)),
                         ["starter-en-US-1.png", "starter-ja-JP-1.png", "starter-ru-RU-1.png"])
        for first, second in (("en-US", "ru-RU"), ("en-US", "ja-JP"), ("ru-RU", "ja-JP")):
            self.assertNotEqual(pictures[first], pictures[second], (first, second))

        # The same Japanese box where fontconfig knows no font at all: Wine
        # draws the letters as empty squares, and kesh says what to install.
        fonts = tempfile.mkdtemp(prefix="kesh-no-fonts-")
        self.addCleanup(shutil.rmtree, fonts, True)
        os.mkdir(os.path.join(fonts, "fonts"))
        with open(os.path.join(fonts, "fonts.conf"), "w") as f:
            f.write('<?xml version="1.0"?>\n<fontconfig><dir>%s/fonts</dir>'
                    "<cachedir>%s/cache</cachedir></fontconfig>\n" % (fonts, fonts))
        os.rename(os.path.join(self.pictures, "starter-ja-JP-1.png"),
                  os.path.join(self.pictures, "with-font.png"))
        done = self.shoot("--lang", "ja-JP", as_json=False,
                          env={"FONTCONFIG_FILE": os.path.join(fonts, "fonts.conf")})
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.decode(), "kesh: %s: %s\n" % (self.installer, NO_FONT_WARNING))
        without = os.path.join(self.pictures, "starter-ja-JP-1.png")
        self.assertRegex(done.stdout.decode(), r"\n     picture %s\n" % re.escape(without))
        self.assertNotEqual(read_png(without), pictures["ja-JP"])
        self.assertEqual(read_png(os.path.join(self.pictures, "with-font.png")), pictures["ja-JP"])

    def find_display(self, process):
        """The run's display and authority file, as its Wine processes have
        them, once they are up; the authority is the one Xvfb was given."""
        deadline = time.monotonic() + KESH_LIMIT_SECONDS
        while process.poll() is None and time.monotonic() < deadline:
            servers = [line.split() for line in marked_processes(self.mark) if line.startswith("Xvfb ")]
            authority = servers[0][servers[0].index("-auth") + 1] if servers else None
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    environment = environment_of(pid)
                except OSError:
                    continue
                if authority and environment.get("XAUTHORITY") == authority:
                    return environment["DISPLAY"], authority
            time.sleep(0.05)
        self.fail("no Wine process on the run's display")

    def test_only_the_run_can_use_its_display(self):
        command = [KESH_TOOL, "run", "--json", "--arch", WINEARCH, "--prefix", PREFIX,
                   "--screenshots", self.pictures, "--env", "KESH_STANDIN_SCRIPT=wait:8000",
                   self.installer]
        process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   stdin=subprocess.DEVNULL,
                                   env=dict(os.environ, KESH_SHOTS_MARK=self.mark))
        try:
            display, authority = self.find_display(process)
            self.assertEqual(os.stat(authority).st_mode & 0o777, 0o600)
            with open(authority, "rb") as f:
                cookie = f.read()[-16:]   # the one entry ends with its 16-byte cookie
            # The run's own user with the cookie gets in; without it, no one.
            self.assertEqual(x_answers(display, cookie), [1, 1])
            self.assertEqual(x_answers(display, b""), [0, 0])
            self.assertEqual(x_answers(display, b"", as_nobody=True), [0, 0])
            self.assertEqual(x_answers(display, bytes(16), as_nobody=True), [0, 0])
            # Nor can another user read the cookie.
            read = subprocess.run(NOBODY + ["cat", authority], capture_output=True)
            self.assertNotEqual(read.returncode, 0)
            self.assertEqual(read.stdout, b"")
        finally:
            out, err = process.communicate(timeout=KESH_LIMIT_SECONDS)
        self.assertEqual((process.returncode, err), (0, b""))
        self.assertEqual(json.loads(out)["boxes"][0]["screenshot"],
                         os.path.join(self.pictures, "starter-en-US-1.png"))
        self.assertFalse(os.path.exists(authority), "the run's folder is left")

    def test_a_link_planted_under_a_pictures_name_is_not_followed(self):
        shared = tempfile.mkdtemp(prefix="kesh-shared-")
        self.addCleanup(shutil.rmtree, shared, True)
        os.chmod(shared, 0o1777)
        self.pictures = shared
        picture = os.path.join(shared, "starter-en-US-1.png")
        # Another user's links to files of theirs choosing (this user's):
        # under the picture's name and under the name of its part file.
        links = {picture: self.workspace.path("chosen1"), picture + ".part": self.workspace.path("chosen2")}
        for link, chosen in links.items():
            with open(chosen, "wb") as f:
                f.write(b"a file of this user's\n")
            subprocess.run(NOBODY + ["ln", "-s", chosen, link], check=True)
        done = self.shoot()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr.decode(),
                         "kesh: %s: warning: no picture of box 1: %s is a symbolic link: no picture "
                         "is written through it, and it is left as it is\n" % (self.installer, picture))
        self.assertIsNone(json.loads(done.stdout)["boxes"][0]["screenshot"])
        for link, chosen in links.items():
            self.assertEqual(os.readlink(link), chosen)
            with open(chosen, "rb") as f:
                self.assertEqual(f.read(), b"a file of this user's\n")
        self.assertEqual(sorted(os.listdir(shared)), sorted(os.path.basename(link) for link in links))

    def test_each_picture_is_the_screen_at_that_moment(self):
        # Hebrew's box is drawn right to left, whose window DC is mirrored;
        # Japanese's text comes from a font of fontconfig's, not Wine's.
        for language in ("en-US", "he-IL", "ja-JP"):
            with self.subTest(language):
                report, (width, height, screen) = self.shoot_with_screen("--lang", language)
                self.assertEqual(DESKTOP, (width, height))
                [box] = report["boxes"]
                self.assertIsNone(box["answer"])
                picture = read_png(box["screenshot"])
                self.assertIsNotNone(find_region(screen, rgb_rows(picture[2])),
                                     "the picture is nowhere on the screen")
                self.assert_box_picture(box["screenshot"], right_to_left=language == "he-IL")
                if language != "en-US":
                    mirrored = rgb_rows([row[::-1] for row in picture[2]])
                    self.assertIsNone(find_region(screen, mirrored))

    def test_the_close_button_is_drawn_as_a_cross(self):
        done = self.shoot()
        self.assertEqual(done.returncode, 0, done.stderr)
        width, height, rows = read_png(json.loads(done.stdout)["boxes"][0]["screenshot"])
        # The button is the caption's rightmost square, under 24 pixels; a
        # cross is the same mirrored left to right and top to bottom, the
        # letter "r" that a missing Marlett leaves is neither.
        button = [row[width - 24:width - 2] for row in rows[2:24]]
        dark = {(x, y) for y, row in enumerate(button) for x, pixel in enumerate(row)
                if sum(pixel) < 3 * 64}
        self.assertGreater(len(dark), 10, "no glyph on the close button")
        left, right = min(x for x, _ in dark), max(x for x, _ in dark)
        top, bottom = min(y for _, y in dark), max(y for _, y in dark)
        self.assertEqual(dark, {(left + right - x, y) for x, y in dark}, "not mirror-symmetric")
        self.assertEqual(dark, {(x, top + bottom - y) for x, y in dark}, "not a cross")
        self.assertTrue(os.path.isfile(os.path.join(PREFIX, "drive_c", "windows", "Fonts",
                                                    "marlett.ttf")))

    def test_a_locale_this_machine_lacks_is_made_once_in_keshs_cache(self):
        # Greek is a starter language whose locale the bootstrap does not make.
        try:
            locale.setlocale(locale.LC_CTYPE, "el_GR.UTF-8")
            self.skipTest("this machine has el_GR.UTF-8: nothing to make")
        except locale.Error:
            pass
        finally:
            locale.setlocale(locale.LC_CTYPE, "")
        cache = tempfile.mkdtemp(prefix="kesh-cache-")
        self.addCleanup(shutil.rmtree, cache, True)
        folder = os.path.join(cache, "kesh", "locales")
        made = ("kesh: made the locale el_GR.UTF-8, which this system lacks, in %s/el_GR.UTF-8 "
                "with localedef (once); Wine runs with LOCPATH=%s\n" % (folder, folder))
        greek = {"caption": "Εγκατάσταση", "answer": "no", "code_page": 1253,
                 "text": "Θα εγκατασταθεί το Kesh Demo. Θέλετε να συνεχίσετε;"}
        # The first run makes it; the next finds it made; one whose caller
        # gives LOCPATH itself finds it there (glibc's own leak on that path
        # is suppressed in the sanitizer build).
        for case, env, stderr in (("made", {"XDG_CACHE_HOME": cache}, made),
                                  ("found", {"XDG_CACHE_HOME": cache}, ""),
                                  ("caller's LOCPATH", {"LOCPATH": folder}, "")):
            with self.subTest(case):
                done = self.shoot("--lang", "el-GR", env=env)
                self.assertEqual((done.returncode, done.stderr.decode()), (0, stderr))
                [box] = json.loads(done.stdout)["boxes"]
                self.assertEqual({key: box[key] for key in greek}, greek)
                self.assert_box_picture(box["screenshot"])
        self.assertEqual(os.listdir(folder), ["el_GR.UTF-8"])

    def test_a_locale_that_cannot_be_made_says_why(self):
        cache = tempfile.mkdtemp(prefix="kesh-cache-")
        self.addCleanup(shutil.rmtree, cache, True)
        tools = tempfile.mkdtemp(prefix="kesh-no-localedef-")
        self.addCleanup(shutil.rmtree, tools, True)
        for name in ("wine", "wine64", "Xvfb"):
            if shutil.which(name):
                os.symlink(shutil.which(name), os.path.join(tools, name))
        for case, lang, env, why in (
                ("no localedef", "el-GR", {"PATH": tools},
                 "making the locale el_GR.UTF-8 needs localedef, and there is none on PATH; "
                 "on Debian: %sapt-get install libc-bin" % SUDO),):
            with self.subTest(case):
                done = self.shoot("--lang", lang, env=dict(env, XDG_CACHE_HOME=cache),
                                  screenshots=False)
                self.assertEqual(done.returncode, 1)
                self.assertEqual(done.stderr.decode(), "kesh: " + why + "\n")
                folder = os.path.join(cache, "kesh", "locales")
                self.assertEqual(os.listdir(folder) if os.path.exists(folder) else [], [])
                self.assertEqual(os.listdir(os.path.join(PREFIX, "drive_c", "kesh-runs")), [])

    def test_without_xvfb_the_run_names_the_package_and_makes_nothing(self):
        tools = tempfile.mkdtemp(prefix="kesh-no-xvfb-")
        self.addCleanup(shutil.rmtree, tools, True)
        for name in ("wine", "wine64"):
            if shutil.which(name):
                os.symlink(shutil.which(name), os.path.join(tools, name))
        done = self.shoot(env={"PATH": tools})
        why = "--screenshots needs Xvfb, and there is none on PATH; on Debian: %sapt-get install xvfb" % SUDO
        self.assertEqual(done.returncode, 1)
        self.assertEqual(json.loads(done.stdout)["error"], why)
        self.assertEqual(done.stderr.decode(), "kesh: " + why + "\n")
        self.assertFalse(os.path.exists(self.pictures))
        self.assertEqual(os.listdir(os.path.join(PREFIX, "drive_c", "kesh-runs")), [])
