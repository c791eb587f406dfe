/*
 * Finds the client address behind a request and the country a MaxMind-format database gives for
 * it. Checker::Open validates the settings, opens the file, has VerifyDatabase walk all of it, and
 * only then installs Lookup, which reads through the open handle until Close. Observe takes the
 * address from ClientIP, goes through the reasons not to look it up, and reports one status.
 * Forwarding headers count only when the direct peer lies within a configured proxy prefix, a rule
 * ClientIP and IsHTTPS share.
 */
#include "location/checker.h"

#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "location/countries.h"

namespace cardora::location {
namespace {

// Bounds on the joined X-Forwarded-For text. Past either one, ClientIP gives up and returns an
// invalid address.
constexpr size_t kMaxForwardedBytes = 4096;
constexpr size_t kMaxForwardedParts = 32;

// Texts that do not parse are skipped without an error. Open has run Validate by then, so it loses
// none; Unavailable does not validate.
std::vector<IPPrefix> parsePrefixes(const std::vector<std::string>& texts) {
  std::vector<IPPrefix> out;
  for (const auto& t : texts) {
    if (auto p = IPPrefix::Parse(t)) out.push_back(*p);
  }
  return out;
}

base::Error mmdbError(int status) { return base::Error::New(MMDB_strerror(status)); }

// An empty string means the database has no country for the address; an error means the lookup
// itself failed. Observe reports the two differently.
base::Result<std::string> lookupCountry(MMDB_s* db, const IPAddr& addr) {
  sockaddr_storage ss{};
  if (addr.Is4()) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    std::memcpy(&sin->sin_addr, addr.data(), 4);
  } else if (addr.Is6()) {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    std::memcpy(&sin6->sin6_addr, addr.data(), 16);
  } else {
    return base::Fail("geoip: invalid address");
  }
  int mmdbErr = MMDB_SUCCESS;
  MMDB_lookup_result_s result = MMDB_lookup_sockaddr(db, reinterpret_cast<const sockaddr*>(&ss), &mmdbErr);
  if (mmdbErr != MMDB_SUCCESS) return base::Fail(mmdbError(mmdbErr));
  if (!result.found_entry) return std::string();
  MMDB_entry_data_s data;
  const int status = MMDB_get_value(&result.entry, &data, "country", "iso_code", nullptr);
  // The record exists but has no country/iso_code path, which is an answer without a country and
  // not a failure.
  if (status == MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR) return std::string();
  if (status != MMDB_SUCCESS) return base::Fail(mmdbError(status));
  if (!data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING) return std::string();
  // The library's string is not null-terminated and points into the database, so it is copied by
  // its length.
  return std::string(data.utf8_string, data.data_size);
}

std::string lowerASCII(std::string_view s) { return base::ToLowerASCII(s); }

// The metadata's description in English, else the first one written.
std::string englishDescription(const struct MMDB_metadata_s& metadata) {
  const char* first = nullptr;
  for (size_t i = 0; i < metadata.description.count; ++i) {
    const MMDB_description_s* d = metadata.description.descriptions[i];
    if (d == nullptr || d->description == nullptr) continue;
    if (d->language != nullptr && std::string_view(d->language) == "en") return d->description;
    if (first == nullptr) first = d->description;
  }
  return first != nullptr ? first : "";
}

// libmaxminddb 1.7 reads past the end of a file whose metadata, after the
// last marker, is shorter than the header of the map it decodes first (an
// unsigned underflow in its bounds checks). The library looks for the
// marker in the last 128 KiB; so does this check, and it refuses metadata
// too short to hold the keys every database carries.
base::Result<void> checkMetadataSize(const std::string& path) {
  constexpr std::string_view kMarker = "\xab\xcd\xefMaxMind.com";
  constexpr size_t kSearched = 128 * 1024;
  constexpr size_t kMinMetadata = 64;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return {};  // MMDB_open reports the missing file
  const std::streamoff size = in.tellg();
  if (size < 0) return {};
  const size_t tail = std::min(static_cast<size_t>(size), kSearched);
  std::string bytes(tail, '\0');
  in.seekg(size - static_cast<std::streamoff>(tail));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(tail))) return {};
  // The last marker is the one that counts, since the same bytes may also occur earlier in the
  // data. With 1000 bytes read and the 14-byte marker at 930, 56 bytes of metadata remain and the
  // file is refused; at 900 there are 86 and it passes.
  const size_t marker = bytes.rfind(kMarker);
  // Without a marker there is nothing to measure; MMDB_open then reports the file as invalid.
  if (marker == std::string::npos) return {};
  const size_t metadata = bytes.size() - marker - kMarker.size();
  if (metadata < kMinMetadata) return base::Fail(fmt::format("metadata of {} bytes is too short", metadata));
  return {};
}

}  // namespace

nlohmann::ordered_json ToJson(const Observation& obs) {
  nlohmann::ordered_json j;
  j["ip"] = obs.IP;
  j["country"] = obs.Country;
  j["status"] = obs.Status;
  j["databaseBuild"] = obs.DatabaseBuild;
  return j;
}

// With the feature disabled, a MaxAgeDays of 0 passes as unset, but any other value must still be
// in range. Country codes and proxy prefixes are checked even when disabled, so a bad entry shows
// up before the feature is turned on.
base::Result<void> Validate(const Config& config) {
  if ((config.Enabled || config.MaxAgeDays != 0) && (config.MaxAgeDays < 1 || config.MaxAgeDays > 365)) {
    return base::Fail("geoip max_age_days must be from 1 to 365");
  }
  if (config.Enabled && config.Database.empty()) return base::Fail("geoip database is required when enabled");
  for (const auto& code : config.BannedCountries) {
    if (!IsKnownCountry(code)) return base::Fail("invalid banned country " + base::Quote(code));
  }
  for (const auto& proxy : config.TrustedProxies) {
    if (!IPPrefix::Parse(proxy)) return base::Fail("invalid trusted proxy " + base::Quote(proxy));
  }
  return {};
}

namespace {

// What the verifier lets one file cost. A data record may point at shared
// structures, so a few hundred bytes can describe billions of values (arrays
// of pointers to arrays of pointers); libmaxminddb would expand every one. The
// records are therefore measured first, without allocating, and refused past
// these limits; real country and city records hold tens of values.
constexpr int kMaxRecordDepth = 32;
constexpr uint64_t kMaxRecordValues = uint64_t{1} << 16;
// For a data section of 1,000,000 bytes the budget is 4,194,304 + 4,000,000 = 8,194,304 values
// over the whole file.
constexpr uint64_t kBaseFileValues = uint64_t{1} << 22;  // plus four per data byte

// Type numbers of the MMDB format. Those up to 7 fit the control byte's top three bits; higher
// ones are stored in a further byte as the number minus 7. Numbers not listed here are refused as
// unknown.
enum : uint8_t {
  kPointer = 1, kUtf8 = 2, kDouble = 3, kBytes = 4, kUint16 = 5, kUint32 = 6, kMap = 7,
  kInt32 = 8, kUint64 = 9, kUint128 = 10, kArray = 11, kBoolean = 14, kFloat = 15,
};

// Counts the values one data record expands to, following pointers as the
// library does, within kMaxRecordDepth and kMaxRecordValues.
class RecordMeasure {
 public:
  RecordMeasure(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Reads one value at `at` and leaves `at` just past it, calling itself for the contents of maps
  // and arrays. `depth` counts the containers around the value, and `key` demands a string. Every
  // read is preceded by a bounds check, and `at` never exceeds size_, so the subtractions size_ -
  // at cannot wrap.
  base::Result<void> Value(size_t& at, int depth, bool key = false) {
    if (at >= size_) return base::Fail("value past the data section");
    const uint8_t control = data_[at++];
    uint8_t type = control >> 5;
    // Two bits give the number of extra bytes, and the low three bits lead the offset unless there
    // are four. Control 0x28 means two extra bytes: with 0x00 0x05 the offset is 5 + 2048 = 2053.
    // The base is added because shorter forms already cover the smaller offsets.
    if (type == kPointer) {
      const size_t extra = ((control >> 3) & 3) + 1;
      if (size_ - at < extra) return base::Fail("pointer past the data section");
      uint64_t target = extra == 4 ? 0 : control & 7;
      for (size_t i = 0; i < extra; ++i) target = target << 8 | data_[at++];
      static constexpr uint64_t kPointerBase[] = {0, 2048, 526336, 0};
      target += kPointerBase[extra - 1];
      if (target >= size_) return base::Fail("pointer past the data section");
      // With chains refused, a pointer is followed for one hop only, so pointers alone cannot form
      // an endless loop.
      if (data_[target] >> 5 == kPointer) return base::Fail("pointer to a pointer");
      // The target gets its own cursor, so the caller goes on right after the pointer and not
      // after the target. The pointer adds neither a level nor a value; its target is counted on
      // each visit, which is how shared structures show their expanded size.
      size_t there = static_cast<size_t>(target);
      return Value(there, depth, key);
    }
    // Counting comes before the contents are read, so a container that reaches itself again
    // through pointers runs into this limit or the depth limit.
    if (++values_ > kMaxRecordValues) return base::Fail(fmt::format("more than {} values", kMaxRecordValues));
    if (type == 0) {
      if (at >= size_) return base::Fail("value past the data section");
      // A stored 4, for instance, gives type 11, an array.
      type = static_cast<uint8_t>(7 + data_[at++]);
    }
    uint64_t length = control & 31;
    // Sizes up to 28 sit in the control byte itself; 29, 30 and 31 announce one, two or three more
    // bytes. With 30 and the bytes 0x00 0x0A the length is 10 + 285 = 295.
    if (length >= 29) {
      const size_t extra = length - 28;
      if (size_ - at < extra) return base::Fail("value past the data section");
      uint64_t n = 0;
      for (size_t i = 0; i < extra; ++i) n = n << 8 | data_[at++];
      static constexpr uint64_t kLengthBase[] = {29, 285, 65821};
      length = n + kLengthBase[extra - 1];
    }
    // Checked after any pointer has been followed, so a key may be a pointer to a string.
    if (key && type != kUtf8) return base::Fail("map key is not a string");
    switch (type) {
      case kMap:
      case kArray:
        // The outermost container has depth 0, so 32 nested levels pass and the 33rd is refused.
        if (depth >= kMaxRecordDepth) return base::Fail(fmt::format("nested deeper than {}", kMaxRecordDepth));
        // For a map the length counts pairs, so each round reads a key and then a value. An
        // overstated length ends in an error from Value, at the end of the data or at the value
        // limit.
        for (uint64_t i = 0; i < length; ++i) {
          if (type == kMap) {
            if (auto ok = Value(at, depth + 1, true); !ok) return ok;
          }
          if (auto ok = Value(at, depth + 1); !ok) return ok;
        }
        return {};
      // A boolean keeps its value in the length bits, so no bytes follow to be skipped.
      case kBoolean:
        return {};
      case kUtf8:
      case kBytes:
      case kDouble:
      case kFloat:
      case kUint16:
      case kUint32:
      case kInt32:
      case kUint64:
      case kUint128:
        if (size_ - at < length) return base::Fail("value past the data section");
        at += static_cast<size_t>(length);
        return {};
      default:
        return base::Fail(fmt::format("unknown data type {}", type));
    }
  }

  uint64_t values() const { return values_; }

 private:
  const uint8_t* data_;
  size_t size_;
  uint64_t values_ = 0;
};

}  // namespace

// Goes through all search tree nodes and checks the left and right record of each. The first
// problem ends the walk with an error; the caller keeps ownership of `db` and must close it.
base::Result<void> VerifyDatabase(MMDB_s* db) {
  const uint32_t nodes = db->metadata.node_count;
  const uint64_t fileBudget = kBaseFileValues + 4 * uint64_t{db->data_section_size};
  uint64_t fileValues = 0;
  std::unordered_set<uint64_t> decoded;
  auto checkRecord = [&](uint8_t type, MMDB_entry_s entry, uint32_t node) -> base::Result<void> {
    switch (type) {
      case MMDB_RECORD_TYPE_SEARCH_NODE:
      case MMDB_RECORD_TYPE_EMPTY:
        return {};
      case MMDB_RECORD_TYPE_DATA: {
        // Many nodes can share one data record, so each offset is measured and counted against the
        // file budget just once.
        if (!decoded.insert(entry.offset).second) return {};
        RecordMeasure measure(db->data_section, db->data_section_size);
        size_t at = entry.offset;
        // Measuring must come before MMDB_get_entry_data_list below, which allocates an entry for
        // each expanded value.
        if (auto ok = measure.Value(at, 0); !ok) {
          return base::Fail(fmt::format("data record at {}: {}", entry.offset, ok.error().message()));
        }
        fileValues += measure.values();
        if (fileValues > fileBudget) {
          return base::Fail(fmt::format("data records expand to more than {} values", fileBudget));
        }
        MMDB_entry_data_list_s* list = nullptr;
        const int status = MMDB_get_entry_data_list(&entry, &list);
        // Only the status matters, so the decoded list is freed before it is looked at and no
        // return path can leak it.
        MMDB_free_entry_data_list(list);
        if (status != MMDB_SUCCESS) {
          return base::Fail(fmt::format("data record at {}: {}", entry.offset, MMDB_strerror(status)));
        }
        return {};
      }
      default:
        return base::Fail(fmt::format("search tree node {} points outside the file", node));
    }
  };
  for (uint32_t n = 0; n < nodes; ++n) {
    MMDB_search_node_s node;
    const int status = MMDB_read_node(db, n, &node);
    if (status != MMDB_SUCCESS) return base::Fail(fmt::format("search tree node {}: {}", n, MMDB_strerror(status)));
    if (auto ok = checkRecord(node.left_record_type, node.left_record_entry, n); !ok) return ok;
    if (auto ok = checkRecord(node.right_record_type, node.right_record_entry, n); !ok) return ok;
  }
  return {};
}

Checker::Checker(Config config) : config_(std::move(config)) {
  proxies_ = parsePrefixes(config_.TrustedProxies);
  Now = [] { return base::SystemClock::Get().Now(); };
}

Checker::~Checker() { Close(); }

// Lookup holds the raw handle, so it is emptied before the database goes away. Calling Close again
// does nothing, because db_ is null by then; the destructor relies on that.
void Checker::Close() {
  Lookup = nullptr;
  if (db_ != nullptr) {
    MMDB_close(db_);
    delete db_;
    db_ = nullptr;
  }
}

base::Result<std::unique_ptr<Checker>> Checker::Open(const Config& config) {
  if (auto ok = Validate(config); !ok) return base::Fail(ok.error());
  std::unique_ptr<Checker> checker(new Checker(config));
  // A disabled checker has no database and no Lookup, yet still resolves client addresses and
  // proxies.
  if (!config.Enabled) return checker;

  // Has to run before MMDB_open, which already decodes the metadata.
  if (auto ok = checkMetadataSize(config.Database); !ok) {
    return base::Fail(base::Wrap(ok.error(), "geoip: invalid database"));
  }
  auto db = std::make_unique<MMDB_s>();
  const int status = MMDB_open(config.Database.c_str(), MMDB_MODE_MMAP, db.get());
  if (status != MMDB_SUCCESS) {
    return base::Fail(base::Wrap(
        mmdbError(status),
        fmt::format("geoip: install the country MMDB at {} (see docs/location-access.md)", config.Database)));
  }
  if (auto ok = VerifyDatabase(db.get()); !ok) {
    // The unique_ptr frees only the struct, so each failure after a successful open must also call
    // MMDB_close to release the mapping.
    MMDB_close(db.get());
    return base::Fail(base::Wrap(ok.error(), "geoip: invalid database"));
  }
  const std::string type = db->metadata.database_type ? db->metadata.database_type : "";
  const std::string lower = lowerASCII(type);
  if (lower.find("country") == std::string::npos && lower.find("city") == std::string::npos) {
    MMDB_close(db.get());
    return base::Fail("geoip: expected a country/city database, got " + base::Quote(type));
  }
  // A build time past tomorrow is never stale and cannot be a real build;
  // near the limit of int64 it would overflow every age computed from it.
  const uint64_t build = db->metadata.build_epoch;
  const int64_t latest = checker->Now().UnixSeconds() + 24 * 3600;
  if (build > static_cast<uint64_t>(latest)) {
    MMDB_close(db.get());
    return base::Fail("geoip: implausible build time");
  }
  checker->DatabaseType = type;
  checker->Description = englishDescription(db->metadata);
  // From here on Close owns the handle. No failure follows, so the checker is never returned half
  // set up.
  checker->db_ = db.release();
  checker->Build = static_cast<int64_t>(build);
  MMDB_s* handle = checker->db_;
  checker->Lookup = [handle](const IPAddr& addr) { return lookupCountry(handle, addr); };
  return checker;
}

// Skips Validate and opens no file. Lookup stays empty, so with the feature enabled Observe
// reports the database as unavailable for requests that are not direct loopback.
std::unique_ptr<Checker> Checker::Unavailable(const Config& config) {
  return std::unique_ptr<Checker>(new Checker(config));
}

// Gives an empty attribution when there is no checker or no database was loaded, since
// DatabaseType is set only by a successful Open.
DataAttribution Attribution(const Checker* checker) {
  if (checker == nullptr || checker->DatabaseType.empty()) return {};
  if (lowerASCII(checker->DatabaseType).starts_with("dbip")) return {"IP Geolocation by DB-IP", "https://db-ip.com"};
  const std::string& named = checker->Description.empty() ? checker->DatabaseType : checker->Description;
  return {"IP geolocation: " + named, ""};
}

// The limit itself still passes: with maxAgeDays 30, a build exactly 30 days old is fresh and one
// second more makes it stale.
bool DatabaseStale(int64_t build, base::Time now, int64_t maxAgeDays) {
  return build <= 0 || now - base::Time::Unix(build) > std::chrono::hours(24) * maxAgeDays;
}

std::optional<std::string> StaleDatabase(int64_t build, base::Time now, int64_t maxAgeDays) {
  if (!DatabaseStale(build, now, maxAgeDays)) return std::nullopt;
  if (build <= 0) return "has no valid build date";
  constexpr int64_t kDay = 24 * 3600;
  const int64_t age = now.UnixSeconds() - build;
  // Rounded up so the message agrees with the limit: 30 days and one second reads as 31 days ago,
  // not 30.
  const int64_t days = age / kDay + (age % kDay > 0 ? 1 : 0);
  return fmt::format("is stale: built {}, {} days ago, past the limit of {} day{}",
                     base::FormatRFC3339(base::Time::Unix(build)), days, maxAgeDays, maxAgeDays == 1 ? "" : "s");
}

bool Checker::Trusted(const IPAddr& address) const {
  for (const auto& p : proxies_) {
    if (p.Contains(address)) return true;
  }
  return false;
}

IPAddr PeerIP(const Request& request) {
  std::string_view remote = request.RemoteAddr;
  std::string_view host = remote;
  // host:port, [v6]:port; anything else is taken whole.
  if (!remote.empty() && remote.front() == '[') {
    const size_t close = remote.find("]:");
    // A second closing bracket means the text is not [v6]:port; it is then parsed whole.
    if (close != std::string_view::npos && remote.find(']', close + 1) == std::string_view::npos) {
      host = remote.substr(1, close - 1);
    }
  } else if (const size_t colon = remote.find(':');
             colon != std::string_view::npos && remote.find(':', colon + 1) == std::string_view::npos) {
    host = remote.substr(0, colon);
  }
  return IPAddr::Parse(host).Unmap();
}

// A loopback peer that sends forwarding headers is taken to be a local proxy passing on someone
// else's request, so it does not count as direct.
bool DirectLoopback(const Request& request) {
  return PeerIP(request).IsLoopback() && !request.Has("X-Forwarded-For") && !request.Has("Forwarded") &&
         !request.Has("X-Real-IP");
}

// Walks X-Forwarded-For from the right, the end nearest this server, past trusted proxies to the
// first address that is not one. For "A, B, P" with only P trusted the result is B; A is never
// looked at, since B merely claimed it.
IPAddr Checker::ClientIP(const Request& request) const {
  const IPAddr peer = PeerIP(request);
  if (!peer.IsValid() || DirectLoopback(request)) return peer;
  // Anyone can send the header, so from an untrusted peer it is ignored and the peer's own address
  // stands.
  if (!Trusted(peer)) return peer;

  std::string joined;
  // A flag is used instead of testing `joined` for emptiness, so an empty first header value still
  // counts as an entry.
  bool firstValue = true;
  for (std::string_view v : request.Values("X-Forwarded-For")) {
    if (!firstValue) joined += ',';
    firstValue = false;
    joined += v;
    if (joined.size() > kMaxForwardedBytes) return {};
  }
  if (base::TrimSpace(joined).empty()) return {};
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  while (true) {
    const size_t comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    if (parts.size() > kMaxForwardedParts) return {};
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  IPAddr first;
  for (size_t i = parts.size(); i-- > 0;) {
    const IPAddr addr = IPAddr::Parse(base::TrimSpace(parts[i])).Unmap();
    // An unreadable entry breaks the chain; the result is an invalid address, not a guess from the
    // entries beyond it.
    if (!addr.IsValid()) return {};
    if (!Trusted(addr)) return addr;
    // Reached only when all entries are trusted; the leftmost one, the farthest hop, is then
    // returned.
    if (i == 0) first = addr;
  }
  return first;
}

bool Checker::IsHTTPS(const Request& request) const { return location::IsHTTPS(this, request); }

bool IsHTTPS(const Checker* checker, const Request& request) {
  if (request.TLS) return true;
  if (checker == nullptr || !checker->Trusted(PeerIP(request))) return false;
  const auto values = request.Values("X-Forwarded-Proto");
  // Repeated headers are ambiguous and count as not HTTPS; so does a list such as "https, http",
  // which fails the comparison below.
  if (values.size() != 1) return false;
  return base::ToLowerASCII(base::TrimSpace(values[0])) == "https";
}

// The order of the branches decides the status when several apply: a disabled checker says so even
// for loopback, and a stale database is never queried. IP and DatabaseBuild are filled in whatever
// the status, while Country is set only when located.
Observation Checker::Observe(const Request& request) const {
  const IPAddr ip = ClientIP(request);
  Observation obs;
  obs.IP = ip.String();
  obs.DatabaseBuild = Build;
  if (!config_.Enabled) {
    obs.Status = kStatusDisabled;
  } else if (DirectLoopback(request)) {
    obs.Status = kStatusLoopback;
  } else if (!Lookup) {
    obs.Status = kStatusDatabaseUnavailable;
  } else if (DatabaseStale(Build, Now(), config_.MaxAgeDays)) {
    obs.Status = kStatusDatabaseStale;
  } else if (!ip.IsValid() || ip.IsPrivate() || ip.IsLoopback() || !ip.IsGlobalUnicast()) {
    obs.Status = kStatusUnknown;
  } else if (auto code = Lookup(ip); !code) {
    obs.Status = kStatusLookupError;
  } else if (IsKnownCountry(*code)) {
    obs.Country = *code;
    obs.Status = kStatusLocated;
  } else {
    obs.Status = kStatusUnknown;
  }
  return obs;
}

}  // namespace cardora::location
