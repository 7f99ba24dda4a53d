#include "system/folder_entries.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

bool starts_with(const std::string& name, const std::string& typed) {
  return name.size() >= typed.size() &&
         std::equal(typed.begin(), typed.end(), name.begin(),
                    [](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

Completion folder_entries(const std::string& folder, const std::string& typed, size_t bound) {
  namespace fs = std::filesystem;
  Completion found;
  std::string where = folder.empty() ? std::string(".") : folder;
  std::replace(where.begin(), where.end(), '\\', '/');
  std::error_code error;
  fs::directory_iterator entries(fs::path(where), error);
  if (error) return found;
  const bool hidden = !typed.empty() && typed[0] == '.';
  for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
    if (error) break;
    if (found.read == bound) {
      found.stopped = true;
      break;
    }
    ++found.read;
    std::string name = entries->path().filename().string();
    if ((name[0] == '.' && !hidden) || !starts_with(name, typed)) continue;
    std::error_code type_error;
    const bool folder_entry = entries->is_directory(type_error);  // links followed
    found.candidates.push_back({std::move(name), folder_entry});
  }
  return found;
}
