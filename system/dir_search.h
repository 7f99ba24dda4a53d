#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "system/file_id.h"
#include "system/search.h"

// The last-write time packed into the search block's time and date words, local time,
// held to 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void pack_file_time(std::time_t when, unsigned short& time, unsigned short& date);

// One open directory search. It reads the directory one entry at a time, so its memory does
// not depend on the directory's size, and offers the regular files (symbolic links followed)
// whose names match; with FA_HIDDEN in the mask also names starting with '.', with FA_DIREC
// also directories. Devices, FIFOs and sockets are never offered. An entry whose type the
// directory gives as file or directory is taken at its word; links and entries of unknown
// type are stat'd, so that a link to a directory or to nothing is never offered as a file.
// The files in skip are never offered (the program's own open list, which must not be sent
// while it is being written): an entry whose inode number is one of theirs is stat'd to tell.
class DirSearch {
 public:
  // nullptr when the directory cannot be opened.
  static std::unique_ptr<DirSearch> open(const SearchPattern& pattern, int attrib,
                                         FindFields fields, std::vector<FileId> skip = {});
  ~DirSearch();
  DirSearch(const DirSearch&) = delete;
  DirSearch& operator=(const DirSearch&) = delete;

  // Fills blk but ff_reserved with the next match (the fields asked for); false when none is
  // left.
  bool next(ffblk& blk);

  // The stat calls made so far.
  long stats() const { return stats_; }
  // Reads every entry's type as unknown, as some file systems give it (for tests).
  void forget_entry_types() { forget_types_ = true; }

 private:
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
};
