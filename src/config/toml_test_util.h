// Python's tomllib as an independent reader of TOML for the configuration's
// tests: one interpreter reads every file of a call.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace cardora::config::testing {

// The files as tomllib reads them, as JSON, in order.
inline std::vector<nlohmann::json> pythonTomlFiles(const std::vector<std::string>& paths) {
  std::string cmd = "python3 -c 'import sys, json, tomllib; print(json.dumps([tomllib.load(open(p, \"rb\")) for p in "
                    "sys.argv[1:]]))'";
  for (const std::string& path : paths) cmd += " '" + path + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string out;
  if (pipe != nullptr) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0);
  }
  return nlohmann::json::parse(out).get<std::vector<nlohmann::json>>();
}

// The texts as tomllib reads them, each through a temporary file.
inline std::vector<nlohmann::json> pythonTomlTexts(const std::vector<std::string>& texts) {
  std::vector<std::string> paths;
  for (const std::string& text : texts) {
    char path[] = "/tmp/cardora-toml-XXXXXX";
    const int fd = ::mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
    std::ofstream(path, std::ios::binary) << text;
    paths.push_back(path);
  }
  std::vector<nlohmann::json> out = pythonTomlFiles(paths);
  for (const std::string& path : paths) ::unlink(path.c_str());
  return out;
}

}  // namespace cardora::config::testing
