#include "system/line_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "system/wait_input.h"

namespace {

constexpr char kCtrlZ = 0x1a;

}  // namespace

bool LineReader::read(std::string& line, std::size_t limit) {
  error_ = 0;
  if (ended_) return false;
  std::string text;
  bool any = false;  // a byte of this line other than CR was seen
  for (;;) {
    if (pos_ == len_) {
      ssize_t n;
      do {
        n = ::read(fd_, block_, kBlock);
      } while (n < 0 && (errno == EINTR || (errno == EAGAIN && wait_for_input(fd_))));
      if (n < 0) {
        error_ = errno;
        line = std::move(text);
        return false;
      }
      if (n == 0) {
        ended_ = true;
        if (!any) return false;
        line = std::move(text);
        return true;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    // Take the run of plain bytes up to the next byte that needs a decision at once.
    while (pos_ < len_) {
      const char* start = block_ + pos_;
      std::size_t run = 0;
      while (pos_ + run < len_) {
        char c = start[run];
        if (c == '\n' || c == '\r' || c == kCtrlZ) break;
        ++run;
      }
      if (run > 0) {
        if (text.size() < limit) text.append(start, std::min(run, limit - text.size()));
        any = true;
        pos_ += run;
        continue;
      }
      char c = block_[pos_++];
      if (c == '\r') continue;
      if (c == '\n') {
        line = std::move(text);
        return true;
      }
      // Ctrl+Z: the input ends here; the text before it on this line is its last line.
      ended_ = true;
      discard();
      if (!any) return false;
      line = std::move(text);
      return true;
    }
  }
}
