// The failing-calls library, which other tests stand on: for each form that
// WORDS_FAIL takes, which calls fail and how. A probe makes the calls with the
// library preloaded, and reports what each one returned.

#include "process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace testing_words;

TEST(FailingCalls, EachFormFailsTheCallsItNamesAndNoOthers) {
    struct Call {
        std::string call; // as the probe takes it
        std::string result;
    };
    // Standard input: a file of 100 bytes, a non-blocking pipe that stays
    // empty, or a pipe whose writer has closed it.
    enum class In { file, empty, ended };
    // Standard output: a file, or a full non-blocking pipe whose reader
    // stays, or has closed it.
    enum class Out { file, full, fullUnread };
    struct Case {
        std::string failCalls;
        std::vector<Call> calls;
        In in = In::file;
        Out out = Out::file;
    };
    const std::string n = std::to_string(1 << 20);
    const std::string aboveN = std::to_string((1 << 20) + 1);
    const std::string belowN = std::to_string((1 << 20) - 1);
    const Case cases[] = {
        {"close", {{"close", "-1 EIO"}, {"write=1", "-1 EBADF"}}},
        {"close=" + std::to_string(EINTR), {{"close", "-1 EINTR"}, {"write=1", "-1 EBADF"}}},
        {"read", {{"read=4", "4"}, {"read=4", "-1 EIO"}, {"read=4", "-1 EIO"}, {"write=3", "3"}}},
        // Counted apart for reads, writes and polls.
        {"interrupt",
         {{"read=4", "-1 EINTR"},
          {"write=10", "-1 EINTR"},
          {"read=4", "4"},
          {"write=10", "5"},
          {"write=3", "-1 EINTR"},
          {"write=3", "1"},
          {"write=1", "-1 EINTR"},
          {"write=1", "1"},
          {"poll=1", "-1 EINTR"},
          {"poll=1", "1"},
          {"read=4", "-1 EINTR"},
          {"read=4", "4"}}},
        // Bytes 0 to 4 go through; the write that would carry byte 5 fails.
        {"nospace=5",
         {{"write=3", "3"},
          {"write=2", "2"},
          {"write=3", "-1 ENOSPC"},
          {"write=3", "3"},
          {"write=3", "3"}}},
        {"zero", {{"write=3", "0 EIO"}, {"write=3", "0 EIO"}, {"read=4", "4"}}},
        {"zero=4", {{"write=3", "3"}, {"write=3", "0 EIO"}, {"write=3", "3"}, {"write=3", "3"}}},
        // A write that fails carries no byte: after the close, each write
        // starts again at byte 0, so that the first write of 4 carries byte 3.
        {"nospace=3",
         {{"close", "0"},
          {"write=3", "-1 EBADF"},
          {"write=3", "-1 EBADF"},
          {"write=4", "-1 ENOSPC"},
          {"write=4", "-1 EBADF"}}},
        {"zero=3",
         {{"close", "0"},
          {"write=3", "-1 EBADF"},
          {"write=3", "-1 EBADF"},
          {"write=4", "0 EIO"},
          {"write=4", "-1 EBADF"}}},
        // A write cut short carries only the bytes it took: 0 to 4 of 10, then
        // 5 and 6 of 4, so that the next write of 4 carries byte 10.
        {"interrupt nospace=10",
         {{"write=10", "-1 EINTR"},
          {"write=10", "5"},
          {"write=4", "-1 EINTR"},
          {"write=4", "2"},
          {"write=4", "-1 ENOSPC"}}},
        {"interrupt zero=10",
         {{"write=10", "-1 EINTR"},
          {"write=10", "5"},
          {"write=4", "-1 EINTR"},
          {"write=4", "2"},
          {"write=4", "0 EIO"}}},
        // A poll that finds standard output ready starts the count again; one
        // that finds nothing ready does not.
        {"spin",
         {{"read=4", "-1 EAGAIN"},
          {"read=4", "-1 EDEADLK"},
          {"poll=0", "0"},
          {"read=4", "-1 EDEADLK"},
          {"poll=1", "1"},
          {"read=4", "-1 EAGAIN"},
          {"read=4", "-1 EDEADLK"}},
         In::empty},
        // So does one that finds input hung up (its writer gone), output
        // failed (its reader gone) or output closed, and one that finds
        // standard error ready.
        {"spin",
         {{"write=1", "-1 EAGAIN"}, {"poll=0", "1"}, {"write=1", "-1 EAGAIN"}},
         In::ended,
         Out::full},
        {"spin",
         {{"read=4", "-1 EAGAIN"}, {"poll=1", "1"}, {"read=4", "-1 EAGAIN"}},
         In::empty,
         Out::fullUnread},
        {"spin",
         {{"read=4", "-1 EAGAIN"}, {"close", "0"}, {"poll=1", "1"}, {"read=4", "-1 EAGAIN"}},
         In::empty},
        {"spin", {{"read=4", "-1 EAGAIN"}, {"poll=2", "1"}, {"read=4", "-1 EAGAIN"}}, In::empty},
        {"pollfail", {{"poll=1", "-1 ENOMEM"}, {"poll=0", "-1 ENOMEM"}, {"read=4", "4"}}},
        {"alloc=" + n,
         {{"malloc=" + belowN, "ok"},
          {"malloc=" + aboveN, "null ENOMEM"},
          {"malloc=" + n, "ok"},
          {"malloc=" + aboveN, "ok"}}},
        {"alloc=" + n, {{"malloc=" + n, "null ENOMEM"}, {"malloc=" + n, "ok"}}},
        {"sized=4321,3",
         {{"malloc=4321", "ok"},
          {"malloc=4322", "ok"},
          {"malloc=4320", "ok"},
          {"malloc=4321", "ok"},
          {"malloc=4321", "null ENOMEM"},
          {"malloc=4321", "ok"},
          {"malloc=4321", "ok"}}},
        {"sized=4321",
         {{"malloc=4322", "ok"},
          {"malloc=4321", "null ENOMEM"},
          {"malloc=4321", "ok"},
          {"malloc=4321", "ok"}}},
        // Names match whole: these only begin or end like one.
        {"zeros reads closed pollfails allocs=100 xsized=4321 spin2",
         {{"write=3", "3"},
          {"read=4", "4"},
          {"read=4", "4"},
          {"poll=1", "1"},
          {"malloc=100", "ok"},
          {"malloc=4321", "ok"},
          {"close", "0"}}},
        {"spin2", {{"read=4", "-1 EAGAIN"}, {"read=4", "-1 EAGAIN"}}, In::empty},
        // Several names, between blanks and tabs.
        {" \tpollfail  read\t", {{"poll=1", "-1 ENOMEM"}, {"read=4", "4"}, {"read=4", "-1 EIO"}}},
    };
    const TempFile input(std::string(100, 'i'));
    for (const auto& c : cases) {
        SCOPED_TRACE("WORDS_FAIL=" + c.failCalls);
        // Under AddressSanitizer, clang links the sanitizer's malloc into the
        // probe itself, where no preloaded malloc replaces it. Under valgrind,
        // valgrind's malloc replaces the library's. So these runs, and any
        // under a wrapper, skip the cases that fail a malloc, as they skip the
        // memory tests.
        const bool failsAMalloc = std::any_of(c.calls.begin(), c.calls.end(), [](const Call& call) {
            return call.result.rfind("null", 0) == 0;
        });
        if (failsAMalloc && !memoryFailuresCanBeMade()) {
            continue;
        }
        Launch launch;
        launch.program = probeUnderTest();
        launch.wrapped = true;
        launch.failCalls = c.failCalls;
        std::string expected;
        for (const auto& call : c.calls) {
            launch.args.push_back(call.call);
            expected += call.call + " -> " + call.result + "\n";
        }
        Channel empty, ended, full;
        fcntl(empty.readEnd(), F_SETFL, fcntl(empty.readEnd(), F_GETFL) | O_NONBLOCK);
        ended.closeWrite();
        if (c.out != Out::file) {
            fcntl(full.writeEnd(), F_SETFL, fcntl(full.writeEnd(), F_GETFL) | O_NONBLOCK);
            while (write(full.writeEnd(), "f", 1) == 1) {
            }
        }
        if (c.out == Out::fullUnread) {
            full.closeRead();
        }
        const int in = c.in == In::file    ? input.open(O_RDONLY)
                       : c.in == In::empty ? empty.readEnd()
                                           : ended.readEnd();
        const Stream out = c.out == Out::file ? Stream::collected() : Stream::fd(full.writeEnd());
        const Result r = Program({Stream::fd(in), out}, launch).finish();
        if (c.in == In::file) {
            close(in);
        }
        EXPECT_EQ(r.err, expected);
        EXPECT_EQ(r.ending.exitCode, 0);
    }
}

} // namespace
