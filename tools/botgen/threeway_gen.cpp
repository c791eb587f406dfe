// Simulates the three-way class showdowns the push/fold generator reads.
//
//   threeway_gen [--threads N] [--samples N[,N...]] [--seed S] [--block N] [--triples N]
//                [--resume FILE.gz] --out FILE.gz
//
// Writes the gzip-compressed text of botgen/threeway.h. --triples limits the
// run to the first N triples in canonical order (for sizing a run; the
// output is then not loadable by the generator). Deterministic for any
// thread count. The build never runs this tool: its output is committed.
//
// Deals may be simulated in rounds (--samples 120000,130000): round r's block
// k draws from Pcg(seed, r x blocks + k), where blocks is the number of
// blocks of one round, and the counts of all rounds are added. --resume takes
// the counts of the first rounds from an earlier output of the same seed,
// block size and triples instead of simulating them again: the result is the
// same as simulating every round.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/gzip.h"
#include "botgen/threeway.h"

using namespace cardora;

namespace {

std::chrono::steady_clock::time_point gStart;

void report(int64_t done, int64_t total) {
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
  if (done == total || done % 10 == 0) {
    std::cerr << fmt::format("{}/{} blocks, {:.0f} s, about {:.0f} s left\n", done, total, secs,
                             secs / static_cast<double>(done) * static_cast<double>(total - done));
  }
}

}  // namespace

int main(int argc, char** argv) {
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<int64_t> rounds = {250000};
  int64_t limit = botgen::kClassTriples;
  std::string resumePath;
  uint64_t seed = 20261215;
  int block = 4096;
  std::string outPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--threads") threads = std::stoi(value);
    else if (flag == "--samples") {
      rounds.clear();
      for (size_t at = 0; at <= value.size();) {
        const size_t comma = std::min(value.find(',', at), value.size());
        rounds.push_back(std::stoll(value.substr(at, comma - at)));
        at = comma + 1;
      }
    } else if (flag == "--resume") resumePath = value;
    else if (flag == "--seed") seed = std::stoull(value);
    else if (flag == "--block") block = std::stoi(value);
    else if (flag == "--triples") limit = std::min<int64_t>(std::stoll(value), botgen::kClassTriples);
    else if (flag == "--out") outPath = value;
    else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  int64_t samples = 0;
  for (int64_t r : rounds) {
    if (r <= 0) samples = -1;
    if (samples >= 0) samples += r;
  }
  if (outPath.empty() || samples <= 0 || block <= 0 || limit <= 0) {
    std::cerr << "usage: threeway_gen [--threads N] [--samples N[,N...]] [--seed S] [--block N] [--triples N] "
                 "[--resume FILE.gz] --out FILE.gz\n";
    return 2;
  }
  gStart = std::chrono::steady_clock::now();
  std::vector<botgen::ClassTriple> triples;
  triples.reserve(static_cast<size_t>(limit));
  for (int a = 0; a < botgen::kClasses; ++a) {
    for (int b = a; b < botgen::kClasses; ++b) {
      for (int c = b; c < botgen::kClasses; ++c) {
        if (static_cast<int64_t>(triples.size()) < limit) triples.push_back({a, b, c});
      }
    }
  }
  botgen::ThreeWayEquity e;
  e.samplesPerTriple = samples;
  e.seed = seed;
  e.blockSize = block;
  e.rounds = rounds;
  const int64_t blocks = (static_cast<int64_t>(triples.size()) + block - 1) / block;
  size_t firstRound = 0;
  if (!resumePath.empty()) {
    auto text = botgen::readThreeWayText(resumePath);
    if (!text) {
      std::cerr << text.error().message() << "\n";
      return 1;
    }
    auto earlier = botgen::parseThreeWayEquity(*text);
    if (!earlier) {
      std::cerr << resumePath << ": " << earlier.error().message() << "\n";
      return 1;
    }
    int64_t done = 0;
    while (firstRound < rounds.size() && done < earlier->samplesPerTriple) done += rounds[firstRound++];
    if (done != earlier->samplesPerTriple || earlier->seed != seed || earlier->blockSize != block ||
        earlier->counts.size() != triples.size() || firstRound == rounds.size()) {
      std::cerr << resumePath << ": not the first rounds of this run\n";
      return 1;
    }
    e.counts = std::move(earlier->counts);
  } else {
    e.counts.assign(triples.size(), botgen::OrderCounts{});
  }
  for (size_t r = firstRound; r < rounds.size(); ++r) {
    auto counts = botgen::simulateTriples(triples, rounds[r], seed, block, threads, static_cast<int64_t>(r) * blocks,
                                          report);
    for (size_t i = 0; i < counts.size(); ++i) {
      for (size_t o = 0; o < 6; ++o) e.counts[i][o] += counts[i][o];
    }
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - gStart).count();
  const std::string text = botgen::formatThreeWayEquity(e);
  auto gz = base::GzipCompress(text, 9);
  if (!gz) {
    std::cerr << gz.error().message() << "\n";
    return 1;
  }
  std::ofstream out(outPath, std::ios::binary);
  out << *gz;
  std::cerr << fmt::format("{} triples x {} deals in {:.1f} s on {} threads ({:.1f} M deals/s); largest SE {:.5f}; {} bytes gzip\n",
                           triples.size(), samples, secs, threads,
                           static_cast<double>(triples.size()) * static_cast<double>(samples) / secs / 1e6,
                           botgen::maxStandardError(e), gz->size());
  return 0;
}
