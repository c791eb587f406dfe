// The catalogue of game specifications by code.
//
// A Registry is filled once by NewRegistry and read-only afterwards, so a built
// registry may be read from any thread at once. BuiltinRegistry() is the
// registry of Starting(), built while the program starts (whenever this file
// is linked in); built-in data that fails to build stops the process with a
// message before any table runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "variant/spec.h"

namespace cardora::variant {

// "variant: duplicate id %q" wraps this.
inline const base::Error kDuplicateID = base::Error::Fixed("variant: duplicate id");

class Registry {
 public:
  Registry() = default;

  // The game of that code, if registered.
  std::optional<Spec> Get(std::string_view code) const;
  // The same without a copy; nullptr when not registered. The pointer lives as
  // long as the registry.
  const Spec* Find(std::string_view code) const;
  // The same, shared: the registry and every holder keep one immutable copy;
  // nullptr when not registered.
  std::shared_ptr<const Spec> Shared(std::string_view code) const;
  // Every game in insertion order.
  std::vector<Spec> All() const;
  // The codes in insertion order.
  const std::vector<std::string>& Codes() const { return order_; }

 private:
  friend base::Result<Registry> NewRegistry(std::vector<Spec> specs);
  std::unordered_map<std::string, std::shared_ptr<const Spec>> specs_;
  std::vector<std::string> order_;
};

// Validates each spec in the given order and adds it unchanged. The first
// invalid one fails with Validate's error; a code added twice fails with
// "variant: duplicate id %q".
base::Result<Registry> NewRegistry(std::vector<Spec> specs);

// The registry of Starting(), built on first use. Built-in data that does not
// validate aborts the process with "variant: built-in games: <error>".
const Registry& BuiltinRegistry();

}  // namespace cardora::variant
