"""kesh run --screenshots as a setup author uses it: the prompt of the
starter translations in English, Russian and Japanese, each a PNG of the
box as a user sees it (its frame at the picture's edges, its caption,
icon, text and buttons inside), one language's picture unlike another's
and unlike the same box drawn where no font has its letters; and a run
that cannot have a display leaves nothing behind."""

import json
import os
import re
import shutil
import subprocess
import tempfile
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
