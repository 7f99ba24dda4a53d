/*
 * Lists a folder in one pass, keeping the names that start with what was typed; entries that do
 * not match count against the bound too.
 */
#include "system/folder_entries.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "system/ascii_case.h"

FolderEntries folder_entries(const std::string& folder, const std::string& typed, size_t bound) {
  namespace fs = std::filesystem;
  FolderEntries found;
  std::string where = folder.empty() ? std::string(".") : folder;
  std::replace(where.begin(), where.end(), '\\', '/');
  std::error_code error;
  fs::directory_iterator entries(fs::path(where), error);
  if (error) return found;
  const bool hidden = !typed.empty() && typed[0] == '.';
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    // Checked only with a further entry in hand, so exactly bound entries leave stopped false:
    // with a bound of 30, the 31st sets it.
    if (found.read == bound) {
      found.stopped = true;
      break;
    }
    ++found.read;
    std::string name = entries->path().filename().string();
    if ((name[0] == '.' && !hidden) || !starts_ignoring_case(name, typed)) continue;
    std::error_code type_error;
    // A link whose target is missing gives false here instead of throwing, so it is still listed,
    // as no folder.
    const bool folder_entry = entries->is_directory(type_error);  // links followed
    found.entries.push_back({std::move(name), folder_entry});
  }
  return found;
}
