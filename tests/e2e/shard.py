"""Runs one share of the end-to-end tests: every test_*.py module here (or
the modules named), its cases in the order of their names, dealt out in
turn among COUNT shares, so that a new module or case lands in some share
with no list to keep. Each case's time is printed beside its result.

Usage: python3 shard.py INDEX COUNT [MODULE...]    (INDEX from 1)"""

import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases(test)
        else:
            yield test


def share(tests, index, count):
    """The cases of share INDEX (1 to COUNT). Dealing the sorted cases in
    turn spreads a class's cases, which cost alike, over every share."""
    ordered = sorted(tests, key=lambda test: test.id())
    return [test for position, test in enumerate(ordered) if position % count == index - 1]


class TimedResult(unittest.TextTestResult):
    def startTest(self, test):
        self._started = time.monotonic()
        super().startTest(test)

    def _took(self):
        if self.showAll:
            self.stream.write("(%.1f s) " % (time.monotonic() - self._started))

    def addSuccess(self, test):
        self._took()
        super().addSuccess(test)

    def addFailure(self, test, err):
        self._took()
        super().addFailure(test, err)

    def addError(self, test, err):
        self._took()
        super().addError(test, err)

    def addSkip(self, test, reason):
        self._took()
        super().addSkip(test, reason)


def main(argv):
    if len(argv) < 3 or not argv[1].isdigit() or not argv[2].isdigit() \
            or not 1 <= int(argv[1]) <= int(argv[2]):
        sys.exit(__doc__)
    index, count = int(argv[1]), int(argv[2])
    loader = unittest.TestLoader()
    sys.path.insert(0, HERE)
    if argv[3:]:
        found = loader.loadTestsFromNames(argv[3:])
    else:
        found = loader.discover(HERE, pattern="test_*.py", top_level_dir=HERE)
    if loader.errors:
        sys.stderr.write("".join(loader.errors))
        sys.exit(1)
    chosen = unittest.TestSuite(share(cases(found), index, count))
    print("share %d of %d: %d cases" % (index, count, chosen.countTestCases()), flush=True)
    runner = unittest.TextTestRunner(verbosity=2, resultclass=TimedResult)
    result = runner.run(chosen)
    # A share with no case tests nothing: a filter or a count gone wrong.
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 else 1)


if __name__ == "__main__":
    main(sys.argv)
