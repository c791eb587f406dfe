// One client thread's share of a load on a loopback server: a few keep-alive
// connections, each sending its next request as soon as it has read the
// reply to the last, so at most one request per connection is in flight (as
// wrk drives a server). The latency of every request is kept.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <benchmark/benchmark.h>

namespace cardora::bench {

namespace bhttp = boost::beast::http;

class KeepAliveClient {
 public:
  // Every request is GET `target` with `headers`; each reply must have
  // `status` and keep the connection open.
  KeepAliveClient(int port, int connections, std::string target, int status,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}, size_t bodyLimit = 1 << 20)
      : status_(status), bodyLimit_(bodyLimit) {
    namespace asio = boost::asio;
    request_.method(bhttp::verb::get);
    request_.target(target);
    request_.version(11);
    request_.set(bhttp::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers) request_.set(name, value);
    const asio::ip::tcp::endpoint at(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
    for (int i = 0; i < connections; ++i) {
      auto c = std::make_unique<Conn>(io_);
      c->stream.connect(at);
      c->stream.socket().set_option(asio::ip::tcp::no_delay(true));
      conns_.push_back(std::move(c));
    }
  }

  // Connection i sends "Cookie: <name>=<values[i % size]>" from now on (one
  // signed-in member per connection).
  void SetCookies(const std::string& name, const std::vector<std::string>& values) {
    for (size_t i = 0; i < conns_.size() && !values.empty(); ++i) {
      conns_[i]->request = request_;
      conns_[i]->request->set(bhttp::field::cookie, name + "=" + values[i % values.size()]);
    }
  }

  // Every connection sends `each` requests; false when a reply was not as
  // expected or a connection failed.
  bool Run(int each) {
    failed_ = false;
    for (auto& c : conns_) {
      c->left = each;
      Next(*c);
    }
    io_.restart();
    io_.run();
    return !failed_;
  }

  // The benchmark's loop: every iteration sends `each` requests on every
  // connection; items are the requests answered.
  void Measure(benchmark::State& state, int each) {
    int64_t served = 0;
    for (auto _ : state) {
      if (!Run(each)) {
        state.SkipWithError("unexpected reply");
        break;
      }
      served += int64_t{each} * static_cast<int64_t>(conns_.size());
    }
    state.SetItemsProcessed(served);
  }

  // p50 and p99 of the latencies so far as benchmark counters. Counters of
  // several benchmark threads are summed unless marked: these are averaged
  // over the client threads.
  void ReportLatency(benchmark::State& state) {
    auto& l = latenciesUs_;
    if (l.empty()) return;
    std::sort(l.begin(), l.end());
    state.counters["p50_us"] = benchmark::Counter(l[l.size() / 2], benchmark::Counter::kAvgThreads);
    state.counters["p99_us"] =
        benchmark::Counter(l[std::min(l.size() - 1, l.size() * 99 / 100)], benchmark::Counter::kAvgThreads);
  }

  int64_t bodyBytes() const { return bodyBytes_; }

 private:
  struct Conn {
    explicit Conn(boost::asio::io_context& io) : stream(io) {}
    boost::beast::tcp_stream stream;
    boost::beast::flat_buffer buffer;
    std::optional<bhttp::response_parser<bhttp::string_body>> parser;
    std::chrono::steady_clock::time_point sent;
    int left = 0;
    std::optional<bhttp::request<bhttp::empty_body>> request;  // none: the client's
  };

  void Next(Conn& c) {
    if (c.left == 0 || failed_) return;
    --c.left;
    c.sent = std::chrono::steady_clock::now();
    bhttp::async_write(c.stream, c.request ? *c.request : request_, [this, &c](boost::beast::error_code ec, size_t) {
      if (ec) {
        failed_ = true;
        return;
      }
      c.parser.emplace();
      c.parser->body_limit(bodyLimit_);
      bhttp::async_read(c.stream, c.buffer, *c.parser, [this, &c](boost::beast::error_code ec, size_t) {
        if (ec || c.parser->get().result_int() != static_cast<unsigned>(status_) || !c.parser->get().keep_alive()) {
          failed_ = true;
          return;
        }
        bodyBytes_ += static_cast<int64_t>(c.parser->get().body().size());
        latenciesUs_.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - c.sent).count());
        Next(c);
      });
    });
  }

  int status_;
  size_t bodyLimit_;
  boost::asio::io_context io_;
  bhttp::request<bhttp::empty_body> request_;
  std::vector<std::unique_ptr<Conn>> conns_;
  std::vector<double> latenciesUs_;
  int64_t bodyBytes_ = 0;
  bool failed_ = false;
};

}  // namespace cardora::bench
