#pragma once

#include <windows.h>

#include <optional>
#include <string>

// Which file a handle has open: the serial number of its volume and the file's index on that
// volume, the same whichever name or hard link the file was opened by. only_name is, while the
// file has exactly one name, that name's last part as stored; a search then needs to open only
// the entries of that name (and links) to tell whether they are the file. Empty when the file
// has other names or its name is not known.
struct FileId {
  DWORD volume;
  ULONGLONG index;
  std::wstring only_name;

  bool same_file(const FileId& other) const {
    return volume == other.volume && index == other.index;
  }
};

// The identity of the file the handle has open, without only_name; nullopt when the system
// does not give it.
inline std::optional<FileId> file_id(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<ULONGLONG>(info.nFileIndexHigh) << 32) | info.nFileIndexLow,
                {}};
}
