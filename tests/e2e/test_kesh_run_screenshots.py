"""kesh run --screenshots as a setup author uses it: the prompt of the
starter translations in English, Russian and Japanese, each a PNG of the
box as a user sees it (its frame at the picture's edges, its caption,
icon, text and buttons inside), one language's picture unlike another's
and unlike the same box drawn where no font has its letters; a run that
cannot have a display leaves nothing behind; no other user can reach the
run's display, and no link planted in a shared pictures folder is
followed."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import uuid

import harness
from harness import KESH_TOOL, PREFIX, ROOT, WINEARCH, program
from png_pictures import read_png
from test_kesh_run import KESH_LIMIT_SECONDS, KeshRunTestCase

EXAMPLES = os.path.join(ROOT, "examples")
# The screen of kesh's private display: a box is smaller.
DESKTOP = (1024, 768)
NO_FONT_WARNING = ("warning: no font here has the letters of the language ja: its pictures show "
                   "empty squares in their place; on Debian: sudo apt-get install "
                   "fonts-wqy-microhei or fonts-noto-cjk")


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
# Opens an X connection on the socket argv[1] as a client does, presenting
# the MIT-MAGIC-COOKIE-1 in hex argv[2] (none when empty), and prints the
# server's answer: 0 refused, 1 accepted.
X_CLIENT = r"""
import socket, struct, sys
path, cookie = sys.argv[1], bytes.fromhex(sys.argv[2])
name = b"MIT-MAGIC-COOKIE-1" if cookie else b""
pad = lambda field: field + b"\0" * (-len(field) % 4)
client = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
client.connect(path)
client.sendall(struct.pack("<cxHHHHxx", b"l", 11, 0, len(name), len(cookie)) + pad(name) + pad(cookie))
print(client.recv(1)[0])
"""


def x_answer(display, cookie, as_nobody=False):
    socket_path = "/tmp/.X11-unix/X" + display.lstrip(":")
    done = subprocess.run((NOBODY if as_nobody else []) + ["python3", "-c", X_CLIENT, socket_path,
                                                           cookie.hex()],
                          capture_output=True, timeout=10)
    return int(done.stdout) if done.returncode == 0 else done.stderr.decode()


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

    def shoot(self, *options, env=None, as_json=True):
        """kesh run --screenshots on the starter installer, answering No."""
        command = [KESH_TOOL, "run", "--arch", WINEARCH, "--prefix", PREFIX, "--answer", "no",
                   "--screenshots", self.pictures, *options, self.installer]
        if as_json:
            command.insert(2, "--json")
        done = subprocess.run(command, capture_output=True, timeout=KESH_LIMIT_SECONDS,
                              env=dict(os.environ, KESH_SHOTS_MARK=self.mark, **(env or {})))
        self.assertEqual(marked_processes(self.mark), [], "processes the run left running")
        return done

    def assert_box_picture(self, path):
        """A PNG of one whole box: smaller than the screen, the frame's raised
        edge its outermost pixels (light at the top and left, dark at the
        bottom and right, as a box's border is drawn and no screen around
        it is), and a drawing inside with the dark pixels of text."""
        width, height, rows = read_png(path)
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
            self.assertEqual(x_answer(display, cookie), 1)
            self.assertEqual(x_answer(display, b""), 0)
            self.assertEqual(x_answer(display, b"", as_nobody=True), 0)
            self.assertEqual(x_answer(display, bytes(16), as_nobody=True), 0)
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

    def test_without_xvfb_the_run_names_the_package_and_makes_nothing(self):
        tools = tempfile.mkdtemp(prefix="kesh-no-xvfb-")
        self.addCleanup(shutil.rmtree, tools, True)
        for name in ("wine", "wine64"):
            if shutil.which(name):
                os.symlink(shutil.which(name), os.path.join(tools, name))
        done = self.shoot(env={"PATH": tools})
        why = "--screenshots needs Xvfb, and there is none on PATH; on Debian: sudo apt-get install xvfb"
        self.assertEqual(done.returncode, 1)
        self.assertEqual(json.loads(done.stdout)["error"], why)
        self.assertEqual(done.stderr.decode(), "kesh: " + why + "\n")
        self.assertFalse(os.path.exists(self.pictures))
        self.assertEqual(os.listdir(os.path.join(PREFIX, "drive_c", "kesh-runs")), [])
