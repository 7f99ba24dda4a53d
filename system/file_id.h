#pragma once

#ifdef _WIN32
#include <windows.h>

#include <optional>
#include <string>
#else
#include <sys/types.h>
#endif

// Which file an open file or a directory entry is, the same whichever name or hard link leads
// to it. On POSIX: its device and inode. On Windows: the serial number of its volume and the
// file's index on that volume; only_name is, while the file has exactly one name, that name's
// last part as stored, so that a search needs to open only the entries of that name (and
// links) to tell whether they are the file, and is empty when the file has other names or its
// name is not known.
struct FileId {
#ifdef _WIN32
  DWORD volume;
  ULONGLONG index;
  std::wstring only_name;
#else
  dev_t dev;
  ino_t ino;
#endif

  bool same_file(const FileId& other) const;
};

#ifdef _WIN32
// The identity of the file the handle has open, without only_name; nullopt when the system
// does not give it.
std::optional<FileId> file_id(HANDLE handle);
#endif
