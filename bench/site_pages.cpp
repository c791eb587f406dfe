// The public site: rendering the home page, and keep-alive loads of "/" and
// of 304 answers to "/site.css" over loopback through the security headers.
//
// Targets: BM_RenderHome at most 200 us; BM_HomeLoad at least 5,000 "/" per
// second on 2 cores with p99 at most 5 ms (the view counter a no-op; run the
// program under `taskset -c 0,1`); BM_SiteCssNotModifiedLoad at least 20,000
// per second (the asset runs on the I/O threads).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "keepalive_client.h"
#include "site/site.h"
#include "web/http_test_support.h"
#include "web/middleware.h"

namespace {

using namespace cardora;

site::ReleaseView OfferedRelease() {
  site::ReleaseView r;
  r.ready = r.installerReady = r.macReady = true;
  r.release.productName = "Cardora";
  r.release.locale = "en";
  r.release.version = "1.4.2";
  r.release.markMode = "mask";
  r.release.fileName = "client-1.4.2-win.zip";
  r.release.installer = site::DesktopInstaller{"client-setup-1.4.2.exe", "", 1, ""};
  r.mac.fileName = "client-1.4.2-mac-arm64.zip";
  return r;
}

site::Site& SharedSite() {
  static std::unique_ptr<site::Site> s = [] {
    site::SiteOptions options;
    options.release = [] { return OfferedRelease(); };
    options.recordHit = [](const web::Request&) {};
    auto made = site::Site::Create(std::move(options));
    if (!made) std::abort();
    return std::move(*made);
  }();
  return *s;
}

void BM_RenderHome(benchmark::State& state) {
  const auto& s = SharedSite();
  const auto release = OfferedRelease();
  size_t bytes = 0;
  for (auto _ : state) {
    auto page = s.Render(site::SitePage::Home, release);
    if (!page) {
      state.SkipWithError("render failed");
      break;
    }
    bytes += page->size();
    benchmark::DoNotOptimize(page->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RenderHome)->Unit(benchmark::kMicrosecond);

// The site as the public listener serves it: 16 request workers, the
// assets on the I/O threads.
struct SiteLoadServer {
  std::unique_ptr<web::testing::LoopbackServer> server;
  SiteLoadServer() {
    auto& s = SharedSite();
    server = std::make_unique<web::testing::LoopbackServer>(
        web::WithSecurityHeaders([&s](const web::Request& q, web::Response& r) { s.Handle(q, r); }),
        web::HttpServerOptions{.inlinePaths = s.AssetPaths()}, "127.0.0.1:0", 16);
  }
};

void RunLoad(benchmark::State& state, const char* target, const std::string& ifNoneMatch, int status) {
  static SiteLoadServer* shared = new SiteLoadServer();  // left running until the program ends
  constexpr int kEach = 25;
  const int connections = static_cast<int>(state.range(0));
  std::vector<std::pair<std::string, std::string>> headers;
  if (!ifNoneMatch.empty()) headers.emplace_back("If-None-Match", ifNoneMatch);
  bench::KeepAliveClient client(shared->server->Port(), connections, target, status, headers);
  client.Measure(state, kEach);
  client.ReportLatency(state);
}

void BM_HomeLoad(benchmark::State& state) { RunLoad(state, "/", "", 200); }
BENCHMARK(BM_HomeLoad)->Arg(8)->Threads(2)->Iterations(40)->UseRealTime();

void BM_SiteCssNotModifiedLoad(benchmark::State& state) {
  std::string etag;
  for (const auto& a : SharedSite().Assets()) {
    if (a.path == "/site.css") etag = a.etag;
  }
  RunLoad(state, "/site.css", etag, 304);
}
BENCHMARK(BM_SiteCssNotModifiedLoad)->Arg(8)->Threads(2)->Iterations(100)->UseRealTime();

}  // namespace
