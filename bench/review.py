#!/usr/bin/env python3
"""Benchmark of kesh review, run on demand (never by the tests): the 18
starter languages of examples/languages.ini (36 runs: each language's
prompt and its damaged copy) at -j 1 against -j 4, in rounds A B A B ...
after one unmeasured review at the larger -j that makes the prefixes.
The figure is each review's wall time (kesh review starts one Wine process
tree per run and waits for them, so there is no in-Wine clock of its
own); the ratio is the median of each round's own.
    bench/review.py [--runs 5] [--jobs 1,4] [--kesh build/release/kesh]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--jobs", default="1,4")
    parser.add_argument("--kesh", default=os.path.join(ROOT, "build", "release", "kesh"))
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "win32", "DemoSetup.exe"))
    options = parser.parse_args()
    jobs = [int(n) for n in options.jobs.split(",")]
    work = tempfile.mkdtemp(prefix="kesh-bench-review-")
    try:
        installer = os.path.join(work, "setup.exe")
        subprocess.run([options.kesh, "pack", "-q", "--program", options.program, "--setup",
                        os.path.join(ROOT, "examples", "languages.ini"), "--out", installer],
                       check=True)

        def review(n):
            out = os.path.join(work, "review-%d" % n)
            shutil.rmtree(out, True)
            start = time.monotonic()
            done = subprocess.run([options.kesh, "review", installer, "--out", out, "-j", str(n),
                                   "-q"], capture_output=True)
            seconds = time.monotonic() - start
            if done.returncode != 0:
                sys.exit("kesh review -j %d failed: %s" % (n, done.stderr.decode()))
            return seconds

        review(max(jobs))   # makes the prefixes; not measured
        times = {n: [] for n in jobs}
        for round in range(options.runs):
            for n in jobs:
                times[n].append(review(n))
            print("round %d: %s" % (round + 1, ", ".join("-j %d %.1f s" % (n, times[n][-1])
                                                          for n in jobs)), flush=True)
        print("\n| -j | median wall time | min | max |\n|---|---|---|---|")
        for n in jobs:
            print("| %d | %.1f s | %.1f s | %.1f s |" % (n, statistics.median(times[n]),
                                                         min(times[n]), max(times[n])))
        first, last = jobs[0], jobs[-1]
        ratios = [a / b for a, b in zip(times[first], times[last])]
        print("\n-j %d / -j %d, median of the rounds' ratios: %.2f" % (first, last,
                                                                      statistics.median(ratios)))
    finally:
        shutil.rmtree(work, True)


if __name__ == "__main__":
    main()
