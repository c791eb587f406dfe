// The pair mechanism: the same read asked of both endpoints at once.
//
// RPCPair starts the read on the first and the second client as two
// concurrent tasks and returns only when both have finished (each bounded by
// the caller's context and the client's time-out; neither is ever left
// running). It returns both values in endpoint order, or the first error in
// endpoint order: the first endpoint's if it failed, else the second's. It
// never compares the values: each caller decides what agreement it needs.
#pragma once

#include <memory>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "payments/pair_workers.h"
#include "payments/rpc_client.h"
#include "store/context.h"

namespace cardora::payments {

inline const base::Error kWrongBlockHeight = base::Error::Fixed("RPC returned the wrong block height");
inline const base::Error kBlocksDisagree = base::Error::Fixed("RPCs disagree on a canonical block");

// The two endpoint clients that the deposit scanner and the payout worker
// share, or that a one-shot read builds for itself, with the workers that run
// their pair reads (shared by copies, joined when the last copy goes).
struct RPCClients {
  std::shared_ptr<const RPCClient> First;
  std::shared_ptr<const RPCClient> Second;
  std::shared_ptr<PairWorkers> Workers = std::make_shared<PairWorkers>();
};

template <class T>
struct PairValues {
  T First;
  T Second;
};

// read: const RPCClient& -> base::Result<T>, safe to run on two threads at
// once. The first endpoint's read runs on one of workers (on a thread of its
// own when workers is null), the second's on the calling thread.
template <class Read>
auto RPCPair(const Read& read, const RPCClient& first, const RPCClient& second, PairWorkers* workers = nullptr)
    -> base::Result<PairValues<typename std::invoke_result_t<const Read&, const RPCClient&>::value_type>> {
  using R = std::invoke_result_t<const Read&, const RPCClient&>;
  using T = typename R::value_type;
  // Each task writes only its own slot; both are read after both finished.
  std::optional<R> firstResult;
  std::optional<R> secondResult;
  std::binary_semaphore firstDone{0};
  auto firstTask = [&] {
    firstResult.emplace(read(first));
    firstDone.release();
  };
  bool started = false;
  std::optional<std::jthread> thread;
  if (workers != nullptr) {
    started = workers->Run(firstTask);
  } else {
    try {
      thread.emplace(firstTask);
      started = true;
    } catch (const std::system_error&) {
    }
  }
  if (!started) firstTask();  // no thread to be had: first, then second, here
  secondResult.emplace(read(second));
  firstDone.acquire();
  thread.reset();  // joins
  if (!*firstResult) return base::Fail(firstResult->error());
  if (!*secondResult) return base::Fail(secondResult->error());
  return PairValues<T>{std::move(**firstResult), std::move(**secondResult)};
}

template <class Read>
auto RPCPair(const Read& read, const RPCClients& clients) {
  return RPCPair(read, *clients.First, *clients.Second, clients.Workers.get());
}

// The header of block `number` when both endpoints return that very height
// (else kWrongBlockHeight, from the endpoint that did not) with all four
// members equal (else kBlocksDisagree).
base::Result<BlockHeader> AgreedBlock(const RPCClients& clients, const store::Context& ctx, uint64_t number);

}  // namespace cardora::payments
