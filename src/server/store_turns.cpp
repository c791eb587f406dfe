/*
 * Holds a web handler's store work to its client's turn, and renders the store's connection
 * counters as JSON.
 */
#include "server/store_turns.h"

#include <utility>

#include "store/sql.h"

namespace cardora::server {

web::Handler WithStoreTurns(Authn& auth, web::Handler next) {
  // The returned handler keeps `auth` by reference, so `auth` must outlive it; `next` is moved in.
  return [&auth, next = std::move(next)](const web::Request& req, web::Response& res) {
    // Found only if the request reaches the store.
    store::ClientTurn turn([&auth, &req] { return auth.ThrottleClient(req); });
    next(req, res);
  };
}

nlohmann::ordered_json StoreCountersReport(const store::Store& store) {
  const store::ConnCounters c = store.ConnectionCounters();
  nlohmann::ordered_json out;
  out["operations"] = c.operations;
  out["tableOperations"] = c.tables;
  out["requestOperations"] = c.requests;
  out["waiting"] = store.ConnectionWaiting();
  return out;
}

}  // namespace cardora::server
