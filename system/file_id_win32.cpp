/*
 * Reads a file's identity from an open handle and compares two identities by volume and index.
 */
#include "system/file_id.h"

bool FileId::same_file(const FileId& other) const {
  return volume == other.volume && index == other.index;
}

std::optional<FileId> file_id(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  // The cast widens the high half before the shift: high 1 and low 2 give 0x100000002.
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                {}};
}
