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
  std::size_t written = 0;
  if (write_all(fd_, bytes.data(), bytes.size(), written)) {
    whole_ += static_cast<off_t>(written);
    return true;
  }
  if (written > 0) {
    // Part of the line reached the file: cut it off and go on from the last whole line. A
    // device or pipe has nothing to cut back, and these calls then fail harmlessly.
    (void)::ftruncate(fd_, whole_);
    (void)::lseek(fd_, whole_, SEEK_SET);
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
