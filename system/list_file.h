#pragma once

#include <sys/types.h>

#include <memory>
#include <string_view>

// The list-file stream. Every line is written through to the file at once, LF as CR LF, so a
// failure is reported on the line that failed. A line that cannot be written whole is cut off
// again: the file always ends with the last line written whole.
class ListFile {
 public:
  // nullptr when the file cannot be opened. The file is created or emptied, opened for
  // reading and writing with permissions 0666 less the umask, and left open across exec so
  // that a program started later inherits it.
  static std::unique_ptr<ListFile> open(const char* name);
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Writes text with LF as CR LF. false when it could not be written whole.
  bool write(std::string_view text);
  // Closes the descriptor; false when closing failed. The stream is closed either way.
  bool close();

  int fd() const { return fd_; }

 private:
  explicit ListFile(int fd) : fd_(fd) {}

  int fd_;
  off_t whole_ = 0;  // end of the last line written whole; the file starts empty
};
