// Prints every configuration key the server knows as Markdown table rows
// (key, type, built-in value), grouped by the file it belongs in: the start
// of docs/configuration.md's tables, whose meaning column is written by hand.
//
//   cmake --build build --target config_keys && build/tools/config_keys
#include <cstdio>

#include "config/key_list.h"

int main() {
  std::fputs(cardora::config::SettingKeysMarkdown().c_str(), stdout);
  return 0;
}
