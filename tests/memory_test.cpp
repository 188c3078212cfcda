// The program under a limit on its address space: whatever the limit, once
// the program has started it either runs normally or tells that memory ran
// out, and never dies of it.

#include "process.h"
#include "transcript.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace testing_words;

// Whether the run never got to the program's own code: the kernel or the
// loader refused it for lack of memory.
bool refusedToStart(const Result& r) {
    return r.out.empty() && r.err.rfind("words: ", 0) != 0 &&
           (r.ending.exitCode == 127 || r.ending.signal == SIGSEGV);
}

// A run that told of exhausted memory must have kept the output of the words
// it read before, ended its line, and ended with status 1.
bool toldOutOfMemory(const Result& r, const std::vector<std::string>& words) {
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

TEST(ExhaustedMemory, EveryLimitGivesANormalRunOrTellsIt) {
    if (!addressSpaceCanBeLimited()) {
        GTEST_SKIP() << "an address-space limit needs the program to run on its own";
    }
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::vector<std::string> env;
    };
    std::vector<std::string> hundreds;
    for (int i = 0; i < 300; ++i) {
        hundreds.push_back("w" + std::to_string(i));
    }
    const Case cases[] = {
        {"two words", {"one", "two"}, {}},
        {"a few hundred words", hundreds, {}},
        {"one word of 2 MiB", {std::string(2 << 20, 'x')}, {}},
        // The memory held back must serve the throw under allocators tuned
        // to map small blocks from the system or to keep no spare heap.
        {"a few hundred words, blocks from 4 KiB mapped",
         hundreds,
         {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4096"}},
        {"a few hundred words, no spare heap", hundreds, {"GLIBC_TUNABLES=glibc.malloc.top_pad=0"}},
    };
    constexpr long page = 4096;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string input;
        for (const auto& word : c.words) {
            input += word + "\n";
        }
        TempFile in(input);
        const std::string normal = transcript(c.words);
        // From a limit at which nothing can load, up in large steps to where
        // the program first starts; then back, and up a page at a time until
        // runs have been normal for a while.
        bool started = false;
        long refused = -1;
        int normalRuns = 0;
        for (long limit = 0, step = 64 * page; normalRuns < 16 && !HasFailure(); limit += step) {
            ASSERT_LT(limit, 1L << 30) << "runs never became normal";
            SCOPED_TRACE("address space limited to " + std::to_string(limit) + " bytes");
            Launch launch;
            launch.addressSpaceLimit = limit;
            launch.env = c.env;
            const int inFd = in.open(O_RDONLY);
            const Result r = runWordsOn(inFd, launch);
            close(inFd);
            if (!started && refusedToStart(r)) {
                refused = limit;
                continue;
            }
            if (step > page) {
                step = page;
                limit = refused;
                continue;
            }
            started = true;
            const bool isNormal = r.out == normal && r.err.empty() && r.ending.exitCode == 0;
            normalRuns = isNormal ? normalRuns + 1 : 0;
            EXPECT_TRUE(isNormal || toldOutOfMemory(r, c.words))
                << "exit " << r.ending.exitCode << ", signal " << r.ending.signal
                << ", standard error: " << r.err << "standard output: " << r.out.size()
                << " bytes, " << (r.out == normal ? "as in a normal run" : "unlike a normal run");
        }
    }
}

TEST(ExhaustedMemory, ReportedAfterTheListingsAlreadyMade) {
    if (!addressSpaceCanBeLimited()) {
        GTEST_SKIP() << "an address-space limit needs the program to run on its own";
    }
    // A word larger than the whole address space allowed, after a few normal
    // words; the test feeds it until the program stops reading. A close that
    // fails afterwards must not hide the first failure.
    for (const char* failCalls : {"", "close"}) {
        SCOPED_TRACE(std::string("failing: ") + failCalls);
        std::signal(SIGPIPE, SIG_IGN);
        Pipe in;
        TempFile out, err;
        const int outFd = out.open(O_WRONLY);
        const int errFd = err.open(O_WRONLY);
        Launch launch;
        launch.addressSpaceLimit = 64L << 20;
        launch.failCalls = failCalls;
        const pid_t pid = spawnWords({in.read(), outFd, errFd}, launch);
        close(outFd);
        close(errFd);
        in.closeRead();

        writeAll(in.write(), "one two\nthree\n");
        const std::string chunk(1 << 16, 'x');
        std::size_t fed = 0;
        while (fed < (1u << 30) && write(in.write(), chunk.data(), chunk.size()) > 0) {
            fed += chunk.size();
        }
        in.closeWrite();
        std::signal(SIGPIPE, SIG_DFL);

        const Ending ending = waitFor(pid);
        EXPECT_EQ(ending.exitCode, 1);
        EXPECT_EQ(ending.signal, 0);
        const std::string expected = transcript({"one", "two", "three"});
        EXPECT_EQ(out.contents(), expected);
        EXPECT_EQ(err.contents(), "words: out of memory\n");
    }
}

} // namespace
