#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The text of a history file, as both platforms' HistoryFile read and write it.

// At most this many bytes from the end of a history file are read: far more than its names
// take, and a file grown by hand cannot take the memory.
constexpr size_t kHistoryReadBound = 1 << 20;

struct HistoryNames {
  std::vector<std::string> names;  // the last names of the text, oldest first
  size_t from = 0;                 // where the first of them starts in the text
  size_t lines = 0;                // how many lines the text holds
};

// The last `keep` names of text: its lines without the LF, and a CR before it, that ends them
// (a last line without one too). When whole is false the text starts inside a line, which is
// left out.
HistoryNames history_names(std::string_view text, size_t keep, bool whole = true);

// Whether name can be one line of the file: not empty, no CR or LF.
bool history_line(std::string_view name);

// Whether the file's text, ending in tail, ends with name as its last line.
bool history_ends_with(std::string_view tail, bool tail_is_whole, std::string_view name);

// How many bytes from the end a check of the last line for name reads.
inline size_t history_tail_size(std::string_view name) {
  return name.size() + 3;  // LF before, CR LF after
}

// The bytes that add name as a line to a file ending in tail: a file left without a final LF
// gets one first.
std::string history_addition(std::string_view tail, std::string_view name);
