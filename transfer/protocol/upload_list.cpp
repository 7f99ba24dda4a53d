/*
 * Turns the text of an upload list into the files to send, checking them all before the caller
 * sends anything. The text is split into lines, each line becomes a path, and the facts found for
 * it are copied into the entry to send. Those facts are also kept beside the entries, so that a
 * clash of names can be told from one file listed under two spellings. The first problem found
 * ends the work with a message.
 */
#include "transfer/protocol/upload_list.h"

#include <algorithm>
#include <numeric>

#include "transfer/protocol/local_file.h"

std::vector<std::string> list_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    // Only one CR is taken off, as part of the line end; a second one stays in the name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

namespace {

// The path a line names: backslashes as slashes where they are not separators already.
std::string listed_path(const std::string& line) {
  if (backslash_separates()) return line;
  std::string path = line;
  std::replace(path.begin(), path.end(), '\\', '/');
  // The form with slashes wins when both exist. When neither does, it is also the one returned,
  // and so the one shown in the error message.
  if (path != line && look_at(path).kind == FileFacts::Kind::missing &&
      look_at(line).kind != FileFacts::Kind::missing) {
    return line;  // a name that holds a backslash itself
  }
  return path;
}

}  // namespace

bool read_upload_list(const std::string& list, bool unique_names, std::vector<Outgoing>& files,
                      std::string& message) {
  const FileFacts list_facts = look_at(list);
  if (list_facts.kind == FileFacts::Kind::missing) {
    message = "cannot read list file " + list + ": no such file";
    return false;
  }
  if (list_facts.kind != FileFacts::Kind::regular) {
    message = "cannot read list file " + list + ": not a regular file";
    return false;
  }
  std::string text;
  std::string reason;
  // When the facts already say unreadable, no read is tried and reason stays empty, which selects
  // the "permission denied" text.
  if (!list_facts.readable || !read_whole_file(list, text, reason)) {
    message =
        "cannot read list file " + list + ": " + (reason.empty() ? "permission denied" : reason);
    return false;
  }

  // From here on a failure can leave the entries before the bad line in files, so callers must go
  // by the return value.
  files.clear();
  // Runs parallel to files: the same index means the same listed line.
  std::vector<FileFacts> facts;
  for (const std::string& line : list_lines(text)) {
    const std::string path = listed_path(line);
    const FileFacts found = look_at(path);
    const char* wrong = nullptr;
    if (found.kind == FileFacts::Kind::missing) {
      wrong = "listed file not found: ";
    } else if (found.kind != FileFacts::Kind::regular) {
      wrong = "listed file is not a regular file: ";
    } else if (!found.readable) {
      wrong = "listed file cannot be read: ";
    }
    if (wrong != nullptr) {
      message = wrong + path + " (nothing sent)";
      return false;
    }
    Outgoing file;
    file.path = path;
    file.name = base_name(path);
    file.size = found.size;
    file.mtime = found.mtime;
    file.mode = found.mode;
    files.push_back(std::move(file));
    facts.push_back(found);
  }

  if (unique_names && files.size() > 1) {
    // In the order of the names (and of the list among equal names), the first two different
    // files under one name are named.
    std::vector<std::size_t> order(files.size());
    // Indices are sorted instead of the files, so the sending order stays that of the list and
    // files and facts still match.
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return files[a].name < files[b].name; });
    for (std::size_t i = 1; i < order.size(); ++i) {
      const Outgoing& first = files[order[i - 1]];
      const Outgoing& second = files[order[i]];
      // Comparing neighbours is enough: among equal names that are not all one file, some
      // neighbouring pair must differ. The same path twice, or two paths to one file, is let
      // through.
      if (first.name != second.name || first.path == second.path ||
          facts[order[i - 1]].same_file(facts[order[i]])) {
        continue;
      }
      message = "listed files " + first.path + " and " + second.path + " share the name " +
                first.name + "; the receiver would keep only one (nothing sent)";
      return false;
    }
  }
  return true;
}
