#!/usr/bin/env python3
"""Whole-process figures for words, each against a reference run on the same
machine at the same time: a target is set on a ratio only where the reference
moves with the machine as words does.

    bench/measure.py PROGRAM BASELINE FINISHED_BYTES LISTING_BENCH

1. CPU time, standard output to /dev/null, on 10,000 words of 1 to 9 random
   lower-case letters, one a line, against the straightforward baseline.
2. Wall time into a pipe read by `cat >/dev/null`, against FINISHED_BYTES
   writing the same output bytes, already in memory, in the listing's 20 KiB
   blocks into the same kind of pipe: the least those bytes cost there. Its
   clock starts once they are in memory, when it prints the monotonic clock.
   Each writer and its `cat` are pinned to two distinct cores, alike for all.
   `cat` piping the bytes from a file is shown too, with no target: it reads
   the page cache in buffers of its own size, and words took 0.5 of its time
   on one machine and 1.8 on another.
3. Peak resident memory for one 64 MiB word, told by /usr/bin/time, and the
   same for /bin/true, the measurement's own floor. A forked child's peak
   starts at its parent's size, so neither this harness nor time ever holds
   the word: the input is written a MiB at a time. Without /usr/bin/time,
   ru_maxrss is taken here, and /bin/true shows this harness's size instead.
4. LISTING_BENCH: printLinkedList in-process, on lists read as the program
   reads them, against two walks of the same list that write nothing: the
   fair floor (each node's next, its word's size, first and last bytes) and
   the bare walk (the size only); in rounds of one call of each, in a random
   order, pinned; each ratio the median of the rounds' ratios.
"""

import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

REPEATS = 11
WORDS = 10_000
# Targets, each one that holds with room on every processor measured so far;
# bench/README.md gives the figures and where each was taken. They catch a
# gross loss only: bench/compare is what sees a smaller one.
CPU_TARGET = 0.09
PIPE_TARGET = 2.5
MEMORY_TARGET = 2.1
# The listing over the bare walk, on short words: the only in-process figure
# measured on every processor so far.
LISTING_TARGET = 2.5
BIG_WORD = 64 << 20
PIECE = 1 << 20
TIME = "/usr/bin/time"


def now():
    """The clock finished_bytes reads, so that its reading and ours compare."""
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) / 1e9


def checked(argv, code):
    if code != 0:
        sys.exit(f"{argv[0]} exited with {code}")


def run(argv, stdin_path, stdout, cpu=None):
    """Runs argv once, on one CPU if given; returns (CPU seconds, peak
    resident bytes)."""
    with open(stdin_path, "rb") as stdin:
        child = subprocess.Popen(argv, stdin=stdin, stdout=stdout,
                                 preexec_fn=None if cpu is None else on_cpu(cpu))
        _, status, usage = os.wait4(child.pid, 0)
    checked(argv, os.waitstatus_to_exitcode(status))
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def two_cores():
    """A CPU for a pipe's writer and one for its reader, on distinct cores
    where the machine has them: SMT siblings would share one core's caches and
    time, and whether they are picked would differ from machine to machine."""
    cpus = sorted(os.sched_getaffinity(0))
    siblings = f"/sys/devices/system/cpu/cpu{cpus[0]}/topology/thread_siblings_list"
    shared = {cpus[0]}
    try:
        with open(siblings) as f:
            for part in f.read().strip().split(","):
                first, _, last = part.partition("-")
                shared.update(range(int(first), int(last or first) + 1))
    except (OSError, ValueError):
        pass
    others = [c for c in cpus if c not in shared] or cpus[1:] or cpus
    return cpus[0], others[0]


WRITER_CPU, READER_CPU = two_cores()


def on_cpu(cpu):
    """Pins a child to one CPU: writer and reader each keep a core of their
    own, the same for every writer measured, which steadies the figures."""
    return lambda: os.sched_setaffinity(0, {cpu})


def piped_wall(argv, stdin_path=os.devnull, stamped=False):
    """Wall seconds of argv writing into a pipe that `cat >/dev/null` drains,
    until both have ended. The reader is started first, off the clock. The
    clock starts just before argv is started or, if stamped, at the monotonic
    time argv prints on standard error once it is ready to write."""
    with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as null:
        reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=null,
                                  preexec_fn=on_cpu(READER_CPU))
        start = now()
        writer = subprocess.Popen(argv, stdin=stdin, stdout=reader.stdin,
                                  stderr=subprocess.PIPE if stamped else None,
                                  preexec_fn=on_cpu(WRITER_CPU))
        reader.stdin.close()
        _, stamp = writer.communicate()
        reader.wait()
        end = now()
    checked(argv, writer.returncode)
    checked(["cat"], reader.returncode)
    if stamped:
        start = int(stamp) / 1e9
    return end - start


def alternated(*measures, repeats=REPEATS):
    """Takes each measurement once a round, in a random order each round, so
    that a machine whose speed drifts slows them alike and none always goes
    first; returns a list of samples for each."""
    order = random.Random(20261221)
    samples = [[] for _ in measures]
    for _ in range(repeats):
        turns = list(zip(samples, measures))
        order.shuffle(turns)
        for values, measure in turns:
            values.append(measure())
    return samples


def show(name, values):
    print(f"   {name:14} {statistics.median(values):7.3f} s (min {min(values):.3f} s)")


def against(value, target, unit=""):
    """What a figure with a target prints after itself: the target, and
    whether the figure met it."""
    if target is None:
        return ""
    return f" (target at most {target}{unit}: {'met' if value <= target else 'MISSED'})"


def ratio(name_a, a, name_b, b, target=None):
    """The median of the runs' ratios b / a: each pair ran side by side."""
    value = round(statistics.median(y / x for x, y in zip(a, b)), 3)
    print(f"   {name_b} / {name_a}: {value:.3f}{against(value, target)}")


def write_words(path, count, shortest, longest, seed=20261220):
    """count random words of shortest to longest lower-case letters, one a
    line, the same for a given seed."""
    rng = random.Random(seed)
    with open(path, "w") as f:
        for _ in range(count):
            length = rng.randint(shortest, longest)
            f.write("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(length)) + "\n")


def processor():
    """The processor's model name, cpu family and model, as /proc/cpuinfo
    tells them: a figure holds for the processor it was taken on."""
    fields = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    return (f"{fields.get('model name', 'unknown processor')}, cpu family "
            f"{fields.get('cpu family', '?')}, model {fields.get('model', '?')}")


def write_big_word(path):
    piece = b"x" * PIECE
    with open(path, "wb") as f:
        for _ in range(BIG_WORD // PIECE):
            f.write(piece)


def peak_resident(argv, stdin_path, report):
    """Peak resident bytes of argv as /usr/bin/time tells them; time's own
    few MiB are all the child starts with."""
    with open(stdin_path, "rb") as stdin:
        child = subprocess.run([TIME, "-f", "%M", "-o", report, *argv], stdin=stdin,
                               stdout=subprocess.DEVNULL)
    checked(argv, child.returncode)
    with open(report) as f:
        return int(f.read().split()[-1]) * 1024


def in_process(listing_bench, cpu):
    """listing_bench's figures: for each kind of words, the listing's median
    time and its ratios over the two walks as [lower quartile, median, upper
    quartile]."""
    out = subprocess.run([listing_bench, "--cpu", str(cpu), "--json"], capture_output=True,
                         check=True, text=True)
    return json.loads(out.stdout)


def main():
    program, baseline, finished_bytes, listing_bench = (os.path.abspath(p)
                                                         for p in sys.argv[1:5])
    print(f"processor: {processor()}; {os.cpu_count()} CPUs")
    with tempfile.TemporaryDirectory() as tmp:
        words = os.path.join(tmp, "words.txt")
        write_words(words, WORDS, 1, 9)
        output = os.path.join(tmp, "output.txt")
        with open(output, "wb") as out:
            run([program], words, out)
        size = os.path.getsize(output)
        print(f"input: {WORDS} words; output: {size / 1e6:.0f} MB")

        # Each ratio is the median of the runs' ratios.
        print(f"\n1. CPU time, output to /dev/null (median of {REPEATS} runs each)")
        with open(os.devnull, "wb") as null:
            base, own = alternated(lambda: run([baseline], words, null)[0],
                                   lambda: run([program], words, null)[0])
        show("baseline", base)
        show("words", own)
        ratio("baseline", base, "words", own, CPU_TARGET)

        print(f"\n2. Wall time into a pipe read by cat >/dev/null (median of {REPEATS} runs each;"
              f" writer on CPU {WRITER_CPU}, cat on CPU {READER_CPU})")
        floor, cat, own = alternated(lambda: piped_wall([finished_bytes, output], stamped=True),
                                     lambda: piped_wall(["cat", output]),
                                     lambda: piped_wall([program], words))
        show("finished bytes", floor)
        show("cat FILE", cat)
        show("words", own)
        ratio("finished bytes", floor, "words", own, PIPE_TARGET)
        ratio("cat FILE", cat, "words", own)

        big = os.path.join(tmp, "big.txt")
        write_big_word(big)
        if os.access(TIME, os.X_OK):
            print(f"\n3. Peak resident memory for one {BIG_WORD >> 20} MiB word, by {TIME} -f %M")
            report = os.path.join(tmp, "time.txt")
            peak = lambda argv: peak_resident(argv, big, report)
        else:
            print(f"\n3. Peak resident memory for one {BIG_WORD >> 20} MiB word, by ru_maxrss:"
                  f" no {TIME}, so each child starts at this harness's size (see /bin/true)")
            peak = lambda argv: run(argv, big, subprocess.DEVNULL)[1]
        for name, argv, target in (("baseline", [baseline], None),
                                   ("words", [program], MEMORY_TARGET),
                                   ("/bin/true", ["/bin/true"], None)):
            rss = peak(argv)
            print(f"   {name:9} {rss / 2**20:7.1f} MiB = {rss / BIG_WORD:.2f}x the word"
                  + against(round(rss / BIG_WORD, 2), target, "x")
                  + (" (the measurement's floor)" if name == "/bin/true" else ""))

    figures = in_process(listing_bench, WRITER_CPU)
    print(f"\n4. The listing in-process ({figures['rounds']} rounds, pinned to CPU {figures['cpu']};"
          f" median of the rounds' ratios, middle half in brackets)")
    for i, kind in enumerate(figures["kinds"]):
        fair, bare = kind["over_fair"], kind["over_bare"]
        target = LISTING_TARGET if i == 0 else None
        print(f"   {kind['words']}: listing {kind['listing_us']:.1f} us\n"
              f"      listing / fair floor {fair[1]:.2f} ({fair[0]:.2f} to {fair[2]:.2f})\n"
              f"      listing / bare walk  {bare[1]:.2f} ({bare[0]:.2f} to {bare[2]:.2f})"
              + against(round(bare[1], 2), target))

if __name__ == "__main__":
    main()
