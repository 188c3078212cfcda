"""bench/compare OLD [NEW]: two builds of words side by side, each
whole-process figure as new / old, both measured in the same rounds.

Builds commit OLD, and commit NEW or else the working tree, alike in Release
under build-compare/, and stops unless both write the same bytes for every
input. Then, in rounds that run the two in a random order:
1. CPU time (user + system), output to /dev/null, pinned to one CPU, on short
   words, where the walk of the list and the copies of short words dominate;
2. the same on long words, where the bytes do;
3. the same on path-like words;
4. wall time into a pipe read by `cat >/dev/null`, on the short words.
Every input is larger than one of the program's reads, so that a change to
how input is read shows too.
"""

import os
import statistics
import sys
import tempfile

import benchlib

ROUNDS = 31
READ_SIZE = 64 << 10
INPUTS = (("short", "CPU, 12,000 words of 1 to 9 letters", 12_000, 1, 9),
          ("long", "CPU, 6,000 words of 16 to 40 letters", 6_000, 16, 40),
          ("path", "CPU, 3,000 words of 40 to 120 letters", 3_000, 40, 120))


def report(name, old, new):
    """A ratio whose middle half lies wholly above 1 is a loss."""
    median, low, high = benchlib.middle_half(benchlib.ratios(old, new))
    verdict = "slower" if low > 1 else "faster" if high < 1 else "within noise"
    print(f"{name:38} old {statistics.median(old):6.3f} s  new {statistics.median(new):6.3f} s"
          f"  new/old {median:.3f} (middle half {low:.3f} to {high:.3f}: {verdict})")


def main():
    if not 2 <= len(sys.argv) <= 3 or not sys.argv[1]:
        benchlib.usage("bench/compare OLD [NEW]")
    old_rev = benchlib.commit(sys.argv[1])
    new_name = sys.argv[2] if len(sys.argv) == 3 else ""
    new_rev = benchlib.commit(new_name) if new_name else None
    old, new = benchlib.built(old_rev, "compare"), benchlib.built(new_rev, "compare")
    print(f"old: {sys.argv[1]}; new: {new_name or 'the working tree'};"
          f" compiler: {benchlib.compiler()}")
    print(f"processor: {benchlib.processor()}; {os.cpu_count()} CPUs")
    print(f"{ROUNDS} rounds, old and new in a random order each round;"
          f" CPU figures on CPU {benchlib.WRITER_CPU}, pipe writer on CPU {benchlib.WRITER_CPU},"
          f" cat on CPU {benchlib.READER_CPU}")
    with tempfile.TemporaryDirectory() as tmp:
        inputs = []
        for file, name, count, shortest, longest in INPUTS:
            words = os.path.join(tmp, f"{file}.txt")
            benchlib.write_words(words, count, shortest, longest)
            if os.path.getsize(words) <= READ_SIZE:
                benchlib.fail(f"{file}.txt fits in one read: a change to reading would not show")
            if benchlib.digest(old, words) != benchlib.digest(new, words):
                benchlib.fail(f"the two builds write different bytes for {file}.txt:"
                              f" their times would not compare")
            inputs.append((name, words))
        print("inputs: " + ", ".join(f"{os.path.getsize(w) / 1024:.0f} KiB" for _, w in inputs)
              + f"; each read takes {READ_SIZE >> 10} KiB")
        for name, words in inputs:
            report(name, *benchlib.alternated(benchlib.cpu_time(old, words),
                                              benchlib.cpu_time(new, words), rounds=ROUNDS))
        short = inputs[0][1]
        report("wall time into a pipe, short words",
               *benchlib.alternated(lambda: benchlib.piped_wall([old], short),
                                    lambda: benchlib.piped_wall([new], short), rounds=ROUNDS))


if __name__ == "__main__":
    main()
