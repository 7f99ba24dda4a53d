// vemzo2.exe for Windows: the transfer program of korveld, sending over a COM port.

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "system/utf16_win32.h"
#include "transfer/protocol/vemzo2.h"

int wmain(int argc, wchar_t* argv[]) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(wide_to_utf8(argv[i]));
  std::optional<std::string> timeout;
  if (const wchar_t* bound = _wgetenv(L"VEMZO2_TIMEOUT")) timeout = wide_to_utf8(bound);
  return Vemzo2().run(args, timeout);
}
