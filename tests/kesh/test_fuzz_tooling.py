"""fuzz/run-all runs every target in fuzz/ with the limits written beside it
(fuzz_NAME.options), and refuses to start a campaign when one has none;
every target is built by fuzz/CMakeLists.txt and has a corpus to replay."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FUZZ = os.path.join(ROOT, "fuzz")
RUN_ALL = os.path.join(FUZZ, "run-all")


def targets_in(folder):
    return sorted(name[len("fuzz_"):-len(".cpp")] for name in os.listdir(folder)
                  if name.startswith("fuzz_") and name.endswith(".cpp"))


def dry_run(script, workers):
    """run-all --dry-run: (exit code, {target: (workers, flags)}, stderr)."""
    run = subprocess.run(["bash", script, "--dry-run", "1", str(workers)],
                         capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, KESH_FUZZ_WORK=tempfile.gettempdir()))
    plan = {}
    for line in run.stdout.splitlines():
        target, count, *flags = line.split()
        plan[target] = (int(count), flags)
    return run.returncode, plan, run.stderr


class FuzzToolingTest(unittest.TestCase):
    def test_every_target_runs_with_its_own_limits(self):
        code, plan, stderr = dry_run(RUN_ALL, 5)
        self.assertEqual(code, 0, stderr)
        self.assertEqual(sorted(plan), targets_in(FUZZ), "run-all skips a target in fuzz/")
        for target, (workers, flags) in plan.items():
            with open(os.path.join(FUZZ, "fuzz_%s.options" % target), encoding="utf-8") as f:
                written = [line.split("#")[0].strip() for line in f]
            self.assertEqual(flags, [line for line in written if line], target)
            self.assertTrue(any(re.fullmatch(r"-max_len=[1-9][0-9]*", flag) for flag in flags),
                            "%s: no -max_len" % target)
            self.assertGreaterEqual(workers, 1, target)

    def test_spare_workers_go_to_the_largest_inputs_first(self):
        targets = targets_in(FUZZ)
        code, plan, stderr = dry_run(RUN_ALL, len(targets) + 2)
        self.assertEqual(code, 0, stderr)
        longest = sorted(plan, key=lambda t: -int(
            next(f for f in plan[t][1] if f.startswith("-max_len="))[len("-max_len="):]))
        self.assertEqual([plan[t][0] for t in longest], [2, 2] + [1] * (len(targets) - 2))

    def test_every_target_is_built_and_replayed(self):
        with open(os.path.join(FUZZ, "CMakeLists.txt"), encoding="utf-8") as f:
            cmake = f.read()
        built = set()
        for names in re.findall(r"set\((?:fuzz|author)_targets([^)]*)\)", cmake):
            built.update(name[len("fuzz_"):] for name in names.split())
        for target in targets_in(FUZZ):
            self.assertIn(target, built, "fuzz/CMakeLists.txt does not build fuzz_" + target)
            corpus = os.path.join(FUZZ, "corpus", target)
            self.assertTrue(os.path.isdir(corpus) and os.listdir(corpus),
                            "fuzz_%s has no corpus to replay" % target)

    def test_a_target_without_limits_stops_the_campaign(self):
        # A tree of its own: run-all and two targets, one of them broken.
        cases = [
            ("no options file", None, "fuzz_b has no limits"),
            ("options without -max_len", "-timeout=5\n", "fuzz_b.options sets no -max_len"),
            ("-max_len only in a comment", "# -max_len=100\n", "sets no -max_len"),
        ]
        for what, options, message in cases:
            with self.subTest(what), tempfile.TemporaryDirectory() as top:
                fuzz = os.path.join(top, "fuzz")
                os.mkdir(fuzz)
                shutil.copy(RUN_ALL, fuzz)
                for name in ("a", "b"):
                    open(os.path.join(fuzz, "fuzz_%s.cpp" % name), "w").close()
                with open(os.path.join(fuzz, "fuzz_a.options"), "w") as f:
                    f.write("-max_len=64\n")
                if options is not None:
                    with open(os.path.join(fuzz, "fuzz_b.options"), "w") as f:
                        f.write(options)
                code, plan, stderr = dry_run(os.path.join(fuzz, "run-all"), 5)
                self.assertEqual(code, 2)
                self.assertIn(message, stderr)
                self.assertEqual(plan, {})
                self.assertFalse(os.path.exists(os.path.join(top, "build")))


if __name__ == "__main__":
    unittest.main()
