// The executable from exec to its public port accepting connections, on an
// empty database in a new directory (the first start imports the settings).
//
// Target: at most 500 ms.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "free_port.h"

// Each iteration writes a config with two free ports into a new directory, spawns the server on it
// and connects to the public port until that succeeds. Only the spawn and the polling are timed;
// setup, shutdown and removal run with the timer paused.
extern char** environ;

namespace {

namespace fs = std::filesystem;

bool accepts(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

void BM_ExecToAccepting(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // mkdtemp replaces the X's in place, so dir holds the real path afterwards.
    std::string dir = (fs::temp_directory_path() / "cardora-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    const int port = cardora::bench::FreePort();
    const int control = cardora::bench::FreePort();
    std::ofstream(dir + "/cardora.toml") << fmt::format(
        "addr = \"127.0.0.1:{}\"\n\n[admin]\naddr = \"127.0.0.1:{}\"\n\n[geoip]\nenabled = false\n\n"
        "[provisioning]\ngames = [\"nlhe\"]\nstakes = [1]\n",
        port, control);
    std::string bin = CARDORA_SERVER_BIN, config = dir + "/cardora.toml", quiet = "/dev/null";
    // The entries point into bin and config, which must outlive the spawn; the null ends the list.
    std::vector<char*> argv = {bin.data(), const_cast<char*>("-config"), config.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, quiet.c_str(), O_WRONLY, 0);
    state.ResumeTiming();

    pid_t pid = 0;
    if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("spawn");
      break;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // waitpid with WNOHANG gives 0 while the child runs, so a server that exits early ends the
    // wait at once instead of after 30 s.
    while (!accepts(port)) {
      if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid, nullptr, WNOHANG) != 0) {
        state.SkipWithError("the server did not start");
        break;
      }
      // The pause can add about 0.2 ms to a result, little against the 500 ms target.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }

    state.PauseTiming();
    posix_spawn_file_actions_destroy(&actions);
    ::kill(pid, SIGTERM);
    // Blocks until the server has exited, so its directory is not removed under it.
    int status = 0;
    ::waitpid(pid, &status, 0);
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}
// Real time, because the work happens in the child process.
BENCHMARK(BM_ExecToAccepting)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
