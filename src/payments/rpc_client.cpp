/*
 * Sends JSON-RPC calls to one URL over libcurl and turns the replies into checked results. Call,
 * CallRaw and CallText go through Exchange, which posts the request, drives the transfer itself
 * and passes a complete 200 body to DecodeReply; Block and Receipt go through Call, then decode
 * and validate the result. The callbacks report into a Transfer on Exchange's stack, and a
 * client's requests share caches through its Transport. Failures are told apart by how far the
 * request got: not built, no final headers, wrong status, broken body, bad envelope, server error
 * or bad result.
 */
#include "payments/rpc_client.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/json.h"
#include "base/json_integer.h"

namespace cardora::payments {
namespace {

base::Error MethodError(std::string_view method, const base::Error& kind) {
  return base::Error::Caused(fmt::format("{}: {}", method, kind.message()), kind);
}

// How often a waiting request looks at its context.
constexpr int kContextPollMillis = 20;

// What one transfer gathered from libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const store::Context* ctx = nullptr;
  std::string body;
  size_t maxBody = kMaxRPCReply;
  long status = 0;
  bool headersDone = false;  // a final (non-1xx) status and its headers arrived
  bool oversized = false;
};

// libcurl calls this once for each header line, and the blank line closes a header block. An
// interim 1xx block closes too but is passed over, so headersDone waits for the real status. A
// return other than n aborts the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(x->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) {
      x->status = status;
      x->headersDone = true;
      // Nothing of another status's body is used: end the transfer here.
      if (status != 200) return 0;
    }
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Tested before appending, so body never grows past maxBody; a body of exactly maxBody still
  // fits.
  if (x->body.size() + n > x->maxBody) {
    x->oversized = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  x->body.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Transfer*>(user);
  return x->ctx->Err() ? 1 : 0;  // non-zero ends the transfer
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

}  // namespace

// The connection cache, DNS cache and TLS sessions every request of one
// client shares, with the locks libcurl asks for.
struct RPCClient::Transport {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, picked by the number libcurl passes to Lock and
  // Unlock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Transport*>(user)->locks[data].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) { static_cast<Transport*>(user)->locks[data].unlock(); }

  Transport() {
    share = curl_share_init();
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Transport::Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Transport::Unlock);
    // libcurl keeps this address for the lock callbacks, so the object must stay where it is;
    // copying it is therefore deleted below.
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  ~Transport() {
    // Runs before the locks are destroyed, as cleanup still takes them. The easy handles using the
    // share must be gone by then; they live only inside Exchange, so no call may be running when
    // the client is destroyed.
    if (share != nullptr) curl_share_cleanup(share);
  }
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
};

base::Result<void> InitTransport() {
  // libcurl wants its global set-up before its other functions, so this has to precede the first
  // RPCClient, whose Transport already calls curl_share_init.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return base::Fail(kInvalidRPCRequest);
  return {};
}

std::string RequestBody(uint64_t id, std::string_view method, const nlohmann::ordered_json& params) {
  nlohmann::ordered_json request = nlohmann::ordered_json::object();
  request["id"] = id;
  request["jsonrpc"] = "2.0";
  request["method"] = method;
  request["params"] = params;
  return base::DumpJSON(request);
}

base::Error InvalidResult(std::string_view method) { return MethodError(method, kInvalidRPCResult); }

namespace {

// A byte of a number or of true, false and null.
bool LiteralByte(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' ||
         c == '-';
}

// Whether the JSON text holds more than `limit` values, counted as the tree
// would hold them: every object, array, string (keys included) and other
// literal. One pass over the bytes, with no allocation, that stops at the
// first value past the limit; text that is no JSON is left to the parser.
bool MoreValuesThan(std::string_view text, size_t limit) {
  // For example {"a":[1,2]} counts five: the object, the key, the array and two numbers. A limit
  // of 5 lets it through, and a limit of 4 stops at the last number.
  size_t seen = 0;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char c = *p++;
    switch (c) {
      case '{':
      case '[':
        break;
      case '"':
        // To the closing quote: the first not behind an odd run of
        // backslashes.
        for (;;) {
          const auto* quote = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
          if (quote == nullptr) {
            p = end;
            break;
          }
          // One backslash before the quote escapes it and the search goes on; two are an escaped
          // backslash and the quote closes the string. The run cannot reach back past p, the start
          // of the part not yet searched.
          const char* run = quote;
          while (run > p && run[-1] == '\\') --run;
          p = quote + 1;
          if ((quote - run) % 2 == 0) break;
        }
        break;
      case '-':
      case 't':
      case 'f':
      case 'n':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        while (p < end && LiteralByte(*p)) ++p;
        break;
      default:
        // Skips the count below, so commas, colons and closing brackets are free.
        continue;  // white space and punctuation
    }
    if (++seen > limit) return true;
  }
  return false;
}

}  // namespace

base::Result<nlohmann::json> DecodeReply(std::string_view body, uint64_t id, std::string_view method,
                                         bool rawTarget, ReplyLimit limit) {
  // The count comes first: a tree of millions of tiny values takes some
  // hundred bytes of memory for each byte of text.
  if (body.size() > limit.Bytes || MoreValuesThan(body, limit.Values)) {
    return base::Fail(MethodError(method, kInvalidRPCResponse));
  }
  auto parsed = base::ParseJSON(body);
  if (!parsed || !parsed->is_object()) return base::Fail(MethodError(method, kInvalidRPCEnvelope));
  nlohmann::json& reply = *parsed;

  auto version = reply.find("jsonrpc");
  if (version == reply.end() || !version->is_string() || version->get_ref<const std::string&>() != "2.0") {
    return base::Fail(MethodError(method, kInvalidRPCEnvelope));
  }
  auto replyID = reply.find("id");
  if (replyID == reply.end()) return base::Fail(MethodError(method, kInvalidRPCEnvelope));
  // The reply must carry the number this request was sent with, so an answer to another request is
  // not taken for this one.
  auto got = base::JSONInteger<uint64_t>(*replyID);
  if (!got || *got != id) return base::Fail(MethodError(method, kInvalidRPCEnvelope));

  // An error of null counts as no error. Any other is looked at before the result, so a reply with
  // both fails.
  if (auto error = reply.find("error"); error != reply.end() && !error->is_null()) {
    if (!error->is_object()) return base::Fail(MethodError(method, kInvalidRPCEnvelope));
    int64_t code = 0;  // an error object without a code is code 0
    if (auto c = error->find("code"); c != error->end() && !c->is_null()) {
      auto v = base::JSONInteger<int64_t>(*c);
      if (!v) return base::Fail(MethodError(method, kInvalidRPCEnvelope));
      code = *v;
    }
    // Only the code goes into the message; the server's own text is left out.
    return base::Fail(base::Error::Caused(fmt::format("{}: RPC error {}", method, code), kRPCError));
  }

  auto result = reply.find("result");
  // A missing result is refused either way; null passes only for a raw caller.
  if (result == reply.end() || (result->is_null() && !rawTarget)) return base::Fail(InvalidResult(method));
  return std::move(*result);
}

RPCClient::RPCClient(std::string url, std::chrono::milliseconds timeout)
    : url_(std::move(url)), timeout_(timeout), transport_(std::make_unique<Transport>()) {}

// Defined here because unique_ptr needs the complete Transport to delete it.
RPCClient::~RPCClient() = default;

std::shared_ptr<RPCClient> NewRPC(std::string url) { return std::make_shared<RPCClient>(std::move(url)); }

base::Result<nlohmann::json> RPCClient::Exchange(const store::Context& ctx, std::string_view method,
                                                 const nlohmann::ordered_json& params, bool rawTarget,
                                                 ReplyLimit limit) const {
  // Relaxed order is enough: the number only has to differ between concurrent requests and guards
  // no other data.
  const uint64_t id = sequence_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!params.is_array() || transport_->share == nullptr) return base::Fail(kInvalidRPCRequest);
  // Must live until the transfer ends, since CURLOPT_POSTFIELDS keeps the pointer and makes no
  // copy.
  const std::string request = RequestBody(id, method, params);

  // A URL that cannot be read is a request that cannot be built; a scheme
  // other than http or https is refused by the transfer itself.
  {
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url_.c_str(), 0) != CURLUE_OK) {
      return base::Fail(kInvalidRPCRequest);
    }
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Content-Type: application/json"));
  if (!easy || !multi || !headers) return base::Fail(kInvalidRPCRequest);
  // No "Expect: 100-continue" wait before larger bodies.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  if (!headers) return base::Fail(kInvalidRPCRequest);

  Transfer x;
  x.easy = easy.get();
  x.ctx = &ctx;
  x.maxBody = std::min(limit.Bytes, kMaxRPCReply);
  CURL* e = easy.get();
  // curl_easy_setopt is variadic, so numbers must be passed as exactly long or curl_off_t.
  // Redirects are not followed, which lets a 3xx status arrive and be refused below. NOSIGNAL
  // keeps timeouts from using signals in a threaded process, and the progress callback runs only
  // with NOPROGRESS at 0.
  bool ok = curl_easy_setopt(e, CURLOPT_URL, url_.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count())) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SHARE, transport_->share) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.data()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.size())) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HEADERDATA, &x) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &x) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &OnProgress) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_XFERINFODATA, &x) == CURLE_OK;
  if (!ok || curl_multi_add_handle(multi.get(), e) != CURLM_OK) return base::Fail(kInvalidRPCRequest);

  // Driven here rather than by curl_easy_perform, which waits up to a second
  // between looks at the progress callback: a cancelled context ends the
  // transfer within kContextPollMillis.
  CURLcode outcome = CURLE_OK;
  bool finished = false;
  while (!finished) {
    int running = 0;
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
      outcome = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // The result is copied out here because the message is no longer valid once the handle is
    // removed.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
        outcome = msg->data.result;
        finished = true;
      }
    }
    if (finished) break;
    // Comes after the check for the end, so a transfer that completed in this round keeps its
    // result.
    if (ctx.Err()) {
      outcome = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Returns early when the socket is ready, otherwise after 20 ms, to look at the context again.
    if (curl_multi_poll(multi.get(), nullptr, 0, kContextPollMillis, nullptr) != CURLM_OK) {
      outcome = CURLE_FAILED_INIT;
      break;
    }
  }
  // The loop has no return in it, so every way out comes through here and the handle is detached
  // before easy and multi are cleaned up.
  curl_multi_remove_handle(multi.get(), e);

  // The order of these checks matters. OnHeader ends a 404 with a write error, so testing outcome
  // first would report a broken response in place of the status. A timeout or cancellation before
  // the headers counts as transport unavailable; after a 200 it is an invalid response, because
  // the body may be incomplete.
  if (!x.headersDone) return base::Fail(MethodError(method, kRPCTransportUnavailable));
  // A redirect is refused, and surfaces as the transport's failure.
  if (x.status >= 300 && x.status < 400) return base::Fail(MethodError(method, kRPCTransportUnavailable));
  if (x.status != 200) {
    return base::Fail(base::Error::Caused(fmt::format("{}: RPC HTTP {}", method, x.status), kRPCHTTPStatus));
  }
  if (outcome != CURLE_OK || x.oversized) return base::Fail(MethodError(method, kInvalidRPCResponse));
  return DecodeReply(x.body, id, method, rawTarget, limit);
}

base::Result<nlohmann::json> RPCClient::Call(const store::Context& ctx, std::string_view method,
                                             const nlohmann::ordered_json& params, ReplyLimit limit) const {
  return Exchange(ctx, method, params, false, limit);
}

base::Result<std::string> RPCClient::CallRaw(const store::Context& ctx, std::string_view method,
                                             const nlohmann::ordered_json& params, ReplyLimit limit) const {
  // Passing true lets a null result through, which comes back as the text null.
  auto result = Exchange(ctx, method, params, true, limit);
  if (!result) return base::Fail(result.error());
  return base::DumpJSON(*result);
}

base::Result<std::string> RPCClient::CallText(const store::Context& ctx, std::string_view method,
                                              const nlohmann::ordered_json& params) const {
  auto result = Exchange(ctx, method, params, false, kTextReply);
  if (!result) return base::Fail(result.error());
  if (!result->is_string()) return base::Fail(InvalidResult(method));
  return std::move(result->get_ref<std::string&>());
}

base::Result<NumberedBlock> RPCClient::Block(const store::Context& ctx, std::string_view tag) const {
  constexpr std::string_view kMethod = "eth_getBlockByNumber";
  if (!ValidBlockTag(tag)) return base::Fail(kInvalidRPCRequest);
  // The false asks for transaction hashes in place of full transaction objects.
  auto result = Call(ctx, kMethod, nlohmann::ordered_json::array({tag, false}), kBlockReply);
  if (!result) return base::Fail(result.error());
  auto header = DecodeBlockHeader(*result);
  if (!header) return base::Fail(InvalidResult(kMethod));
  auto number = ValidateBlock(*header);
  // Validation errors are passed on as they are, while a header that cannot be decoded becomes an
  // invalid result named after the method.
  if (!number) return base::Fail(number.error());
  return NumberedBlock{std::move(*header), *number};
}

base::Result<TransactionReceipt> RPCClient::Receipt(const store::Context& ctx, std::string_view hash) const {
  constexpr std::string_view kMethod = "eth_getTransactionReceipt";
  // Ethereum nodes answer null for a transaction that is not yet in a block; Call refuses null, so
  // the caller then gets an invalid result error.
  auto result = Call(ctx, kMethod, nlohmann::ordered_json::array({hash}));
  if (!result) return base::Fail(result.error());
  auto receipt = DecodeTransactionReceipt(*result);
  if (!receipt) return base::Fail(InvalidResult(kMethod));
  if (auto ok = ValidateDepositReceipt(*receipt, hash); !ok) return base::Fail(ok.error());
  return std::move(*receipt);
}

}  // namespace cardora::payments
