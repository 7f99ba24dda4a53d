#include "system/dir_search.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "system/full_path.h"
#include "system/utf16_win32.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The errno value that says what the system's error says, as far as the caller tells them
// apart: nothing there, no access, or a failure of the system.
int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NO_MORE_FILES:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// The full path of a folder, with a backslash at the end, in the form that takes every name
// appended to it as it is stored: no device names such as CON, no trailing dots or spaces
// dropped, no MAX_PATH limit. When no full path can be had, the folder as the search was given
// it.
std::wstring verbatim_folder(const std::string& directory) {
  std::wstring full;
  if (!utf8_to_wide(full_path(directory.c_str()), full) || full.empty()) {
    (void)utf8_to_wide(directory, full);
    return full += L'\\';
  }
  if (full.back() != L'\\') full += L'\\';
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  std::wstring verbatim(L"\\\\?\\");
  if (full.starts_with(L"\\\\")) {
    verbatim += L"UNC";
    full.erase(0, 1);  // \\server\share becomes \\?\UNC\server\share
  }
  verbatim += full;
  return verbatim;
}

// Opens a file or folder for no access at all, which no other holder's sharing can refuse and
// which reads nothing of the file; INVALID_HANDLE_VALUE when it cannot be opened. With
// own_link a symbolic link is opened itself, not its target.
HANDLE open_for_identity(const std::wstring& path, bool own_link) {
  return CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (own_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                     nullptr);
}

}  // namespace

void pack_file_time(const FileTime& when, unsigned short& time, unsigned short& date) {
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&when, &local) || !FileTimeToSystemTime(&local, &st)) {
    st.wYear = 30827;  // the FILETIME is past what SYSTEMTIME holds
  }
  // The range is checked here: not every FileTimeToDosDateTime refuses the years past 2107.
  WORD packed_date = 0;
  WORD packed_time = 0;
  if (st.wYear >= 1980 && st.wYear <= 2107 &&
      FileTimeToDosDateTime(&local, &packed_date, &packed_time)) {
    date = packed_date;
    time = packed_time;
    return;
  }
  const bool early = st.wYear < 1980;
  time = early ? kFirstTime : kLastTime;
  date = early ? kFirstDate : kLastDate;
}

std::unique_ptr<DirSearch> DirSearch::open(const SearchPattern& pattern, int attrib, FindFields,
                                           std::vector<FileId> skip) {
  std::wstring wide;
  if (!utf8_to_wide(pattern.directory + "\\" + pattern.name, wide)) return nullptr;
  WIN32_FIND_DATAW first;
  HANDLE handle = FindFirstFileW(wide.c_str(), &first);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return nullptr;
  }
  std::unique_ptr<DirSearch> search(new DirSearch(handle, first, attrib));
  if (!skip.empty()) search->skip(pattern.directory, std::move(skip));
  return search;
}

// Looks at the folder once: a folder that is not on a disk (the named pipes, say) holds none of
// the files, and opening its entries could have effects (a pipe opened is a client connected).
void DirSearch::skip(const std::string& directory, std::vector<FileId> files) {
  folder_ = verbatim_folder(directory);
  HANDLE folder = open_for_identity(folder_, false);
  if (folder != INVALID_HANDLE_VALUE) {
    const bool disk = GetFileType(folder) == FILE_TYPE_DISK;
    const std::optional<FileId> id = file_id(folder);
    CloseHandle(folder);
    if (!disk) return;
    if (id) volume_ = id->volume;
  }
  skip_ = std::move(files);
}

// Whether the entry, not being a link, may be the file: an entry on another volume is not, nor
// is one whose name is not the file's only name (letter case aside).
bool DirSearch::may_be(const FileId& file) const {
  if (volume_ && file.volume != *volume_) return false;
  return file.only_name.empty() ||
         CompareStringOrdinal(file.only_name.c_str(), -1, entry_.cFileName, -1, TRUE) == CSTR_EQUAL;
}

// Whether the entry is one of the files to skip, or cannot be told from them. Folders never
// are. A symbolic link is followed, so that it counts as the file it leads to; any other
// reparse point (a file stored in the cloud, say) is opened itself, which recalls nothing.
bool DirSearch::skipped() const {
  if (skip_.empty() || (entry_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  const bool reparse = (entry_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  const bool link = reparse && entry_.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
  if (!link && std::none_of(skip_.begin(), skip_.end(),
                            [this](const FileId& file) { return may_be(file); })) {
    return false;
  }
  HANDLE file = open_for_identity(folder_ + entry_.cFileName, reparse && !link);
  if (file == INVALID_HANDLE_VALUE) return true;  // a link that leads nowhere, or gone
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  const std::optional<FileId> id = file_id(file);
  CloseHandle(file);
  return !disk || !id || std::any_of(skip_.begin(), skip_.end(), [&](const FileId& skipped) {
    return skipped.same_file(*id);
  });
}

DirSearch::~DirSearch() {
  FindClose(handle_);
}

bool DirSearch::wanted() const {
  const DWORD attributes = entry_.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (!(attrib_ & FA_DIREC)) return false;
    if (std::wcscmp(entry_.cFileName, L".") == 0 || std::wcscmp(entry_.cFileName, L"..") == 0) {
      return false;
    }
  }
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) && !(attrib_ & FA_HIDDEN)) return false;
  if ((attributes & FILE_ATTRIBUTE_SYSTEM) && !(attrib_ & FA_SYSTEM)) return false;
  // Devices have no place in a folder listing; a file system that reports one is not trusted.
  if (attributes & FILE_ATTRIBUTE_DEVICE) return false;
  return true;
}

bool DirSearch::next(ffblk& blk) {
  for (;;) {
    if (!pending_ && !FindNextFileW(handle_, &entry_)) {
      const DWORD error = GetLastError();
      error_ = error == ERROR_NO_MORE_FILES ? 0 : errno_of(error);
      return false;
    }
    pending_ = false;
    if (!wanted()) continue;
    const std::string name = wide_to_utf8(entry_.cFileName);
    if (name.empty() || name.size() >= sizeof blk.ff_name) continue;
    if (skipped()) continue;

    const unsigned long long size =
        (static_cast<unsigned long long>(entry_.nFileSizeHigh) << 32) | entry_.nFileSizeLow;
    // long has 32 bits on Windows; a larger file reports the largest size it can hold.
    blk.ff_fsize =
        size > static_cast<unsigned long long>(LONG_MAX) ? LONG_MAX : static_cast<long>(size);
    blk.ff_attrib =
        entry_.dwFileAttributes & (FA_RDONLY | FA_HIDDEN | FA_SYSTEM | FA_DIREC | FA_ARCH);
    pack_file_time(entry_.ftLastWriteTime, blk.ff_ftime, blk.ff_fdate);
    std::memcpy(blk.ff_name, name.data(), name.size());
    blk.ff_name[name.size()] = '\0';
    return true;
  }
}
