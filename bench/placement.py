"""bench/placement [REV]: how much the program's speed hangs on where
printLinkedList lands. Eight builds with the function starting 0, 8, ..., 56
bytes past a 64-byte boundary, and the build as it is, compared in one run.

Builds commit REV, or else the working tree, from copies under
build-placement/. In each copy the function's alignment attribute is dropped,
the file that defines it is compiled with functions aligned to 8 bytes, and
the function is put in a section of its own behind that many bytes of
padding. A function that nm and objdump do not find where it should be stops
the run. Then CPU time on short words, pinned, in rounds that run the nine
builds in a random order each: each build against the build as it is, and
last the slowest placement over the fastest.
"""

import glob
import os
import re
import statistics
import sys
import tempfile

import benchlib

ROUNDS = 31
OFFSETS = range(0, 64, 8)
SECTION = ".text.words_placed"
# The definition, with or without the alignment it has in the sources.
DEFINITION = re.compile(r"^(?:\[\[gnu::aligned\(\d+\)\]\]\s*)?"
                        r"(void\s+printLinkedList\s*\([^;{)]*\)\s*\{)", re.M)


def placed(offset):
    """An edit of a copy that puts printLinkedList offset bytes past a 64-byte
    boundary."""
    def edit(tree):
        found = []
        for path in sorted(glob.glob(os.path.join(tree, "src", "*.cpp"))):
            with open(path) as f:
                text = f.read()
            found += [(path, text, match) for match in DEFINITION.finditer(text)]
        if len(found) != 1:
            benchlib.fail(f"found {len(found)} definitions of printLinkedList in src/*.cpp,"
                          " not one: cannot place it")
        path, text, match = found[0]
        padding = (f'asm(".pushsection {SECTION},\\"ax\\",@progbits\\n.p2align 6\\n'
                   f'.skip {offset}, 0xcc\\n.popsection");\n')
        with open(path, "w") as f:
            f.write(text[:match.start()] + padding + f'[[gnu::section("{SECTION}")]] '
                    + text[match.start(1):])
        # Else the compiler's default alignment would round the offset up.
        with open(os.path.join(tree, "CMakeLists.txt"), "a") as f:
            f.write(f"\nset_source_files_properties({os.path.relpath(path, tree)}"
                    " PROPERTIES COMPILE_OPTIONS -falign-functions=8)\n")
    return edit


def address(program):
    """printLinkedList's address in program, by nm."""
    symbols = [line.split(" ", 2) for line in benchlib.command(["nm", "-C", program]).splitlines()]
    found = [int(s[0], 16) for s in symbols
             if len(s) == 3 and s[2].startswith("printLinkedList(") and "[clone" not in s[2]]
    if len(found) != 1:
        benchlib.fail(f"{program}: {len(found)} symbols for printLinkedList, not one")
    return found[0]


def starts_at(program, where):
    """Whether objdump finds printLinkedList's first bytes at where."""
    out = benchlib.command(["objdump", "-d", "-C", f"--start-address={where}",
                            f"--stop-address={where + 1}", program])
    return re.search(rf"^0*{where:x} <printLinkedList\(", out, re.M) is not None


def main():
    if len(sys.argv) > 2:
        benchlib.usage("bench/placement [REV]")
    rev = benchlib.commit(sys.argv[1]) if len(sys.argv) == 2 else None
    builds = [("as it is", benchlib.built(rev, "placement", "as-is"))]
    at = address(builds[0][1])
    print(f"source: {rev or 'the working tree'}; compiler: {benchlib.compiler()}")
    print(f"as it is: printLinkedList at {at:#x}, {at % 64} past a 64-byte boundary")
    for offset in OFFSETS:
        program = benchlib.built(rev, "placement", str(offset), placed(offset))
        at = address(program)
        if at % 64 != offset or not starts_at(program, at):
            benchlib.fail(f"printLinkedList landed at {at:#x}, {at % 64} past a 64-byte"
                          f" boundary, not {offset}")
        builds.append((f"at {offset:2} past 64", program))
    print(f"each placement checked with nm and objdump: printLinkedList starts"
          f" {', '.join(map(str, OFFSETS))} bytes past a 64-byte boundary")

    print(f"processor: {benchlib.processor()}; CPU time pinned to CPU {benchlib.WRITER_CPU};"
          f" {ROUNDS} rounds, the {len(builds)} builds in a random order each round")
    with tempfile.TemporaryDirectory() as tmp:
        words = os.path.join(tmp, "short.txt")
        benchlib.write_words(words, 10_000, 1, 9)
        if len({benchlib.digest(program, words) for _, program in builds}) != 1:
            benchlib.fail("the builds write different bytes: their times would not compare")
        times = benchlib.alternated(*(benchlib.cpu_time(program, words) for _, program in builds),
                                    rounds=ROUNDS)
    print("CPU time, 10,000 words of 1 to 9 letters, output to /dev/null; against the build as"
          " it is (median of the rounds' ratios, middle half in brackets)")
    medians = []
    for (name, _), values in zip(builds, times):
        median, low, high = benchlib.middle_half(benchlib.ratios(times[0], values))
        medians.append(median)
        print(f"   {name:14} {statistics.median(values):6.3f} s  {median:.3f}"
              f" ({low:.3f} to {high:.3f})")
    placements = list(zip(medians[1:], OFFSETS))
    (slow, at_slow), (fast, at_fast) = max(placements), min(placements)
    print(f"slowest / fastest placement: {slow / fast:.3f} (at {at_slow} over at {at_fast})")


if __name__ == "__main__":
    main()
