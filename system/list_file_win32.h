#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "system/file_id_win32.h"

// The list-file stream on Windows. Every line is written through to the disk at once with LF
// as CR LF, and a line that cannot be written whole is cut off again: the file always ends with
// the last line written whole.
//
// The list belongs to one run: while it is open no other process can open it for writing or
// delete it (share mode read only), and after the close a read-only handle with the same
// share mode keeps it so until the stream is destroyed, so that a program started to read the
// list can read it, and another run in the same folder can neither empty nor take it.
class ListFile {
 public:
  // nullptr when the file cannot be opened; why then says the reason: another run holds it,
  // the name is not valid UTF-8, or it is a link, has more than one name, or is not a plain
  // disk file (all refused untouched). The file is created or emptied; the handle is inherited
  // by programs started later.
  static std::unique_ptr<ListFile> open(const char* name, std::string* why = nullptr);
  ~ListFile();
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  // Writes text, one line or several, with LF as CR LF. false when it could not be written
  // whole; the file then ends where it ended before.
  bool write(std::string_view text);
  // Closes the handle; false when closing failed. The stream is closed either way; the list
  // stays held against writers until the stream is destroyed.
  bool close();

  HANDLE handle() const { return handle_; }
  // The volume and file index of the file as opened, and its name while it has no other;
  // nullopt when they could not be read.
  std::optional<FileId> id() const;

 private:
  ListFile(HANDLE handle, std::wstring name) : handle_(handle), name_(std::move(name)) {}

  HANDLE handle_;
  HANDLE guard_ = INVALID_HANDLE_VALUE;  // the read-only handle that holds the closed list
  std::wstring name_;
  long long whole_ = 0;       // end of the last line written whole; the file starts empty
  std::optional<FileId> id_;  // without only_name, which is read when asked for
};
