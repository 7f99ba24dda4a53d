// Streams one directory through find_first/find_next and prints each name found on a line of
// its own.
//   bench_dirsearch DIRECTORY [PATTERN]     PATTERN defaults to *.*, which matches every name

#include <cstdio>
#include <string>

#include "system/system.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s DIRECTORY [PATTERN]\n", argv[0]);
    return 2;
  }
  static char out[1 << 16];
  std::setvbuf(stdout, out, _IOFBF, sizeof out);
  System sys;
  ffblk blk;
  std::string pattern = std::string(argv[1]) + "/" + (argc == 3 ? argv[2] : "*.*");
  for (int found = sys.find_first(pattern.c_str(), &blk, 0); found == 0;
       found = sys.find_next(&blk)) {
    std::fputs(blk.ff_name, stdout);
    std::putc('\n', stdout);
  }
  sys.shutdown();
  return std::ferror(stdout) ? 1 : 0;
}
