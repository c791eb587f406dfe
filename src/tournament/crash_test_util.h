// Crash tests of the manager: a store, its tables and the manager on one
// real file, and a child process killed with SIGKILL once it says it has
// reached the moment under test.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/test_waits.h"
#include "tournament/sng_play_test_util.h"

namespace cardora::tournament::testing {

// A store, its tables and the manager on one file. error holds what failed
// to open; the members past it are then null.
struct CrashWorld {
  std::shared_ptr<base::ManualClock> clock;
  harness::Ticker ticker;
  std::unique_ptr<store::Store> db;
  std::unique_ptr<floor::TableManager> tables;
  std::unique_ptr<TournamentManager> manager;
  std::string error;

  CrashWorld(const std::string& path, std::shared_ptr<base::ManualClock> c)
      : clock(std::move(c)), ticker(harness::Ticker::Options{.Clock = clock, .Threads = false}) {
    auto opened = store::Store::Open(path, *clock);
    if (!opened) {
      error = opened.error().message();
      return;
    }
    db = std::move(*opened);
    floor::TableHooks hooks;
    hooks.ticker = &ticker;
    hooks.log = [](const std::string&) {};
    config::Config conf;
    conf.Provisioning.Games = {"nlhe"};
    conf.Provisioning.Stakes = {1};
    conf.SNG.MaxRunning = 4;
    auto built = floor::newTables(variant::BuiltinRegistry(), *db, conf, clock,
                                  std::make_unique<floor::SharedRng>(7, 11), std::move(hooks));
    if (!built) {
      error = built.error().message();
      return;
    }
    tables = std::move(*built);
    auto made = TournamentManager::New(*tables, clock);
    if (!made) {
      error = made.error().message();
      return;
    }
    manager = std::move(*made);
    tables->setTournaments(manager.get());
  }
  ~CrashWorld() {
    if (tables) tables->setTournaments(nullptr);
    manager.reset();
    tables.reset();
  }
  const SNGTournament* held(const std::string& id) { return manager->find(id); }
};

// Forks a child running play(ready): it writes one byte to ready when it has
// reached the moment under test and then waits (it never returns). The byte
// lands in mark; the child is then killed with SIGKILL and reaped. A child
// that ends before writing fails with its exit code, one that writes nothing
// within base::testing::kTestWait is killed and fails too.
inline ::testing::AssertionResult KillWhenReady(const std::function<void(int ready)>& play, char& mark) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return ::testing::AssertionFailure() << "pipe failed";
  const pid_t child = fork();
  if (child < 0) return ::testing::AssertionFailure() << "fork failed";
  if (child == 0) {
    close(pipeFds[0]);
    play(pipeFds[1]);
    _exit(99);
  }
  close(pipeFds[1]);
  ::testing::AssertionResult ready =
      base::testing::ReadFromChild(child, pipeFds[0], &mark, 1, "the mark that it reached the moment under test");
  close(pipeFds[0]);
  if (!ready) return ready;
  if (kill(child, SIGKILL) != 0) return ::testing::AssertionFailure() << "kill failed";
  int status = 0;
  if (waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "waitpid failed";
  if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
    return ::testing::AssertionFailure() << "the child did not end by SIGKILL";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace cardora::tournament::testing
