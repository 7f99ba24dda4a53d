#include "system/list_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "system/text.h"

std::unique_ptr<ListFile> ListFile::open(const char* name) {
  int fd;
  do {
    fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  return std::unique_ptr<ListFile>(new ListFile(fd));
}

ListFile::~ListFile() {
  close();
}

bool ListFile::write(std::string_view text) {
  if (fd_ < 0) return false;
  std::string bytes = to_crlf(text);
  // Where this line starts; a device or pipe has no position and nothing to cut back.
  off_t start = ::lseek(fd_, 0, SEEK_CUR);
  std::size_t written = 0;
  if (write_all(fd_, bytes.data(), bytes.size(), written)) return true;
  if (written > 0 && start >= 0) {
    // Part of the line reached the file: cut it off and go on from the last whole line.
    (void)::ftruncate(fd_, start);
    (void)::lseek(fd_, start, SEEK_SET);
  }
  return false;
}

bool ListFile::close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  // close is not retried on EINTR: on Linux the descriptor is released whatever it reports.
  return ::close(fd) == 0;
}
