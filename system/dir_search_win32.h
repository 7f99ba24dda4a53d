#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system/file_id_win32.h"
#include "system/search.h"

// One open directory search over FindFirstFileW/FindNextFileW. The system matches the pattern
// (ignoring case as the file system does); of what it finds, only files are offered: folders
// with FA_DIREC in the mask only, hidden files with FA_HIDDEN only, system files with
// FA_SYSTEM only. A name whose UTF-8 form does not fit ff_name is passed over rather than cut.
// The files in skip are never offered (the program's own open list, which must not be sent
// while it is being written), whatever name or symbolic link leads to them: a match that may be
// one of them (on its volume, by its only name when it has one, or a symbolic link) is opened,
// for no access at all, to read its identity, and passed over when that cannot be read.
class DirSearch {
 public:
  // nullptr when nothing matches or the folder cannot be read. The system reports every field
  // with the name, so all are filled whatever fields asks for.
  static std::unique_ptr<DirSearch> open(const SearchPattern& pattern, int attrib,
                                         FindFields fields, std::vector<FileId> skip = {});
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // Fills every field of blk but ff_reserved with the next match; false when none is left.
  bool next(ffblk& blk);

 private:
  DirSearch(HANDLE handle, const WIN32_FIND_DATAW& first, int attrib)
      : handle_(handle), entry_(first), attrib_(attrib) {}
  void skip(const std::string& directory, std::vector<FileId> files);
  bool wanted() const;
  bool may_be(const FileId& file) const;
  bool skipped() const;

  HANDLE handle_;
  WIN32_FIND_DATAW entry_;  // the entry next() looks at first
  bool pending_ = true;     // entry_ has not been looked at yet
  int attrib_;
  std::vector<FileId> skip_;     // empty when none of them can be in this folder
  std::wstring folder_;          // the folder's full path with a backslash at the end
  std::optional<DWORD> volume_;  // the folder's volume, when known
};

// The last-write time packed into the search block's time and date words, local time, held to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void pack_file_time(const FILETIME& when, unsigned short& time, unsigned short& date);
