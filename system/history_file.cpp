#include "system/history_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system/history_text.h"
#include "system/write_all.h"

namespace {

bool fail(std::string* why, const char* reason) {
  if (why != nullptr) *why = reason;
  return false;
}

bool fail_errno(std::string* why) {
  return fail(why, std::strerror(errno));
}

int open_file(const std::string& name, int flags) {
  int fd;
  do {
    fd = ::open(name.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Makes the folders of path that are missing, with mode 0700; false (errno says why) when one
// cannot be made.
bool make_folders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (::mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The file, opened and locked (exclusive) for as long as this lives; fd is -1 when it could not
// be. A FIFO is never waited on and nothing but a plain file is taken.
struct LockedFile {
  LockedFile(const std::string& name, int flags, std::string* why) {
    fd = open_file(name, flags);
    // A file to be made may be the first of its folders too.
    if (fd < 0 && errno == ENOENT && (flags & O_CREAT) != 0 && make_folders(name)) {
      fd = open_file(name, flags);
    }
    if (fd < 0) {
      missing = errno == ENOENT;
      fail_errno(why);
      return;
    }
    int locked;
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    // The size is read under the lock: another run may have appended until then.
    if (locked != 0 || ::fstat(fd, &st) != 0) {
      fail_errno(why);
      close();
    } else if (!S_ISREG(st.st_mode)) {
      fail(why, "not a regular file");
      close();
    }
  }
  ~LockedFile() { close(); }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The last `count` bytes of the file (all of it when it is shorter); false on a read error.
  bool tail(size_t count, std::string& bytes) const {
    const off_t size = st.st_size;
    const off_t from = size > static_cast<off_t>(count) ? size - static_cast<off_t>(count) : 0;
    bytes.resize(static_cast<size_t>(size - from));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n =
          ::pread(fd, bytes.data() + got, bytes.size() - got, from + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return got == static_cast<size_t>(size - from);
  }

  int fd = -1;
  bool missing = false;  // the open failed because there is no such file
  struct stat st = {};
};

// Writes all of bytes at offset at; false on an error (errno says which).
bool write_at(int fd, std::string_view bytes, off_t at) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string HistoryFile::default_name() {
  if (const char* chosen = std::getenv("KORVELD_HISTORY")) return chosen;
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/korveld/history";
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] == '\0') {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] == '\0') return {};
  return std::string(home) + "/.local/state/korveld/history";
}

bool HistoryFile::read(std::vector<std::string>& names, std::string* why) {
  names.clear();
  LockedFile file(name_, O_RDONLY, why);
  if (file.fd < 0) return file.missing;
  std::string text;
  if (!file.tail(kHistoryReadBound, text)) return fail_errno(why);
  const bool whole = static_cast<size_t>(file.st.st_size) == text.size();
  HistoryNames found = history_names(text, kKept, whole);
  names = std::move(found.names);
  if (whole && found.lines <= kKept) return true;
  // Cut to the names kept: they are written over the file's start and the rest is cut off,
  // while the lock is held (a second descriptor, for writing, needs no lock of its own).
  const int out = ::open(name_.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (out < 0) return fail_errno(why);
  const std::string_view kept = std::string_view(text).substr(found.from);
  const bool cut = write_at(out, kept, 0) && ::ftruncate(out, static_cast<off_t>(kept.size())) == 0;
  const int error = errno;
  ::close(out);
  errno = error;
  return cut || fail_errno(why);
}

bool HistoryFile::append(std::string_view name, std::string* why) {
  if (!history_line(name)) return true;
  LockedFile file(name_, O_RDWR | O_CREAT | O_APPEND, why);
  if (file.fd < 0) return false;
  std::string tail;
  if (!file.tail(history_tail_size(name), tail)) return fail_errno(why);
  const bool whole = static_cast<size_t>(file.st.st_size) == tail.size();
  if (history_ends_with(tail, whole, name)) return true;
  const std::string bytes = history_addition(tail, name);
  size_t written = 0;
  if (write_all(file.fd, bytes.data(), bytes.size(), written)) return true;
  const int error = errno != 0 ? errno : EIO;
  // No part of a line is left behind.
  if (written > 0) [[maybe_unused]]
    const int cut = ::ftruncate(file.fd, file.st.st_size);
  errno = error;
  return fail_errno(why);
}
