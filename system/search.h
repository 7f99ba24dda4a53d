#pragma once

#include <string>

// The search block of a directory search: one match at a time.
struct ffblk {
  long ff_reserved = 0;         // handle of the search this block holds; 0 when none
  long ff_fsize = 0;            // size of the file's data in bytes
  unsigned long ff_attrib = 0;  // FA_* bits
  unsigned short ff_ftime = 0;  // last write: seconds/2 in bits 0-4, minutes 5-10, hours 11-15
  unsigned short ff_fdate = 0;  // last write: day in bits 0-4, month 5-8, years since 1980 9-15
  char ff_name[256] = {};       // bare name as stored, without directory
};

// Attribute bits of ff_attrib.
constexpr unsigned long FA_RDONLY = 0x01;
constexpr unsigned long FA_HIDDEN = 0x02;
constexpr unsigned long FA_SYSTEM = 0x04;
constexpr unsigned long FA_DIREC = 0x10;
constexpr unsigned long FA_ARCH = 0x20;

// The ends of what ff_ftime and ff_fdate can hold; a time outside them is held to the nearer.
constexpr unsigned short kFirstDate = (0 << 9) | (1 << 5) | 1;     // 1980-01-01
constexpr unsigned short kFirstTime = 0;                           // 00:00:00
constexpr unsigned short kLastDate = (127 << 9) | (12 << 5) | 31;  // 2107-12-31
constexpr unsigned short kLastTime = (23 << 11) | (59 << 5) | 29;  // 23:59:58

// What a search fills besides ff_name. A plain file's name and type come with the directory
// entry; its size, time and attributes cost one stat each, made only when they are asked for.
// With name, ff_fsize, ff_ftime and ff_fdate are 0 and ff_attrib holds only what the name and
// the type tell (FA_HIDDEN, FA_DIREC).
enum class FindFields { name, all };

// True when the final pattern component matches a bare name: '*' any run, '?' one byte,
// letters ignoring case, a trailing ".*" also matching a name without a dot.
bool name_matches(const char* pattern, const char* name);

// A search pattern taken apart: the directory to read and the pattern for its entries.
struct SearchPattern {
  std::string directory;  // "." when the pattern has no directory part
  std::string name;       // the final component, matched with name_matches
};

// Splits at the last '/' or '\' ('\' becomes '/'). false when the pattern cannot find
// anything: no final component, or '*' or '?' in the directory part.
bool split_pattern(const char* pattern, SearchPattern& out);
