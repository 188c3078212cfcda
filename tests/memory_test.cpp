// The program under limits on its memory. Under each limit on its address
// space or data size, page by page from the lowest at which it starts until
// its runs are normal, it either runs normally or reports that memory ran
// out, and never dies of it. Under each stack limit from cat's last failing
// page up to 64 KiB, every run ends as it would with no limit, except that on
// that page and the next it may die before it writes anything.

#include "expectations.h"
#include "memory_limits.h"
#include "process.h"
#include "spare_memory.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace testing_words;

// A run that reported exhausted memory must have kept the output of the
// words it read before, ended its line, and ended with status 1.
bool reportedOutOfMemory(const Result& r, const std::vector<std::string>& words) {
    if (r.err != "words: out of memory\n" || r.ending.exitCode != 1) {
        return false;
    }
    std::size_t listed = 0;
    for (auto at = r.out.find(kPrompt); at != std::string::npos; at = r.out.find(kPrompt, at + 1)) {
        ++listed;
    }
    if (listed == 0 || listed > words.size() + 1) {
        return false;
    }
    const std::vector<std::string> read(words.begin(),
                                        words.begin() + static_cast<std::ptrdiff_t>(listed - 1));
    return r.out == transcript(read);
}

// A word of `size` bytes handed out in pieces of 64 KiB, as the program's
// reads of a regular file hand it out.
class PiecesOfAWord : public std::streambuf {
  public:
    explicit PiecesOfAWord(std::size_t size) : left_(size), piece_(1 << 16, 'x') {}

  protected:
    int_type underflow() override {
        if (left_ == 0) {
            return traits_type::eof();
        }
        const std::size_t size = std::min(left_, piece_.size());
        left_ -= size;
        setg(piece_.data(), piece_.data(), piece_.data() + size);
        return traits_type::to_int_type(piece_[0]);
    }

  private:
    std::size_t left_;
    std::vector<char> piece_;
};

// The capacity a string reaches when a word of `size` bytes is read into it
// as the program reads it.
std::size_t capacityWhenRead(std::size_t size) {
    PiecesOfAWord pieces(size);
    std::istream in(&pieces);
    std::string word;
    in >> word;
    return word.capacity();
}

// The most address space, in bytes, that the program has held by the time it
// waits for its first word: its VmPeak then.
long peakAddressSpaceAtFirstPrompt() {
    Channel in, out;
    Program program({in, out, Stream::closed()});
    const std::string start = listing({}) + kPrompt;
    EXPECT_EQ(gatherBytes(out.readEnd(), start.size()), start);
    std::ifstream status("/proc/" + std::to_string(program.pid()) + "/status");
    long kib = 0;
    for (std::string key; status >> key && key != "VmPeak:";) {
    }
    status >> kib;
    in.closeWrite();
    EXPECT_EQ(program.finish().ending.exitCode, 0);
    return kib << 10;
}

TEST(ExhaustedMemory, EveryLimitGivesANormalRunOrReportsIt) {
    if (!memoryFailuresCanBeMade()) {
        GTEST_SKIP() << "a memory limit needs the program to run on its own";
    }
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::string> env;
    };
    const std::vector<std::string> hundreds = numbered(300);
    const Case cases[] = {
        {"two words", {"one", "two"}, {}},
        {"a few hundred words", hundreds, {}},
        {"one word of 2 MiB", {std::string(2 << 20, 'x')}, {}},
        // The memory held back must serve the throw under allocators tuned
        // to map small blocks from the system, to keep no spare heap, or to
        // grow the heap in large steps.
        {"a few hundred words, blocks from 2064 bytes mapped",
         hundreds,
         {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=2064"}},
        {"a few hundred words, blocks from 4 KiB mapped",
         hundreds,
         {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4096"}},
        {"a few hundred words, no spare heap", hundreds, {"GLIBC_TUNABLES=glibc.malloc.top_pad=0"}},
        {"a few hundred words, heap grown by 1 MiB",
         hundreds,
         {"GLIBC_TUNABLES=glibc.malloc.top_pad=1048576"}},
    };
    struct Resource {
        const char* name;
        int id;
    };
    const Resource resources[] = {{"address space", RLIMIT_AS}, {"data size", RLIMIT_DATA}};
    for (const auto& c : cases) {
        TempFile in(lines(c.words));
        const std::string normal = transcript(c.words);
        Launch base;
        base.env = c.env;
        for (const auto& resource : resources) {
            SCOPED_TRACE(std::string(c.name) + ", " + resource.name + " limited");
            sweepLimit(base, resource.id, in, normal, [&](long limit, const Result& r) {
                SCOPED_TRACE(limitTrace(limit));
                EXPECT_TRUE(isNormalRun(r, normal) || reportedOutOfMemory(r, c.words))
                    << "exit " << r.ending.exitCode << ", signal " << r.ending.signal
                    << ", standard error: " << r.err << "standard output: " << r.out.size()
                    << " bytes, "
                    << (r.out == normal ? "as in a normal run" : "unlike a normal run");
            });
        }
    }
}

TEST(ExhaustedMemory, ReportedAfterTheListingsAlreadyMade) {
    if (!memoryFailuresCanBeMade()) {
        GTEST_SKIP() << "a memory limit needs the program to run on its own";
    }
    // A word larger than the whole address space allowed, after a few normal
    // words; the test feeds it until the program stops reading. A close that
    // fails afterwards must not hide the first failure.
    for (const char* failCalls : {"", "close"}) {
        SCOPED_TRACE(std::string("failing: ") + failCalls);
        std::signal(SIGPIPE, SIG_IGN);
        Channel in;
        Launch launch;
        launch.limits[RLIMIT_AS] = 64L << 20;
        launch.failCalls = failCalls;
        Program program({in}, launch);

        writeAll(in.writeEnd(), "one two\nthree\n");
        const std::string chunk(1 << 16, 'x');
        std::size_t fed = 0;
        while (fed < (1u << 30) && write(in.writeEnd(), chunk.data(), chunk.size()) > 0) {
            fed += chunk.size();
        }
        in.closeWrite();
        std::signal(SIGPIPE, SIG_DFL);

        expectFailure(program.finish(), transcript({"one", "two", "three"}), "out of memory");
    }
}

TEST(ExhaustedMemory, AnAllocationThatFailsOnceIsReportedNotRetried) {
    if (!memoryFailuresCanBeMade()) {
        GTEST_SKIP() << "the failing allocation needs the program's own malloc";
    }
    // If the program made the allocation again, it would go through, and the
    // run would go on without the memory held back for the next failure. The small
    // held-back block is freed for the start-up throw and got again; if
    // getting it again fails, the run must read no word.
    struct Case {
        const char* name;
        std::string failCalls;
        std::vector<std::string> before;
    };
    const Case cases[] = {
        {"the memory held back at the start", "alloc=" + std::to_string(heldBackLarge), {}},
        {"a word growing past 1 MiB", "alloc=" + std::to_string(1L << 20), {"one", "two"}},
        {"the small block got again after the start-up throw",
         "sized=" + std::to_string(heldBackSmall) + ",2",
         {}},
    };
    const std::string input = "one two\n" + std::string(2 << 20, 'x') + "\nthree four\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.failCalls = c.failCalls;
        expectFailure(runWords(input, launch), transcript(c.before), "out of memory");
    }
}

TEST(ExhaustedMemory, AStartThatCannotHoldMemoryBackTakesNoInput) {
    if (!memoryFailuresCanBeMade()) {
        GTEST_SKIP() << "the failing allocation needs the program's own malloc";
    }
    // One row for each way that holding memory back can fail. The program
    // then reads no word, and takes no byte: the next reader of the same file
    // gets every byte, and on an empty pipe that stays open the program does
    // not wait.
    const std::string failures[] = {
        "alloc=" + std::to_string(heldBackLarge),        // the large block
        "sized=" + std::to_string(heldBackSmall),        // the small block
        "sized=" + std::to_string(heldBackSmall) + ",2", // the small block got again
    };
    const std::string input = "one two\n";
    Launch cat;
    cat.program = "/bin/cat";
    for (const auto& failCalls : failures) {
        SCOPED_TRACE(failCalls);
        Launch launch;
        launch.failCalls = failCalls;
        {
            SCOPED_TRACE("a file, then cat on the same descriptor");
            const TempFile file(input);
            const int in = file.open(O_RDONLY);
            expectFailure(Program({Stream::fd(in)}, launch).finish(), transcript({}),
                          "out of memory");
            EXPECT_EQ(Program({Stream::fd(in)}, cat).finish().out, input);
            close(in);
        }
        {
            SCOPED_TRACE("an empty pipe that stays open");
            Channel in;
            // A run that waits for input is killed at the timeout, and fails
            // here.
            expectFailure(Program({Stream::fd(in.readEnd())}, launch).finish(20), transcript({}),
                          "out of memory");
        }
    }
}

TEST(ExhaustedMemory, NotReportedForAWordThatFitsOnlyOnce) {
    if (!memoryFailuresCanBeMade()) {
        GTEST_SKIP() << "a memory limit needs the program to run on its own";
    }
    // The word fills the capacity C that its string grows to while it is
    // read. libstdc++ appends the word 64 KiB at a time, libc++ a byte at a
    // time. Either way, the last growth is from C / 2 to C, and holds the old
    // storage and the new at once: 1.5 C. A copy of the word would need 2 C:
    // its C bytes twice. The limit lets the program get 1.75 C more than its
    // peak at the first prompt: a quarter of C more than reading the word
    // needs, and a quarter of C less than a copy would.
    const std::size_t capacity = capacityWhenRead((std::size_t{16} << 20) + 1);
    const std::string word(capacity, 'x');
    const long peakAtStart = peakAddressSpaceAtFirstPrompt();
    ASSERT_GT(peakAtStart, 0);
    Launch launch;
    launch.limits[RLIMIT_AS] = peakAtStart + static_cast<long>(capacity / 4 * 7);
    SCOPED_TRACE("a word of " + std::to_string(capacity) + " bytes, address space " +
                 limitTrace(launch.limits[RLIMIT_AS]));
    const Result r = runWords(word, launch);
    // Compared piece by piece: the whole expected output would copy the word
    // once more.
    const std::string before = listing({}) + kPrompt;
    const std::string after = ", \n\n" + kPrompt + "\n";
    EXPECT_EQ(r.out.size(), before.size() + word.size() + after.size());
    EXPECT_TRUE(r.out.compare(0, before.size(), before) == 0 &&
                r.out.compare(before.size(), word.size(), word) == 0 &&
                r.out.compare(before.size() + word.size(), after.size(), after) == 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.ending.exitCode, 0);
    EXPECT_EQ(r.ending.signal, 0);
}

TEST(SmallStack, FromCatsLastFailingPageRunsAsWithNoLimitButOnTwoPagesMayDieBeforeWriting) {
    if (!memoryFailuresCanBeMade()) {
        GTEST_SKIP() << "a stack limit needs the program to run on its own";
    }
    TempFile words("one two\n");
    const long lastFailing = catsLastFailingPage(words);
    ASSERT_GT(lastFailing, 0) << "no page from 4 KiB to 64 KiB is cat's last failing page";
    SCOPED_TRACE("cat's last failing page: " + limitTrace(lastFailing));
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        Launch launch;
    };
    Launch tightMemory;
    tightMemory.limits[RLIMIT_AS] = 12L << 20; // for a word that never ends
    const Case cases[] = {
        {"a normal run", words.path(), "", {}},
        {"a failed read", "/", "", {}},
        {"a failed write", words.path(), "/dev/full", {}},
        {"memory running out", "/dev/zero", "", tightMemory},
    };
    // On cat's last failing page and the next, a run may die before it writes
    // anything: the loader, the C++ runtime's start or the program's start-up
    // throw can fall short. The program may take more stack than cat before
    // it writes, so its deaths may reach the page above cat's. What it
    // writes must never be cut short: 40 runs at each KiB make 160 on each of
    // these pages, and if 3 runs in 100 there go wrong, 160 see one with a
    // chance over 99% (1 - 0.97^160). Above them, 4 runs at each KiB.
    std::vector<long> limits;
    for (long bytes = lastFailing; bytes < lastFailing + 2 * kPage; bytes += 1 << 10) {
        limits.insert(limits.end(), 40, bytes);
    }
    const std::size_t onTheTwoPages = limits.size();
    for (long bytes = lastFailing + 2 * kPage; bytes <= 64 << 10; bytes += 1 << 10) {
        limits.insert(limits.end(), 4, bytes);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result unlimited = runAll({c.launch}, c.in, c.out).front();
        const std::vector<Result> results =
            runAll(limitedTo(c.launch, RLIMIT_STACK, limits), c.in, c.out);
        for (std::size_t i = 0; i < results.size() && !HasFailure(); ++i) {
            SCOPED_TRACE("stack " + limitTrace(limits[i]));
            const Result& r = results[i];
            if (i < onTheTwoPages && r.ending.signal != 0 && r.out.empty() && r.err.empty()) {
                continue;
            }
            EXPECT_EQ(r.out, unlimited.out);
            EXPECT_EQ(r.err, unlimited.err);
            EXPECT_EQ(r.ending.exitCode, unlimited.ending.exitCode);
            EXPECT_EQ(r.ending.signal, unlimited.ending.signal);
        }
    }
}

TEST(ExhaustedMemory, ReportedWhereTheThrowHasOnlyTheMemoryHeldBack) {
    if (!memoryFailuresCanBeMade()) {
        GTEST_SKIP() << "a memory limit needs the program to run on its own";
    }
    // On libstdc++, the first allocation of 64 KiB or more is its emergency
    // pool for throwing. With that refused, a throw gets its memory from
    // malloc; with every block mapped from the system, that memory is a page
    // of its own. Under a tight limit the page is there only if the held-back
    // memory is freed first: for the start-up throw, and when memory runs
    // out. On libc++ the refusal falls on the held-back memory itself, so
    // every run that starts reports running out.
    const std::vector<std::string> words = {"one", "two"};
    TempFile in(lines(words));
    const std::string normal = transcript(words);
    Launch base;
    base.env = {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=0"};
    base.failCalls = "alloc=65536";
    const long peakAtStart = peakAddressSpaceAtFirstPrompt();
    ASSERT_GT(peakAtStart, 0);
    struct Range {
        const char* name;
        int resource;
        long from;
    };
    // A MiB of limits for each, page by page: for address space from half a
    // MiB below the program's peak at its first prompt, for data size from 0.
    const Range ranges[] = {{"address space", RLIMIT_AS, peakAtStart - (1L << 19)},
                            {"data size", RLIMIT_DATA, 0}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(std::string(range.name) + " limited");
        std::vector<long> limits;
        for (long bytes = range.from; bytes < range.from + (1L << 20); bytes += kPage) {
            limits.push_back(bytes);
        }
        const std::vector<Launch> launches = limitedTo(base, range.resource, limits);
        const std::vector<Result> results = runAll(launches, in.path());
        bool started = false;
        for (std::size_t i = 0; i < results.size(); ++i) {
            SCOPED_TRACE(limitTrace(limits[i]));
            const Result& r = results[i];
            const bool isNormal = isNormalRun(r, normal);
            const bool reported = reportedOutOfMemory(r, words);
            started = started || isNormal || reported;
            // cat judges whether any program could start under the limit. It
            // runs with no call made to fail, as that would fail cat too.
            Launch plain = launches[i];
            plain.failCalls.clear();
            EXPECT_TRUE(isNormal || reported || refusedToStart(r, plain, in))
                << "exit " << r.ending.exitCode << ", signal " << r.ending.signal
                << ", standard error: " << r.err << "standard output: " << r.out.size() << " bytes";
        }
        EXPECT_TRUE(started) << "no run started";
    }
}

} // namespace
