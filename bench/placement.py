#!/usr/bin/env python3
"""How much the program's speed hangs on where printLinkedList lands: eight
builds with the function starting 0, 8, ..., 56 bytes past a 64-byte
boundary, and the build as it is, compared in one run.

    bench/placement.py [REV]

Builds commit REV, or else the working tree, from copies under
build-placement/ (the tree itself is never edited). In each copy the
function's own alignment attribute is dropped, the file that defines it is
compiled with functions aligned to 8 bytes, and the function is put in a
section of its own behind that many bytes of padding. Each build's symbol is
checked with nm: a function that does not land where it should stops the run.

Then whole-process CPU time (user + system), output to /dev/null, pinned to
one CPU, on 10,000 words of 1 to 9 letters, in rounds that run the nine
builds in a random order each. Each build's figure is the median of its
rounds' ratios over the build as it is, with their middle half; last, the
slowest placement over the fastest.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import measure  # noqa: E402

ROUNDS = 31
OFFSETS = range(0, 64, 8)
SECTION = ".text.words_placed"
DEFINITION = re.compile(r"\bvoid\s+printLinkedList\s*\([^;{)]*\)\s*(?:noexcept\s*)?\{")
# An attribute group just before the definition (searched backwards).
ATTRIBUTE = re.compile(r"(\[\[(?:[^\[\]]|\[[^\[\]]*\])*\]\]|__attribute__\s*\(\((?:[^()]|\([^()]*\))*\)\)"
                       r"|alignas\s*\([^()]*\))\s*$")
ALIGNMENT = re.compile(r"^\s*(?:gnu::)?(?:__)?aligned(?:__)?\s*(?:\([^()]*\))?\s*$")
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def fail(message):
    sys.exit(f"bench/placement: {message}")


def run(argv, **kwargs):
    done = subprocess.run(argv, cwd=ROOT, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        fail(f"{' '.join(argv)} failed:\n{done.stdout}{done.stderr}")
    return done.stdout


def export(rev, to):
    """The sources of REV, or of the working tree, into directory to."""
    if os.path.exists(to):
        shutil.rmtree(to)
    os.makedirs(to)
    if rev:
        archive = subprocess.run(["git", "archive", rev], cwd=ROOT, capture_output=True,
                                 check=True).stdout
        subprocess.run(["tar", "-x", "-C", to], input=archive, check=True)
        return
    files = run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"])
    for name in filter(None, files.split("\0")):
        source = os.path.join(ROOT, name)
        if os.path.isfile(source):
            os.makedirs(os.path.dirname(os.path.join(to, name)), exist_ok=True)
            shutil.copy2(source, os.path.join(to, name))


def without_alignment(group):
    """An attribute group with its alignment dropped, or "" if nothing is
    left of it."""
    if group.startswith("alignas"):
        return ""
    inner = group[2:-2] if group.startswith("[[") else group[len("__attribute__"):].strip()[2:-2]
    kept = [a for a in split_top(inner) if not ALIGNMENT.match(a)]
    if not kept:
        return ""
    joined = ", ".join(a.strip() for a in kept)
    return f"[[{joined}]]" if group.startswith("[[") else f"__attribute__(({joined}))"


def split_top(text):
    """Splits on commas outside parentheses."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        depth += c == "("
        depth -= c == ")"
        if c == "," and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    parts.append(text[start:])
    return parts


def place(tree, offset):
    """Rewrites the copy at tree so that printLinkedList starts offset bytes
    past a 64-byte boundary; returns the file it rewrote."""
    found = []
    for name in sorted(os.listdir(os.path.join(tree, "src"))):
        if name.endswith(".cpp"):
            path = os.path.join(tree, "src", name)
            with open(path) as f:
                text = f.read()
            found += [(path, text, m) for m in DEFINITION.finditer(text)]
    if len(found) != 1:
        fail(f"found {len(found)} definitions of printLinkedList in src/*.cpp, not one:"
             " cannot place it")
    path, text, match = found[0]
    head = text[:match.start()]
    groups = []
    while (attribute := ATTRIBUTE.search(head)) is not None:
        groups.insert(0, attribute.group(1))
        head = head[:attribute.start()]
    kept = " ".join(filter(None, map(without_alignment, groups)))
    if re.search(r"align", kept):
        fail(f"cannot drop the alignment from {kept!r}")
    padding = (f'asm(".pushsection {SECTION},\\"ax\\",@progbits\\n.p2align 6\\n'
               f'.skip {offset}, 0xcc\\n.popsection");\n')
    placed = f'[[gnu::section("{SECTION}")]] {kept} '.replace("  ", " ")
    with open(path, "w") as f:
        f.write(head + padding + placed + text[match.start():])
    # The function's own alignment, from the compiler's default, lowered.
    with open(os.path.join(tree, "CMakeLists.txt"), "a") as f:
        relative = os.path.relpath(path, tree)
        f.write(f"\nset_source_files_properties({relative} PROPERTIES COMPILE_OPTIONS"
                f" -falign-functions=8)\n")
    return path


def build(tree, into):
    run(["cmake", "-S", tree, "-B", into, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"])
    run(["cmake", "--build", into, "--target", "words", "-j2"])
    return os.path.join(into, "words")


def address(program):
    """printLinkedList's address in program, by nm."""
    symbols = [line.split(" ", 2) for line in run(["nm", "-C", program]).splitlines()]
    found = [int(s[0], 16) for s in symbols
             if len(s) == 3 and re.match(r"printLinkedList\(", s[2]) and "[clone" not in s[2]]
    if len(found) != 1:
        fail(f"{program}: {len(found)} symbols for printLinkedList, not one")
    return found[0]


def checked_section(program, where):
    """Whether objdump finds printLinkedList's first bytes at its address,
    behind the padding."""
    out = run(["objdump", "-d", "-C", f"--start-address={where}", f"--stop-address={where + 1}",
               program])
    return re.search(rf"^0*{where:x} <printLinkedList\(", out, re.M) is not None


def main():
    if len(sys.argv) > 2:
        sys.exit("usage: bench/placement.py [REV]")
    rev = sys.argv[1] if len(sys.argv) == 2 else ""
    if rev:
        rev = run(["git", "rev-parse", "--verify", "--quiet", f"{rev}^{{commit}}"]).strip()
    compiler = os.path.basename(os.environ.get("CXX", "c++"))
    base = os.path.join(ROOT, "build-placement", compiler)
    builds = []
    tree = os.path.join(base, "as-is", "source")
    export(rev, tree)
    builds.append(("as it is", build(tree, os.path.join(base, "as-is", "build"))))
    at = address(builds[0][1])
    print(f"source: {rev or 'the working tree'}; compiler: {compiler}")
    print(f"as it is: printLinkedList at {at:#x}, {at % 64} past a 64-byte boundary")
    for offset in OFFSETS:
        tree = os.path.join(base, str(offset), "source")
        export(rev, tree)
        place(tree, offset)
        program = build(tree, os.path.join(base, str(offset), "build"))
        at = address(program)
        if at % 64 != offset or not checked_section(program, at):
            fail(f"printLinkedList landed at {at:#x}, {at % 64} past a 64-byte boundary,"
                 f" not {offset}")
        builds.append((f"at {offset:2} past 64", program))
    print(f"each placement checked with nm and objdump: printLinkedList starts"
          f" {', '.join(map(str, OFFSETS))} bytes past a 64-byte boundary")

    cpu = measure.WRITER_CPU
    print(f"processor: {measure.processor()}; CPU time pinned to CPU {cpu};"
          f" {ROUNDS} rounds, the {len(builds)} builds in a random order each round")
    with tempfile.TemporaryDirectory() as tmp:
        words = os.path.join(tmp, "short.txt")
        measure.write_words(words, 10_000, 1, 9)
        outputs = set()
        for _, program in builds:
            path = os.path.join(tmp, "output.txt")
            with open(path, "wb") as out:
                measure.run([program], words, out)
            outputs.add(run(["sha256sum", path]).split()[0])
        if len(outputs) != 1:
            fail("the builds write different bytes: their times would not compare")
        with open(os.devnull, "wb") as null:
            times = measure.alternated(
                *(lambda p=program: measure.run([p], words, null, cpu)[0]
                  for _, program in builds), repeats=ROUNDS)
    print("CPU time, 10,000 words of 1 to 9 letters, output to /dev/null; against the build as"
          " it is (median of the rounds' ratios, middle half in brackets)")
    medians = []
    for (name, _), values in zip(builds, times):
        ratios = [v / a for a, v in zip(times[0], values)]
        q = statistics.quantiles(ratios, n=4)
        medians.append(statistics.median(ratios))
        print(f"   {name:14} {statistics.median(values):6.3f} s  {medians[-1]:.3f}"
              f" ({q[0]:.3f} to {q[2]:.3f})")
    placed = list(zip(medians[1:], OFFSETS))
    (slow, at_slow), (fast, at_fast) = max(placed), min(placed)
    print(f"slowest / fastest placement: {slow / fast:.3f} (at {at_slow} over at {at_fast})")


if __name__ == "__main__":
    main()
