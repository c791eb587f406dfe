// The deposit scanner: finds USDC deposits to the club's treasury in
// finalized blocks, reads every fact from both endpoints and uses it only
// when they agree, proves each deposit by the USDC transfer of the same
// successful transaction, and hands each window of blocks to the store, which
// records and credits its deposits and moves the saved cursor in one
// transaction. A restart resumes at the saved cursor; a cursor whose block
// hash no longer matches the chain stops all crediting until the operator
// acts (the same error every pass).
//
// Run is the only writer of the status; Status() may be read from any thread.
// The payout worker shares the scanner's two clients and its checks.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"
#include "payments/rpc_pair.h"
#include "store/context.h"
#include "store/store.h"

namespace cardora::payments {

// Configuration.
inline const base::Error kScannerNeedsTreasury =
    base::Error::Fixed("deposit scanner requires a treasury address and deployment start block");
inline const base::Error kScannerNeedsTwoEndpoints =
    base::Error::Fixed("deposit scanner requires exactly two independent RPC endpoints");
inline const base::Error kInvalidEndpoint = base::Error::Fixed("invalid deposit RPC endpoint");
inline const base::Error kEndpointNeedsHTTPS = base::Error::Fixed("deposit RPC endpoints require HTTPS (except loopback)");
inline const base::Error kSameEndpointHost =
    base::Error::Fixed("use different hosts/providers for deposit RPC verification");
inline const base::Error kScannerPacing =
    base::Error::Fixed("deposit scanner interval must be 1s..1m and batch size 1..2000 blocks");
inline const base::Error kScannerNeedsFile = base::Error::Fixed("deposit scanner requires a persistent database");
// A pass.
inline const base::Error kWrongChain = base::Error::Fixed("RPC is not Polygon PoS chain 137");
inline const base::Error kDeploymentNotFinalized = base::Error::Fixed("treasury deployment is not finalized");
inline const base::Error kHeaderInFuture = base::Error::Fixed("finalized header timestamp is in the future");
inline const base::Error kFinalityBehindCursor = base::Error::Fixed("RPC finality is behind the saved checkpoint");
inline const base::Error kCheckpointChanged =
    base::Error::Fixed("saved finalized checkpoint changed; operator investigation required");
inline const base::Error kTooManyEvents =
    base::Error::Fixed("deposit range contains too many events; reduce scan_batch_blocks");
inline const base::Error kLogOutsideRange = base::Error::Fixed("RPC log is outside requested range");
inline const base::Error kDuplicateLog = base::Error::Fixed("duplicate RPC event log");
inline const base::Error kLogsDisagree = base::Error::Fixed("RPCs disagree on treasury deposit logs");
inline const base::Error kLogNotCanonical = base::Error::Fixed("deposit log is not in a canonical finalized block");
inline const base::Error kReceiptsDisagree = base::Error::Fixed("RPCs disagree on deposit receipt");
inline const base::Error kReceiptBlockMismatch = base::Error::Fixed("receipt does not match finalized deposit block");
inline const base::Error kRangeChanged = base::Error::Fixed("finalized range changed while scanning");

inline constexpr std::string_view kReasonReady = "ready";
inline constexpr std::string_view kReasonPaused = "treasury_paused";
inline constexpr std::string_view kReasonSyncing = "scanner_syncing";
inline constexpr std::string_view kReasonUnavailable = "scanner_unavailable";

// The longest a pass may take.
inline constexpr base::Duration kScanPassLimit = std::chrono::seconds(90);
// The wait between passes while finalized blocks remain.
inline constexpr std::chrono::milliseconds kBehindWait{250};
// The most logs one endpoint may return for one window.
inline constexpr size_t kMaxWindowLogs = 10'000;

// The error of a caught-up scanner whose agreed finalized head is older than
// it may be for deposits to count as current:
// "finalized head is 143 s old (limit 120 s)" (started seconds counted).
std::string StaleHeadError(base::Duration age);
// The error Status() gives a status whose pass has not ended in time:
// "no scan has finished for 40 s (limit 25 s)".
std::string LateScanError(base::Duration since, base::Duration limit);
// What a status change is judged by: the error with the figures of the two
// texts above left out, so that a head or a pass growing older is not a
// change worth a log line, while every other error is compared whole.
std::string_view StatusErrorKind(std::string_view error);

struct Config {
  std::string Treasury;              // the treasury contract's address
  std::vector<std::string> RPCURLs;  // the two endpoints, first and second
  uint64_t StartBlock = 0;           // the treasury's deployment block
  base::Duration PollInterval = std::chrono::seconds(5);
  uint64_t BatchBlocks = 100;        // the most blocks one pass reads

  // The first rule broken, in this order:
  //   kScannerNeedsTreasury: the treasury is not nonzero data of 20 bytes or
  //     is the USDC token, or StartBlock is outside 1..2^63 - 2;
  //   kScannerNeedsTwoEndpoints: not exactly two URLs;
  //   kInvalidEndpoint: a URL that does not parse, has no host, or carries
  //     user information or a fragment;
  //   kEndpointNeedsHTTPS: a scheme other than https, or http on loopback
  //     ("localhost" or a loopback IP address);
  //   kSameEndpointHost: two endpoints with one identity (the lower-case host,
  //     with the port for loopback hosts);
  //   kScannerPacing: PollInterval outside 1 s..1 min or BatchBlocks outside
  //     1..2000.
  base::Result<void> Validate() const;
};

// What the scanner last found; also sent as JSON (ToJSON).
struct Status {
  bool Ready = false;                          // "ready": only with the reason "ready"
  std::string Reason{kReasonSyncing};          // "reason"
  uint64_t NextBlock = 0;                      // "nextBlock": the first block not yet scanned
  uint64_t FinalizedBlock = 0;                 // "finalizedBlock": the lower finalized head
  base::Time CheckedAt;                        // "checkedAt": when the last pass ended (UTC)
  int64_t Uncredited = 0;                      // "uncreditedReceipts"
  std::string Error;                           // "error", left out when empty

  nlohmann::ordered_json ToJSON() const;
  friend bool operator==(const Status&, const Status&) = default;
};

class Scanner {
 public:
  using Callback = std::function<void(const payments::Status&)>;

  // Validates cfg, refuses a store without a file (kScannerNeedsFile),
  // lower-cases the treasury and builds the two clients. The status starts
  // not ready, "scanner_syncing". clock stamps and ages the status and times
  // each pass; it must outlive the scanner, as must db.
  static base::Result<std::unique_ptr<Scanner>> New(Config cfg, store::Store& db,
                                                    const base::Clock& clock = base::SystemClock::Get());

  // Passes until stop is requested: each bounded by kScanPassLimit and ended
  // at once by a stop. After each pass callback (when set) gets the status if
  // its reason, error (by StatusErrorKind) or uncredited count changed (the
  // first pass always reports). Between passes it waits PollInterval, or kBehindWait after a
  // successful pass that left finalized blocks to scan.
  void Run(std::stop_token stop, const Callback& callback = nullptr);

  // One pass under ctx (Run bounds each by kScanPassLimit): true when
  // finalized blocks remain beyond it. Publishes the status on every way
  // out; an error leaves the store untouched.
  base::Result<bool> Scan(const store::Context& ctx);

  // A copy of the status, aged: never stamped, or stamped more than
  // 2 × PollInterval + 15 s ago, it reads not ready, "scanner_unavailable"
  // (with LateScanError when the last pass left no error of its own),
  // unless it is "scanner_syncing".
  payments::Status Status() const;

  // How many published passes changed the readiness (to ready or away from
  // it). The payout worker notes it before a step and waits on it after.
  uint64_t ReadinessChanges() const;
  // Returns once ReadinessChanges() differs from seen, stop is requested or
  // timeout (real time) has passed: the payout worker's wait between steps,
  // so that withdrawals follow the scanner's readiness at once, not a step
  // later.
  void AwaitReadinessChange(std::stop_token stop, uint64_t seen, base::Duration timeout) const;

  // What the payout worker shares.
  const RPCClients& Clients() const { return clients_; }
  const std::string& Treasury() const { return cfg_.Treasury; }
  const Config& Configuration() const { return cfg_; }
  // The header of block number agreed by both endpoints.
  base::Result<BlockHeader> AgreedBlock(const store::Context& ctx, uint64_t number) const;
  // The treasury's pause flag at block number after the contract check on
  // both endpoints.
  base::Result<bool> Contract(const store::Context& ctx, uint64_t number) const;

  // Time spent inside the store's commit, summed over every pass.
  base::Duration CommitTime() const { return base::Duration(commitNanos_.load(std::memory_order_relaxed)); }

 private:
  Scanner(Config cfg, store::Store& db, const base::Clock& clock);
  void Publish(const payments::Status& status);
  class PassBlocks;
  // One pass; fills status as it learns.
  base::Result<bool> Pass(const store::Context& ctx, payments::Status& status);
  // Reads, proves and commits the window [from.NextBlock, e]; the new next
  // block.
  base::Result<uint64_t> ScanWindow(const store::Context& ctx, PassBlocks& blocks, const store::DepositCursor& from,
                                    uint64_t e);

  Config cfg_;
  store::Store& db_;
  const base::Clock& clock_;
  RPCClients clients_;
  mutable std::shared_mutex mu_;  // guards status_
  payments::Status status_;
  mutable std::mutex readinessMu_;  // guards readinessChanges_
  mutable std::condition_variable_any readinessWake_;
  uint64_t readinessChanges_ = 0;
  std::atomic<int64_t> commitNanos_{0};
};

}  // namespace cardora::payments
