#include "korveld/pasted_names.h"

#include <optional>

namespace {

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool quote(char c) {
  return c == '\'' || c == '"';
}

struct Word {
  std::string text;
  bool quoted;  // starts with a quote
};

// The words of a line as a POSIX shell splits them, without expansions: text in single quotes
// as it is, in double quotes with \ escaping only " \ $ and `, elsewhere \ escaping any
// character; without shell escapes a backslash is an ordinary character everywhere. nullopt
// for a quote left open or a backslash at the end.
std::optional<std::vector<Word>> shell_words(std::string_view line, PasteEscapes escapes) {
  const bool shell = escapes == PasteEscapes::shell;
  std::vector<Word> words;
  bool in_word = false;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (blank(c)) {
      in_word = false;
      ++i;
      continue;
    }
    if (!in_word) {
      words.push_back({"", quote(c)});
      in_word = true;
    }
    std::string& text = words.back().text;
    if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      text.append(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      for (++i;; ++i) {
        if (i >= line.size()) return std::nullopt;
        if (line[i] == '"') break;
        const char next = i + 1 < line.size() ? line[i + 1] : '\0';
        if (shell && line[i] == '\\' &&
            (next == '"' || next == '\\' || next == '$' || next == '`')) {
          ++i;
        }
        text.push_back(line[i]);
      }
      ++i;
    } else if (shell && c == '\\') {
      if (i + 1 >= line.size()) return std::nullopt;
      text.push_back(line[i + 1]);
      i += 2;
    } else {
      text.push_back(c);
      ++i;
    }
  }
  return words;
}

// The line with its trailing blanks removed, one pair of surrounding quotes dropped and, with
// shell escapes, the escapes of blanks and quotes undone.
std::string plain_name(std::string_view line, PasteEscapes escapes) {
  while (!line.empty() && blank(line.back())) line.remove_suffix(1);
  if (line.size() >= 2 && quote(line.front()) && line.back() == line.front()) {
    line = line.substr(1, line.size() - 2);
  }
  if (escapes != PasteEscapes::shell) return std::string(line);
  std::string name;
  for (size_t i = 0; i < line.size(); ++i) {
    const char next = i + 1 < line.size() ? line[i + 1] : '\0';
    if (line[i] == '\\' && (next == ' ' || next == '\'' || next == '"')) ++i;
    name.push_back(line[i]);
  }
  return name;
}

}  // namespace

std::vector<std::string> pasted_names(std::string_view line, PasteEscapes escapes) {
  std::vector<std::string> names;
  const std::optional<std::vector<Word>> words = shell_words(line, escapes);
  bool several = words && words->size() > 1;
  for (size_t i = 0; several && i < words->size(); ++i) several = (*words)[i].quoted;
  if (words && (words->size() == 1 || several)) {
    for (const Word& word : *words) names.push_back(word.text);
  } else {
    names.push_back(plain_name(line, escapes));
  }
  // A name that is the line itself was searched for already; an empty one names nothing.
  std::erase_if(names, [line](const std::string& name) { return name.empty() || name == line; });
  return names;
}
