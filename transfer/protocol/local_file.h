#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "transfer/protocol/outgoing.h"

// Files on this system, named by UTF-8 paths: what a name is, and reading one.

struct FileFacts {
  enum class Kind { missing, other, regular } kind = Kind::missing;
  bool readable = false;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  unsigned mode = 0100644;
  // Which file it is, the same under every name of it (device and inode, or volume and index).
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  bool identified = false;

  bool same_file(const FileFacts& other) const {
    return identified && other.identified && volume == other.volume && index == other.index;
  }
};

FileFacts look_at(const std::string& path);

// Reads the file whole into data; false with the system's reason when it cannot.
bool read_whole_file(const std::string& path, std::string& data, std::string& reason);

// A reader of the file, or nullptr when it cannot be opened.
std::unique_ptr<FileReader> open_for_reading(const std::string& path);

// The last part of a path: what Z and Y give the receiver as the name.
std::string base_name(const std::string& path);

// The folder separator of this system is also a backslash (Windows).
bool backslash_separates();
