#include "memory_limits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include <sys/resource.h>

namespace testing_words {
namespace {

// Limits are run 16 at a time, side by side: enough to keep several cores
// busy, and few enough that a sweep runs less than a batch past its end.
constexpr std::size_t kAtOnce = 16;

// The first phase's step: 16 of them span 4 MiB, so that a few batches reach
// the limit at which the program starts.
constexpr long kCoarseStep = 64 * kPage;

// A sweep ends after 16 normal runs in a row, 64 KiB of limits. What a run
// needs moves a little from run to run, as where its stack starts does. So a
// normal run may come just below a limit at which memory still runs out, and
// one normal run is not enough. 64 KiB is well past such a move, and costs at
// most one more batch.
constexpr int kNormalInARow = 16;

// No run of these tests needs this much: a sweep that gets here has failed.
constexpr long kHighest = 1L << 30;

// kAtOnce limits from `from` up, `step` apart.
std::vector<long> batchFrom(long from, long step) {
    std::vector<long> limits;
    for (std::size_t i = 0; i < kAtOnce; ++i) {
        limits.push_back(from + static_cast<long>(i) * step);
    }
    return limits;
}

// Whether a run of cat copied its input, as it does when nothing stops it.
bool catCopied(const Result& r, const TempFile& in) {
    return r.ending.exitCode == 0 && r.out == in.contents();
}

// Whether cat is refused under this launch's limits as well.
bool catRefused(Launch launch, const TempFile& in) {
    launch.program = "/bin/cat";
    return !catCopied(runAll({launch}, in.path()).front(), in);
}

// Phase 1: the page after the last limit refused, in steps from 0 up to the
// first limit at which the program starts; none if it never starts.
std::optional<long> pageAfterTheLastRefusal(const Launch& base, int resource, const TempFile& in) {
    long after = 0;
    for (long from = 0; from < kHighest; from += static_cast<long>(kAtOnce) * kCoarseStep) {
        const std::vector<long> limits = batchFrom(from, kCoarseStep);
        const std::vector<Launch> launches = limitedTo(base, resource, limits);
        const std::vector<Result> results = runAll(launches, in.path(), "", kAtOnce);
        for (std::size_t i = 0; i < results.size(); ++i) {
            if (!refusedToStart(results[i], launches[i], in)) {
                return after;
            }
            after = limits[i] + kPage;
        }
    }
    return std::nullopt;
}

} // namespace

std::string limitTrace(long bytes) {
    return "limited to " + std::to_string(bytes) + " bytes";
}

std::vector<Launch> limitedTo(const Launch& base, int resource, const std::vector<long>& limits) {
    std::vector<Launch> launches(limits.size(), base);
    for (std::size_t i = 0; i < limits.size(); ++i) {
        launches[i].limits[resource] = limits[i];
    }
    return launches;
}

// The stack's start moves by up to 8 KiB from run to run, so the share of
// runs that fail falls over two pages, and where that fall ends moves with
// the size of the environment, byte by byte. A page passes after 64 tries in
// a row, run 16 at a time: a page on which 1 run of cat in 16 fails still
// passes with a chance under 2% ((15/16)^64).
long catsLastFailingPage(const TempFile& in) {
    Launch cat;
    cat.program = "/bin/cat";
    for (long page = kPage; page <= 64 << 10; page += kPage) {
        cat.limits[RLIMIT_STACK] = page;
        bool everyTime = true;
        for (std::size_t tries = 0; tries < 64 && everyTime; tries += kAtOnce) {
            const std::vector<Result> runs =
                runAll(std::vector<Launch>(kAtOnce, cat), in.path(), "", kAtOnce);
            everyTime = std::all_of(runs.begin(), runs.end(),
                                    [&](const Result& r) { return catCopied(r, in); });
        }
        if (everyTime) {
            return page - kPage;
        }
    }
    return 0;
}

bool refusedToStart(const Result& r, const Launch& launch, const TempFile& in) {
    if (!r.out.empty() || r.err.rfind("words: ", 0) == 0) {
        return false;
    }
    return r.ending.exitCode == 127 || (r.ending.signal != 0 && catRefused(launch, in));
}

bool isNormalRun(const Result& r, const std::string& normal) {
    return r.out == normal && r.err.empty() && r.ending.exitCode == 0;
}

void sweepLimit(const Launch& base, int resource, const TempFile& in, const std::string& normal,
                const std::function<void(long limit, const Result& r)>& check) {
    const std::optional<long> firstPage = pageAfterTheLastRefusal(base, resource, in);
    ASSERT_TRUE(firstPage.has_value()) << "the program never started";
    // Phases 2 and 3, a page at a time.
    bool started = false;
    int normalInARow = 0;
    for (long from = *firstPage; normalInARow < kNormalInARow && !::testing::Test::HasFailure();
         from += static_cast<long>(kAtOnce) * kPage) {
        ASSERT_LT(from, kHighest) << "runs never became normal";
        const std::vector<long> limits = batchFrom(from, kPage);
        const std::vector<Launch> launches = limitedTo(base, resource, limits);
        const std::vector<Result> results = runAll(launches, in.path(), "", kAtOnce);
        for (std::size_t i = 0; i < results.size() && normalInARow < kNormalInARow; ++i) {
            if (!started && refusedToStart(results[i], launches[i], in)) {
                continue;
            }
            started = true;
            normalInARow = isNormalRun(results[i], normal) ? normalInARow + 1 : 0;
            check(limits[i], results[i]);
        }
    }
}

} // namespace testing_words
