#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "system/file_id.h"

// The list-file stream. Every line is written through to the file at once, LF as CR LF, so a
// failure is reported on the line that failed. A line that cannot be written whole is cut off
// again: the file always ends with the last line written whole.
//
// The list belongs to one run: the file is locked (flock, exclusive) before it is emptied, and
// the lock is held until the stream is destroyed, which is after the close, so that another run
// in the same folder can neither empty nor take the list while a program still reads it.
class ListFile {
 public:
  // nullptr when the file cannot be opened; why then says the reason. The file is created or
  // emptied, opened for reading and writing with permissions 0666 less the umask, and left
  // open across exec so that a program started later inherits it. Only a plain file is taken:
  // a symbolic link, a file with other hard links, a FIFO, a device or a folder is refused
  // untouched, and so is a list that another stream holds locked.
  static std::unique_ptr<ListFile> open(const char* name, std::string* why = nullptr);
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Writes text, one line or several, with LF as CR LF, in one write when the system takes it
  // whole. false when it could not be written whole; the file then ends where it ended before.
  bool write(std::string_view text);
  // Closes the descriptor; false when closing failed. The stream is closed either way; the
  // lock stays until the stream is destroyed.
  bool close();

  int fd() const { return fd_; }
  // The device and inode of the file as opened, read by the fstat that checked it; optional as
  // the Windows list's is, where it may not be known.
  std::optional<FileId> id() const { return id_; }

 private:
  ListFile(int fd, int lock_fd) : fd_(fd), lock_fd_(lock_fd) {}

  int fd_;
  int lock_fd_;      // a second descriptor of the same open file, closed on exec: the lock
  off_t whole_ = 0;  // end of the last line written whole; the file starts empty
  std::optional<FileId> id_;
};
