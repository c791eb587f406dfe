// The public site: rendering the home page, and keep-alive loads of "/" and
// of 304 answers to "/site.css" over loopback through the security headers.
//
// Targets: BM_RenderHome at most 200 us; BM_HomeLoad at least 5,000 "/" per
// second on 2 cores with p99 at most 5 ms (the view counter a no-op; run the
// program under `taskset -c 0,1`); BM_SiteCssNotModifiedLoad at least 20,000
// per second (the asset runs on the I/O threads).
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <benchmark/benchmark.h>

#include "site/site.h"
#include "web/http_test_support.h"
#include "web/middleware.h"

namespace {

using namespace cardora;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

// Render gets this view directly in BM_RenderHome and the shared site's provider returns it too,
// so both measure the page with the same release data.
site::ReleaseView OfferedRelease() {
  site::ReleaseView r;
  r.ready = r.installerReady = r.macReady = true;
  r.release.productName = "Cardora";
  r.release.locale = "en";
  r.release.version = "1.4.2";
  r.release.markMode = "mask";
  r.release.fileName = "client-1.4.2-win.zip";
  r.release.installerName = "client-setup-1.4.2.exe";
  r.mac.fileName = "client-1.4.2-mac-arm64.zip";
  return r;
}

// A function-local static is initialised once even when both benchmark threads arrive together. A
// site that cannot be created aborts the program.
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
  // Made outside the loop, so that only Render is timed.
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

// Keep-alive connections each sending its next request once the last reply
// is read; the latency of every request is kept for the percentiles.
class SiteLoadClient {
 public:
  // Every connection sends this one request object, so it must not change during a run. Connecting
  // is synchronous and throws on failure, before any timing starts.
  SiteLoadClient(int port, int connections, const char* target, const std::string& ifNoneMatch, int status)
      : status_(status) {
    request_.method(bhttp::verb::get);
    request_.target(target);
    request_.version(11);
    request_.set(bhttp::field::host, "127.0.0.1");
    if (!ifNoneMatch.empty()) request_.set(bhttp::field::if_none_match, ifNoneMatch);
    const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    for (int i = 0; i < connections; ++i) {
      auto c = std::make_unique<Conn>(io_);
      c->stream.connect(at);
      c->stream.socket().set_option(asio::ip::tcp::no_delay(true));
      conns_.push_back(std::move(c));
    }
  }

  // Gives each connection its quota and first write, then runs the handlers on the calling thread
  // until none is left: 8 connections with 25 each make 200 replies. After a failure no further
  // request starts, and false is returned once those in flight finish.
  bool Run(int each) {
    failed_ = false;
    for (auto& c : conns_) {
      c->left = each;
      Next(*c);
    }
    // An io_context that ran out of work stays stopped; without the restart a second run would
    // return at once and pass as a success with nothing sent.
    io_.restart();
    io_.run();
    return !failed_;
  }

  std::vector<double> latenciesUs;

 private:
  struct Conn {
    explicit Conn(asio::io_context& io) : stream(io) {}
    boost::beast::tcp_stream stream;
    // Kept between replies, because a read may take in bytes past the end of the current message.
    boost::beast::flat_buffer buffer;
    // A parser handles a single message, so each reply gets a new one in place.
    std::optional<bhttp::response_parser<bhttp::string_body>> parser;
    std::chrono::steady_clock::time_point sent;
    int left = 0;
  };

  // The handlers keep a reference to the connection, which stays put because the vector stores
  // pointers. They run on the thread inside Run, so the failure flag and the latencies need no
  // lock.
  void Next(Conn& c) {
    if (c.left == 0 || failed_) return;
    --c.left;
    // Taken before the write, so a latency covers sending, the server's work and reading the whole
    // reply.
    c.sent = std::chrono::steady_clock::now();
    bhttp::async_write(c.stream, request_, [this, &c](boost::beast::error_code ec, size_t) {
      if (ec) {
        failed_ = true;
        return;
      }
      c.parser.emplace();
      c.parser->body_limit(1 << 20);
      bhttp::async_read(c.stream, c.buffer, *c.parser, [this, &c](boost::beast::error_code ec, size_t) {
        if (ec || c.parser->get().result_int() != static_cast<unsigned>(status_)) {
          failed_ = true;
          return;
        }
        latenciesUs.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - c.sent).count());
        Next(c);
      });
    });
  }

  int status_;
  // Declared before the connections, so their sockets are destroyed while the context still
  // exists.
  asio::io_context io_;
  bhttp::request<bhttp::empty_body> request_;
  std::vector<std::unique_ptr<Conn>> conns_;
  bool failed_ = false;
};

void RunLoad(benchmark::State& state, const char* target, const std::string& ifNoneMatch, int status) {
  static SiteLoadServer* shared = new SiteLoadServer();  // left running until the program ends
  constexpr int kEach = 25;
  const int connections = static_cast<int>(state.range(0));
  SiteLoadClient client(shared->server->Port(), connections, target, ifNoneMatch, status);
  int64_t served = 0;
  for (auto _ : state) {
    if (!client.Run(kEach)) {
      state.SkipWithError("unexpected reply");
      break;
    }
    served += int64_t{kEach} * connections;
  }
  state.SetItemsProcessed(served);
  auto& l = client.latenciesUs;
  if (!l.empty()) {
    std::sort(l.begin(), l.end());
    // With 8,000 samples (40 iterations of 200) the indexes into this thread's sorted list are
    // 4000 and 7920.
    state.counters["p50_us"] = l[l.size() / 2];
    state.counters["p99_us"] = l[std::min(l.size() - 1, l.size() * 99 / 100)];
  }
}

void BM_HomeLoad(benchmark::State& state) { RunLoad(state, "/", "", 200); }
BENCHMARK(BM_HomeLoad)->Arg(8)->Threads(2)->Iterations(40)->UseRealTime();

void BM_SiteCssNotModifiedLoad(benchmark::State& state) {
  // If the asset is not listed the tag stays empty, If-None-Match is left out, and a reply other
  // than 304 ends the benchmark with an error.
  std::string etag;
  for (const auto& a : SharedSite().Assets()) {
    if (a.path == "/site.css") etag = a.etag;
  }
  RunLoad(state, "/site.css", etag, 304);
}
BENCHMARK(BM_SiteCssNotModifiedLoad)->Arg(8)->Threads(2)->Iterations(100)->UseRealTime();

}  // namespace
