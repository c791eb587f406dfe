// Simulates the three-way class showdowns the push/fold generator reads.
//
//   threeway_gen [--threads N] [--samples N] [--seed S] [--block N] [--triples N] --out FILE.gz
//
// Writes the gzip-compressed text of botgen/threeway.h. --triples limits the
// run to the first N triples in canonical order (for sizing a run; the
// output is then not loadable by the generator). Deterministic for any
// thread count. The build never runs this tool: its output is committed.
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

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
  int64_t samples = 250000, limit = botgen::kClassTriples;
  uint64_t seed = 20261215;
  int block = 4096;
  std::string outPath;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--threads") threads = std::stoi(value);
    else if (flag == "--samples") samples = std::stoll(value);
    else if (flag == "--seed") seed = std::stoull(value);
    else if (flag == "--block") block = std::stoi(value);
    else if (flag == "--triples") limit = std::min<int64_t>(std::stoll(value), botgen::kClassTriples);
    else if (flag == "--out") outPath = value;
    else {
      std::cerr << "unknown flag " << flag << "\n";
      return 2;
    }
  }
  if (outPath.empty() || samples <= 0 || block <= 0 || limit <= 0) {
    std::cerr << "usage: threeway_gen [--threads N] [--samples N] [--seed S] [--block N] [--triples N] --out FILE.gz\n";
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
  e.counts = botgen::simulateTriples(triples, samples, seed, block, threads, 0, report);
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
