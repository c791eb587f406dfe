/*
 * Keeps specifications in a hash map by code, next to a list of codes that holds the insertion
 * order the map lacks. NewRegistry fills both together; afterwards the single lookups read the
 * map, while All walks the list.
 */
#include "variant/registry.h"

#include <cstdio>
#include <cstdlib>

#include "base/text.h"
#include "variant/builtin.h"

namespace cardora::variant {

std::optional<Spec> Registry::Get(std::string_view code) const {
  const Spec* spec = Find(code);
  if (spec == nullptr) return std::nullopt;
  return *spec;
}

const Spec* Registry::Find(std::string_view code) const {
  auto it = specs_.find(std::string(code));
  return it == specs_.end() ? nullptr : it->second.get();
}

std::shared_ptr<const Spec> Registry::Shared(std::string_view code) const {
  auto it = specs_.find(std::string(code));
  return it == specs_.end() ? nullptr : it->second;
}

std::vector<Spec> Registry::All() const {
  std::vector<Spec> all;
  all.reserve(order_.size());
  // at() finds each code because NewRegistry puts it in both members.
  for (const std::string& code : order_) all.push_back(*specs_.at(code));
  return all;
}

base::Result<Registry> NewRegistry(std::vector<Spec> specs) {
  Registry registry;
  for (Spec& spec : specs) {
    // Validation comes before the duplicate test, so an invalid spec with a repeated ID reports
    // Validate's error.
    if (auto valid = spec.Validate(); !valid) return std::unexpected(valid.error());
    if (registry.specs_.contains(spec.ID)) {
      return std::unexpected(base::Error::Caused("variant: duplicate id " + base::Quote(spec.ID), kDuplicateID));
    }
    registry.order_.push_back(spec.ID);
    // The key is copied out first, since spec is moved from in the same call that inserts it.
    std::string code = spec.ID;
    registry.specs_.emplace(std::move(code), std::make_shared<const Spec>(std::move(spec)));
  }
  return registry;
}

const Registry& BuiltinRegistry() {
  // A local static is initialized once, even when several threads call at the same time, so
  // callers share one registry.
  static const Registry registry = [] {
    auto built = NewRegistry(Starting());
    if (!built) {
      std::fprintf(stderr, "variant: built-in games: %s\n", built.error().message().c_str());
      std::abort();
    }
    return *std::move(built);
  }();
  return registry;
}

namespace {
// Builds the built-in registry while the program starts, so bad built-in data
// stops it before any table runs rather than at the first table.
[[maybe_unused]] const Registry& kCheckedAtStart = BuiltinRegistry();
}  // namespace

}  // namespace cardora::variant
