#include "system/list_file_win32.h"

#include <algorithm>
#include <string>

#include "console/utf16_win32.h"
#include "system/text.h"

namespace {

// A file that is the list and nothing else: on a disk, not a link, one name only. Emptying
// a link or a second name of someone's file would destroy that file.
bool plain_file(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  return info.nNumberOfLinks == 1;
}

bool cut_at(HANDLE handle, long long offset) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

}  // namespace

std::unique_ptr<ListFile> ListFile::open(const char* name) {
  std::wstring wide;
  if (!utf8_to_wide(name, wide) || wide.empty()) return nullptr;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Share mode 0: while this run holds the list, a second run in the same folder cannot open
  // it, so it can neither empty it nor write into it. The file is opened without emptying it
  // and without following a link, and emptied only once it is known to be the list's own.
  HANDLE handle = CreateFileW(
      wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  if (!plain_file(handle) || !cut_at(handle, 0)) {
    CloseHandle(handle);
    return nullptr;
  }
  return std::unique_ptr<ListFile>(new ListFile(handle));
}

ListFile::~ListFile() {
  close();
}

bool ListFile::write(std::string_view text) {
  if (handle_ == INVALID_HANDLE_VALUE) return false;
  const std::string bytes = to_crlf(text);
  size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(handle_, bytes.data() + written, chunk, &done, nullptr) || done == 0) break;
    written += done;
  }
  if (written == bytes.size()) {
    whole_ += static_cast<long long>(written);
    return true;
  }
  // Part of the line reached the file: cut it off and go on from the last whole line.
  if (written > 0) (void)cut_at(handle_, whole_);
  return false;
}

bool ListFile::close() {
  if (handle_ == INVALID_HANDLE_VALUE) return true;
  HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  return CloseHandle(handle) != 0;
}
