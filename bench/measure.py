#!/usr/bin/env python3
"""Whole-process figures for words against the straightforward baseline.

    bench/measure.py PROGRAM BASELINE

1. CPU time, standard output to /dev/null, on 10,000 words of 1 to 9 random
   lower-case letters, one a line.
2. Wall time through a pipe read by `cat >/dev/null`, against `cat` merely
   piping the same output bytes from a file made beforehand.
3. Peak resident memory for one 64 MiB word, no whitespace, no line feed.
"""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

REPEATS = 11
WORDS = 10_000
BIG_WORD = 64 << 20


def run(argv, stdin_path, stdout):
    """Runs argv once; returns (CPU seconds, peak resident bytes)."""
    with open(stdin_path, "rb") as stdin:
        child = subprocess.Popen(argv, stdin=stdin, stdout=stdout)
        _, status, usage = os.wait4(child.pid, 0)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{argv[0]} exited with {code}")
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def on_cpu(index):
    """Pins a child to one CPU: writer and reader each keep a core of their
    own, the same for every program measured, which steadies the figures."""
    cpus = sorted(os.sched_getaffinity(0))
    return lambda: os.sched_setaffinity(0, {cpus[index % len(cpus)]})


def piped_wall(argv, stdin_path):
    """Wall time of argv writing into a pipe that `cat >/dev/null` drains."""
    with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=null,
                                  preexec_fn=on_cpu(1))
        writer = subprocess.Popen(argv, stdin=stdin, stdout=reader.stdin, preexec_fn=on_cpu(0))
        reader.stdin.close()
        writer.wait()
        reader.wait()
        return time.perf_counter() - start


def paired(measure_a, measure_b):
    """Alternates two measurements; returns both lists of samples."""
    a, b = [], []
    for _ in range(REPEATS):
        a.append(measure_a())
        b.append(measure_b())
    return a, b


def report(samples, name_a, name_b, target):
    a, b = samples
    for name, values in ((name_a, a), (name_b, b)):
        print(f"   {name:9} {statistics.median(values):7.3f} s (min {min(values):.3f} s)")
    ratio = statistics.median(y / x for x, y in zip(a, b))
    print(f"   {name_b} / {name_a}: {ratio:.3f} (target {target})")


def main():
    program, baseline = (os.path.abspath(p) for p in sys.argv[1:3])
    rng = random.Random(20261220)
    with tempfile.TemporaryDirectory() as tmp:
        words = os.path.join(tmp, "words.txt")
        with open(words, "w") as f:
            for _ in range(WORDS):
                length = rng.randint(1, 9)
                f.write("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(length)) + "\n")
        output = os.path.join(tmp, "output.txt")
        with open(output, "wb") as out:
            run([program], words, out)
        size = os.path.getsize(output)
        print(f"input: {WORDS} words; output: {size / 1e6:.0f} MB")

        # Each figure alternates the programs run by run, so that a machine
        # whose speed drifts slows them alike, and takes the median ratio.
        print(f"\n1. CPU time, output to /dev/null (median of {REPEATS} runs each)")
        with open(os.devnull, "wb") as null:
            report(paired(lambda: run([baseline], words, null)[0],
                          lambda: run([program], words, null)[0]),
                   "baseline", "words", f"at most {1 / 11:.3f}")

        print(f"\n2. Wall time into a pipe read by cat >/dev/null (median of {REPEATS} runs each)")
        report(paired(lambda: piped_wall(["cat", output], words),
                      lambda: piped_wall([program], words)),
               "cat", "words", "at most 0.8")

        print("\n3. Peak resident memory for one 64 MiB word")
        big = os.path.join(tmp, "big.txt")
        with open(big, "wb") as f:
            f.write(b"x" * BIG_WORD)
        with open(os.devnull, "wb") as null:
            for name, argv in (("baseline", [baseline]), ("words", [program])):
                rss = run(argv, big, null)[1]
                print(f"   {name:9} {rss / 2**20:7.1f} MiB = {rss / BIG_WORD:.2f}x the word"
                      + (" (target at most 2.1x)" if name == "words" else ""))


if __name__ == "__main__":
    main()
