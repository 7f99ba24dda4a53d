#include "system/search.h"

#include <cstring>

#include "system/ascii_case.h"

namespace {

// Glob match of '*' and '?' with ASCII case folding. On a mismatch after a '*', the '*' takes
// one more byte and matching resumes there; only the last '*' needs to be retried, so the
// work is bounded by the product of the two lengths.
bool glob(const char* p, std::size_t plen, const char* s) {
  std::size_t pi = 0;
  std::size_t star = plen;  // position after the last '*' seen, plen when none
  const char* resume = nullptr;
  while (*s) {
    if (pi < plen && p[pi] == '*') {
      star = ++pi;
      resume = s;
    } else if (pi < plen && (p[pi] == '?' || ascii_lower(p[pi]) == ascii_lower(*s))) {
      ++pi;
      ++s;
    } else if (resume) {
      pi = star;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (pi < plen && p[pi] == '*') ++pi;
  return pi == plen;
}

}  // namespace

bool name_matches(const char* pattern, const char* name) {
  std::size_t plen = std::strlen(pattern);
  if (glob(pattern, plen, name)) return true;
  // "NAME.*" also stands for NAME without any extension, so "*.*" matches every name.
  if (plen >= 2 && pattern[plen - 2] == '.' && pattern[plen - 1] == '*' &&
      std::strchr(name, '.') == nullptr) {
    return glob(pattern, plen - 2, name);
  }
  return false;
}

bool split_pattern(const char* pattern, SearchPattern& out) {
  std::string text(pattern);
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  std::size_t slash = text.rfind('/');
  std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  out.directory = name_at == 0 ? std::string(1, '.') : text.substr(0, name_at);
  out.name = text.substr(name_at);
  // A pattern naming only a directory finds nothing, and wildcards are not expanded in the
  // directory part.
  if (out.name.empty()) return false;
  return out.directory.find_first_of("*?") == std::string::npos;
}
