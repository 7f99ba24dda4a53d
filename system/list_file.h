#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "system/file_id.h"

// The list-file stream. Every line is written through to the file at once, LF as CR LF, so a
// failure is reported on the line that failed. A line that cannot be written whole is cut off
// again: the file always ends with the last line written whole.
//
// The list belongs to one run, so that another run in the same folder can neither empty nor
// take the list while a program still reads it. On POSIX the file is locked (flock, exclusive)
// before it is emptied, and the lock is held until the stream is destroyed, which is after the
// close. On Windows, while it is open no other process can open it for writing or delete it
// (share mode read only), and after the close a read-only handle with the same share mode keeps
// it so until the stream is destroyed, so that a program started to read the list can read it.
class ListFile {
 public:
  // nullptr when the file cannot be opened; why then says the reason. The file is created or
  // emptied and left open for programs started later to inherit; on POSIX it is opened for
  // reading and writing, and a new one gets permissions 0644 less the umask. Only a plain file
  // is taken: a symbolic link, a file with other hard links, a FIFO, a device or a folder is
  // refused untouched, and so is a list that another stream holds, on POSIX one that another
  // user owns or that its group or others may write, and on Windows a name that is not valid
  // UTF-8.
  static std::unique_ptr<ListFile> open(const char* name, std::string* why = nullptr);
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Writes text, one line or several, with LF as CR LF, in one write when the system takes it
  // whole. false when it could not be written whole, errno (on POSIX) saying why; the file then
  // ends where it ended before (should even the cut back to there fail, the file is cut again
  // at the close).
  bool write(std::string_view text);
  // Closes the file; false when closing failed, or when the file could not be cut back to its
  // last whole line, errno (on POSIX) saying why. The stream is closed either way; the list
  // stays held against other runs until the stream is destroyed.
  bool close();

  // The identity of the file as opened (on POSIX read by the fstat that checked it; on Windows
  // with its name while it has no other); nullopt when it could not be read.
  std::optional<FileId> id() const;

#ifdef _WIN32
  HANDLE handle() const {
    return handle_;
  }
#else
  int fd() const {
    return fd_;
  }
#endif
  // On POSIX the descriptor that holds the lock, closed on exec: a program started to read the
  // list is given a copy of it (see spawn_and_wait). On Windows -1: the handle that holds the
  // closed list is inherited as it is.
  int lock_fd() const;

 private:
#ifdef _WIN32
  ListFile(HANDLE handle, std::wstring name) : handle_(handle), name_(std::move(name)) {}

  HANDLE handle_;
  HANDLE guard_ = INVALID_HANDLE_VALUE;  // the read-only handle that holds the closed list
  std::wstring name_;
  long long whole_ = 0;       // end of the last line written whole; the file starts empty
  bool ragged_ = false;       // the file may go on past whole_: a cut failed
  std::optional<FileId> id_;  // without only_name, which is read when asked for
#else
  ListFile(int fd, int lock_fd) : fd_(fd), lock_fd_(lock_fd) {}

  int fd_;
  int lock_fd_;          // a second descriptor of the same open file, closed on exec: the lock
  off_t whole_ = 0;      // end of the last line written whole; the file starts empty
  bool ragged_ = false;  // the file may go on past whole_: a cut failed
  std::optional<FileId> id_;
#endif
};
