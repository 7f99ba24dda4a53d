// A stand-in for the transfer program in the Windows tests. It writes what it was given into
// vemzo2.out in the current folder: each argument after its own name on a line of its own, as
// UTF-8, then a line "--" and the bytes of the file that an argument starting with '@' names.
// It ends with the status held in VEMZO2_STATUS (0 when unset).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "system/utf16_win32.h"

int wmain(int argc, wchar_t* argv[]) {
  std::FILE* out = _wfopen(L"vemzo2.out", L"wb");
  if (out == nullptr) return 100;
  std::wstring list;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = wide_to_utf8(argv[i]);
    std::fprintf(out, "%s\n", arg.c_str());
    if (argv[i][0] == L'@') list = argv[i] + 1;
  }
  std::fputs("--\n", out);
  if (!list.empty()) {
    if (std::FILE* in = _wfopen(list.c_str(), L"rb")) {
      char block[4096];
      size_t n;
      while ((n = std::fread(block, 1, sizeof block, in)) > 0) std::fwrite(block, 1, n, out);
      std::fclose(in);
    }
  }
  std::fclose(out);
  const wchar_t* status = _wgetenv(L"VEMZO2_STATUS");
  return status != nullptr ? _wtoi(status) : 0;
}
