"""What the benchmark's tools share: building the program, naming the
processor, making random words, timing runs pinned to a CPU in rounds of a
random order, and reading the rounds' ratios."""

import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(message, status=1):
    tool = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    print(f"bench/{tool}: {message}", file=sys.stderr)
    sys.exit(status)


def usage(text):
    print(f"usage: {text}", file=sys.stderr)
    sys.exit(2)


def command(argv):
    """Runs argv in the repository and returns its standard output; stops the
    tool with what argv printed if it fails."""
    done = subprocess.run(argv, cwd=ROOT, capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"{' '.join(argv)} failed:\n{done.stdout}{done.stderr}")
    return done.stdout


def commit(rev):
    """The full hash of commit rev; a usage error if there is none."""
    found = subprocess.run(["git", "rev-parse", "--verify", "--quiet", f"{rev}^{{commit}}"],
                           cwd=ROOT, capture_output=True, text=True)
    if found.returncode != 0:
        fail(f"no such commit: {rev}", 2)
    return found.stdout.strip()


def compiler():
    """The compiler's name: CXX picks it, as for any CMake build."""
    return os.path.basename(os.environ.get("CXX", "c++"))


def build(source, into, *options, target="words"):
    """Builds source into directory into in Release; returns into."""
    command(["cmake", "-S", source, "-B", into, "-DCMAKE_BUILD_TYPE=Release",
             "-DBUILD_TESTING=OFF", *options])
    command(["cmake", "--build", into, "-j2", *(["--target", target] if target else [])])
    return into


def built(rev, tool, variant="", edit=None, options=(), target="words"):
    """The program built from commit rev, or from the working tree if rev is
    None, from a copy of its files (the tree itself is never edited); edit, if
    given, changes the copy first. options go to cmake, and target, unless
    None, is the only one built. Builds are kept under build-TOOL/, apart for
    each compiler, its flags and source: a commit's files are older than an
    earlier build of other sources, which would then pass for up to date, and
    CMake keeps the compiler and flags a build directory was first made with."""
    flags = " ".join(os.environ.get(name, "") for name in ("CXXFLAGS", "LDFLAGS")).strip()
    kind = compiler() + (f"-{hashlib.sha256(flags.encode()).hexdigest()[:12]}" if flags else "")
    into = os.path.join(ROOT, f"build-{tool}", kind, rev or "working-tree", variant)
    source = os.path.join(into, "source")
    shutil.rmtree(source, ignore_errors=True)
    os.makedirs(source)
    if rev:
        archive = subprocess.run(["git", "archive", rev], cwd=ROOT, capture_output=True,
                                 check=True).stdout
        subprocess.run(["tar", "-x", "-C", source], input=archive, check=True)
    else:
        files = command(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"])
        for name in filter(None, files.split("\0")):
            if os.path.isfile(os.path.join(ROOT, name)):
                os.makedirs(os.path.dirname(os.path.join(source, name)), exist_ok=True)
                shutil.copy2(os.path.join(ROOT, name), os.path.join(source, name))
    if edit:
        edit(source)
    return os.path.join(build(source, os.path.join(into, "build"), *options, target=target),
                        "words")


def processor():
    """The model name, cpu family and model from /proc/cpuinfo: a figure holds
    for the processor it was taken on."""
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


def write_words(path, count, shortest, longest, seed=20261220):
    """count random words of shortest to longest lower-case letters, one a
    line, the same for a given seed."""
    rng = random.Random(seed)
    with open(path, "w") as f:
        for _ in range(count):
            length = rng.randint(shortest, longest)
            f.write("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(length)) + "\n")


def two_cores():
    """A CPU for a pipe's writer and one for its reader, on distinct cores
    where the machine has them: SMT siblings share one core's caches and time."""
    cpus = sorted(os.sched_getaffinity(0))
    shared = {cpus[0]}
    try:
        with open(f"/sys/devices/system/cpu/cpu{cpus[0]}/topology/thread_siblings_list") as f:
            for part in f.read().strip().split(","):
                first, _, last = part.partition("-")
                shared.update(range(int(first), int(last or first) + 1))
    except (OSError, ValueError):
        pass
    others = [c for c in cpus if c not in shared] or cpus[1:] or cpus
    return cpus[0], others[0]


WRITER_CPU, READER_CPU = two_cores()


def on_cpu(cpu):
    return lambda: os.sched_setaffinity(0, {cpu})


def checked(argv, code):
    if code != 0:
        fail(f"{argv[0]} exited with {code}")


def run(argv, stdin_path, stdout, cpu=None):
    """Runs argv once, on one CPU if given; returns its CPU seconds, user and
    system."""
    with open(stdin_path, "rb") as stdin:
        child = subprocess.Popen(argv, stdin=stdin, stdout=stdout,
                                 preexec_fn=None if cpu is None else on_cpu(cpu))
        _, status, usage = os.wait4(child.pid, 0)
    checked(argv, os.waitstatus_to_exitcode(status))
    return usage.ru_utime + usage.ru_stime


def cpu_time(program, words, cpu=WRITER_CPU):
    """A measurement: program's CPU seconds on words, output to /dev/null,
    on one CPU unless cpu is None."""
    def measure():
        with open(os.devnull, "wb") as null:
            return run([program], words, null, cpu)
    return measure


def piped_wall(argv, stdin_path=os.devnull, stamped=False):
    """Wall seconds of argv writing into a pipe that `cat >/dev/null` drains,
    until both have ended. The reader is started first, off the clock. The
    clock starts just before argv is started or, if stamped, at the monotonic
    time argv prints on standard error once it is ready to write: the clock
    read here is the one finished_bytes reads."""
    with open(stdin_path, "rb") as stdin, open(os.devnull, "wb") as null:
        reader = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=null,
                                  preexec_fn=on_cpu(READER_CPU))
        start = time.clock_gettime(time.CLOCK_MONOTONIC)
        writer = subprocess.Popen(argv, stdin=stdin, stdout=reader.stdin,
                                  stderr=subprocess.PIPE if stamped else None,
                                  preexec_fn=on_cpu(WRITER_CPU))
        reader.stdin.close()
        _, stamp = writer.communicate()
        reader.wait()
        end = time.clock_gettime(time.CLOCK_MONOTONIC)
    checked(argv, writer.returncode)
    checked(["cat"], reader.returncode)
    return end - (int(stamp) / 1e9 if stamped else start)


def alternated(*measures, rounds):
    """Takes each measurement once a round, in a random order each round, so
    that a machine whose speed drifts slows them alike and none always goes
    first; returns a list of samples for each."""
    order = random.Random(20261221)
    samples = [[] for _ in measures]
    for _ in range(rounds):
        turns = list(zip(samples, measures))
        order.shuffle(turns)
        for values, measure in turns:
            values.append(measure())
    return samples


def ratios(old, new):
    """Each round's new / old: the two ran in the same round."""
    return [n / o for o, n in zip(old, new)]


def middle_half(values):
    """The median, and the lower and upper quartiles around it, as
    bench/README.md defines them; listing_bench computes them the same way."""
    low, median, high = statistics.quantiles(values, n=4, method="exclusive")
    return median, low, high


def digest(program, words):
    """A hash of what program writes for words: builds whose times are
    compared must write the very same bytes."""
    with open(words, "rb") as stdin:
        child = subprocess.Popen([program], stdin=stdin, stdout=subprocess.PIPE)
        hashed = hashlib.sha256()
        while piece := child.stdout.read(1 << 20):
            hashed.update(piece)
    checked([program], child.wait())
    return hashed.hexdigest()
