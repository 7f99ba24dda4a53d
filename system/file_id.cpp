/*
 * Compares device and inode together, since inode numbers repeat across devices.
 */
#include "system/file_id.h"

bool FileId::same_file(const FileId& other) const {
  return dev == other.dev && ino == other.ino;
}
