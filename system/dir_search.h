#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#endif

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "system/file_id.h"
#include "system/search.h"

// The moment a file was last written, as the system's directory gives it.
#ifdef _WIN32
using FileTime = FILETIME;
#else
using FileTime = std::time_t;
#endif

// The last-write time packed into the search block's time and date words, local time, held to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void pack_file_time(const FileTime& when, unsigned short& time, unsigned short& date);

// One open directory search, offering the files whose names match one at a time: folders with
// FA_DIREC in the mask only, names the system marks hidden with FA_HIDDEN only. Devices, FIFOs
// and sockets are never offered. The files in skip are never offered (the program's own open
// list, which must not be sent while it is being written), whatever name or link leads to them.
//
// On POSIX the search reads the directory one entry at a time, so its memory does not depend
// on the directory's size, and matches the names itself (name_matches); names starting with
// '.' are the hidden ones. It offers regular files, symbolic links followed: an entry whose
// type the directory gives as file or directory is taken at its word; links and entries of
// unknown type are stat'd, so that a link to a directory or to nothing is never offered as a
// file. An entry whose inode number is one of the skipped files' is stat'd to tell.
//
// On Windows it runs over FindFirstFileW/FindNextFileW: the system matches the pattern
// (ignoring case as the file system does), and system files are offered with FA_SYSTEM only. A
// name whose UTF-8 form does not fit ff_name is passed over rather than cut. A match that may be
// one of the skipped files (on its volume, by its only name when it has one, or a symbolic link)
// is opened, for no access at all, to read its identity, and passed over when that cannot be
// read.
class DirSearch {
 public:
  // nullptr when the directory cannot be opened (on Windows also when nothing matches); errno
  // then says why (ENOENT for a folder or, on Windows, a match that is not there).
  static std::unique_ptr<DirSearch> open(const SearchPattern& pattern, int attrib,
                                         FindFields fields, std::vector<FileId> skip = {});
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // Fills blk but ff_reserved with the next match; false when none is left. On POSIX the
  // fields are those asked for; the Windows system reports every field with the name, so all
  // are filled whatever was asked for.
  bool next(ffblk& blk);
  // After next() gave false: 0 when the directory was read to its end, or the error (an errno
  // value) that ended the reading before its end; the entries after it were not seen.
  int error() const { return error_; }

#ifndef _WIN32
  // The stat calls made so far.
  long stats() const {
    return stats_;
  }
  // Reads every entry's type as unknown, as some file systems give it (for tests).
  void forget_entry_types() {
    forget_types_ = true;
  }
#endif

 private:
  int error_ = 0;
#ifdef _WIN32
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
#else
  DirSearch(DIR* dir, std::string name, int attrib, FindFields fields, std::vector<FileId> skip);
  bool skipped(const struct stat& st) const;
  void fill(const char* name, const struct stat& st, ffblk& blk);

  DIR* dir_;
  std::string name_;
  int attrib_;
  FindFields fields_;
  std::vector<FileId> skip_;
  long stats_ = 0;
  bool forget_types_ = false;
  // Entries of one directory tend to share their time stamp; packing one is a local-time
  // conversion, so the last one is kept.
  std::time_t packed_when_ = 0;
  unsigned short packed_time_ = 0;
  unsigned short packed_date_ = 0;
  bool packed_ = false;
#endif
};
