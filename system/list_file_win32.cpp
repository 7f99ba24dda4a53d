#include "system/list_file.h"

#include <algorithm>
#include <string>

#include "system/error_text_win32.h"
#include "system/text.h"
#include "system/utf16_win32.h"

namespace {

// Why the handle does not lead to a list this run may use, or nullptr when it does: it must be
// a file on a disk, not a link, with one name only. Emptying a link or a second name of
// someone's file would destroy that file.
const char* unfit(HANDLE handle) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return "not a regular file";
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return "cannot be examined";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link";
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return "not a regular file";
  if (info.nNumberOfLinks != 1) return "a file with other hard links";
  return nullptr;
}

bool cut_at(HANDLE handle, long long offset) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) && SetEndOfFile(handle);
}

}  // namespace

std::unique_ptr<ListFile> ListFile::open(const char* name, std::string* why) {
  auto fail = [why](std::string reason) {
    if (why != nullptr) *why = std::move(reason);
    return nullptr;
  };
  std::wstring wide;
  if (!utf8_to_wide(name, wide) || wide.empty()) return fail("not a valid file name");
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // While this run holds the list, others may read it but not open it for writing or delete
  // it, so a second run in the same folder can neither empty it nor write into it. The file is
  // opened without emptying it and without following a link, and emptied only once it is
  // known to be the list's own.
  HANDLE handle = CreateFileW(
      wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inherit, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return fail(error == ERROR_SHARING_VIOLATION ? "held by another run" : error_text(error));
  }
  const char* reason = unfit(handle);
  if (reason == nullptr && !cut_at(handle, 0)) reason = "cannot be emptied";
  if (reason != nullptr) {
    CloseHandle(handle);
    return fail(reason);
  }
  std::unique_ptr<ListFile> list(new ListFile(handle, std::move(wide)));
  list->id_ = file_id(handle);
  return list;
}

ListFile::~ListFile() {
  close();
  if (guard_ != INVALID_HANDLE_VALUE) CloseHandle(guard_);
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
  // Part of the text reached the file: cut it off; the file ends where it ended before. Should
  // the cut fail, the file pointer may have moved: it is set again, the next line writes over
  // the part, and the file is cut again at the close.
  if (written > 0) ragged_ = !cut_at(handle_, whole_);
  if (ragged_) {
    LARGE_INTEGER at;
    at.QuadPart = whole_;
    (void)SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN);
  }
  return false;
}

// The name is read at every call: a hard link may have been made meanwhile. The list's own name
// cannot change while it is open, since renaming needs the delete access its sharing refuses.
std::optional<FileId> ListFile::id() const {
  if (!id_ || handle_ == INVALID_HANDLE_VALUE) return id_;
  FileId id = *id_;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle_, &info) && info.nNumberOfLinks == 1) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(handle_, path.data(), static_cast<DWORD>(path.size()),
                                        FILE_NAME_NORMALIZED);
    if (n >= path.size()) {  // too small: n is the size it needs
      path.resize(n);
      n = GetFinalPathNameByHandleW(handle_, path.data(), n, FILE_NAME_NORMALIZED);
    }
    if (n > 0 && n < path.size()) {
      path.resize(n);
      id.only_name = path.substr(path.find_last_of(L'\\') + 1);
    }
  }
  return id;
}

int ListFile::lock_fd() const {
  return -1;
}

bool ListFile::close() {
  if (handle_ == INVALID_HANDLE_VALUE) return true;
  HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  // A list that ends in part of a line is cut back to its last whole line first.
  const bool whole = !ragged_ || cut_at(handle, whole_);
  const bool closed = CloseHandle(handle) != 0 && whole;
  // Held at once again, for reading only: the program the list is for may read it, no writer
  // may open it. (The moment between the two handles cannot be closed: a handle that let the
  // reader in while the writing handle is open would let writers in once it is closed.) The
  // handle is inherited by the program started to read the list, so that the list stays held
  // as long as that program runs, also when this process is ended before it.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  guard_ = CreateFileW(name_.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return closed;
}
