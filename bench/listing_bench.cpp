// printLinkedList in-process, against merely copying the same bytes: how
// close the listing comes to the cost of moving its bytes.

#include "word_list.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <random>
#include <streambuf>
#include <string>
#include <vector>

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

std::vector<std::string> randomWords(std::size_t n) {
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> length(1, 9), letter('a', 'z');
    std::vector<std::string> words(n);
    for (auto& w : words) {
        for (int i = length(random); i > 0; --i) {
            w += static_cast<char>(letter(random));
        }
    }
    return words;
}

void listing(benchmark::State& state) {
    Word* head = nullptr;
    std::size_t bytes = 0;
    for (const auto& w : randomWords(static_cast<std::size_t>(state.range(0)))) {
        insertAtHead(head, w);
        bytes += w.size() + 2;
    }
    NullBuffer null;
    std::streambuf* saved = std::cout.rdbuf(&null);
    for (auto _ : state) {
        printLinkedList(head);
    }
    std::cout.rdbuf(saved);
    deleteLinkedList(head);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (bytes + 1)));
}

void copyOfTheBytes(benchmark::State& state) {
    std::string line;
    for (const auto& w : randomWords(static_cast<std::size_t>(state.range(0)))) {
        line += w + ", ";
    }
    std::string to(line.size(), ' ');
    for (auto _ : state) {
        std::memcpy(to.data(), line.data(), line.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

BENCHMARK(listing)->Arg(100)->Arg(300)->Arg(1000)->Arg(10000);
BENCHMARK(copyOfTheBytes)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
