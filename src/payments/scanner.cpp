/*
 * Follows the treasury's deposits through finalized blocks, one bounded window per pass. Run calls
 * Scan in a loop; Scan runs Pass on a fresh status, stamps it and publishes it. Pass settles the
 * finalized head, the contract and the saved cursor before ScanWindow may read, prove and commit
 * logs, and one PassBlocks cache serves both, so they judge by the same headers. A failure before
 * the commit leaves the cursor alone, and the next pass tries that window again. Readers copy the
 * status under mu_, while a separate counter and mutex wake those waiting for a change of
 * readiness.
 */
#include "payments/scanner.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "base/text.h"
#include "location/ip.h"
#include "payments/deposit_event.h"
#include "payments/treasury_calls.h"

namespace cardora::payments {
namespace {

constexpr uint64_t kMaxStartBlock = (uint64_t{1} << 63) - 2;
constexpr uint64_t kMaxBatchBlocks = 2000;
constexpr base::Duration kMinInterval = std::chrono::seconds(1);
constexpr base::Duration kMaxInterval = std::chrono::minutes(1);
// How far a finalized header may be ahead of the clock, and how old it may
// be for the scanner to call itself ready.
constexpr base::Duration kFutureSlack = std::chrono::seconds(30);
constexpr base::Duration kFreshHead = std::chrono::seconds(120);
// Added to twice the interval before a published status counts as stale.
constexpr base::Duration kStaleSlack = std::chrono::seconds(15);
// Header timestamps beyond this many Unix seconds (far past any real block)
// are kept at it, so that they still compare as the future.
constexpr uint64_t kLatestTimestamp = 1'000'000'000'000;

struct EndpointUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of a parsed URL; nothing when the URL lacks it.
std::optional<std::string> UrlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// The endpoint's identity for the distinct-endpoint rule, or its error.
base::Result<std::string> EndpointIdentity(const std::string& url) {
  std::unique_ptr<CURLU, EndpointUrlDeleter> parsed(curl_url());
  // The flag lets libcurl parse schemes it cannot transfer, so that such a URL gets the more
  // telling kEndpointNeedsHTTPS below instead of kInvalidEndpoint.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return base::Fail(kInvalidEndpoint);
  }
  const auto host = UrlPart(parsed.get(), CURLUPART_HOST);
  if (!host || host->empty() || UrlPart(parsed.get(), CURLUPART_USER) || UrlPart(parsed.get(), CURLUPART_PASSWORD) ||
      UrlPart(parsed.get(), CURLUPART_OPTIONS) || UrlPart(parsed.get(), CURLUPART_FRAGMENT)) {
    return base::Fail(kInvalidEndpoint);
  }
  const std::string name = base::ToLowerASCII(*host);
  std::string_view bare = name;
  // libcurl keeps the brackets of an IPv6 host: "[::1]" must become "::1" before it is parsed as
  // an address.
  if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  const bool loopback = bare == "localhost" || location::IPAddr::Parse(bare).Unmap().IsLoopback();
  const std::string scheme = base::ToLowerASCII(UrlPart(parsed.get(), CURLUPART_SCHEME).value_or(""));
  if (scheme != "https" && !(scheme == "http" && loopback)) return base::Fail(kEndpointNeedsHTTPS);
  // A remote host counts once whatever its port, so two ports of one host name cannot pass as two
  // endpoints. Loopback hosts keep the port, which lets two local nodes on different ports be used
  // together.
  if (!loopback) return name;
  // The scheme's port when none is written: "localhost" and "localhost:80"
  // are one endpoint.
  const auto port = UrlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!port) return base::Fail(kInvalidEndpoint);
  return name + ":" + *port;
}

// One endpoint's deposit logs of the window [from, to]: each checked and
// lower-cased, then sorted by block and log index.
struct WindowLogs {
  std::vector<ChainLog> Logs;
  std::vector<store::USDCDeposit> Deposits;  // one per log, same order
};

base::Result<WindowLogs> ReadWindowLogs(const nlohmann::json& result, std::string_view treasury, uint64_t from,
                                        uint64_t to) {
  // Checked before decoding, so an oversized reply costs no further work per log. Exactly
  // kMaxWindowLogs entries still pass.
  if (result.is_array() && result.size() > kMaxWindowLogs) return base::Fail(kTooManyEvents);
  auto logs = DecodeChainLogs(result);
  if (!logs) return base::Fail(InvalidResult("eth_getLogs"));
  std::vector<store::USDCDeposit> records;
  records.reserve(logs->size());
  for (ChainLog& log : *logs) {
    // Normalized in place, so that ScanWindow later compares both endpoints' logs in one form and
    // a mere difference in letter case is no disagreement.
    if (auto ok = log.Normalize(); !ok) return base::Fail(ok.error());
    auto block = Quantity(log.BlockNumber);
    if (!block) return base::Fail(block.error());
    // Both ends belong to the window. A log from a later block would otherwise be recorded now and
    // turn up again in its own window.
    if (*block < from || *block > to) return base::Fail(kLogOutsideRange);
    auto record = EventDeposit(log, treasury);
    if (!record) return base::Fail(record.error());
    records.push_back(std::move(*record));
  }
  std::vector<std::pair<uint64_t, uint64_t>> keys;  // (block, log index) per log
  keys.reserve(records.size());
  for (const auto& r : records) keys.emplace_back(r.BlockNumber, r.LogIndex);
  // Sorts indices instead of the elements, so logs and records can be moved in step and keys stays
  // intact for the duplicate test. Keys (7,2), (5,9), (7,0) give the order 1, 2, 0.
  std::vector<size_t> order(logs->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  WindowLogs window;
  window.Logs.reserve(order.size());
  window.Deposits.reserve(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && keys[order[k]] == keys[order[k - 1]]) return base::Fail(kDuplicateLog);
    window.Logs.push_back(std::move((*logs)[order[k]]));
    window.Deposits.push_back(std::move(records[order[k]]));
  }
  return window;
}

// A header's time; far-future timestamps are kept at kLatestTimestamp.
base::Result<base::Time> HeaderTime(const BlockHeader& header) {
  auto seconds = Quantity(header.Timestamp);
  if (!seconds) return base::Fail(seconds.error());
  // The cap comes before the cast: a value above 2^63 - 1 would turn negative, look ancient and
  // pass the future check in Pass.
  return base::Time::Unix(static_cast<int64_t>(std::min(*seconds, kLatestTimestamp)));
}

}  // namespace

base::Result<void> Config::Validate() const {
  if (!NonzeroHex(Treasury, kAddressBytes) || base::EqualFoldASCII(Treasury, kUSDCToken) || StartBlock < 1 ||
      StartBlock > kMaxStartBlock) {
    return base::Fail(kScannerNeedsTreasury);
  }
  if (RPCURLs.size() != 2) return base::Fail(kScannerNeedsTwoEndpoints);
  std::set<std::string> identities;
  for (const std::string& url : RPCURLs) {
    auto identity = EndpointIdentity(url);
    if (!identity) return base::Fail(identity.error());
    if (!identities.insert(*identity).second) return base::Fail(kSameEndpointHost);
  }
  if (PollInterval < kMinInterval || PollInterval > kMaxInterval || BatchBlocks < 1 ||
      BatchBlocks > kMaxBatchBlocks) {
    return base::Fail(kScannerPacing);
  }
  return {};
}

namespace {

// StatusErrorKind recognizes both texts by these prefixes and the closing " s)", so a change to
// either format must keep the three in step.
constexpr std::string_view kStaleHeadPrefix = "finalized head is ";
constexpr std::string_view kLateScanPrefix = "no scan has finished for ";

// Whole seconds, a started second counted.
int64_t SecondsBegun(base::Duration d) {
  // 142.3 s gives 142 + 1 = 143, exactly 142 s stays 142, and a negative duration counts as 0.
  const int64_t ns = std::max<int64_t>(d.count(), 0);
  return ns / 1'000'000'000 + (ns % 1'000'000'000 > 0 ? 1 : 0);
}

}  // namespace

std::string StaleHeadError(base::Duration age) {
  return fmt::format("{}{} s old (limit {} s)", kStaleHeadPrefix, SecondsBegun(age), SecondsBegun(kFreshHead));
}

std::string LateScanError(base::Duration since, base::Duration limit) {
  return fmt::format("{}{} s (limit {} s)", kLateScanPrefix, SecondsBegun(since), SecondsBegun(limit));
}

std::string_view StatusErrorKind(std::string_view error) {
  for (std::string_view prefix : {kStaleHeadPrefix, kLateScanPrefix}) {
    // "finalized head is 143 s old (limit 120 s)" and the same text at 148 s both reduce to
    // "finalized head is ", so Run sees no change.
    if (error.starts_with(prefix) && error.ends_with(" s)")) return prefix;
  }
  return error;
}

nlohmann::ordered_json Status::ToJSON() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["ready"] = Ready;
  j["reason"] = Reason;
  j["nextBlock"] = NextBlock;
  j["finalizedBlock"] = FinalizedBlock;
  j["checkedAt"] = base::FormatRFC3339Nano(CheckedAt);
  j["uncreditedReceipts"] = Uncredited;
  if (!Error.empty()) j["error"] = Error;
  return j;
}

Scanner::Scanner(Config cfg, store::Store& db, const base::Clock& clock)
    : cfg_(std::move(cfg)), db_(db), clock_(clock) {}

base::Result<std::unique_ptr<Scanner>> Scanner::New(Config cfg, store::Store& db, const base::Clock& clock) {
  if (auto ok = cfg.Validate(); !ok) return base::Fail(ok.error());
  if (!db.Persistent()) return base::Fail(kScannerNeedsFile);
  cfg.Treasury = base::ToLowerASCII(cfg.Treasury);
  // The constructor is private, which rules out make_unique. From here on cfg is moved from, so
  // the URLs are read through scanner->cfg_.
  std::unique_ptr<Scanner> scanner(new Scanner(std::move(cfg), db, clock));
  scanner->clients_.First = NewRPC(scanner->cfg_.RPCURLs[0]);
  scanner->clients_.Second = NewRPC(scanner->cfg_.RPCURLs[1]);
  return scanner;
}

payments::Status Scanner::Status() const {
  // Ageing works on this copy, outside the lock. The stored status keeps what the pass found, and
  // readinessChanges_ does not move when a status merely goes stale.
  payments::Status copy;
  {
    std::shared_lock lock(mu_);
    copy = status_;
  }
  const base::Duration limit = 2 * cfg_.PollInterval + kStaleSlack;
  const base::Time now = clock_.Now();
  if (copy.CheckedAt.IsZero() || now - copy.CheckedAt > limit) {
    copy.Ready = false;
    // Syncing stays syncing: a scanner that has not finished its first pass, or is still catching
    // up, is not called unavailable for being late.
    if (copy.Reason != kReasonSyncing) {
      copy.Reason = kReasonUnavailable;
      // The pass's own error says more than its lateness.
      if (copy.Error.empty() && !copy.CheckedAt.IsZero()) copy.Error = LateScanError(now - copy.CheckedAt, limit);
    }
  }
  return copy;
}

void Scanner::Publish(const payments::Status& status) {
  bool changed = false;
  {
    std::unique_lock lock(mu_);
    changed = status_.Ready != status.Ready;
    status_ = status;
  }
  if (!changed) return;
  {
    // The counter changes under the waiters' mutex, so no waiter can test it, miss the increment
    // and then sleep through the notification. status_ is already replaced by now, so a woken
    // thread finds the new one.
    std::lock_guard lock(readinessMu_);
    ++readinessChanges_;
  }
  readinessWake_.notify_all();
}

uint64_t Scanner::ReadinessChanges() const {
  std::lock_guard lock(readinessMu_);
  return readinessChanges_;
}

void Scanner::AwaitReadinessChange(std::stop_token stop, uint64_t seen, base::Duration timeout) const {
  std::unique_lock lock(readinessMu_);
  readinessWake_.wait_for(lock, stop, timeout, [&] { return readinessChanges_ != seen; });
}

base::Result<BlockHeader> Scanner::AgreedBlock(const store::Context& ctx, uint64_t number) const {
  return payments::AgreedBlock(clients_, ctx, number);
}

base::Result<bool> Scanner::Contract(const store::Context& ctx, uint64_t number) const {
  return payments::Contract(clients_, ctx, cfg_.Treasury, number);
}

void Scanner::Run(std::stop_token stop, const Callback& callback) {
  std::mutex mu;
  std::condition_variable_any wake;
  std::optional<std::string> reported;
  while (!stop.stop_requested()) {
    const store::Context ctx = store::Context::WithTimeout(kScanPassLimit, clock_);
    base::Result<bool> more = false;
    {
      // The callback runs on the thread that requests the stop, or right here if that already
      // happened. The inner scope removes it before ctx goes, and its destructor waits for a
      // cancel in progress on another thread.
      std::stop_callback cancel(stop, [&ctx] { ctx.Cancel(); });
      more = Scan(ctx);
    }
    // A pass that a stop cut short is not reported as a scanner error.
    if (stop.stop_requested()) return;
    const payments::Status status = Status();
    // For a ready scanner with nothing uncredited the key is "ready::0". Block numbers and times
    // are left out, since they would make ordinary progress look like a change.
    std::string key = fmt::format("{}:{}:{}", status.Reason, StatusErrorKind(status.Error), status.Uncredited);
    if (callback && key != reported) {
      callback(status);
      reported = std::move(key);
    }
    // A failed pass counts as false here, so errors wait the full PollInterval rather than retry
    // every 250 ms.
    const auto wait = more.value_or(false) ? std::chrono::duration_cast<base::Duration>(kBehindWait) : cfg_.PollInterval;
    std::unique_lock lock(mu);
    wake.wait_for(lock, stop, wait, [] { return false; });
  }
}

base::Result<bool> Scanner::Scan(const store::Context& ctx) {
  payments::Status status;
  // Pass fills status as it goes, so a failed pass still shows the blocks it had learned; fields
  // it did not reach keep their defaults.
  auto more = Pass(ctx, status);
  status.CheckedAt = clock_.Now();
  if (!more) {
    status.Ready = false;
    status.Reason = kReasonUnavailable;
    status.Error = more.error().message();
  }
  Publish(status);
  return more;
}

// Agreed headers, each read once per pass.
class Scanner::PassBlocks {
 public:
  PassBlocks(const Scanner& scanner, const store::Context& ctx) : scanner_(scanner), ctx_(ctx) {}

  base::Result<const BlockHeader*> Get(uint64_t number) {
    auto it = headers_.find(number);
    if (it == headers_.end()) {
      auto header = scanner_.AgreedBlock(ctx_, number);
      if (!header) return base::Fail(header.error());
      // Only agreed headers are kept. std::map never moves its nodes, so pointers handed out
      // earlier stay valid while more headers are added.
      it = headers_.emplace(number, std::move(*header)).first;
    }
    return &it->second;
  }

 private:
  const Scanner& scanner_;
  const store::Context& ctx_;
  std::map<uint64_t, BlockHeader> headers_;
};

base::Result<bool> Scanner::Pass(const store::Context& ctx, payments::Status& status) {
  PassBlocks blocks(*this, ctx);

  // 1-3: the finalized head of both endpoints, the lower one agreed.
  auto heads = RPCPair(
      [&](const RPCClient& client) -> base::Result<uint64_t> {
        auto id = client.CallText(ctx, "eth_chainId", nlohmann::ordered_json::array());
        if (!id) return base::Fail(id.error());
        // An unreadable chain id and a foreign one end alike. The check is repeated in each pass,
        // before the endpoint is asked for its head.
        if (auto chain = Quantity(*id); !chain || *chain != kChainID) return base::Fail(kWrongChain);
        auto head = client.Block(ctx, "finalized");
        if (!head) return base::Fail(head.error());
        return head->Number;
      },
      clients_);
  if (!heads) return base::Fail(heads.error());
  // Heads 1003 and 1000 give 1000, a height that both endpoints already count as finalized.
  const uint64_t t = std::min(heads->First, heads->Second);
  status.FinalizedBlock = t;
  if (t < cfg_.StartBlock) return base::Fail(kDeploymentNotFinalized);
  auto tip = blocks.Get(t);
  if (!tip) return base::Fail(tip.error());
  auto tipTime = HeaderTime(**tip);
  if (!tipTime) return base::Fail(tipTime.error());
  const base::Time now = clock_.Now();
  if (*tipTime - now > kFutureSlack) return base::Fail(kHeaderInFuture);

  // 4: the treasury is a working treasury on both endpoints.
  auto paused = Contract(ctx, t);
  // A pause does not stop the scan; the flag is used only to choose the reason at the end.
  if (!paused) return base::Fail(paused.error());

  // 5-7: the saved cursor still lies on the agreed chain.
  auto cursor = db_.DepositScan(cfg_.Treasury, cfg_.StartBlock);
  if (!cursor) return base::Fail(cursor.error());
  const uint64_t next = cursor->NextBlock;
  status.NextBlock = next;
  // The test for 0 comes first, because next - 1 would wrap around. With t = 1000 a cursor at 1001
  // is caught up and passes, one at 1002 fails.
  if (next == 0 || next - 1 > t) return base::Fail(kFinalityBehindCursor);
  auto previous = blocks.Get(next - 1);
  if (!previous) return base::Fail(previous.error());
  if (!cursor->PreviousHash.empty() && cursor->PreviousHash != (*previous)->Hash) {
    return base::Fail(kCheckpointChanged);
  }

  // 8-14: the next window, when the head is beyond the cursor. The store
  // refuses an empty previous hash, and a new treasury's cursor has none yet:
  // the window is committed on the agreed hash just checked.
  if (next <= t) {
    const store::DepositCursor from{cursor->StartBlock, next, (*previous)->Hash};
    // With next = 901 and a batch of 100 the window ends at 1000, or at 950 when t is 950.
    auto committed = ScanWindow(ctx, blocks, from, std::min(next + cfg_.BatchBlocks - 1, t));
    if (!committed) return base::Fail(committed.error());
    status.NextBlock = *committed;
  }

  // 15-16.
  auto uncredited = db_.UncreditedDepositCount(cfg_.Treasury);
  if (!uncredited) return base::Fail(uncredited.error());
  status.Uncredited = *uncredited;
  const bool caughtUp = t < status.NextBlock;
  if (!caughtUp) {
    status.Reason = kReasonSyncing;
  } else if (now - *tipTime > kFreshHead) {
    status.Reason = kReasonUnavailable;
    status.Error = StaleHeadError(now - *tipTime);
  } else {
    status.Reason = *paused ? kReasonPaused : kReasonReady;
  }
  status.Ready = status.Reason == kReasonReady;
  return !caughtUp;
}

base::Result<uint64_t> Scanner::ScanWindow(const store::Context& ctx, PassBlocks& blocks,
                                           const store::DepositCursor& from, uint64_t e) {
  const uint64_t next = from.NextBlock;
  auto end = blocks.Get(e);
  if (!end) return base::Fail(end.error());
  const std::string endHash = (*end)->Hash;

  // The window's deposit logs, agreed by both endpoints.
  nlohmann::ordered_json filter = nlohmann::ordered_json::object();
  filter["address"] = cfg_.Treasury;
  filter["fromBlock"] = QuantityText(next);
  filter["toBlock"] = QuantityText(e);
  filter["topics"] = nlohmann::ordered_json::array({kDepositedTopic});
  const nlohmann::ordered_json params = nlohmann::ordered_json::array({filter});
  auto replies = RPCPair([&](const RPCClient& client) { return client.Call(ctx, "eth_getLogs", params); }, clients_);
  if (!replies) return base::Fail(replies.error());
  auto first = ReadWindowLogs(replies->First, cfg_.Treasury, next, e);
  if (!first) return base::Fail(first.error());
  auto second = ReadWindowLogs(replies->Second, cfg_.Treasury, next, e);
  if (!second) return base::Fail(second.error());
  // Both lists are sorted by now, so the order in which an endpoint returned its logs does not
  // matter. From here on only the first list is used.
  if (second->Logs != first->Logs) return base::Fail(kLogsDisagree);

  // Each deposit in a canonical block, in a successful transaction that both
  // endpoints report alike, proven by its own transfer. A receipt is read and
  // walked once however many deposits it holds.
  struct Proven {
    TransactionReceipt Receipt;
    std::optional<TransferProof> Proof;  // of Receipt
  };
  std::map<std::string, Proven, std::less<>> receipts;
  for (size_t i = 0; i < first->Logs.size(); ++i) {
    const ChainLog& log = first->Logs[i];
    auto block = blocks.Get(first->Deposits[i].BlockNumber);
    if (!block) return base::Fail(block.error());
    // Matching logs are not enough: the block hash inside the log must be that of the agreed
    // header at this height.
    if ((*block)->Hash != log.BlockHash) return base::Fail(kLogNotCanonical);

    auto known = receipts.find(log.TransactionHash);
    if (known == receipts.end()) {
      auto pair = RPCPair([&](const RPCClient& client) { return client.Receipt(ctx, log.TransactionHash); },
                          clients_);
      if (!pair) return base::Fail(pair.error());
      if (pair->First != pair->Second) return base::Fail(kReceiptsDisagree);
      known = receipts.emplace(log.TransactionHash, Proven{std::move(pair->First), std::nullopt}).first;
      // Built only once the receipt sits in its map node, which never moves, so whatever the proof
      // refers to in it stays put.
      known->second.Proof.emplace(known->second.Receipt, cfg_.Treasury);
    }
    const TransactionReceipt& receipt = known->second.Receipt;
    if (receipt.BlockHash != log.BlockHash || receipt.BlockNumber != log.BlockNumber) {
      return base::Fail(kReceiptBlockMismatch);
    }
    if (auto proven = known->second.Proof->Check(log); !proven) return base::Fail(proven.error());
  }

  // The window did not change under the reads (read again, not from the
  // pass's headers); commit it.
  auto again = AgreedBlock(ctx, e);
  if (!again) return base::Fail(again.error());
  if (again->Hash != endHash) return base::Fail(kRangeChanged);
  const auto started = std::chrono::steady_clock::now();
  // Runs for a window without deposits too, since the cursor must still advance. A window ending
  // at 1000 saves 1001 with the hash of block 1000, which the next pass compares as PreviousHash.
  auto committed = db_.CommitDepositScan(cfg_.Treasury, from, e + 1, endHash, first->Deposits);
  // Counts failed commits as well, as it runs before the result is checked. Relaxed order is
  // enough because no other data is published through this counter.
  commitNanos_.fetch_add(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count(),
      std::memory_order_relaxed);
  if (!committed) return base::Fail(committed.error());
  return e + 1;
}

}  // namespace cardora::payments
