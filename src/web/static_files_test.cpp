#include "web/static_files.h"

#include <unistd.h>

#include <array>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/write.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "web/http_test_support.h"

namespace cardora::web {
namespace {

Response Serve(std::string method, std::string_view name, std::string_view value) {
  Request req;
  req.method = std::move(method);
  if (!name.empty()) req.headers.set(BeastView(name), BeastView(value));
  Response res;
  ServeContent(req, res, "0123456789abcdef", "\"tag\"");
  return res;
}

TEST(ServeContentTest, ConditionsRangesAndHead) {
  struct Case {
    std::string method;
    std::string_view header, value;
    int status;
    std::string_view body, contentRange;
  };
  const std::array<Case, 10> cases = {{
      {"GET", "", "", 200, "0123456789abcdef", ""},
      {"HEAD", "", "", 200, "0123456789abcdef", ""},  // the listener drops the body
      {"GET", "If-None-Match", "\"tag\"", 304, "", ""},
      {"GET", "If-None-Match", "\"old\", \"tag\"", 304, "", ""},
      {"GET", "If-None-Match", "*", 304, "", ""},
      {"GET", "If-None-Match", "W/\"tag\"", 200, "0123456789abcdef", ""},  // strong comparison only
      {"GET", "Range", "bytes=0-9", 206, "0123456789", "bytes 0-9/16"},
      {"GET", "Range", "bytes=-3", 206, "def", "bytes 13-15/16"},
      {"GET", "Range", "bytes=0-1,4-5", 200, "0123456789abcdef", ""},  // one range only
      {"GET", "Range", "bytes=16-", 416, "invalid range: failed to overlap\n", "bytes */16"},
  }};
  for (const auto& c : cases) {
    auto res = Serve(c.method, c.header, c.value);
    EXPECT_EQ(res.status, c.status) << c.header << ": " << c.value;
    EXPECT_EQ(res.body, c.body) << c.header << ": " << c.value;
    EXPECT_EQ(res.Get("Content-Range"), c.contentRange) << c.header << ": " << c.value;
    EXPECT_EQ(res.Get("Last-Modified"), "");
    EXPECT_EQ(res.Get("ETag"), "\"tag\"");
  }
}

TEST(ServeContentTest, ReadOnlyLetsGetAndHeadThrough) {
  for (std::string method : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS"}) {
    Request req;
    req.method = method;
    Response res;
    const bool open = ReadOnly(req, res);
    EXPECT_EQ(open, method == "GET" || method == "HEAD") << method;
    if (open) {
      EXPECT_FALSE(res.written);
      continue;
    }
    EXPECT_EQ(res.status, 405);
    EXPECT_EQ(res.Get("Allow"), "GET, HEAD");
    EXPECT_EQ(res.body, "use GET or HEAD\n");
    EXPECT_EQ(res.Get("Content-Type"), "text/plain; charset=utf-8");
  }
}


// Files on disk go out from their descriptor through the real listener.
class FileBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("web-file-body-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // Longer than a few send chunks, with a byte pattern that shows any
    // misplaced chunk.
    content_.resize(3 * 256 * 1024 + 7);
    for (size_t i = 0; i < content_.size(); ++i) content_[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    std::ofstream(dir_ / "data.bin", std::ios::binary) << content_;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string content_;
};

struct Sent {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<bool, int64_t>> calls;
  std::pair<bool, int64_t> Wait() {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !calls.empty(); });
    auto out = calls.empty() ? std::pair<bool, int64_t>{false, -1} : calls.back();
    calls.clear();
    return out;
  }
};

TEST_F(FileBodyTest, ServesWholeRangesHeadAndConditions) {
  Sent sent;
  const std::string file = (dir_ / "data.bin").string();
  testing::LoopbackServer server([&](const Request& req, Response& res) {
    ServeFile(req, res, "/data.bin", file);
    if (res.file) {
      res.file->onSent = [&sent](bool ok, int64_t bytes) {
        std::lock_guard lock(sent.mu);
        sent.calls.emplace_back(ok, bytes);
        sent.cv.notify_all();
      };
    }
  });
  const int64_t size = static_cast<int64_t>(content_.size());
  struct Case {
    std::string method, header, value;
    int status;
    std::string body, contentRange;
  };
  const std::vector<Case> cases = {
      {"GET", "", "", 200, content_, ""},
      {"GET", "Range", "bytes=262140-262150", 206, content_.substr(262140, 11),
       "bytes 262140-262150/" + std::to_string(size)},
      {"GET", "Range", "bytes=-5", 206, content_.substr(content_.size() - 5), fmt::format("bytes {}-{}/{}", size - 5, size - 1, size)},
      {"HEAD", "", "", 200, "", ""},
      {"GET", "If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT", 304, "", ""},
  };
  testing::Client client(server.Port());
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.header.empty()) headers.emplace_back(c.header, c.value);
    auto reply = client.Do(c.method, "/data.bin", headers, "", c.method == "HEAD");
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.value;
    EXPECT_TRUE(reply.body == c.body) << c.method << " " << c.value << ": " << reply.body.size() << " bytes";
    EXPECT_EQ(reply.Header("content-range"), c.contentRange);
    if (c.method == "HEAD") {
      EXPECT_EQ(reply.Header("content-length"), std::to_string(size));
    }
    auto [ok, bytes] = sent.Wait();
    EXPECT_TRUE(ok) << c.method << " " << c.value;
    EXPECT_EQ(bytes, static_cast<int64_t>(c.body.size())) << c.method << " " << c.value;
  }
}

TEST_F(FileBodyTest, ClientLeavingMidBodyReportsAFailedWrite) {
  // Larger than what the loopback socket buffers hold, so the write fails.
  const auto big = dir_ / "big.bin";
  std::ofstream(big).close();
  std::filesystem::resize_file(big, 256 << 20);
  Sent sent;
  testing::LoopbackServer server([&](const Request& req, Response& res) {
    ServeFile(req, res, "/big.bin", big.string());
    res.file->onSent = [&sent](bool ok, int64_t bytes) {
      std::lock_guard lock(sent.mu);
      sent.calls.emplace_back(ok, bytes);
      sent.cv.notify_all();
    };
  });
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect(boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(server.Port())));
    const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    char buf[4096];
    boost::system::error_code ec;
    socket.read_some(boost::asio::buffer(buf), ec);
    socket.set_option(boost::asio::socket_base::linger(true, 0));
    socket.close();
  }
  auto [ok, bytes] = sent.Wait();
  EXPECT_FALSE(ok);
  EXPECT_GE(bytes, 0);
  EXPECT_LT(bytes, int64_t{256} << 20);
}

}  // namespace
}  // namespace cardora::web
