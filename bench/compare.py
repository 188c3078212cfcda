#!/usr/bin/env python3
"""Two builds of words side by side: each whole-process figure as new / old,
both measured in one run, in rounds that run the two in a random order, so
that a machine whose speed drifts slows both alike.

    bench/compare.py OLD_PROGRAM NEW_PROGRAM

1. CPU time (user + system), standard output to /dev/null, pinned to one CPU,
   on 12,000 words of 1 to 9 letters, where the walk of the list and the
   copies of short words dominate;
2. the same on 6,000 words of 16 to 40 letters, where the bytes do;
3. the same on 3,000 path-like words of 40 to 120 letters;
4. wall time into a pipe read by `cat >/dev/null`, on the short words, the
   writer and `cat` each pinned to a core of their own.

Every input is larger than one of the program's reads (64 KiB), so that a
change to how input is read shows, in the bytes first: the comparison stops
unless both builds write the very same bytes for every input.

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
READ_SIZE = 64 << 10
INPUTS = (("short", "CPU, 12,000 words of 1 to 9 letters", 12_000, 1, 9),
          ("long", "CPU, 6,000 words of 16 to 40 letters", 6_000, 16, 40),
          ("path", "CPU, 3,000 words of 40 to 120 letters", 3_000, 40, 120))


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
        inputs = []
        for file, name, count, shortest, longest in INPUTS:
            words = os.path.join(tmp, f"{file}.txt")
            measure.write_words(words, count, shortest, longest)
            if os.path.getsize(words) <= READ_SIZE:
                sys.exit(f"compare.py: {file}.txt fits in one read: a change to reading"
                         f" would not show")
            if not same_output(old, new, words, tmp):
                sys.exit(f"compare.py: the two builds write different bytes for"
                         f" {file}.txt: their times would not compare")
            inputs.append((name, words))
        print("inputs: " + ", ".join(f"{os.path.getsize(w) / 1024:.0f} KiB" for _, w in inputs)
              + f"; each read takes {READ_SIZE >> 10} KiB")
        with open(os.devnull, "wb") as null:
            for name, words in inputs:
                report(name, *measure.alternated(
                    lambda p=old: measure.run([p], words, null, cpu)[0],
                    lambda p=new: measure.run([p], words, null, cpu)[0], repeats=ROUNDS))
        short = inputs[0][1]
        report("wall time into a pipe, short words",
               *measure.alternated(lambda: measure.piped_wall([old], short),
                                   lambda: measure.piped_wall([new], short), repeats=ROUNDS))

if __name__ == "__main__":
    main()
