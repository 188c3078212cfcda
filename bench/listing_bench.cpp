// printLinkedList in-process, into a stream that keeps nothing, against two
// references that need no stream: its floor, a walk of the same list that
// reads each word's size and copies nothing, and a plain copy of the
// finished line. The walk's chain of loads bounds the listing from below:
// the ratio says what the copies, the block and the stream add to it.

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

void countBytes(benchmark::State& state, std::size_t perIteration) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(perIteration));
}

// The list the program would hold after these words, and the bytes of one
// listing of it.
Word* listOf(const std::vector<std::string>& words, std::size_t& bytes) {
    Word* head = nullptr;
    bytes = 1;
    for (const auto& w : words) {
        insertAtHead(head, w);
        bytes += w.size() + 2;
    }
    return head;
}

void listing(benchmark::State& state) {
    std::size_t bytes = 0;
    Word* head = listOf(randomWords(static_cast<std::size_t>(state.range(0))), bytes);
    NullBuffer null;
    std::streambuf* saved = std::cout.rdbuf(&null);
    for (auto _ : state) {
        printLinkedList(head);
    }
    std::cout.rdbuf(saved);
    deleteLinkedList(head);
    countBytes(state, bytes);
}

// The floor: a walk of the same list that visits every node and reads its
// word's size, as any listing must, and does nothing else. Aligned as the
// listing is, so that neither gains from where its loop lands.
[[gnu::noinline, gnu::aligned(64)]] std::size_t walkSizes(Word* headArg) {
    std::size_t bytes = 0;
    for (Word* temp = headArg; temp != nullptr; temp = temp->next) {
        bytes += temp->text.size();
    }
    return bytes;
}

void walkOfTheList(benchmark::State& state) {
    std::size_t bytes = 0;
    Word* head = listOf(randomWords(static_cast<std::size_t>(state.range(0))), bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(walkSizes(head));
    }
    deleteLinkedList(head);
    countBytes(state, bytes);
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
    countBytes(state, line.size());
}

BENCHMARK(listing)->Arg(100)->Arg(300)->Arg(1000)->Arg(10000);
BENCHMARK(walkOfTheList)->Arg(100)->Arg(300)->Arg(1000)->Arg(10000);
BENCHMARK(copyOfTheBytes)->Arg(1000)->Arg(10000);

} // namespace

BENCHMARK_MAIN();
