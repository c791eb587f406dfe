/*
 * Builds errors as immutable shared nodes, where the node's address is the identity that Is
 * compares. Wrap and Detail only compose text; both go through Caused, which links the new node to
 * its cause.
 */
#include "base/error.h"

namespace cardora::base {

Error Error::Fixed(std::string message) { return New(std::move(message)); }

Error Error::New(std::string message) {
  return Error(std::make_shared<const Node>(Node{std::move(message), nullptr}));
}

Error Error::Caused(std::string message, const Error& cause) {
  // Copying the cause shares its node, so its identity survives inside the new error.
  return Error(std::make_shared<const Node>(Node{std::move(message), std::make_unique<Error>(cause)}));
}

Error Wrap(const Error& cause, std::string_view prefix) {
  std::string message;
  message.reserve(prefix.size() + 2 + cause.message().size());
  message.append(prefix).append(": ").append(cause.message());
  return Error::Caused(std::move(message), cause);
}

Error Detail(const Error& cause, std::string_view detail) {
  std::string message;
  message.reserve(cause.message().size() + 2 + detail.size());
  message.append(cause.message()).append(": ").append(detail);
  return Error::Caused(std::move(message), cause);
}

// Starts at err itself, so an unwrapped error matches too.
bool Is(const Error& err, const Error& target) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->SameAs(target)) return true;
  }
  return false;
}

}  // namespace cardora::base
