// One JSON-RPC 2.0 endpoint of the chain, over HTTP(S) through libcurl.
//
// A request is bounded by a whole-request time-out of 12 seconds and by the
// caller's context: the transfer ends as soon as the context's Err() is set.
// Only http and https are spoken and no redirect is followed. Replies are
// read up to 8 MiB. Connections are kept and reused between requests (and
// between the threads that use one client at once).
//
// Each call reads at most what a well-formed answer to it can take
// (ReplyLimit): a text result a few hundred kilobytes, a block header a
// megabyte, a log window or a receipt 8 MiB. The values of a reply's text
// are counted in one pass over its bytes before its JSON tree is built, so
// a reply of millions of tiny values is refused before it takes memory.
//
// Errors name the method, never the URL (an endpoint's path often holds an API
// key), the transport's own text or the endpoint's error message. Each is
// recognisable by identity (base::Is) from the fixed error with its suffix:
//   kInvalidRPCRequest         "invalid RPC request"
//   kRPCTransportUnavailable   "<method>: RPC transport unavailable" (a failed
//                              exchange, the time-out, the context, a redirect)
//   kRPCHTTPStatus             "<method>: RPC HTTP <status>" (not 200)
//   kInvalidRPCResponse        "<method>: invalid or oversized RPC response"
//   kInvalidRPCEnvelope        "<method>: invalid RPC envelope"
//   kRPCError                  "<method>: RPC error <code>"
//   kInvalidRPCResult          "<method>: missing or invalid RPC result"
//
// InitTransport() must run once in main before any thread starts (also in
// every test program's main).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "payments/chain_types.h"
#include "store/context.h"

namespace cardora::payments {

inline const base::Error kInvalidRPCRequest = base::Error::Fixed("invalid RPC request");
inline const base::Error kRPCTransportUnavailable = base::Error::Fixed("RPC transport unavailable");
inline const base::Error kRPCHTTPStatus = base::Error::Fixed("RPC HTTP");
inline const base::Error kInvalidRPCResponse = base::Error::Fixed("invalid or oversized RPC response");
inline const base::Error kInvalidRPCEnvelope = base::Error::Fixed("invalid RPC envelope");
inline const base::Error kRPCError = base::Error::Fixed("RPC error");
inline const base::Error kInvalidRPCResult = base::Error::Fixed("missing or invalid RPC result");

// The largest reply body read.
inline constexpr size_t kMaxRPCReply = 8 * 1024 * 1024;

// What one call may read: the reply's bytes, and the JSON values of its tree
// (every object, array, key and value counted once, the envelope's too).
struct ReplyLimit {
  size_t Bytes = 0;
  size_t Values = 0;
};
// A quantity, a hash or a call's data (eth_chainId, eth_call, eth_getCode:
// contract code is at most 24 KiB, 48 KiB as hex).
inline constexpr ReplyLimit kTextReply{256 * 1024, 64};
// A block header with its transaction hashes (not the transactions): a
// Polygon block of 45 M gas holds at most some 2,100 transfers; a megabyte
// is 15,000 hashes.
inline constexpr ReplyLimit kBlockReply{1024 * 1024, 16'384 + 256};
// A window of deposit logs or a receipt's logs: at most kMaxReceiptLogs logs
// of about fifteen values each.
inline constexpr ReplyLimit kLogsReply{kMaxRPCReply, kMaxReceiptLogs * 24 + 256};
// The whole-request time-out.
inline constexpr std::chrono::milliseconds kRPCTimeout{12'000};

// libcurl's process-wide set-up; kInvalidRPCRequest if it fails.
base::Result<void> InitTransport();

// The request body: {"id","jsonrpc","method","params"} in that order.
std::string RequestBody(uint64_t id, std::string_view method, const nlohmann::ordered_json& params);

// Reads one reply envelope for request `id` of `method`: kInvalidRPCResponse
// for a body over limit.Bytes or a text of more than limit.Values values
// (counted before any tree is built); kInvalidRPCEnvelope unless it is a JSON
// object whose "jsonrpc" is exactly "2.0" and whose "id" is `id`; kRPCError
// with the "error" object's code; kInvalidRPCResult for a missing "result",
// and for a null one unless rawTarget. The result as sent.
base::Result<nlohmann::json> DecodeReply(std::string_view body, uint64_t id, std::string_view method,
                                         bool rawTarget, ReplyLimit limit = kLogsReply);

// "<method>: missing or invalid RPC result": a result that does not decode
// into what the caller asked for.
base::Error InvalidResult(std::string_view method);

// A validated header and its number.
struct NumberedBlock {
  BlockHeader Header;
  uint64_t Number = 0;
};

class RPCClient {
 public:
  // The URL is kept as configured; it is parsed when a request is made. The
  // time-out is kRPCTimeout but in tests of the time-out itself.
  explicit RPCClient(std::string url, std::chrono::milliseconds timeout = kRPCTimeout);
  ~RPCClient();
  RPCClient(const RPCClient&) = delete;
  RPCClient& operator=(const RPCClient&) = delete;

  const std::string& URL() const { return url_; }

  // One request; the non-null result. params must be a JSON list.
  base::Result<nlohmann::json> Call(const store::Context& ctx, std::string_view method,
                                    const nlohmann::ordered_json& params, ReplyLimit limit = kLogsReply) const;
  // One request whose result is taken as JSON text, null included ("null").
  base::Result<std::string> CallRaw(const store::Context& ctx, std::string_view method,
                                    const nlohmann::ordered_json& params, ReplyLimit limit = kLogsReply) const;
  // One request whose result must be a JSON string (read within kTextReply).
  base::Result<std::string> CallText(const store::Context& ctx, std::string_view method,
                                     const nlohmann::ordered_json& params) const;

  // eth_getBlockByNumber [tag, false], checked by ValidateBlock. A tag other
  // than ValidBlockTag's is kInvalidRPCRequest.
  base::Result<NumberedBlock> Block(const store::Context& ctx, std::string_view tag) const;
  // eth_getTransactionReceipt [hash], checked by ValidateDepositReceipt; a null
  // result (no receipt yet) is kInvalidRPCResult.
  base::Result<TransactionReceipt> Receipt(const store::Context& ctx, std::string_view hash) const;

 private:
  struct Transport;
  base::Result<nlohmann::json> Exchange(const store::Context& ctx, std::string_view method,
                                        const nlohmann::ordered_json& params, bool rawTarget,
                                        ReplyLimit limit) const;

  std::string url_;
  std::chrono::milliseconds timeout_;
  std::unique_ptr<Transport> transport_;
  mutable std::atomic<uint64_t> sequence_{0};
};

// One client for the endpoint at url.
std::shared_ptr<RPCClient> NewRPC(std::string url);

}  // namespace cardora::payments
