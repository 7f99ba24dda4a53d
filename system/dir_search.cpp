#include "system/dir_search.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

bool hidden(const char* name) {
  return name[0] == '.';
}

}  // namespace

void pack_file_time(const FileTime& when, unsigned short& time, unsigned short& date) {
  struct tm tm;
  if (localtime_r(&when, &tm) == nullptr) {
    // Only times far outside the range of a year in an int fail to convert.
    bool early = when < 0;
    time = early ? kFirstTime : kLastTime;
    date = early ? kFirstDate : kLastDate;
    return;
  }
  long year = tm.tm_year + 1900L;
  if (year < 1980) {
    time = kFirstTime;
    date = kFirstDate;
  } else if (year > 2107) {
    time = kLastTime;
    date = kLastDate;
  } else {
    date = static_cast<unsigned short>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    time = static_cast<unsigned short>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  }
}

std::unique_ptr<DirSearch> DirSearch::open(const SearchPattern& pattern, int attrib,
                                           FindFields fields, std::vector<FileId> skip) {
  DIR* dir = ::opendir(pattern.directory.c_str());
  if (dir == nullptr) return nullptr;
  return std::unique_ptr<DirSearch>(
      new DirSearch(dir, pattern.name, attrib, fields, std::move(skip)));
}

DirSearch::DirSearch(DIR* dir, std::string name, int attrib, FindFields fields,
                     std::vector<FileId> skip)
    : dir_(dir), name_(std::move(name)), attrib_(attrib), fields_(fields), skip_(std::move(skip)) {}

bool DirSearch::skipped(const struct stat& st) const {
  const FileId file{st.st_dev, st.st_ino};
  return std::any_of(skip_.begin(), skip_.end(),
                     [&](const FileId& skipped) { return skipped.same_file(file); });
}

DirSearch::~DirSearch() {
  ::closedir(dir_);
}

bool DirSearch::next(ffblk& blk) {
  const bool want_hidden = (attrib_ & FA_HIDDEN) != 0;
  const bool want_dirs = (attrib_ & FA_DIREC) != 0;
  for (;;) {
    // readdir gives null at the end and on an error alike; errno tells them apart.
    errno = 0;
    struct dirent* entry = ::readdir(dir_);
    if (entry == nullptr) {
      error_ = errno;
      return false;
    }
    const char* name = entry->d_name;
    if (hidden(name) && !want_hidden) continue;
    // The type readdir reports spares a stat for what is plainly not a file; links and
    // entries of unknown type are looked at below.
    const unsigned char type =
        forget_types_ ? static_cast<unsigned char>(DT_UNKNOWN) : entry->d_type;
    switch (type) {
      case DT_DIR:
        if (!want_dirs) continue;
        break;
      case DT_REG:
      case DT_LNK:
      case DT_UNKNOWN:
        break;
      default:
        continue;
    }
    if (!name_matches(name_.c_str(), name)) continue;
    struct stat st = {};
    // The entry's inode number names a file to skip only on its own device: a stat tells.
    const bool maybe_skipped = std::any_of(
        skip_.begin(), skip_.end(), [&](const FileId& id) { return id.ino == entry->d_ino; });
    if (type == DT_LNK || type == DT_UNKNOWN || fields_ == FindFields::all || maybe_skipped) {
      ++stats_;
      if (::fstatat(::dirfd(dir_), name, &st, 0) != 0) continue;  // a dangling link, or gone
      if (!S_ISREG(st.st_mode) && !(want_dirs && S_ISDIR(st.st_mode))) continue;
      if (skipped(st)) continue;
    } else {
      st.st_mode = type == DT_DIR ? S_IFDIR : S_IFREG;
    }
    fill(name, st, blk);
    return true;
  }
}

// st holds at least the file type; the rest of it only when all fields were asked for.
void DirSearch::fill(const char* name, const struct stat& st, ffblk& blk) {
  unsigned long attrib = 0;
  if (hidden(name)) attrib |= FA_HIDDEN;
  if (S_ISDIR(st.st_mode)) attrib |= FA_DIREC;
  if (fields_ == FindFields::name) {
    blk.ff_fsize = 0;
    blk.ff_attrib = attrib;
    blk.ff_ftime = 0;
    blk.ff_fdate = 0;
  } else {
    blk.ff_fsize = static_cast<long>(st.st_size);
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attrib |= FA_RDONLY;
    blk.ff_attrib = attrib;
    if (!packed_ || st.st_mtime != packed_when_) {
      pack_file_time(st.st_mtime, packed_time_, packed_date_);
      packed_when_ = st.st_mtime;
      packed_ = true;
    }
    blk.ff_ftime = packed_time_;
    blk.ff_fdate = packed_date_;
  }
  std::size_t n = ::strnlen(name, sizeof blk.ff_name - 1);
  std::memcpy(blk.ff_name, name, n);
  blk.ff_name[n] = '\0';
}
