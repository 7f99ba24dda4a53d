#include "system/dir_search_win32.h"

#include <climits>
#include <cstring>
#include <string>

#include "console/utf16_win32.h"

namespace {

constexpr WORD kFirstDate = (0 << 9) | (1 << 5) | 1;     // 1980-01-01
constexpr WORD kFirstTime = 0;                           // 00:00:00
constexpr WORD kLastDate = (127 << 9) | (12 << 5) | 31;  // 2107-12-31
constexpr WORD kLastTime = (23 << 11) | (59 << 5) | 29;  // 23:59:58

}  // namespace

void pack_file_time(const FILETIME& when, unsigned short& time, unsigned short& date) {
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

std::unique_ptr<DirSearch> DirSearch::open(const SearchPattern& pattern, int attrib, FindFields) {
  std::wstring wide;
  if (!utf8_to_wide(pattern.directory + "\\" + pattern.name, wide)) return nullptr;
  WIN32_FIND_DATAW first;
  HANDLE handle = FindFirstFileW(wide.c_str(), &first);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::unique_ptr<DirSearch>(new DirSearch(handle, first, attrib));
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
    if (!pending_ && !FindNextFileW(handle_, &entry_)) return false;
    pending_ = false;
    if (!wanted()) continue;
    const std::string name = wide_to_utf8(entry_.cFileName);
    if (name.empty() || name.size() >= sizeof blk.ff_name) continue;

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
