/*
 * Turns the end of a history file, held in memory, into names, and a name into the bytes to
 * append. Nothing here opens a file, so the caller says through a flag whether its text reaches
 * back to the file's start.
 */
#include "system/history_text.h"

HistoryNames history_names(std::string_view text, size_t keep, bool whole) {
  HistoryNames found;
  size_t start = 0;
  if (!whole) {
    const size_t first = text.find('\n');
    start = first == std::string_view::npos ? text.size() : first + 1;
  }
  // The starts of the lines, of which the last `keep` are taken.
  std::vector<size_t> starts;
  for (size_t at = start; at < text.size();) {
    starts.push_back(at);
    const size_t end = text.find('\n', at);
    at = end == std::string_view::npos ? text.size() : end + 1;
  }
  found.lines = starts.size();
  const size_t first = starts.size() > keep ? starts.size() - keep : 0;
  // With no line to keep this is the text's size, so the text from there on is empty.
  found.from = first < starts.size() ? starts[first] : text.size();
  for (size_t i = first; i < starts.size(); ++i) {
    std::string_view line = text.substr(starts[i]);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An empty line gives no name but still uses up a place: keeping 2 of "a\n\nb\n" gives only
    // "b".
    if (!line.empty()) found.names.emplace_back(line);
  }
  return found;
}

bool history_line(std::string_view name) {
  return !name.empty() && name.find_first_of("\r\n") == std::string_view::npos;
}

bool history_ends_with(std::string_view tail, bool tail_is_whole, std::string_view name) {
  if (!tail.empty() && tail.back() == '\n') tail.remove_suffix(1);
  if (!tail.empty() && tail.back() == '\r') tail.remove_suffix(1);
  if (tail.size() < name.size() || tail.substr(tail.size() - name.size()) != name) return false;
  tail.remove_suffix(name.size());
  // For "b", the tail "ab\n" leaves "a" and fails, while "\nb\r\n" leaves the LF and matches.
  return tail.empty() ? tail_is_whole : tail.back() == '\n';
}

std::string history_addition(std::string_view tail, std::string_view name) {
  std::string bytes;
  if (!tail.empty() && tail.back() != '\n') bytes.push_back('\n');
  bytes.append(name);
  bytes.push_back('\n');
  return bytes;
}
