/*
 * GetConsoleMode succeeds on console handles only; the mode itself is ignored.
 */
#include "system/interactive.h"

#include <io.h>
#include <windows.h>

bool interactive(int fd) {
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
}
