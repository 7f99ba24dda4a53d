// vemzo2_posix: the transfer program's protocols over a POSIX terminal device, so that the
// same code is tested against lrzsz's receivers on Linux. Not installed: Linux users have the
// lrzsz-based vemzo2.exe.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "transfer/protocol/vemzo2.h"

int main(int argc, char* argv[]) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> timeout;
  if (const char* bound = std::getenv("VEMZO2_TIMEOUT")) timeout = bound;
  return Vemzo2().run(args, timeout);
}
