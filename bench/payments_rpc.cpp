// The chain client's two hot paths. BM_NormalizeLogs/10000: one eth_getLogs
// reply of 10,000 logs filling the 8 MiB limit, read from its envelope and
// every log checked and lower-cased (target 150 ms; bytes/s is the rate).
// BM_AgreedBlock_Loopback: the agreed header of one block read through two
// endpoint clients from a local anvil on loopback, connections reused
// (target p50 2 ms; counters p50_us and p99_us).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/abort.h"
#include "base/json.h"
#include "payments/chain_types.h"
#include "payments/rpc_client.h"
#include "payments/rpc_pair.h"
#include "payments/testchain/anvil.h"

namespace {

using namespace cardora;
using namespace cardora::payments;

// A reply of `count` logs as close under 8 MiB as the log size allows, in
// mixed case so that lower-casing has work to do.
std::string LogText(size_t i, size_t dataDigits) {
  return fmt::format(
      R"({{"address":"0x3C499c542cEF5E3811e1192ce70d8cC03d5c3359","topics":["0x87D4c0b5e30d6808bc8a94ba1c4d839b29d664151551a31753387ee9ef48429b","0x{:064X}","0x000000000000000000000000AB5801a7D398351b8bE11C439e05C5B3259aeC9B"],"data":"0x{}","blockNumber":"0x{:x}","transactionHash":"0x{:064X}","transactionIndex":"0x0","blockHash":"0x{:064X}","logIndex":"0x{:x}","removed":false}})",
      i + 1, std::string(dataDigits, 'A'), 1000 + i / 100, i + 7, i / 100 + 9, i);
}

std::string LogsReply(size_t count) {
  const std::string head = R"({"jsonrpc":"2.0","id":1,"result":[)";
  // Every log as long as the longest one without data; the data digits share
  // what is left of 8 MiB, in whole bytes.
  const size_t framing = LogText(count - 1, 0).size() + 1;
  const size_t dataDigits = ((kMaxRPCReply - head.size() - 2) / count - framing) & ~size_t{1};
  std::string reply = head;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) reply += ',';
    reply += LogText(i, dataDigits);
  }
  reply += "]}";
  if (reply.size() > kMaxRPCReply) base::Abort("bench: the logs reply is over 8 MiB");
  return reply;
}

void BM_NormalizeLogs(benchmark::State& state) {
  const std::string reply = LogsReply(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto result = DecodeReply(reply, 1, "eth_getLogs", false);
    if (!result) base::Abort("bench: reply refused");
    auto logs = DecodeChainLogs(*result);
    if (!logs) base::Abort("bench: logs refused");
    for (auto& log : *logs) {
      if (!log.Normalize()) base::Abort("bench: log refused");
    }
    benchmark::DoNotOptimize(logs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * reply.size()));
  state.counters["reply_MiB"] = static_cast<double>(reply.size()) / (1024 * 1024);
}
BENCHMARK(BM_NormalizeLogs)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_AgreedBlock_Loopback(benchmark::State& state) {
  base::ManualClock clock;
  auto chain = payments::testchain::Anvil::Start(clock);
  if (!chain) {
    state.SkipWithError(chain.error().message().c_str());
    return;
  }
  for (int i = 0; i < 4; ++i) (void)(*chain)->Mine();
  const RPCClients clients{NewRPC((*chain)->URL()), NewRPC((*chain)->URL())};
  const store::Context ctx;
  std::vector<double> us;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto header = AgreedBlock(clients, ctx, 3);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    if (!header) base::Abort("bench: " + header.error().message());
    benchmark::DoNotOptimize(header);
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[us.size() * 99 / 100];
}
BENCHMARK(BM_AgreedBlock_Loopback)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!payments::InitTransport()) base::Abort("bench: curl_global_init failed");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
