#pragma once

// Runs of the program under limits on its memory (address space, data size,
// stack), and runs of cat under the same limits. cat is a plain program: what
// the system refuses to start for cat is no fault of the program.

#include "process.h"

#include <functional>
#include <string>
#include <vector>

namespace testing_words {

inline constexpr long kPage = 4096;

// For a trace: "limited to N bytes".
std::string limitTrace(long bytes);

// Launches of base, each with resource limited to one of these limits.
std::vector<Launch> limitedTo(const Launch& base, int resource, const std::vector<long>& limits);

// Finds cat's last failing page: the stack limit a page below the first one
// at which 64 runs of cat each copy `in` whole. Limits are tried a page
// at a time, from 4 KiB up to 64 KiB, with up to 64 copies each. Returns 0 if
// that first limit is 4 KiB, or if there is none up to 64 KiB.
long catsLastFailingPage(const TempFile& in);

// Whether the run was refused before it could write anything: it wrote
// nothing to standard output and no report of its own ("words: ..."), and
// either it ended with status 127, as when the kernel or the loader refuses
// it (the loader writes a report of its own), or a signal ended it and cat,
// run under the same limits, fails too.
bool refusedToStart(const Result& r, const Launch& launch, const TempFile& in);

// Whether a run was normal: the output `normal` of a run with no limit,
// nothing on standard error, status 0.
bool isNormalRun(const Result& r, const std::string& normal);

// Sweeps every limit on resource from the lowest at which the program starts,
// a page at a time, running it over `in`. In phases:
//   1. From 0 up in steps of 64 pages, until the program starts.
//   2. Back to the page after the last limit refused, then up a page at a
//      time. Refused runs are passed over until the program first starts.
//   3. From that first start on, every run goes to check, until 16 runs in
//      a row have been normal.
// The limits are run in batches. Once the test has failed, a sweep stops at
// the end of its batch. A later sweep then runs its first phase only, and
// checks nothing.
void sweepLimit(const Launch& base, int resource, const TempFile& in, const std::string& normal,
                const std::function<void(long limit, const Result& r)>& check);

} // namespace testing_words
