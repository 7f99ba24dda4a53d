/*
 * Repeats write from the first unwritten byte until n are out or it fails.
 */
#include "system/write_all.h"

#include <unistd.h>

#include <cerrno>

bool write_all(int fd, const char* data, std::size_t n, std::size_t& written) {
  written = 0;
  while (written < n) {
    ssize_t r = ::write(fd, data + written, n - written);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Retrying a zero result could loop forever.
    if (r == 0) return false;
    written += static_cast<std::size_t>(r);
  }
  return true;
}
