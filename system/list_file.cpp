#include "system/list_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "system/text.h"
#include "system/write_all.h"

namespace {

// Why the descriptor does not lead to a list this run may use, or nullptr when it does; st
// then holds what fstat told.
const char* unfit(int fd, struct stat& st) {
  if (::fstat(fd, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  // Emptying a file that has another name would destroy the data under that name.
  if (st.st_nlink != 1) return "a file with other hard links";
  return nullptr;
}

}  // namespace

std::unique_ptr<ListFile> ListFile::open(const char* name, std::string* why) {
  auto fail = [why](const char* reason) {
    if (why != nullptr) *why = reason;
    return nullptr;
  };
  // Not truncated at the open: the file is emptied only once it is known to be a plain file
  // and locked. O_NOFOLLOW refuses a symbolic link, O_NONBLOCK keeps a FIFO from waiting for
  // a partner.
  int fd;
  do {
    fd = ::open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno == ELOOP ? "a symbolic link" : std::strerror(errno));
  auto refuse = [&](const char* reason) {
    ::close(fd);
    return fail(reason);
  };
  struct stat st;
  if (const char* reason = unfit(fd, st)) return refuse(reason);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return refuse(errno == EWOULDBLOCK ? "held by another run" : std::strerror(errno));
  }
  const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lock_fd < 0) return refuse(std::strerror(errno));
  const int flags = ::fcntl(fd, F_GETFL);
  if (::ftruncate(fd, 0) != 0 || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int error = errno;
    ::close(lock_fd);
    return refuse(std::strerror(error));
  }
  // Emptying the file changes neither its device nor its inode.
  std::unique_ptr<ListFile> list(new ListFile(fd, lock_fd));
  list->id_ = FileId{st.st_dev, st.st_ino};
  return list;
}

ListFile::~ListFile() {
  close();
  if (lock_fd_ >= 0) ::close(lock_fd_);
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
    // Part of the line reached the file: cut it off and go on from the last whole line. Should
    // the cut fail, the next line still starts there and writes over the part.
    [[maybe_unused]] const int cut = ::ftruncate(fd_, whole_);
    (void)::lseek(fd_, whole_, SEEK_SET);
  }
  return false;
}

std::optional<FileId> ListFile::id() const {
  return id_;
}

bool ListFile::close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  // close is not retried on EINTR: on Linux the descriptor is released whatever it reports.
  return ::close(fd) == 0;
}
