/*
 * String work for Tab: finds where the typed component starts and narrows the candidates to their
 * common start.
 */
#include "console/completion.h"

#include "system/ascii_case.h"

size_t component_start(const std::string& line, size_t cursor) {
  // The search includes the position given, so a separator at the cursor itself is left out.
  const size_t sep = line.find_last_of("/\\", cursor == 0 ? 0 : cursor - 1);
  return cursor == 0 || sep == std::string::npos ? 0 : sep + 1;
}

std::string completed(const std::string& typed, const FolderEntries& completion) {
  const auto& candidates = completion.entries;
  if (candidates.empty()) return typed;
  if (candidates.size() == 1) {
    return candidates[0].name + (candidates[0].folder ? "/" : "");
  }
  const std::string& first = candidates[0].name;
  size_t shared = first.size();
  for (const auto& other : candidates) {
    size_t n = 0;
    while (n < shared && n < other.name.size() &&
           ascii_lower(other.name[n]) == ascii_lower(first[n]))
      ++n;
    // Can only shrink: README.md against readme.txt leaves 7.
    shared = n;
  }
  if (shared <= typed.size()) return typed;
  return first.substr(0, shared);
}
