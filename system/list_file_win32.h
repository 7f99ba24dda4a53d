#pragma once

#include <windows.h>

#include <memory>
#include <string_view>

// The list-file stream on Windows. The file is held for exclusive use while it is open (no
// other process can open it, not even to read), every line is written through to the disk at
// once with LF as CR LF, and a line that cannot be written whole is cut off again: the file
// always ends with the last line written whole.
class ListFile {
 public:
  // nullptr when the file cannot be opened: another process has it open, the name is not
  // valid UTF-8, or it is a link, has more than one name, or is not a plain disk file. The
  // file is created or emptied; the handle is inherited by programs started later.
  static std::unique_ptr<ListFile> open(const char* name);
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Writes text with LF as CR LF. false when it could not be written whole.
  bool write(std::string_view text);
  // Closes the handle; false when closing failed. The stream is closed either way.
  bool close();

  HANDLE handle() const { return handle_; }

 private:
  explicit ListFile(HANDLE handle) : handle_(handle) {}

  HANDLE handle_;
  long long whole_ = 0;  // end of the last line written whole; the file starts empty
};
