// Errors as values.
//
// An Error is an immutable message with an optional cause. Fixed errors are
// created once (usually as `inline const Error kName = Error::Fixed("...")`) and
// recognised by identity with Is(), also after other layers have wrapped them:
//
//   if (!row) return std::unexpected(kNoSuchHand);
//   return std::unexpected(Wrap(err, "table: allocate hand ID"));  // "table: allocate hand ID: <cause>"
//   if (Is(result.error(), kNoSuchHand)) ...
//
// Copies share the same immutable node, so copying an Error is cheap and keeps
// its identity.
#pragma once

#include <expected>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace cardora::base {

class Error {
 public:
  // A fixed error: Is() recognises it (and everything wrapping it) by identity.
  static Error Fixed(std::string message);
  // A one-off error with its own message and no cause.
  static Error New(std::string message);
  // An error with its own full message that keeps `cause` recognisable by Is().
  static Error Caused(std::string message, const Error& cause);

  const std::string& message() const;
  // The error this one wraps, or nullptr.
  const Error* cause() const;

  // True when both name the very same error value (not merely equal text).
  bool SameAs(const Error& other) const { return node_ == other.node_; }

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

struct Error::Node {
  std::string message;
  std::unique_ptr<Error> cause;
};

inline const std::string& Error::message() const { return node_->message; }
inline const Error* Error::cause() const { return node_->cause ? node_->cause.get() : nullptr; }

template <class T>
using Result = std::expected<T, Error>;

// "<prefix>: <cause>", keeping the cause recognisable.
Error Wrap(const Error& cause, std::string_view prefix);
// "<cause>: <detail>", keeping the cause recognisable (for "%w: detail" messages).
Error Detail(const Error& cause, std::string_view detail);

// True when err is target or wraps it at any depth.
bool Is(const Error& err, const Error& target);

// Shorthands for returning errors from functions returning Result<T>.
inline std::unexpected<Error> Fail(const Error& err) { return std::unexpected<Error>(err); }
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error::New(std::move(message)));
}

inline std::ostream& operator<<(std::ostream& os, const Error& err) { return os << err.message(); }

}  // namespace cardora::base

template <>
struct fmt::formatter<cardora::base::Error> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const cardora::base::Error& err, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(err.message(), ctx);
  }
};
