// printLinkedList in-process, into a stream that keeps nothing, against
// walks of the same list that write nothing: the fair floor reads each
// node's next, its word's size and first and last bytes, as any listing
// must; the bare walk reads only the size. The lists are read as the program
// reads them, so each word has the capacity it has there, and capacities
// decide which copy the listing takes. Also shown: a plain copy of the
// listing's finished bytes against the fair floor.
//
//     listing_bench [--rounds N] [--cpu C] [--json]
//
// Each round times one call of each function on each kind's list, all in a
// random order, pinned to one CPU (by default the first this process may
// use); each ratio is the median of the rounds' ratios, shown with their
// middle half. A round's ratio shows a smaller change than separate
// repetitions can: a machine whose speed drifts moves both its sides alike.

#include "streams.h"
#include "word_list.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

#include <sched.h>

namespace {

// Standard output that takes every byte and keeps none.
class NullBuffer : public std::streambuf {
  protected:
    int_type overflow(int_type c) override {
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        return n;
    }
};

struct Kind {
    const char* name;
    int count;
    int shortest;
    int longest;
};

constexpr Kind kinds[] = {{"10,000 words of 1 to 9 letters", 10000, 1, 9},
                          {"6,000 words of 16 to 40 letters", 6000, 16, 40},
                          {"3,000 words of 40 to 120 letters", 3000, 40, 120}};

// The list the program holds after these words: written one a line to a
// file and read back with >> through the program's own stream buffer, each
// into a fresh string, as main reads them. Counts the bytes of one listing.
Word* readList(const Kind& kind, std::size_t& bytes) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), std::fclose);
    if (file == nullptr) {
        std::perror("listing_bench: tmpfile");
        std::exit(1);
    }
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> length(kind.shortest, kind.longest), letter('a', 'z');
    for (int i = 0; i < kind.count; ++i) {
        for (int n = length(random); n > 0; --n) {
            std::fputc(letter(random), file.get());
        }
        std::fputc('\n', file.get());
    }
    if (std::fflush(file.get()) != 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        std::perror("listing_bench: temporary file");
        std::exit(1);
    }
    Word* head = nullptr;
    bytes = 1;
    std::istream in(nullptr);
    DescriptorStreambuf buffer(in, fileno(file.get()));
    for (;;) {
        std::string word;
        if (!(in >> word)) {
            break;
        }
        bytes += word.size() + 2;
        insertAtHead(head, std::move(word));
    }
    if (buffer.error() != 0) {
        std::fprintf(stderr, "listing_bench: read error: %s\n", std::strerror(buffer.error()));
        std::exit(1);
    }
    return head;
}

// Aligned as the listing is, so that neither gains from where its loop
// lands. Words read with >> are never empty, but the floor need not assume it.
[[gnu::noinline, gnu::aligned(64)]] std::size_t fairFloor(const Word* headArg) {
    std::size_t sum = 0;
    for (const Word* temp = headArg; temp != nullptr; temp = temp->next) {
        const std::string& text = temp->text;
        const std::size_t size = text.size();
        sum += size + static_cast<unsigned char>(text[0]) +
               static_cast<unsigned char>(text[size - (size != 0)]);
    }
    return sum;
}

[[gnu::noinline, gnu::aligned(64)]] std::size_t bareWalk(const Word* headArg) {
    std::size_t sum = 0;
    for (const Word* temp = headArg; temp != nullptr; temp = temp->next) {
        sum += temp->text.size();
    }
    return sum;
}

// The finished bytes of a listing copied once, with nothing to decide.
[[gnu::noinline]] void copyLine(char* to, const std::string& line) {
    std::memcpy(to, line.data(), line.size());
}

std::string finishedLine(const Word* head) {
    std::string line;
    for (const Word* temp = head; temp != nullptr; temp = temp->next) {
        line += temp->text + ", ";
    }
    return line + '\n';
}

enum Function { listing, fair, bare, copy, functions };

struct Quartiles {
    double low, median, high;
};

// The quartiles as bench/README.md defines them, as benchlib.py computes them.
Quartiles quartiles(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        // Place q(n + 1) counted from 1, here from 0. With n at 4 or more, as
        // --rounds makes it, the place lies within the values.
        const double place = q * static_cast<double>(values.size() + 1) - 1;
        const auto below = static_cast<std::size_t>(place);
        const std::size_t above = std::min(below + 1, values.size() - 1);
        return values[below] +
               (place - static_cast<double>(below)) * (values[above] - values[below]);
    };
    return {at(0.25), at(0.5), at(0.75)};
}

// One kind's lists, the bytes of their listing, and each function's times.
struct Sample {
    std::vector<Word*> heads;
    std::string line;
    std::unique_ptr<char[]> to;
    std::array<std::vector<double>, functions> times;
};

// Where in memory a list lands moves the listing's speed against the walks'
// from one run to the next. So each kind has several lists, each built in
// fresh memory as the program builds its one, and the rounds go through them
// in turn.
constexpr int placements = 40;

void build(const Kind& kind, Sample& sample) {
    for (int i = 0; i < placements; ++i) {
        std::size_t bytes = 0;
        sample.heads.push_back(readList(kind, bytes));
        if (i == 0) {
            sample.line = finishedLine(sample.heads[0]);
            sample.to.reset(new char[bytes]);
        }
        if (sample.line.size() != bytes) {
            std::fputs("listing_bench: the list does not hold the words written\n", stderr);
            std::exit(1);
        }
    }
}

struct Figures {
    double listingMicroseconds;
    Quartiles overFair, overBare, fairOverBare, copyOverFair;
};

Figures figuresOf(const Sample& sample) {
    const auto ratios = [&](Function a, Function b) {
        std::vector<double> r(sample.times[a].size());
        for (std::size_t i = 0; i < r.size(); ++i) {
            r[i] = sample.times[a][i] / sample.times[b][i];
        }
        return quartiles(r);
    };
    return {quartiles(sample.times[listing]).median, ratios(listing, fair), ratios(listing, bare),
            ratios(fair, bare), ratios(copy, fair)};
}

// Each round calls every function once on every kind's list, all in one
// random order, so that a machine whose speed drifts slows them alike.
std::vector<Figures> measure(int rounds) {
    constexpr std::size_t kindCount = std::size(kinds);
    std::array<Sample, kindCount> samples;
    for (std::size_t k = 0; k < kindCount; ++k) {
        build(kinds[k], samples[k]);
    }
    std::vector<std::pair<std::size_t, Function>> turns;
    for (std::size_t k = 0; k < kindCount; ++k) {
        for (int f = 0; f < functions; ++f) {
            turns.emplace_back(k, static_cast<Function>(f));
        }
    }
    std::mt19937 random(20261221);
    volatile std::size_t sink = 0;
    // The first rounds on each list warm caches and predictors: not kept.
    constexpr int warmUp = 3;
    const int roundsAList = (rounds + placements - 1) / placements;
    for (int round = 0; round < rounds; ++round) {
        const int list = round / roundsAList;
        const int warming = round % roundsAList == 0 ? warmUp : 0;
        for (int pass = -warming; pass <= 0; ++pass) {
            std::shuffle(turns.begin(), turns.end(), random);
            for (const auto& [k, f] : turns) {
                Sample& sample = samples[k];
                const Word* const head = sample.heads[static_cast<std::size_t>(list)];
                const auto start = std::chrono::steady_clock::now();
                switch (f) {
                case listing:
                    printLinkedList(const_cast<Word*>(head));
                    break;
                case fair:
                    sink = sink + fairFloor(head);
                    break;
                case bare:
                    sink = sink + bareWalk(head);
                    break;
                default:
                    copyLine(sample.to.get(), sample.line);
                    break;
                }
                const std::chrono::duration<double, std::micro> took =
                    std::chrono::steady_clock::now() - start;
                if (pass == 0) {
                    sample.times[f].push_back(took.count());
                }
            }
        }
    }
    std::vector<Figures> result;
    for (Sample& sample : samples) {
        sink = sink + static_cast<unsigned char>(sample.to[sample.line.size() - 1]);
        for (Word*& head : sample.heads) {
            deleteLinkedList(head);
        }
        result.push_back(figuresOf(sample));
    }
    return result;
}

[[noreturn]] void usage() {
    std::fputs("usage: listing_bench [--rounds N (4 or more)] [--cpu C] [--json]\n", stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 4000;
    int cpu = -1;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--json") {
            json = true;
        } else if ((arg == "--rounds" || arg == "--cpu") && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 1000000 || (arg == "--rounds" && value < 4)) {
                usage();
            }
            (arg == "--rounds" ? rounds : cpu) = static_cast<int>(value);
        } else {
            usage();
        }
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpu < 0) {
        if (sched_getaffinity(0, sizeof set, &set) != 0) {
            std::perror("listing_bench: sched_getaffinity");
            return 1;
        }
        for (cpu = 0; !CPU_ISSET(cpu, &set); ++cpu) {
        }
        CPU_ZERO(&set);
    }
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        std::fprintf(stderr, "listing_bench: cannot run on CPU %d: %s\n", cpu,
                     std::strerror(errno));
        return 1;
    }

    NullBuffer null;
    std::streambuf* const saved = std::cout.rdbuf(&null);
    const std::vector<Figures> figures = measure(rounds);
    std::cout.rdbuf(saved);

    const auto range = [](const Quartiles& q) {
        char text[64];
        std::snprintf(text, sizeof text, "%.3f (%.3f to %.3f)", q.median, q.low, q.high);
        return std::string(text);
    };
    if (json) {
        std::printf("{\"cpu\": %d, \"rounds\": %d, \"kinds\": [", cpu, rounds);
        for (std::size_t i = 0; i < figures.size(); ++i) {
            const Figures& f = figures[i];
            std::printf("%s\n {\"words\": \"%s\", \"listing_us\": %.3f, \"over_fair\": [%.4f, "
                        "%.4f, %.4f], \"over_bare\": [%.4f, %.4f, %.4f], \"fair_over_bare\": "
                        "%.4f, \"copy_over_fair\": %.4f}",
                        i == 0 ? "" : ",", kinds[i].name, f.listingMicroseconds, f.overFair.low,
                        f.overFair.median, f.overFair.high, f.overBare.low, f.overBare.median,
                        f.overBare.high, f.fairOverBare.median, f.copyOverFair.median);
        }
        std::printf("]}\n");
        return 0;
    }
    std::printf("pinned to CPU %d\n"
                "%d rounds, each timing one call of each function in a random order;\n"
                "each ratio is the median of the rounds' ratios (middle half in brackets)\n",
                cpu, rounds);
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const Figures& f = figures[i];
        std::printf("\n%s: listing %.1f us\n"
                    "   listing / fair floor         %s\n"
                    "   listing / bare walk          %s\n"
                    "   fair floor / bare walk       %s\n"
                    "   copy of the bytes / fair     %s\n",
                    kinds[i].name, f.listingMicroseconds, range(f.overFair).c_str(),
                    range(f.overBare).c_str(), range(f.fairOverBare).c_str(),
                    range(f.copyOverFair).c_str());
    }
    return 0;
}
