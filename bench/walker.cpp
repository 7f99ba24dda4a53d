// The least a directory search can do: read the directory with getdents64 in 64 KiB pieces and
// print the regular files (by the entry's type alone) whose names match, hidden ones left out.
// No stat, no per-entry allocation. Times of the real search are quoted against this one.
//   bench_walker DIRECTORY [PATTERN]     PATTERN defaults to *.*

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "system/search.h"

namespace {

// The kernel's record: inode (8 bytes), offset (8), record length (2), type (1), then the name.
struct LinuxDirent64 {
  unsigned long long d_ino;
  long long d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s DIRECTORY [PATTERN]\n", argv[0]);
    return 2;
  }
  const char* pattern = argc == 3 ? argv[2] : "*.*";
  int fd = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  static char out[1 << 16];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  alignas(8) static char buf[1 << 16];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n < 0) {
      std::perror("getdents64");
      return 1;
    }
    if (n == 0) break;
    for (long at = 0; at < n;) {
      auto* entry = reinterpret_cast<LinuxDirent64*>(buf + at);
      at += entry->d_reclen;
      if (entry->d_type != DT_REG || entry->d_name[0] == '.') continue;
      if (!name_matches(pattern, entry->d_name)) continue;
      std::fputs(entry->d_name, stdout);
      std::putc('\n', stdout);
    }
  }
  ::close(fd);
  return std::ferror(stdout) ? 1 : 0;
}
