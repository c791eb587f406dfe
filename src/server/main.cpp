#include <string>
#include <vector>

#include "server/startup.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return cardora::server::Main(args, argc > 0 ? argv[0] : "cardora");
}
