// The key paths a decoded TOML text wrote, which the section fills read to
// tell an absent key from one written as zero.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace cardora::config {

// The key paths a TOML text defines, dotted ("sng.fill_bots"); a table counts
// as defined when written, also when empty. Keys inside arrays of tables are
// not recorded.
class DefinedKeys {
 public:
  void Add(std::string path) { paths_.insert(std::move(path)); }
  bool Has(std::string_view path) const { return paths_.find(path) != paths_.end(); }
  const std::set<std::string, std::less<>>& Paths() const { return paths_; }

 private:
  std::set<std::string, std::less<>> paths_;
};

}  // namespace cardora::config
