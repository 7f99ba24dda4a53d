#include "korveld/path.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

bool is_dot_dir(std::string_view s) {
  return s == "." || s == "..";
}

// Writes head followed by tail into buf, keeping at most width - 1 characters.
void store(char* buf, int width, std::string_view head, std::string_view tail = {}) {
  const std::size_t room = static_cast<std::size_t>(width - 1);
  const std::size_t nhead = std::min(head.size(), room);
  const std::size_t ntail = std::min(tail.size(), room - nhead);
  char* end = std::copy_n(head.data(), nhead, buf);
  end = std::copy_n(tail.data(), ntail, end);
  *end = '\0';
}

}  // namespace

void split_path(const char* path, char* drive, char* dir, char* file, char* ext) {
  // Work on a private copy of what is read, so a component buffer may alias the input.
  char copy[MAXPATH];
  std::size_t n = 0;
  while (n < MAXPATH && path[n] != '\0') ++n;
  std::memcpy(copy, path, n);
  const std::string_view whole(copy, n);

  // The colon marks a drive only as the second character; any first character is taken.
  std::string_view drv;
  std::string_view rest = whole;
  if (n >= 2 && whole[1] == ':') {
    drv = whole.substr(0, 2);
    rest = whole.substr(2);
  }

  const std::size_t sep = rest.find_last_of("\\/");
  const std::size_t start = sep == std::string_view::npos ? 0 : sep + 1;
  std::string_view dirv = rest.substr(0, start);
  const std::string_view last = rest.substr(start);

  std::string_view dirtail;  // a "." or ".." taken from in front of an extension
  std::string_view name;
  std::string_view extv;
  if (is_dot_dir(last)) {
    // A trailing . or .. names a directory, not a file.
    dirv = rest;
  } else {
    const std::size_t dot = last.rfind('.');
    if (dot == std::string_view::npos) {
      name = last;
    } else {
      extv = last.substr(dot);
      name = last.substr(0, dot);
      if (is_dot_dir(name)) {
        dirtail = name;
        name = {};
      }
    }
  }

  store(drive, MAXDRIVE, drv);
  store(dir, MAXDIR, dirv, dirtail);
  store(file, MAXFILE, name);
  store(ext, MAXEXT, extv);
}

bool merge_path(char* path, const char* drive, const char* dir, const char* file, const char* ext) {
  const std::string_view dirv(dir);
  const std::string_view name(file);
  const std::string_view extv(ext);
  const bool has_drive = drive[0] != '\0';
  const bool add_sep = !dirv.empty() && !is_sep(dirv.back());
  const bool add_dot = !extv.empty() && extv.front() != '.';

  const std::size_t len = (has_drive ? 2 : 0) + dirv.size() + (add_sep ? 1 : 0) + name.size() +
                          (add_dot ? 1 : 0) + extv.size();
  if (len > static_cast<std::size_t>(MAXPATH - 1)) return false;

  // Built aside first, so the result is right even when path is also one of the components.
  char out[MAXPATH];
  char* p = out;
  if (has_drive) {
    *p++ = drive[0];  // the drive's second character is never read
    *p++ = ':';
  }
  p = std::copy(dirv.begin(), dirv.end(), p);
  if (add_sep) *p++ = '\\';
  p = std::copy(name.begin(), name.end(), p);
  if (add_dot) *p++ = '.';
  p = std::copy(extv.begin(), extv.end(), p);
  *p = '\0';
  std::memcpy(path, out, len + 1);
  return true;
}
