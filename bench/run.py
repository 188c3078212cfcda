"""bench/run: builds the program, its baseline and the benchmark's references
in Release from a copy of the working tree, under build-run/, apart for each
compiler and its flags as bench/compare's builds are. Then prints each figure
against a reference run on the same machine at the same time. A target is set
on a ratio only where the reference moves with the machine as words does.

1. CPU time, output to /dev/null, on short words, against the straightforward
   baseline.
2. Wall time into a pipe read by `cat >/dev/null`, against finished_bytes
   writing the same output bytes, already in memory, in blocks of the
   listing's size. Its clock starts once they are in memory.
   `cat` piping the bytes from a file is shown too, with no target: it reads
   the page cache in buffers of its own size.
3. Peak resident memory for one 64 MiB word, by /usr/bin/time, and the same
   for /bin/true, the measurement's own floor. A child's peak starts at its
   parent's size, so the word is written a MiB at a time and no process but
   the program ever holds it.
4. listing_bench: the listing in-process against two walks of the list that
   write nothing.
"""

import json
import os
import statistics
import subprocess
import tempfile

import benchlib

ROUNDS = 11
WORDS = 10_000
# Each target held with room wherever it was taken (bench/README.md, Latest
# figures). They catch a gross loss only: bench/compare sees smaller ones.
CPU_TARGET = 0.09
PIPE_TARGET = 2.5
MEMORY_TARGET = 2.1
# The listing over the bare walk, on short words.
LISTING_TARGET = 2.5
BIG_WORD = 64 << 20
PIECE = 1 << 20
TIME = "/usr/bin/time"


def show(name, values):
    print(f"   {name:14} {statistics.median(values):7.3f} s (min {min(values):.3f} s)")


def against(value, target, unit=""):
    """The target after a figure that has one, and whether the figure met it."""
    if target is None:
        return ""
    return f" (target at most {target}{unit}: {'met' if value <= target else 'MISSED'})"


def ratio(name_a, a, name_b, b, target=None):
    value = round(statistics.median(benchlib.ratios(a, b)), 3)
    print(f"   {name_b} / {name_a}: {value:.3f}{against(value, target)}")


def peak_resident(argv, stdin_path, report):
    """Peak resident bytes of argv, by /usr/bin/time: time's own few MiB are
    all the child starts with."""
    with open(stdin_path, "rb") as stdin:
        child = subprocess.run([TIME, "-f", "%M", "-o", report, *argv], stdin=stdin,
                               stdout=subprocess.DEVNULL)
    benchlib.checked(argv, child.returncode)
    with open(report) as f:
        return int(f.read().split()[-1]) * 1024


def memory(program, baseline, tmp):
    if not os.access(TIME, os.X_OK):
        print(f"\n3. Peak resident memory: not measured, no {TIME}")
        return
    big = os.path.join(tmp, "big.txt")
    with open(big, "wb") as f:
        for _ in range(BIG_WORD // PIECE):
            f.write(b"x" * PIECE)
    print(f"\n3. Peak resident memory for one {BIG_WORD >> 20} MiB word, by {TIME} -f %M")
    for name, argv, target in (("baseline", [baseline], None),
                               ("words", [program], MEMORY_TARGET),
                               ("/bin/true", ["/bin/true"], None)):
        rss = peak_resident(argv, big, os.path.join(tmp, "time.txt"))
        print(f"   {name:9} {rss / 2**20:7.1f} MiB = {rss / BIG_WORD:.2f}x the word"
              + against(round(rss / BIG_WORD, 2), target, "x")
              + (" (the measurement's floor)" if name == "/bin/true" else ""))


def in_process(listing_bench):
    cpu = str(benchlib.WRITER_CPU)
    figures = json.loads(benchlib.command([listing_bench, "--cpu", cpu, "--json"]))
    print(f"\n4. The listing in-process ({figures['rounds']} rounds, pinned to CPU {cpu};"
          f" median of the rounds' ratios, middle half in brackets)")
    for i, kind in enumerate(figures["kinds"]):
        fair, bare = kind["over_fair"], kind["over_bare"]
        print(f"   {kind['words']}: listing {kind['listing_us']:.1f} us\n"
              f"      listing / fair floor {fair[1]:.2f} ({fair[0]:.2f} to {fair[2]:.2f})\n"
              f"      listing / bare walk  {bare[1]:.2f} ({bare[0]:.2f} to {bare[2]:.2f})"
              + against(round(bare[1], 2), LISTING_TARGET if i == 0 else None))


def main():
    program = benchlib.built(None, "run", options=["-DWORDS_BENCHMARKS=ON"], target=None)
    baseline, finished_bytes, listing_bench = (
        os.path.join(os.path.dirname(program), "bench", name)
        for name in ("words_baseline", "finished_bytes", "listing_bench"))
    print(f"compiler: {benchlib.compiler()};"
          f" built in {os.path.relpath(os.path.dirname(program), benchlib.ROOT)}/")
    print(f"processor: {benchlib.processor()}; {os.cpu_count()} CPUs")
    with tempfile.TemporaryDirectory() as tmp:
        words = os.path.join(tmp, "words.txt")
        benchlib.write_words(words, WORDS, 1, 9)
        output = os.path.join(tmp, "output.txt")
        with open(output, "wb") as out:
            benchlib.run([program], words, out)
        print(f"input: {WORDS} words; output: {os.path.getsize(output) / 1e6:.0f} MB")

        print(f"\n1. CPU time, output to /dev/null (median of {ROUNDS} runs each)")
        base, own = benchlib.alternated(benchlib.cpu_time(baseline, words, cpu=None),
                                        benchlib.cpu_time(program, words, cpu=None),
                                        rounds=ROUNDS)
        show("baseline", base)
        show("words", own)
        ratio("baseline", base, "words", own, CPU_TARGET)

        print(f"\n2. Wall time into a pipe read by cat >/dev/null (median of {ROUNDS} runs each;"
              f" writer on CPU {benchlib.WRITER_CPU}, cat on CPU {benchlib.READER_CPU})")
        finished, cat, own = benchlib.alternated(
            lambda: benchlib.piped_wall([finished_bytes, output], stamped=True),
            lambda: benchlib.piped_wall(["cat", output]),
            lambda: benchlib.piped_wall([program], words), rounds=ROUNDS)
        show("finished bytes", finished)
        show("cat FILE", cat)
        show("words", own)
        ratio("finished bytes", finished, "words", own, PIPE_TARGET)
        ratio("cat FILE", cat, "words", own)

        memory(program, baseline, tmp)
    in_process(listing_bench)


if __name__ == "__main__":
    main()
