#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Some entries of a folder: those a typed name may be completed to.
struct FolderEntries {
  struct Entry {
    std::string name;  // the bytes of the entry's name
    bool folder = false;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> entries;
  // The folder had more entries than were read: the entries may be incomplete.
  bool stopped = false;
  size_t read = 0;  // entries read
};

// The entries of `folder` ("" is the current folder; '\' separates as '/' does) whose names
// start with `typed`, ignoring ASCII case; names starting with a dot only when `typed` does,
// and never "." or "..". Reads at most `bound` entries, so that a huge folder cannot hold up
// the keyboard; `stopped` tells when there were more. Nothing when the folder cannot be read.
FolderEntries folder_entries(const std::string& folder, const std::string& typed, size_t bound);
