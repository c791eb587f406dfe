#include "base/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

namespace cardora::base {

namespace {

// Owns an inflating z_stream and ends it on every way out.
class ZStream {
 public:
  ZStream() = default;
  ~ZStream() {
    if (open_) inflateEnd(&zs_);
  }
  ZStream(const ZStream&) = delete;
  ZStream& operator=(const ZStream&) = delete;

  z_stream* get() { return &zs_; }
  void MarkOpen() { open_ = true; }

 private:
  z_stream zs_{};
  bool open_ = false;
};

std::string ZlibMessage(z_stream* zs, int code) {
  if (zs->msg != nullptr) return zs->msg;
  return zError(code);
}

bool HasGzipMagic(std::string_view data) {
  return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0x1f &&
         static_cast<unsigned char>(data[1]) == 0x8b && static_cast<unsigned char>(data[2]) == 8;
}

}  // namespace

namespace {

// A deflate stream kept per thread and reset between uses: setting one up
// afresh allocates and clears a few hundred KiB, which would cost more than
// compressing a replay record.
class Deflater {
 public:
  Deflater() = default;
  ~Deflater() {
    if (open_) deflateEnd(&zs_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Result<z_stream*> Get(int level) {
    if (open_ && level == level_) {
      int rc = deflateReset(&zs_);
      if (rc == Z_OK) return &zs_;
      deflateEnd(&zs_);
      open_ = false;
    } else if (open_) {
      deflateEnd(&zs_);
      open_ = false;
    }
    zs_ = z_stream{};
    // 15 window bits + 16 asks zlib for a gzip wrapper instead of a zlib one.
    int rc = deflateInit2(&zs_, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) return base::Fail("gzip: " + ZlibMessage(&zs_, rc));
    open_ = true;
    level_ = level;
    return &zs_;
  }

 private:
  z_stream zs_{};
  bool open_ = false;
  int level_ = 0;
};

}  // namespace

Result<void> GzipAppend(std::string& out, std::string_view data, int level) {
  if (data.size() > UINT_MAX) return base::Fail("gzip: input too large");
  thread_local Deflater deflater;
  auto stream = deflater.Get(level);
  if (!stream) return base::Fail(stream.error());
  z_stream* zs = *stream;
  size_t start = out.size();
  out.resize(start + deflateBound(zs, static_cast<uLong>(data.size())));
  zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs->avail_in = static_cast<uInt>(data.size());
  zs->next_out = reinterpret_cast<Bytef*>(out.data() + start);
  zs->avail_out = static_cast<uInt>(out.size() - start);
  int rc = deflate(zs, Z_FINISH);
  if (rc != Z_STREAM_END) {
    out.resize(start);
    return base::Fail("gzip: " + ZlibMessage(zs, rc));
  }
  out.resize(start + zs->total_out);
  return {};
}

Result<std::string> GzipCompress(std::string_view data, int level) {
  std::string out;
  auto appended = GzipAppend(out, data, level);
  if (!appended) return base::Fail(appended.error());
  return out;
}

Result<std::string> GzipDecompress(std::string_view data, size_t max_bytes) {
  if (data.empty()) return base::Fail(kGzipUnexpectedEOF);
  if (data.size() > UINT_MAX) return base::Fail("gzip: input too large");
  if (!HasGzipMagic(data)) {
    if (data.size() < 10) return base::Fail(kGzipUnexpectedEOF);
    return base::Fail(kGzipInvalidHeader);
  }
  ZStream stream;
  z_stream* zs = stream.get();
  int rc = inflateInit2(zs, 15 + 16);
  if (rc != Z_OK) return base::Fail("gzip: " + ZlibMessage(zs, rc));
  stream.MarkOpen();

  // The trailer's size field (of the last member, modulo 2^32) sizes the
  // buffer; it is only a hint, bounded by the limit and by deflate's largest
  // ratio (about 1032:1).
  std::string out;
  constexpr size_t kChunk = 16 * 1024;
  if (data.size() >= 18) {
    const auto* tail = reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4);
    size_t hint = static_cast<size_t>(tail[0]) | static_cast<size_t>(tail[1]) << 8 |
                  static_cast<size_t>(tail[2]) << 16 | static_cast<size_t>(tail[3]) << 24;
    hint = std::min({hint, max_bytes, data.size() * 1032});
    out.resize(hint);
  }
  size_t used = 0;
  size_t offset = 0;  // input consumed by finished members
  while (true) {
    std::string_view rest = data.substr(offset);
    zs->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rest.data()));
    zs->avail_in = static_cast<uInt>(rest.size());
    size_t fed = rest.size();
    bool member_done = false;
    while (!member_done) {
      if (used == max_bytes) {
        out.resize(used);
        return out;
      }
      if (out.size() == used) out.resize(std::min(max_bytes, std::max(used * 2, used + kChunk)));
      size_t room = std::min<size_t>(out.size() - used, UINT_MAX);
      zs->next_out = reinterpret_cast<Bytef*>(out.data() + used);
      zs->avail_out = static_cast<uInt>(room);
      rc = inflate(zs, Z_NO_FLUSH);
      used += room - zs->avail_out;
      if (rc == Z_STREAM_END) {
        member_done = true;
      } else if (rc == Z_BUF_ERROR || (rc == Z_OK && zs->avail_in == 0 && zs->avail_out != 0)) {
        // All input is in and the member is not finished: it was cut short.
        return base::Fail(kGzipUnexpectedEOF);
      } else if (rc == Z_DATA_ERROR) {
        std::string message = ZlibMessage(zs, rc);
        if (message == "incorrect data check" || message == "incorrect length check") {
          return base::Fail(kGzipInvalidChecksum);
        }
        if (message == "incorrect header check" || message == "unknown compression method" ||
            message == "unknown header flags set" || message == "header crc mismatch") {
          return base::Fail(kGzipInvalidHeader);
        }
        return base::Fail("gzip: " + message);
      } else if (rc != Z_OK) {
        return base::Fail("gzip: " + ZlibMessage(zs, rc));
      }
    }
    offset += fed - zs->avail_in;
    if (offset == data.size()) break;
    // Another member may follow; anything else after a member is a bad header.
    if (!HasGzipMagic(data.substr(offset))) {
      if (data.size() - offset < 10) return base::Fail(kGzipUnexpectedEOF);
      return base::Fail(kGzipInvalidHeader);
    }
    rc = inflateReset(zs);
    if (rc != Z_OK) return base::Fail("gzip: " + ZlibMessage(zs, rc));
  }
  out.resize(used);
  return out;
}

}  // namespace cardora::base
