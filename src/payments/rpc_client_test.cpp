/*
 * Runs the JSON-RPC client and the helpers that compare two endpoints against a local anvil chain,
 * with a fault proxy between client and node. A test first sets the proxy's behaviour, then makes
 * a call through the proxied client, then checks either the decoded value or the exact error text
 * and kind. A rewrite stays in force over several calls until the proxy is set again, so the order
 * of steps within a test matters. The tests of endpoint pairs use the direct client as the healthy
 * side, so a difference can come from the proxied side alone. Request ids count up per client,
 * which some canned replies depend on.
 */
#include "payments/rpc_client.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/test_waits.h"
#include "base/text.h"
#include "payments/rpc_pair.h"
#include "payments/testchain/anvil.h"
#include "payments/testchain/fault_proxy.h"
#include "payments/treasury_calls.h"

namespace cardora::payments {
namespace {

using testchain::Anvil;
using testchain::FaultProxy;
using testchain::ProxiedCall;

// Endpoints' paths often hold an API key: none may reach a message.
constexpr std::string_view kPathToken = "k3y-9f8e7d6c5b4a";

// Well formed, with 64 hex digits after the prefix, so a lookup passes the request checks and
// reaches the node, which has no such transaction.
const std::string kUnknownHash = "0x" + std::string(63, '0') + "1";

// The test chain behind a fault proxy: `proxied` goes through the proxy
// (under a path with the token), `direct` straight to anvil.
class ProxyTest : public ::testing::Test {
 protected:
  // The order is fixed by what each step needs: the proxy is built on the chain's port, and the
  // clients on the two URLs. A failed assertion here makes gtest skip the test body, so the tests
  // use these pointers unchecked.
  void SetUp() override {
    auto started = Anvil::Start(clock_);
    ASSERT_TRUE(started.has_value()) << started.error();
    chain_ = std::move(*started);
    // Puts blocks 1 to 4 on top of block 0. Tests rely on this: "latest" must be 4, heights 2 and
    // 3 must exist, and 0x99 must not.
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(chain_->Mine().has_value());
    proxy_ = std::make_unique<FaultProxy>(chain_->Port());
    proxied_ = NewRPC(ProxiedURL());
    direct_ = NewRPC(chain_->URL());
  }

  // The token sits in the path so that an error quoting the URL is caught by ExpectError.
  std::string ProxiedURL() const { return proxy_->URL("/v2/" + std::string(kPathToken)); }

  // The error must be exactly message and carry no part of the URL.
  template <class T>
  void ExpectError(const base::Result<T>& got, const std::string& message, const base::Error& kind) {
    // Ends this helper alone, not the calling test. It has to come first, because the lines below
    // read the error, which a successful result does not have.
    ASSERT_FALSE(got.has_value()) << "expected " << message;
    EXPECT_EQ(got.error().message(), message);
    EXPECT_TRUE(base::Is(got.error(), kind)) << got.error();
    // Walks from the outer error down through its causes, since a log that prints the whole chain
    // would show a token hidden in a wrapped one.
    for (const base::Error* e = &got.error(); e != nullptr; e = e->cause()) {
      EXPECT_EQ(e->message().find(kPathToken), std::string::npos) << e->message();
      EXPECT_EQ(e->message().find("127.0.0.1"), std::string::npos) << e->message();
    }
  }

  // Members are destroyed in reverse order: the clients go before the proxy, the proxy before the
  // chain, and the chain before the clock it was started with. Keep this order when adding a
  // member.
  base::ManualClock clock_{base::Time::Unix(1'800'000'000)};
  std::unique_ptr<Anvil> chain_;
  std::unique_ptr<FaultProxy> proxy_;
  std::shared_ptr<RPCClient> proxied_;
  std::shared_ptr<RPCClient> direct_;
  store::Context ctx_;
};

// Made with array() because a default-constructed JSON value is null, and the client requires a
// list.
const nlohmann::ordered_json kNoParams = nlohmann::ordered_json::array();

// The rewrite hook records id and method and leaves the body as it is, so the node's own answers
// come through. Two hits for two calls show that neither was retried.
TEST_F(ProxyTest, ForwardsWithIdsFromOneInOrder) {
  std::vector<std::string> requests;
  proxy_->Rewrite([&](ProxiedCall& call) { requests.push_back(fmt::format("{} {}", call.id, call.method)); });
  EXPECT_EQ(proxied_->CallText(ctx_, "eth_chainId", kNoParams).value(), "0x89");
  auto block = proxied_->Block(ctx_, "latest");
  ASSERT_TRUE(block.has_value()) << block.error();
  EXPECT_EQ(block->Number, 4u);
  EXPECT_EQ(requests, (std::vector<std::string>{"1 eth_chainId", "2 eth_getBlockByNumber"}));
  EXPECT_EQ(proxy_->Hits("/v2/" + std::string(kPathToken)), 2);
}

TEST_F(ProxyTest, ReplyOfExactlyTheLimitIsReadAndOneByteMoreIsNot) {
  // A log window's or a receipt's limit (Call's and CallRaw's own).
  proxy_->Oversize(kMaxRPCReply);
  // Call falls back to the 8 MiB limit while CallText, further down, applies 256 KiB. Both send
  // eth_chainId, so the limit follows from the kind of call and not from the method's name.
  EXPECT_EQ(proxied_->Call(ctx_, "eth_chainId", kNoParams).value(), "0x89");
  proxy_->Oversize(kMaxRPCReply + 1);
  ExpectError(proxied_->Call(ctx_, "eth_chainId", kNoParams), "eth_chainId: invalid or oversized RPC response",
              kInvalidRPCResponse);
  // A text result's.
  proxy_->Oversize(kTextReply.Bytes);
  EXPECT_EQ(proxied_->CallText(ctx_, "eth_chainId", kNoParams).value(), "0x89");
  proxy_->Oversize(kTextReply.Bytes + 1);
  ExpectError(proxied_->CallText(ctx_, "eth_chainId", kNoParams), "eth_chainId: invalid or oversized RPC response",
              kInvalidRPCResponse);
  // A block header's.
  proxy_->Oversize(kBlockReply.Bytes);
  auto block = proxied_->Block(ctx_, "latest");
  ASSERT_TRUE(block.has_value()) << block.error();
  EXPECT_EQ(block->Number, 4u);
  proxy_->Oversize(kBlockReply.Bytes + 1);
  ExpectError(proxied_->Block(ctx_, "latest"), "eth_getBlockByNumber: invalid or oversized RPC response",
              kInvalidRPCResponse);
}

// A reply within the call's bytes but of more values than a well-formed
// answer holds is refused as oversized (its tree is not built); one value
// fewer is read on.
TEST_F(ProxyTest, ReplyOfTooManyValuesIsRefused) {
  // Builds a list of that many zeros under the fixed id 1, which matches the first request of a
  // fresh client.
  const auto reply = [](size_t zeros) {
    std::string body = R"({"jsonrpc":"2.0","id":1,"result":[)";
    for (size_t i = 0; i < zeros; ++i) body += i == 0 ? "0" : ",0";
    return body + "]}";
  };
  // The envelope: its object, two keys with their values, the result's key
  // and the result's list.
  constexpr size_t kEnvelope = 7;
  // The zeros and the 7 envelope values add up to exactly the limit, which is still accepted.
  proxy_->Status(200, reply(kLogsReply.Values - kEnvelope));
  auto read = proxied_->Call(ctx_, "eth_getLogs", kNoParams);
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->size(), kLogsReply.Values - kEnvelope);
  // This is the client's second request, so the canned id 1 no longer matches. The error is still
  // the oversized one because values are counted before the envelope is looked at.
  proxy_->Status(200, reply(kLogsReply.Values - kEnvelope + 1));
  ExpectError(proxied_->Call(ctx_, "eth_getLogs", kNoParams), "eth_getLogs: invalid or oversized RPC response",
              kInvalidRPCResponse);
  // 16,640 zeros and the envelope make 16,647 values against a limit of 16,640, in only some 33
  // KB. The megabyte limit is far off, so the refusal must come from the count.
  proxy_->Status(200, reply(kBlockReply.Values));
  ExpectError(proxied_->Block(ctx_, "latest"), "eth_getBlockByNumber: invalid or oversized RPC response",
              kInvalidRPCResponse);
  // 64 zeros and the envelope make 71 values against a limit of 64, in under 200 bytes.
  proxy_->Status(200, reply(kTextReply.Values));
  ExpectError(proxied_->CallText(ctx_, "eth_chainId", kNoParams), "eth_chainId: invalid or oversized RPC response",
              kInvalidRPCResponse);
}

TEST_F(ProxyTest, ReplayedIdIsAnEnvelopeError) {
  // Gives the proxy an earlier id to replay. The next request carries id 2, so a reply bearing the
  // old id must be refused even though the rest of it is in order.
  ASSERT_TRUE(proxied_->CallText(ctx_, "eth_chainId", kNoParams).has_value());
  proxy_->ReplayID();
  ExpectError(proxied_->CallText(ctx_, "eth_chainId", kNoParams), "eth_chainId: invalid RPC envelope",
              kInvalidRPCEnvelope);
}

TEST_F(ProxyTest, TransportAndStatusFailures) {
  const std::string elsewhere = "/elsewhere/" + std::string(kPathToken);
  // The target is on the same proxy, so a client that followed the redirect would show up in the
  // hit count checked below.
  proxy_->Redirect(proxy_->URL(elsewhere));
  ExpectError(proxied_->CallText(ctx_, "eth_chainId", kNoParams), "eth_chainId: RPC transport unavailable",
              kRPCTransportUnavailable);
  EXPECT_EQ(proxy_->Hits(elsewhere), 0) << "the Location was fetched";

  // Replies in the 300s are reported as a transport failure, without the status number that other
  // refused statuses carry.
  for (int status : {300, 304, 307}) {
    proxy_->Status(status);
    ExpectError(proxied_->CallText(ctx_, "eth_chainId", kNoParams), "eth_chainId: RPC transport unavailable",
                kRPCTransportUnavailable);
  }
  // The body is a well-formed answer, to show that the status decides first. The 201 below does
  // the same for a success status: 200 is the one accepted.
  proxy_->Status(503, R"({"jsonrpc":"2.0","id":1,"result":"0x89"})");
  ExpectError(proxied_->CallText(ctx_, "eth_chainId", kNoParams), "eth_chainId: RPC HTTP 503", kRPCHTTPStatus);
  proxy_->Status(201, R"({"jsonrpc":"2.0","id":1,"result":"0x89"})");
  ExpectError(proxied_->CallText(ctx_, "eth_chainId", kNoParams), "eth_chainId: RPC HTTP 201", kRPCHTTPStatus);

  proxy_->Drop();
  ExpectError(proxied_->CallText(ctx_, "eth_chainId", kNoParams), "eth_chainId: RPC transport unavailable",
              kRPCTransportUnavailable);

  // A body that is not JSON but within the size limits is an envelope error, not an oversized
  // response. It holds the token, so the check also proves that the body is not quoted.
  proxy_->Rewrite([](ProxiedCall& call) { call.body = "<html>" + std::string(kPathToken) + "</html>"; });
  ExpectError(proxied_->CallText(ctx_, "eth_chainId", kNoParams), "eth_chainId: invalid RPC envelope",
              kInvalidRPCEnvelope);

  // Back to plain forwarding, so that the node itself answers with -32601, JSON-RPC's code for an
  // unknown method.
  proxy_->Forward();
  // The endpoint's own error text (it may quote anything) is not carried.
  ExpectError(proxied_->CallText(ctx_, "no_such_method", kNoParams), "no_such_method: RPC error -32601", kRPCError);

  // The ftp URL parses and is refused by its scheme, so the error names the method. The unclosed
  // bracket in the next URL cannot be parsed, which gives the bare request error instead.
  ExpectError(NewRPC("ftp://127.0.0.1/" + std::string(kPathToken))->CallText(ctx_, "eth_chainId", kNoParams),
              "eth_chainId: RPC transport unavailable", kRPCTransportUnavailable);
  ExpectError(NewRPC("http://[127.0.0.1/" + std::string(kPathToken))->CallText(ctx_, "eth_chainId", kNoParams),
              "invalid RPC request", kInvalidRPCRequest);
  // The leading zero makes this an invalid block tag; compare "0x1", which other tests use.
  ExpectError(proxied_->Block(ctx_, "0x01"), "invalid RPC request", kInvalidRPCRequest);
}

TEST_F(ProxyTest, NullReceiptIsAnErrorExceptForARawTarget) {
  ExpectError(proxied_->Receipt(ctx_, kUnknownHash), "eth_getTransactionReceipt: missing or invalid RPC result",
              kInvalidRPCResult);
  auto raw = proxied_->CallRaw(ctx_, "eth_getTransactionReceipt", nlohmann::ordered_json::array({kUnknownHash}));
  ASSERT_TRUE(raw.has_value()) << raw.error();
  EXPECT_EQ(*raw, "null");
  // Block 153 lies above the tip at 4. The tag itself is valid, so the failure comes from the
  // node's null result and not from the request check.
  ExpectError(proxied_->Block(ctx_, "0x99"), "eth_getBlockByNumber: missing or invalid RPC result",
              kInvalidRPCResult);
}

TEST_F(ProxyTest, FirstEndpointTimingOutGivesItsErrorWithBothTasksJoined) {
  // The first endpoint gives up after 300 ms instead of 12 seconds, which keeps the test short;
  // the second answers directly.
  const RPCClients clients{std::make_shared<RPCClient>(ProxiedURL(), std::chrono::milliseconds(300)), direct_};
  proxy_->Hold();
  std::atomic<int> finished{0};
  auto pair = RPCPair(
      [&](const RPCClient& client) {
        // Counts after the read has ended, whether it succeeded or failed. The lambda holds
        // references to locals of this test, so a task that outlived RPCPair would touch dead
        // variables; the check for 2 guards that.
        auto block = client.Block(ctx_, "0x2");
        ++finished;
        return block;
      },
      clients);
  EXPECT_EQ(finished.load(), 2) << "the pair returned before both reads ended";
  ExpectError(pair, "eth_getBlockByNumber: RPC transport unavailable", kRPCTransportUnavailable);

  // The same with the endpoints the other way round: the second's error.
  const RPCClients swapped{clients.Second, clients.First};
  ExpectError(AgreedBlock(swapped, ctx_, 2), "eth_getBlockByNumber: RPC transport unavailable",
              kRPCTransportUnavailable);
  proxy_->Release();
}

TEST_F(ProxyTest, EndedContextEndsAHeldRequest) {
  proxy_->Hold();
  // Starts as an error of its own, so a call that did not run cannot pass for the expected
  // transport failure.
  base::Result<NumberedBlock> got = base::Fail("not run");
  // The call on a thread of its own, its context ended once the proxy holds
  // `held` requests: it returns while the proxy still holds the request. One
  // that does not is let go by the proxy after the bound, and fails.
  auto endWhileHeld = [&](const store::Context& ctx, int held, const std::function<void()>& end) {
    // The thread writes the result before setting this flag, and the test reads the result after
    // the join, so the result needs no lock.
    std::atomic<bool> returned{false};
    std::thread call([&] {
      got = proxied_->Block(ctx, "0x1");
      returned = true;
    });
    ::testing::AssertionResult ended = ::testing::AssertionSuccess();
    // Waiting until the request is held makes sure the context ends in mid-transfer and not before
    // sending, which is a separate case at the end of the test.
    if (!proxy_->WaitHeld(held)) ended = ::testing::AssertionFailure() << "the proxy never held request " << held;
    if (ended) {
      end();
      ended = base::testing::Eventually([&] { return returned.load(); }, "the held call to return after its context");
    }
    // Without this a failing run would sit in the join until the client's own 12-second time-out.
    // The join itself must be reached on each path, as destroying a joinable thread terminates the
    // program.
    if (!ended) proxy_->Release();
    call.join();
    return ended;
  };
  // Cancelled.
  store::Context cancelled;
  ASSERT_TRUE(endWhileHeld(cancelled, 1, [&] { cancelled.Cancel(); }));
  ExpectError(got, "eth_getBlockByNumber: RPC transport unavailable", kRPCTransportUnavailable);

  // Past its deadline on the test's clock.
  base::ManualClock clock;
  const store::Context bounded = store::Context::WithTimeout(std::chrono::seconds(90), clock);
  // Waits for 2 held requests because the proxy has not released the first one. Advancing by
  // exactly 90 seconds reaches the deadline, with no real waiting.
  ASSERT_TRUE(endWhileHeld(bounded, 2, [&] { clock.Advance(std::chrono::seconds(90)); }));
  ExpectError(got, "eth_getBlockByNumber: RPC transport unavailable", kRPCTransportUnavailable);
  proxy_->Release();

  // A context that has already ended sends nothing that is answered.
  ExpectError(proxied_->Block(cancelled, "0x1"), "eth_getBlockByNumber: RPC transport unavailable",
              kRPCTransportUnavailable);
}

// Rewrites member `key` of the result of every `method` reply.
std::function<void(ProxiedCall&)> RewriteResult(std::string method, std::function<void(nlohmann::json&)> change) {
  // Replies to other methods pass untouched. The change works in place on the parsed result, and
  // the whole reply is written out again, so id and version survive. The body must be valid JSON,
  // and a reply without a result would present null to the change.
  return [method = std::move(method), change = std::move(change)](ProxiedCall& call) {
    if (call.method != method) return;
    auto reply = base::ParseJSON(call.body).value();
    change(reply["result"]);
    call.body = reply.dump();
  };
}

TEST_F(ProxyTest, AgreedBlockNeedsTheHeightAndEveryMember) {
  const RPCClients both{proxied_, direct_};
  const RPCClients swapped{direct_, proxied_};
  // Taken before any rewrite, as the reference for the comparison at the end.
  auto agreed = AgreedBlock(both, ctx_, 3);
  ASSERT_TRUE(agreed.has_value()) << agreed.error();

  // Height 2 in answer to a request for 3 has its own error, ahead of any disagreement, and it is
  // the same on whichever side the wrong endpoint stands.
  proxy_->Rewrite(RewriteResult("eth_getBlockByNumber", [](nlohmann::json& r) { r["number"] = "0x2"; }));
  ExpectError(AgreedBlock(both, ctx_, 3), "RPC returned the wrong block height", kWrongBlockHeight);
  ExpectError(AgreedBlock(swapped, ctx_, 3), "RPC returned the wrong block height", kWrongBlockHeight);

  // The block's own hash is left as it was here and in the timestamp case, so comparing hashes
  // alone would miss both changes.
  proxy_->Rewrite(RewriteResult("eth_getBlockByNumber", [](nlohmann::json& r) {
    r["parentHash"] = "0x" + std::string(63, '0') + "f";
  }));
  ExpectError(AgreedBlock(both, ctx_, 3), "RPCs disagree on a canonical block", kBlocksDisagree);
  proxy_->Rewrite(RewriteResult("eth_getBlockByNumber", [](nlohmann::json& r) { r["timestamp"] = "0x1"; }));
  ExpectError(AgreedBlock(both, ctx_, 3), "RPCs disagree on a canonical block", kBlocksDisagree);

  // Hashes in upper case are the same hashes.
  proxy_->Rewrite(RewriteResult("eth_getBlockByNumber", [](nlohmann::json& r) {
    // Skips the first two characters so that the 0x prefix stays in lower case.
    r["hash"] = "0x" + base::ToUpperASCII(r["hash"].get<std::string>().substr(2));
    r["parentHash"] = "0x" + base::ToUpperASCII(r["parentHash"].get<std::string>().substr(2));
  }));
  auto upper = AgreedBlock(both, ctx_, 3);
  ASSERT_TRUE(upper.has_value()) << upper.error();
  EXPECT_EQ(*upper, *agreed);
}

TEST_F(ProxyTest, TreasuryAnswersAreComparedLowerCased) {
  ASSERT_TRUE(testchain::InstallUSDC(*chain_).has_value());
  auto treasury = testchain::TestTreasury::Deploy(*chain_, kUSDCToken, kChainID);
  ASSERT_TRUE(treasury.has_value()) << treasury.error();
  // A word with letters in it: 0xabcdef.
  ASSERT_TRUE(treasury->SetLimits(0xabcdef, 0xfedcba).has_value());
  // Mined after the limits are set; the reads below are pinned to this height, so both endpoints
  // answer from the same state.
  const uint64_t n = chain_->Mine().value();
  const RPCClients both{proxied_, direct_};

  auto upperDigits = [](nlohmann::json& r) { r = "0x" + base::ToUpperASCII(r.get<std::string>().substr(2)); };
  proxy_->Rewrite(RewriteResult("eth_call", upperDigits));
  auto word = Word(both, ctx_, treasury->Address(), n, "maximumWithdrawal()", {});
  ASSERT_TRUE(word.has_value()) << word.error();
  EXPECT_EQ(word->ToUint64(), 0xabcdefu);

  // The treasury's address and code hold letters too.
  proxy_->Rewrite([&](ProxiedCall& call) {
    // One hook has to cover both methods, because setting a second rewrite would replace the
    // first. RewriteResult returns a function, which is applied to this call at once.
    if (call.method == "eth_call" || call.method == "eth_getCode") RewriteResult(call.method, upperDigits)(call);
  });
  auto paused = Contract(both, ctx_, treasury->Address(), n);
  ASSERT_TRUE(paused.has_value()) << paused.error();
  EXPECT_FALSE(*paused);

  // A full 32-byte word with the value 1, against 0xabcdef from the direct side: valid in form, so
  // it is a disagreement.
  proxy_->Rewrite(RewriteResult("eth_call", [](nlohmann::json& r) { r = "0x" + std::string(63, '0') + "1"; }));
  ExpectError(Word(both, ctx_, treasury->Address(), n, "maximumWithdrawal()", {}), "RPCs disagree on treasury state",
              kTreasuryStateDisagrees);
  // One byte instead of 32, so it is refused as malformed before the two answers are compared.
  proxy_->Rewrite(RewriteResult("eth_call", [](nlohmann::json& r) { r = "0x01"; }));
  ExpectError(Word(both, ctx_, treasury->Address(), n, "maximumWithdrawal()", {}), "invalid treasury response",
              kInvalidTreasuryResponse);
  ExpectError(Contract(both, ctx_, treasury->Address(), n), "invalid treasury contract response",
              kInvalidTreasuryContractResponse);
  // One more whole byte is still valid hex and counts as a disagreement. The single extra digit in
  // the next case leaves half a byte, which makes the code itself invalid.
  proxy_->Rewrite(RewriteResult("eth_getCode", [](nlohmann::json& r) { r = r.get<std::string>() + "00"; }));
  ExpectError(Contract(both, ctx_, treasury->Address(), n), "RPCs disagree on treasury code or pause state",
              kTreasuryCodeDisagrees);
  proxy_->Rewrite(RewriteResult("eth_getCode", [](nlohmann::json& r) { r = r.get<std::string>() + "0"; }));
  ExpectError(Contract(both, ctx_, treasury->Address(), n), "treasury code is missing or invalid",
              kTreasuryCodeInvalid);
}

}  // namespace
}  // namespace cardora::payments
