// Helpers for the store's tests: a temporary directory, the sqlite3 program
// as an independent reader, and child processes killed mid-work.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace cardora::store::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cardora-store-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (std::filesystem::path(path_) / name).string(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Single-quoted for the shell.
inline std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs the sqlite3 program on file with the given SQL; its standard output
// and error together, and its exit status.
struct CliResult {
  std::string out;
  int status = 0;
};
inline CliResult SqliteCli(const std::string& file, const std::string& sql) {
  std::string cmd = "sqlite3 " + ShellQuote(file) + " " + ShellQuote(sql) + " 2>&1";
  CliResult r;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {"popen failed", -1};
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// A second, plain connection to a store's file, for setting up rows the
// store has no operation for and for reading back what it wrote. Foreign
// keys are not enforced here.
class RawDB {
 public:
  explicit RawDB(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDB() { sqlite3_close(db_); }
  RawDB(const RawDB&) = delete;

  // Runs a script; fails the test on an error.
  void Exec(const std::string& sql) {
    char* msg = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
      ADD_FAILURE() << "sql: " << (msg ? msg : "?") << "\n" << sql.substr(0, 300);
      sqlite3_free(msg);
    }
  }
  // Rows as the sqlite3 program prints them: columns joined by "|", one
  // line per row.
  std::string Query(const std::string& sql) {
    std::string out;
    char* msg = nullptr;
    auto cb = [](void* arg, int n, char** values, char**) -> int {
      auto* o = static_cast<std::string*>(arg);
      for (int i = 0; i < n; ++i) {
        if (i > 0) *o += '|';
        if (values[i] != nullptr) *o += values[i];
      }
      *o += '\n';
      return 0;
    };
    if (sqlite3_exec(db_, sql.c_str(), cb, &out, &msg) != SQLITE_OK) {
      ADD_FAILURE() << "sql: " << (msg ? msg : "?") << "\n" << sql.substr(0, 300);
      sqlite3_free(msg);
    }
    return out;
  }
  int64_t Int(const std::string& sql) { return std::stoll(Query(sql)); }
  sqlite3* handle() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace cardora::store::testing
