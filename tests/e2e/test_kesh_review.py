"""kesh review as a setup author uses it, on the starter installer in four
languages (English; Hebrew, drawn right to left; Greek, whose locale the
bootstrap does not make; Japanese): review.json holds each language's
prompt and damaged-file box with the texts kesh inspect decodes, the page
shows every picture at its size in a real browser (headless Chromium),
Hebrew's not mirrored, and a review whose runs fail says why and exits 1."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
from harness import KESH_TOOL, ROOT, SUDO, WINEARCH, program
from png_pictures import read_png
from test_kesh_run_screenshots import rgb_rows
from x_screen import find_region

EXAMPLES = os.path.join(ROOT, "examples")
LANGUAGES = ["English", "Hebrew", "Greek", "Japanese"]
# A review of the four, each run once per language and prefix; the first
# review makes its prefixes (about 20 s each, in parallel).
REVIEW_LIMIT_SECONDS = 300


def pack_starter(folder):
    installer = os.path.join(folder, "starter.exe")
    done = subprocess.run([KESH_TOOL, "pack", "--werror", "-q", "--program", program("standin"),
                           "--setup", os.path.join(EXAMPLES, "languages.ini"), "--out", installer],
                          capture_output=True)
    assert done.returncode == 0, done.stderr
    return installer


def review(installer, out, *options, env=None):
    return subprocess.run([KESH_TOOL, "review", installer, "--out", out, "--arch", WINEARCH,
                           *options], capture_output=True, timeout=REVIEW_LIMIT_SECONDS,
                          env=dict(os.environ, **(env or {})))


# The 64-bit prefixes are the ones kesh review makes by default.
@unittest.skipUnless(WINEARCH == "win64", "kesh review's runs are the default arch's")
class ReviewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kesh-review-")
        cls.installer = pack_starter(cls.folder)
        cls.out = os.path.join(cls.folder, "review")
        cls.done = review(cls.installer, cls.out, "-j", "4", "--lang", ",".join(LANGUAGES))
        with open(os.path.join(cls.out, "review.json"), encoding="utf-8") as f:
            cls.json = json.load(f)
        done = subprocess.run([KESH_TOOL, "inspect", "--json", "--texts", cls.installer],
                              capture_output=True, check=True)
        cls.inspected = {entry["name"]: entry for entry in json.loads(done.stdout)["languages"]}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, True)

    def test_a_review_of_four_languages(self):
        """One review, looked at four ways (the shares of the suite would
        each make it again for a case of their own)."""
        for check in (self.check_each_language_shows_its_prompt_and_damaged_box,
                      self.check_notes_name_what_a_translator_should_look_at,
                      self.check_a_language_whose_locale_the_machine_lacks_is_pictured,
                      self.check_the_page_shows_every_picture_at_its_size_in_a_browser):
            with self.subTest(check.__name__):
                check()

    def check_each_language_shows_its_prompt_and_damaged_box(self):
        self.assertEqual(self.done.returncode, 0, self.done.stderr)
        progress = self.done.stderr.decode().splitlines()
        self.assertEqual(len([line for line in progress if line.startswith("kesh: review: [")]), 8)
        self.assertIn("kesh: review: [8/8] ", self.done.stderr.decode())
        self.assertFalse(self.json["failed"])
        self.assertEqual([language["name"] for language in self.json["languages"]], LANGUAGES)
        prompt_name = self.json["prompt_name"]
        for language in self.json["languages"]:
            with self.subTest(language["name"]):
                entry = self.inspected[language["name"]]
                texts = {int(id): message["text"] for id, message in entry["messages"]["texts"].items()}
                self.assertEqual((language["language_id"], language["code_page"], language["error"]),
                                 (entry["LanguageId"], entry["CodePage"], None))
                self.assertEqual(language["system_code_page"], entry["CodePage"] or 1252)
                # The prompt (msgPromptCaption, msgPromptText), then the
                # damaged copy's box (msgErrorCaption, msgSetupCorrupt).
                self.assertEqual(
                    [(box["caption"], box["text"].replace("\r\n", "\n"), box["buttons"],
                      box["message_id"]) for box in language["boxes"]],
                    [(texts[148], texts[152].replace("%1", prompt_name), ["yes", "no"], 152),
                     (texts[68], texts[149], ["ok"], 149)])
                for box in language["boxes"]:
                    width, height, _ = read_png(os.path.join(self.out, box["picture"]))
                    self.assertEqual((box["width"], box["height"]), (width, height))

    def check_notes_name_what_a_translator_should_look_at(self):
        notes = {language["name"]: language["notes"] for language in self.json["languages"]}
        # The starter translations are whole and every run had a font.
        self.assertEqual(notes, {name: [] for name in LANGUAGES})

    def check_a_language_whose_locale_the_machine_lacks_is_pictured(self):
        # Wine falls back to code page 1252 where the locale is missing:
        # 1253 is Greek's own, from the locale kesh made in its cache.
        [greek] = [language for language in self.json["languages"] if language["name"] == "Greek"]
        self.assertEqual((greek["locale"], greek["system_code_page"]), ("el_GR.UTF-8", 1253))
        self.assertEqual([box["caption"] for box in greek["boxes"]], ["Εγκατάσταση", "Σφάλμα"])
        for box in greek["boxes"]:
            width, height, _ = read_png(os.path.join(self.out, box["picture"]))
            self.assertGreater(width * height, 100 * 50)

    def check_the_page_shows_every_picture_at_its_size_in_a_browser(self):
        with open(os.path.join(self.out, "index.html"), encoding="utf-8") as f:
            page = f.read()
        self.assertNotRegex(page, r"(?i)<script|https?://|<link")
        for language in self.json["languages"]:
            for box in language["boxes"]:
                self.assertIn('src="%s" width="%d" height="%d"' % (
                    box["picture"], box["width"], box["height"]), page)
        profile = tempfile.mkdtemp(prefix="kesh-chromium-")
        self.addCleanup(shutil.rmtree, profile, True)
        shot = os.path.join(profile, "page.png")
        done = subprocess.run(
            ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
             "--force-device-scale-factor=1", "--window-size=1600,1400",
             "--user-data-dir=" + profile, "--screenshot=" + shot,
             "file://" + os.path.join(self.out, "index.html")],
            capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertTrue(os.path.isfile(shot), done.stderr)
        _, _, screen = read_png(shot)
        screen = rgb_rows(screen)
        for language in self.json["languages"]:
            for box in language["boxes"]:
                with self.subTest(box["picture"]):
                    _, _, rows = read_png(os.path.join(self.out, box["picture"]))
                    self.assertIsNotNone(find_region(screen, rgb_rows(rows)),
                                         "not on the page as it is")
                    if language["name"] == "Hebrew":
                        self.assertIsNone(find_region(screen, rgb_rows([r[::-1] for r in rows])))


@unittest.skipUnless(WINEARCH == "win64", "kesh review's runs are the default arch's")
class ReviewFailureTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kesh-review-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.installer = pack_starter(self.folder)

    def test_failed_runs_are_on_the_page_and_in_the_json_and_exit_1(self):
        tools = tempfile.mkdtemp(prefix="kesh-no-xvfb-")
        self.addCleanup(shutil.rmtree, tools, True)
        for name in ("wine", "wine64", "localedef"):
            if shutil.which(name):
                os.symlink(shutil.which(name), os.path.join(tools, name))
        out = os.path.join(self.folder, "failed")
        done = review(self.installer, out, "-j", "1", "--lang", "English", env={"PATH": tools})
        self.assertEqual(done.returncode, 1)
        why = ("--screenshots needs Xvfb, and there is none on PATH; on Debian: %sapt-get "
               "install xvfb" % SUDO)
        self.assertEqual(done.stderr.decode().splitlines()[-1],
                         "kesh: %s: the runs of 1 of 1 languages failed; the page and review.json "
                         "say why" % self.installer)
        with open(os.path.join(out, "review.json"), encoding="utf-8") as f:
            failed = json.load(f)
        self.assertTrue(failed["failed"])
        self.assertEqual(failed["languages"][0]["error"], "the prompt's run: " + why)
        with open(os.path.join(out, "index.html"), encoding="utf-8") as f:
            self.assertIn("<p class=\"error\">the prompt's run: " + why + "</p>", f.read())
        self.assertEqual(sorted(os.listdir(out)), ["index.html", "review.json"])

    def test_usage_errors(self):
        cases = [(["--out", self.folder], "review takes one installer file"),
                 ([self.installer], "review needs --out DIR, the folder for its page and pictures"),
                 ([self.installer, "--out", self.folder, "-j", "0"],
                  "-j takes a whole number from 1 to 64, not \"0\"")]
        for arguments, why in cases:
            with self.subTest(why):
                done = subprocess.run([KESH_TOOL, "review", *arguments], capture_output=True)
                self.assertEqual(done.returncode, 2)
                self.assertEqual(done.stderr.decode().splitlines()[0], "kesh: " + why)
