"""The restart a setup program asks for: asked of Windows only after the
extracted program and its directory are gone, seen by the observer as the
end-session sequence; and, with a token that lacks the shutdown privilege,
the warning box in the language the setup program chose last."""

import unittest

from harness import ENGLISH, Language, pack
from run_fixtures import RunTestCase

ENGLISH_RESTART = dict(ENGLISH)
ENGLISH_RESTART[66] = "Setup was unable to restart the computer."
GERMAN_RESTART = {68: "Setup-Fehler", 66: b"Neustart nicht m\xf6glich.", 149: "Besch\xe4digt"}
ENGLISH_BOX = (b"Setup Error", b"Setup was unable to restart the computer.", ("ok",))
GERMAN_BOX = (b"Setup-Fehler", b"Neustart nicht m\xf6glich.", ("ok",))

# Long enough for an end-session sequence, had one started, to reach the observer.
FAILURE_OBSERVER_LIFETIME_MS = 2000


def events(log, name):
    return [e for e in log if e["event"] == name]


class RestartTest(RunTestCase):
    def assert_only_the_observer_has_windows(self, launch):
        """Top-level windows when the loader has ended: the observer's, so
        its refusal is the only answer the end-session sequence gets."""
        observer = events(launch, "start")[0]["observer"]
        self.assertEqual({e["pid"] for e in events(launch, "window")}, {observer})

    def test_the_restart_comes_after_the_files_are_removed(self):
        cases = [
            ("one request, exit code 0", "restart;exit:0", [1, 0], 0),
            ("two requests act as one, exit code 3", "restart;wait:50;restart;exit:3", [1, 0, 1, 3], 3),
        ]
        for name, script, results, code in cases:
            with self.subTest(name):
                installer = pack(self.workspace)
                result, launch, observer = self.run_beside_observer(installer, script)
                self.assert_finished(result)
                self.assertEqual([r for _, r in result.standin_results()], results)
                self.assert_boxes(result, [])
                self.assertEqual(result.exit_code, code)
                self.assert_clean(result)
                self.assert_only_the_observer_has_windows(launch)
                # At the query TMP no longer holds the ke-?????.tmp directory
                # the stand-in ran from.
                self.assertEqual([e["entries"] for e in events(observer, "queryendsession")], [[]])
                self.assertEqual(events(observer, "endsession"), [{"event": "endsession", "ending": 0}])

    def test_without_the_shutdown_privilege_the_warning_is_shown(self):
        two = [Language(messages=ENGLISH_RESTART),
               Language(name="Deutsch", language_id=0x0407, messages=GERMAN_RESTART)]
        cases = [
            ("exit code 0", two, "restart;exit:0", ENGLISH_BOX, 0),
            ("exit code 5 kept", two, "restart;exit:5", ENGLISH_BOX, 5),
            ("after a change to index 1", two, "lang:1;restart;exit:0", GERMAN_BOX, 0),
            ("a change back to index 0", two, "lang:1;lang:0;restart;exit:0", ENGLISH_BOX, 0),
            ("an index one beyond the entries changes nothing", two,
             "lang:1;lang:2;restart;exit:0", GERMAN_BOX, 0),
            ("index -1 changes nothing", two, "lang:-1;restart;exit:0", ENGLISH_BOX, 0),
            ("empty messages 66 and 68: empty caption and text",
             [Language(messages={148: "Setup"})], "restart;exit:0", (b"", b"", ("ok",)), 0),
        ]
        for name, languages, script, box, code in cases:
            with self.subTest(name):
                installer = pack(self.workspace, languages=languages)
                result, launch, observer = self.run_beside_observer(
                    installer, script, without_privilege=True,
                    lifetime_ms=FAILURE_OBSERVER_LIFETIME_MS, default="ok")
                self.assert_finished(result)
                # What the loader's AdjustTokenPrivileges meets: ERROR_NOT_ALL_ASSIGNED.
                self.assertEqual(events(launch, "token")[0]["error"], 1300)
                self.assertTrue(all(r == 0 for a, r in result.standin_results() if a.startswith("lang")))
                self.assert_boxes(result, [box])
                self.assertEqual(result.exit_code, code)
                self.assert_clean(result)
                # ExitWindowsEx was not called: no end-session sequence came.
                self.assertEqual(events(observer, "queryendsession"), [])
                self.assertEqual(events(observer, "lifetime"), [{"event": "lifetime"}])


if __name__ == "__main__":
    unittest.main()
