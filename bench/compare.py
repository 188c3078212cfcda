#!/usr/bin/env python3
"""Two builds of words side by side: each whole-process figure as new / old,
both measured in one run, in rounds that run the two in a random order, so
that a machine whose speed drifts slows both alike.

    bench/compare.py OLD_PROGRAM NEW_PROGRAM

1. CPU time (user + system), standard output to /dev/null, pinned to one CPU,
   on 10,000 words of 1 to 9 letters, where the walk of the list and the
   copies of short words dominate;
2. the same on 6,000 words of 16 to 40 letters, where the bytes do;
3. wall time into a pipe read by `cat >/dev/null`, on the short words, the
   writer and `cat` each pinned to a core of their own.

Each ratio is the median of the rounds' ratios, shown with the middle half
of them: a ratio whose middle half lies wholly above 1 is a loss.
"""

import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402

ROUNDS = 31


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def report(name, old, new):
    ratios = [n / o for o, n in zip(old, new)]
    low, high = quartiles(ratios)
    verdict = "slower" if low > 1 else "faster" if high < 1 else "within noise"
    print(f"{name:38} old {statistics.median(old):6.3f} s  new {statistics.median(new):6.3f} s"
          f"  new/old {statistics.median(ratios):.3f} (middle half {low:.3f} to {high:.3f}:"
          f" {verdict})")


def same_output(old, new, words, tmp):
    """Whether both builds write the very same bytes for these words."""
    outputs = []
    for i, program in enumerate((old, new)):
        path = os.path.join(tmp, f"output{i}.txt")
        with open(path, "wb") as out:
            measure.run([program], words, out)
        outputs.append(path)
    return subprocess.run(["cmp", "-s", *outputs]).returncode == 0


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: compare.py OLD_PROGRAM NEW_PROGRAM")
    old, new = (os.path.abspath(p) for p in sys.argv[1:3])
    cpu = measure.WRITER_CPU
    print(f"processor: {measure.processor()}; {os.cpu_count()} CPUs")
    print(f"{ROUNDS} rounds, old and new in a random order each round;"
          f" CPU figures on CPU {cpu}, pipe writer on CPU {measure.WRITER_CPU},"
          f" cat on CPU {measure.READER_CPU}")
    with tempfile.TemporaryDirectory() as tmp:
        short = os.path.join(tmp, "short.txt")
        long = os.path.join(tmp, "long.txt")
        measure.write_words(short, 10_000, 1, 9)
        measure.write_words(long, 6_000, 16, 40)
        for words in (short, long):
            if not same_output(old, new, words, tmp):
                sys.exit(f"compare.py: the two builds write different bytes for"
                         f" {os.path.basename(words)}: their times would not compare")
        with open(os.devnull, "wb") as null:
            for name, words in (("CPU, 10,000 words of 1 to 9 letters", short),
                                ("CPU, 6,000 words of 16 to 40 letters", long)):
                report(name, *measure.alternated(
                    lambda p=old: measure.run([p], words, null, cpu)[0],
                    lambda p=new: measure.run([p], words, null, cpu)[0], repeats=ROUNDS))
        report("wall time into a pipe, short words",
               *measure.alternated(lambda: measure.piped_wall([old], short),
                                   lambda: measure.piped_wall([new], short), repeats=ROUNDS))


if __name__ == "__main__":
    main()
