// Client downloads: reading a release manifest (done for every page and
// every "/downloads/" request), a 200 MiB archive streamed over loopback, and
// a keep-alive load of "setup.ini".
//
// Targets: BM_PublicPlatformRelease (a 4 KiB manifest) at most 30 us;
// BM_ArchiveDownload at least 500 MB/s (bytes_per_second) with the
// process's resident memory growing by at most 4 MiB (rss_growth_kib);
// BM_SetupIniLoad at least 10,000 per second on 2 cores (run the program
// under `taskset -c 0,1`).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <benchmark/benchmark.h>

#include "keepalive_client.h"
#include "site/downloads.h"
#include "web/http_test_support.h"
#include "web/middleware.h"

namespace {

using namespace cardora;
namespace fs = std::filesystem;

constexpr int64_t kArchiveSize = int64_t{200} << 20;

// A downloads directory with a 4 KiB "latest.json" and its 200 MiB archive.
const std::string& Dir() {
  static const std::string dir = [] {
    std::string pattern = (fs::temp_directory_path() / "cardora-bench-downloads-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::string messages;
    for (int i = 0; messages.size() < 3500; ++i) {
      messages += (i ? "," : "") + std::string("\"message") + std::to_string(i) + "\":\"A replacement sentence.\"";
    }
    std::ofstream(pattern + "/latest.json")
        << R"({"schemaVersion":1,"productName":"Cardora","description":"The club's desktop client",)"
        << R"("filename":"client-1.4.2.zip","version":"1.4.2","sha256":")" << std::string(64, 'a')
        << R"(","size":)" << kArchiveSize << R"(,"locale":"en","messages":{)" << messages << "}}";
    // Written out, not sparse, so the reads are real page-cache reads.
    std::ofstream out(pattern + "/client-1.4.2.zip", std::ios::binary);
    std::string block(1 << 20, 'z');
    for (int64_t i = 0; i < kArchiveSize; i += static_cast<int64_t>(block.size())) out << block;
    return pattern;
  }();
  return dir;
}

site::Downloads& SharedDownloads() {
  static auto* d = new site::Downloads({.dir = Dir()});
  return *d;
}

void BM_PublicPlatformRelease(benchmark::State& state) {
  auto& d = SharedDownloads();
  for (auto _ : state) {
    auto r = d.PublicPlatformRelease("latest.json");
    if (!r.second) {
      state.SkipWithError("manifest not ready");
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_PublicPlatformRelease)->Unit(benchmark::kMicrosecond);

struct DownloadServer {
  std::unique_ptr<web::testing::LoopbackServer> server;
  DownloadServer() {
    server = std::make_unique<web::testing::LoopbackServer>(
        web::WithSecurityHeaders([](const web::Request& q, web::Response& r) { SharedDownloads().Handle(q, r); }),
        web::HttpServerOptions{}, "127.0.0.1:0", 16);
  }
};

DownloadServer& SharedServer() {
  static auto* s = new DownloadServer();  // left running until the program ends
  return *s;
}

int64_t ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * ::sysconf(_SC_PAGESIZE) / 1024;
}

// One whole archive per iteration over a fresh connection, read and dropped
// in 256 KiB pieces by the client.
void BM_ArchiveDownload(benchmark::State& state) {
  namespace asio = boost::asio;
  auto& server = SharedServer();
  const int64_t rssBefore = ResidentKiB();
  std::vector<char> buf(256 * 1024);
  int64_t bytes = 0;
  for (auto _ : state) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect(
        asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.server->Port())));
    const std::string request = "GET /downloads/client-1.4.2.zip HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    asio::write(socket, asio::buffer(request));
    int64_t got = 0;
    boost::system::error_code ec;
    for (;;) {
      size_t n = socket.read_some(asio::buffer(buf), ec);
      got += static_cast<int64_t>(n);
      if (ec) break;
    }
    if (got < kArchiveSize) {
      state.SkipWithError("short download");
      break;
    }
    bytes += got;
  }
  state.SetBytesProcessed(bytes);
  state.counters["rss_growth_kib"] = static_cast<double>(ResidentKiB() - rssBefore);
}
BENCHMARK(BM_ArchiveDownload)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SetupIniLoad(benchmark::State& state) {
  constexpr int kEach = 25;
  const int connections = static_cast<int>(state.range(0));
  bench::KeepAliveClient client(SharedServer().server->Port(), connections, "/downloads/setup.ini", 200);
  client.Measure(state, kEach);
  client.ReportLatency(state);
}
BENCHMARK(BM_SetupIniLoad)->Arg(8)->Threads(2)->Iterations(100)->UseRealTime();

}  // namespace
