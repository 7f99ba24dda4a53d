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
  // The lock keeps other runs off the list, not another user: one who owns the file, or may
  // write it, could rewrite it once this run has written it, and the transfer program would
  // send their files. So it must be the user's own, and nobody else's to write; root included,
  // which could otherwise be made to send any file.
  if (st.st_uid != ::geteuid()) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by group or others";
  return nullptr;
}

// ftruncate, again while a signal interrupts it.
bool cut(int fd, off_t length) {
  int done;
  do {
    done = ::ftruncate(fd, length);
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

}  // namespace

std::unique_ptr<ListFile> ListFile::open(const char* name, std::string* why) {
  auto fail = [why](const char* reason) {
    if (why != nullptr) *why = reason;
    return nullptr;
  };
  // Not truncated at the open: the file is emptied only once it is known to be a plain file
  // and locked. O_NOFOLLOW refuses a symbolic link, O_NONBLOCK keeps a FIFO from waiting for
  // a partner, O_NOCTTY keeps a terminal device of that name from becoming the controlling
  // terminal of a process that has none. A new list is writable by its owner only, whatever
  // the umask allows, so that it passes the test an existing one must pass.
  int fd;
  do {
    fd = ::open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(errno == ELOOP ? "a symbolic link" : std::strerror(errno));
  auto refuse = [&](const char* reason) {
    ::close(fd);
    return fail(reason);
  };
  struct stat st;
  if (const char* reason = unfit(fd, st)) return refuse(reason);
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    return refuse(errno == EWOULDBLOCK ? "held by another run" : std::strerror(errno));
  }
  const int lock_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (lock_fd < 0) return refuse(std::strerror(errno));
  const int flags = ::fcntl(fd, F_GETFL);
  if (!cut(fd, 0) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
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
  if (fd_ < 0) {
    errno = EBADF;
    return false;
  }
  std::string bytes = to_crlf(text);
  std::size_t written = 0;
  if (write_all(fd_, bytes.data(), bytes.size(), written)) {
    whole_ += static_cast<off_t>(written);
    return true;
  }
  const int error = errno;
  if (written > 0) {
    // Part of the line reached the file: cut it off and go on from the last whole line. Should
    // the cut fail, the next line still starts there and writes over the part, and the file
    // is cut again before it is closed.
    ragged_ = !cut(fd_, whole_);
    (void)::lseek(fd_, whole_, SEEK_SET);  // a seek to a place of a plain file cannot fail
  }
  errno = error;
  return false;
}

std::optional<FileId> ListFile::id() const {
  return id_;
}

int ListFile::lock_fd() const {
  return lock_fd_;
}

bool ListFile::close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  // A list that ends in part of a line is cut back to its last whole line: the transfer program
  // must not get half a path. If that fails, the list is not fit to be handed over.
  const bool whole = !ragged_ || cut(fd, whole_);
  const int error = errno;
  // close is not retried on EINTR: on Linux the descriptor is released whatever it reports.
  const bool closed = ::close(fd) == 0;
  if (!whole) errno = error;
  return whole && closed;
}
