/*
 * Passes the arguments after the program name to the server's Main and returns its exit status.
 */
#include <string>
#include <vector>

#include "base/memory.h"
#include "server/startup.h"

int main(int argc, char** argv) {
  cardora::base::RetainFreedMemory();
  cardora::base::ShareAllocatorArenas();
  std::vector<std::string> args(argv + 1, argv + argc);
  return cardora::server::Main(args, argc > 0 ? argv[0] : "cardora");
}
