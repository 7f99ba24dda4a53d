#pragma once

#include <sys/types.h>

// Which file an open file or a directory entry is: its device and inode.
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId&) const = default;
};
