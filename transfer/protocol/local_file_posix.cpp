/*
 * Looks at, reads and opens files through POSIX calls, passing each path to the system as given.
 * Facts are gathered by name, without opening the file, while the reader handed out for sending
 * owns its own descriptor. Every call resolves the path anew, so a file can change or vanish
 * between the look and the open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transfer/protocol/local_file.h"

namespace {

class PosixReader : public FileReader {
 public:
  explicit PosixReader(int fd) : fd_(fd) {}
  ~PosixReader() override { ::close(fd_); }
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;

  // pread takes its position from the argument and leaves the descriptor's own alone, so blocks
  // can be read in any order or again. A short read is continued: 300 bytes got of 1024 leads to a
  // read of 724 at offset + 300.
  long read_at(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t got = ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
      // A caught signal can end the call before any data came; that is no error of the file.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return -1;
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return static_cast<long>(done);
  }

 private:
  int fd_;
};

}  // namespace

FileFacts look_at(const std::string& path) {
  FileFacts facts;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return facts;
  facts.kind = S_ISREG(st.st_mode) ? FileFacts::Kind::regular : FileFacts::Kind::other;
  facts.readable = ::access(path.c_str(), R_OK) == 0;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.mtime = st.st_mtime;
  // Keeps the permission bits and sets the regular-file type: 0640 becomes 0100640.
  facts.mode = static_cast<unsigned>(st.st_mode & 07777) | 0100000;
  // Device and inode together tell whether two paths lead to one file.
  facts.volume = st.st_dev;
  facts.index = st.st_ino;
  facts.identified = true;
  return facts;
}

bool read_whole_file(const std::string& path, std::string& data, std::string& reason) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  data.clear();
  char block[65536];
  for (;;) {
    const ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reason = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    data.append(block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return true;
}

std::unique_ptr<FileReader> open_for_reading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixReader>(fd);
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool backslash_separates() {
  return false;
}
