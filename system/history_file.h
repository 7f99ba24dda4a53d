#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The names typed at the name prompt, kept across runs in a file: one name a line, each ended
// by LF, the oldest first, the last kKept of them, no two alike in a row. The file is read once
// at the start of a run and every name is appended as it is entered; each access holds the
// file's lock (exclusive) from its read to its write, so two runs at once lose nothing of each
// other's. On POSIX the file is made with mode 0600 and its missing folders with 0700.
class HistoryFile {
 public:
  static constexpr size_t kKept = 500;

  // The file the names are kept in: KORVELD_HISTORY when it is set (set to empty, the names
  // are not kept: the name is empty); else on POSIX $XDG_STATE_HOME/korveld/history, with
  // ~/.local/state for XDG_STATE_HOME when it is unset, empty or not an absolute path; on
  // Windows %LOCALAPPDATA%\korveld\history. Empty when there is no such folder.
  static std::string default_name();

  explicit HistoryFile(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  // The names kept, oldest first, in names. A file holding more than kKept is cut to its last
  // kKept; a file that is not there yet holds none. false when the file cannot be read or cut,
  // or is not a plain file; why then says the reason.
  bool read(std::vector<std::string>& names, std::string* why = nullptr);
  // Adds name at the end, unless it is the file's last name already or cannot be one line (it
  // is empty or holds a CR or LF). false when it cannot be written whole; the file then ends as
  // it did before, and why says the reason.
  bool append(std::string_view name, std::string* why = nullptr);

 private:
  std::string name_;
};
