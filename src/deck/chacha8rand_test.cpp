/*
 * Checks the generator against known output for one fixed seed, first the opening values and then
 * a long run from a data file. The same run is read again through Read in uneven chunks, so Next
 * and Read must agree on one stream.
 */
#include "deck/chacha8rand.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace cardora::deck {
namespace {

// The array is static, so the span stays valid after the return. Its length of 32 leaves out the
// terminating zero.
std::span<const uint8_t, 32> ChaChaSampleSeed() {
  static const char kSeed[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";
  return std::span<const uint8_t, 32>(reinterpret_cast<const uint8_t*>(kSeed), 32);
}

// The start of the published sample output for this seed.
TEST(ChaCha8RandTest, PublishedSampleStart) {
  const uint64_t want[] = {0xb773b6063d4616a5, 0x1160af22a66abc3c, 0x8c2599d9418d287c,
                           0x7ee07e037edc5cd6, 0xcfaa9ee02d1c16ad, 0x0e090eef8febea79,
                           0x3c82d271128b5b3e, 0x9c5addc11252a34f, 0xdf79bb617d6ceea6,
                           0x36d553591f9d736a};
  ChaCha8Rand rng(ChaChaSampleSeed());
  for (size_t i = 0; i < std::size(want); ++i) EXPECT_EQ(rng.Next(), want[i]) << "output " << i;
}

// 1000 outputs (eight iterations, so every group position and seven rekeys)
// from the independent implementation in tools/chacha8rand.py.
TEST(ChaCha8RandTest, MatchesReferenceAcrossRekeys) {
  std::ifstream in(std::string(CARDORA_TESTDATA_DIR) + "/chacha8rand_sample.json");
  ASSERT_TRUE(in) << "missing testdata";
  const auto sample = nlohmann::json::parse(in);
  ASSERT_EQ(sample["seed"], "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456");
  const auto& outputs = sample["outputs"];
  ASSERT_EQ(outputs.size(), 1000u);

  ChaCha8Rand rng(ChaChaSampleSeed());
  // An iteration yields 992 / 8 = 124 outputs, so output 124 is the first one after a rekey.
  for (size_t i = 0; i < outputs.size(); ++i) {
    const uint64_t want = std::stoull(outputs[i].get<std::string>(), nullptr, 16);
    ASSERT_EQ(rng.Next(), want) << "output " << i;
  }

  // Read gives the same stream as bytes, whatever the chunk sizes.
  ChaCha8Rand reader(ChaChaSampleSeed());
  std::vector<uint8_t> bytes(8 * outputs.size());
  size_t done = 0;
  // Sizes are whole outputs, because Read drops the rest of an output it cuts. The 250-output
  // chunk covers outputs 4 to 253 and so crosses the rekeys at 124 and 248.
  for (size_t chunk : {3u * 8, 1u * 8, 250u * 8, 8u * 8}) {
    reader.Read(std::span(bytes).subspan(done, chunk));
    done += chunk;
  }
  reader.Read(std::span(bytes).subspan(done));
  for (size_t i = 0; i < outputs.size(); ++i) {
    uint64_t got;
    std::memcpy(&got, bytes.data() + 8 * i, 8);
    ASSERT_EQ(got, std::stoull(outputs[i].get<std::string>(), nullptr, 16)) << "output " << i;
  }
}

}  // namespace
}  // namespace cardora::deck
