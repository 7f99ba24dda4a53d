#include "korveld/korveld.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "korveld/pasted_names.h"
#include "korveld/printable.h"
#include "system/ascii_case.h"
#include "system/folder_entries.h"
#include "system/run.h"

namespace {

// Answers and the abort entry are whole lines compared ignoring the case of a-z.
bool same_answer(const std::string& line, const char* word) {
  return equal_ignoring_case(line, word);
}

// Copies text into a buffer known to hold it (the caller has measured it).
template <size_t N>
void copy_to(char (&buffer)[N], const char* text) {
  const size_t length = std::min(std::strlen(text), N - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

// A match is a bare name as the directory stores it. It is taken apart at its last dot only:
// on this system a colon or a backslash is an ordinary character of a name, and reading one as
// a drive or a directory would list a file that is not there.
void split_name(const char* name, char* file, char* ext) {
  const char* dot = std::strrchr(name, '.');
  const size_t stem = dot != nullptr ? static_cast<size_t>(dot - name) : std::strlen(name);
  std::memcpy(file, name, stem);
  file[stem] = '\0';
  std::strcpy(ext, name + stem);
}

constexpr const char* kPrompt = "\nFilename (A=Abort Upload)? :";

// How a pasted name is read: a backslash is a shell's escape on POSIX, the folder separator on
// Windows.
#ifdef _WIN32
constexpr PasteEscapes kPasteEscapes = PasteEscapes::none;
#else
constexpr PasteEscapes kPasteEscapes = PasteEscapes::shell;
#endif

// A line is kept up to one byte more than a name can hold: enough to tell that it is too long.
LineOptions answer_line() {
  LineOptions options;
  options.limit = MAXPATH;
  return options;
}

// How many entries of a folder Tab reads at the most.
constexpr size_t kCompletionBound = 10000;

struct Limit {
  const char* name;
  size_t width;
};
constexpr Limit kLimits[] = {
    {"<port>", sizeof Korveld::port - 1},
    {"<baud>", sizeof Korveld::baud - 1},
    {"<type of transfer>", sizeof Korveld::transfer - 1},
    {"<default directory and/or file name>", MAXPATH - 1},
};

}  // namespace

bool usage_only(int argc) {
  return argc < 4 || argc > 5;
}

int Korveld::usage() {
  sys.std_printf("\nSYNTAX:\n\n");
  sys.std_printf(
      "KORVELD [<port><baud><type of transfer>][<default directory and/or file name>]\n");
  sys.std_printf(
      "        [     REQUIRED INFORMATION     ][        OPTIONAL INFORMATION        ]\n");
  return 0;
}

int Korveld::run(int argc, const char* const argv[]) {
  con.clear_window();
  if (usage_only(argc)) return usage();
  for (int i = 1; i < argc; ++i) {
    const Limit& limit = kLimits[i - 1];
    if (std::strlen(argv[i]) > limit.width) {
      usage();
      sys.std_printf("%s is longer than %zu characters\n", limit.name, limit.width);
      return 0;
    }
  }

  con.set_window(1, 1, 79, 3);
  con.goto_xy(1, 1);
  con.console_print("\nEnter names to upload, including path if different from default\n\n");

  std::string why;
  ptr = sys.open_list(ul, &why);
  if (ptr == nullptr) {
    con.console_print("\nCan't open %s", ul);
    sys.err_printf("\nkorveld: %s: %s\n", ul, why.c_str());
    return 0;
  }

  con.set_window(1, 3, 79, 5);
  con.goto_xy(1, 1);
  con.console_print("UPLOAD LIST");
  con.goto_xy(1, 2);
  con.console_print("============");

  if (argc == 5) {
    copy_to(path, argv[4]);
    split_path(path, drive, dir, file, ext);
    if (*file != '\0') {
      con.set_window(1, 1, 79, 3);
      con.goto_xy(1, 2);
      con.console_print("Default Path = %s%s", drive, dir);
      con.set_window(1, 20, 79, 25);
      con.goto_xy(1, 1);
      con.console_print("\nFilename (A=Abort Upload)? :%s%s", file, ext);
      con.goto_xy(1, 3);
      if (expand() >= 0) return quit;
    }
  }

  copy_to(defdrive, drive);
  copy_to(defdir, dir);
  copy_to(transfer, argv[3]);
  copy_to(baud, argv[2]);
  copy_to(port, argv[1]);

  con.set_window(1, 1, 79, 3);
  con.goto_xy(1, 2);
  con.console_print("Default Path = %s%s", defdrive, defdir);
  path[0] = '\0';

  recall_names();
  for (;;) {
    show_prompt();
    std::string line;
    if (!input(line, name_line())) return 0;  // end of input: the upload is abandoned
    if (!line.empty() && (names_typed.empty() || names_typed.back() != line)) {
      names_typed.push_back(line);
      keep_name(line);
    }
    if (same_answer(line, "A")) return 0;
    if (line.size() > MAXPATH - 1) {
      con.console_print("Name too long (more than %d characters)", MAXPATH - 1);
      tell("Name too long (more than " + std::to_string(MAXPATH - 1) + " characters)", nullptr,
           false);
      pause(1);
      continue;
    }
    const Name typed = take_name(line.c_str());
    if (typed == Name::folder) break;
    if (enter(line, typed) >= 0) return quit;
  }

  errno = 0;
  const int closed = sys.close_list(ptr);
  ptr = nullptr;
  if (closed != 0) {
    const int error = errno;
    sys.err_printf("\nkorveld: %s: %s\n", ul, std::strerror(error != 0 ? error : EIO));
    con.set_window(1, 1, 79, 3);
    con.goto_xy(1, 1);
    con.console_print("\nCan't write %s", ul);
    con.clear_to_eol();
    pause(1);
    return 0;
  }

  // The transfer program is told where the list is by its absolute path, so it finds the list
  // just written whatever its own idea of a default folder is.
  const std::string where = sys.full_path(ul);
  const std::string list = "@" + (where.empty() ? std::string(ul) : where);
  const char* const args[] = {"vemzo2.exe", port, baud, transfer, list.c_str(), nullptr};
  const int code = sys.run_and_wait("vemzo2.exe", args);
  if (code < 0) {
    sys.err_printf("\nkorveld: vemzo2.exe: %s\n", sys.why_not_run().c_str());
    // It ran, but how it ended is not known: no success can be reported.
    return code == kNotWaitedFor ? 2 : 127;
  }
  if (code != 0) return 2;
  // Sent, but not all that was asked for: standard error has said what was left out.
  return missed ? 3 : 1;
}

bool Korveld::input(std::string& line, const LineOptions& options) {
  if (sys.input_line(line, options)) return true;
  if (!sys.input_failure().empty()) {
    sys.err_printf("\nkorveld: %s\n", sys.input_failure().c_str());
  }
  return false;
}

void Korveld::tell(const std::string& message, const char* reason, bool fault) {
  if (fault) missed = true;
  if (!fault && con.display().is_terminal()) return;
  std::string line = message;
  if (reason != nullptr) line.append(": ").append(reason);
  sys.err_printf("\nkorveld: %s\n", printable(line).c_str());
}

bool Korveld::search_failed(bool at_prompt) {
  int error = 0;
  const System::SearchEnd end = sys.search_end(&error);
  if (end == System::SearchEnd::finished) return false;
  // A folder that is not there is a name that is not found, no fault.
  if (end == System::SearchEnd::not_opened && (error == ENOENT || error == ENOTDIR)) return false;
  const std::string folder = *drive != '\0' || *dir != '\0' ? std::string(drive) + dir : "./";
  missed = true;
  sys.err_printf("\nkorveld: %s: %s\n", printable(folder).c_str(), std::strerror(error));
  if (!at_prompt) {
    con.set_window(1, 20, 80, 25);
    con.goto_xy(1, 2);
    con.console_print("\n");
  }
  if (end == System::SearchEnd::not_opened) {
    con.console_print("Path or file not found");
  } else {
    con.console_print("Can't read folder : %s", folder.c_str());
    con.clear_to_eol();
  }
  pause(1);
  return true;
}

// The name prompt recalls the names typed before and completes a name against its folder, or
// the default folder when it has none, as the search will look for it; a list of candidates
// goes in the prompt window.
LineOptions Korveld::name_line() {
  LineOptions options = answer_line();
  options.history = &names_typed;
  options.complete = [this](const std::string& folder, const std::string& typed) {
    return folder_entries(folder.empty() ? std::string(defdrive) + defdir : folder, typed,
                          kCompletionBound);
  };
  options.left = con.left();
  options.right = con.right();
  options.bottom = con.bottom();
  return options;
}

void Korveld::show_prompt() {
  con.set_window(1, 20, 79, 25);
  con.goto_xy(1, 1);
  con.clear_window();
  con.console_print(kPrompt);
}

// Takes name as the path to search for: path and its parts, with the default folder when name
// has no folder of its own.
Korveld::Name Korveld::take_name(const char* name) {
  copy_to(path, name);
  split_path(path, drive, dir, file, ext);
  if (*file == '\0') return Name::folder;
  if (*dir == '\0') {
    copy_to(drive, defdrive);
    copy_to(dir, defdir);
    if (!merge_path(path, drive, dir, file, ext)) return Name::too_long;
  }
  return Name::search;
}

// Says why a name that take_name could not search for, or that matched nothing, gets no offer.
void Korveld::report(Name name) {
  if (name == Name::too_long) {
    con.console_print("Name too long with the default path (more than %d characters)", MAXPATH - 1);
    tell("Name too long with the default path (more than " + std::to_string(MAXPATH - 1) +
             " characters)",
         nullptr, false);
  } else {
    con.console_print("Path or file not found");
    tell(std::string("Path or file not found : ") + path, nullptr, false);
  }
  pause(1);
}

// Offers the matches of a line typed at the name prompt, which take_name has taken. A line that
// matches nothing as typed may be paths pasted or dropped from a file manager or a shell: the
// names it stands for are then searched for in turn, each with its own prompts, as if typed one
// after another below the line. Returns the status the run must end with, or -1 to go on.
int Korveld::enter(const std::string& line, Name typed) {
  // Where the typed line left the cursor: the prompts of each name start there.
  const int line_x = con.where_x();
  const int line_y = con.where_y();
  if (typed == Name::search && sys.find_first(path, &ffblk, 0) == 0) {
    rc = offer_first();
    while (rc) rc = findnxt();
    return quit;
  }
  // A folder of the name as typed that is there and cannot be read is a fault, no paste.
  if (typed == Name::search && search_failed(true)) return quit;
  const std::vector<std::string> names = pasted_names(line, kPasteEscapes);
  if (names.empty()) report(typed);
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      show_prompt();
      if (sys.reads_keyboard()) echo_again(line);
      con.goto_xy(line_x, line_y);
    }
    const Name name = take_name(names[i].c_str());
    if (name != Name::search) {
      report(name);
    } else if (expand() >= 0) {
      return quit;
    }
  }
  return quit;
}

// Shows a typed line after the prompt again, as the keyboard's echo showed it: wrapping at the
// right edge of the screen.
void Korveld::echo_again(const std::string& line) {
  const int after_x = con.where_x();
  const int after_y = con.where_y();
  con.set_window(1, 20, con.columns(), 25);
  con.goto_xy(after_x, after_y);
  con.write(line.data(), line.size(), true);
  con.set_window(1, 20, 79, 25);
}

// The names kept from earlier runs are recalled first at the name prompt. They are kept only
// for names typed at the terminal: the lines of a redirected input are a script's.
void Korveld::recall_names() {
  if (!sys.reads_keyboard()) return;
  std::string name = HistoryFile::default_name();
  if (name.empty()) return;
  history_.emplace(std::move(name));
  std::string why;
  if (!history_->read(names_typed, &why)) history_failed(why);
}

void Korveld::keep_name(const std::string& line) {
  std::string why;
  if (history_ && !history_->append(line, &why)) history_failed(why);
}

// A history file that cannot be read or written is reported once; the run goes on with the
// names of this run alone.
void Korveld::history_failed(const std::string& why) {
  sys.err_printf("\nkorveld: %s: %s\n", history_->name().c_str(), why.c_str());
  history_.reset();
}

// Offers every match of path. Returns the status the run must end with, or -1 to go on.
int Korveld::expand() {
  rc = find1st();
  while (rc) rc = findnxt();
  return quit;
}

// Builds temppath from the searched drive and directory and the match's name. false when the
// full path would not fit a line of the list; the match is then reported, never cut.
bool Korveld::match_path() {
  split_name(ffblk.ff_name, tempfile, tempext);
  return merge_path(temppath, drive, dir, tempfile, tempext);
}

void Korveld::too_long() {
  con.console_print("Path too long : %s%s", tempfile, tempext);
  con.clear_to_eol();
  // While adding all, the match was accepted: leaving it out is a fault.
  tell(std::string("Path too long : ") + tempfile + tempext, nullptr, all != 0);
  pause(1);
}

// A name holding a line feed cannot be one line of the list, and one holding a backslash would
// be read from the list as a folder and a name, another file: both are refused as unwritable.
const char* Korveld::unlistable() const {
  if (std::strchr(temppath, '\n') != nullptr) return "a line feed in the name";
  if (std::strchr(ffblk.ff_name, '\\') != nullptr) return "a backslash in the name";
  return nullptr;
}

bool Korveld::listable() const {
  return unlistable() == nullptr;
}

int Korveld::add_match() {
  const char* refused = unlistable();
  if (refused == nullptr && sys.list_printf(ptr, "%s\n", temppath) != -1) return 1;
  const int error = errno;
  con.console_print("Can't add : %s\n", temppath);
  std::string why = refused != nullptr ? refused : std::strerror(error != 0 ? error : EIO);
  // A write that fails ends the adding of all (see write_batch): the matches after it are left
  // out without a message of their own.
  if (refused == nullptr && all != 0) why += std::string(" (adding all of ") + path + " ends here)";
  tell(std::string("Can't add : ") + temppath, why.c_str(), true);
  pause(1);
  return refused != nullptr ? 0 : -1;
}

// Adds the current match to the batch; a full batch is written first. false when that failed:
// the adding of all ends.
bool Korveld::queue_match() {
  const size_t length = std::strlen(temppath) + 1;
  if (!batch_.empty() && batch_.size() + length > kBatchBytes && !write_batch()) return false;
  batch_.append(temppath).push_back('\n');
  std::string name(tempfile);
  name.push_back('\0');
  batch_names_.push_back(name.append(tempext));
  return true;
}

// Writes the batch with one write and then shows its names. Should that write fail, the list
// ends again at its last whole line, and the batch is written once more a line at a time, so
// that "Can't add" names exactly the file whose line failed and every line before it stays.
// The first line that fails ends the adding of all, as Q would: on a full disk every further
// line would fail too, each with its message and pause. false then.
bool Korveld::write_batch() {
  if (batch_names_.empty()) return true;
  bool written = true;
  const size_t count = batch_names_.size();
  if (sys.list_write(ptr, batch_) != -1) {
    // Until the cursor reaches the list window's last row each name is drawn. On that row every
    // name scrolls the window at least once, so the last kListRows names alone decide every
    // cell of it: those before them would be scrolled out of it anyway.
    constexpr size_t kListRows = 16;
    for (size_t i = 0; i < count; ++i) {
      if (y >= static_cast<int>(kListRows) && count - i > kListRows) i = count - kListRows;
      const char* name = batch_names_[i].c_str();
      show_in_list(name, name + std::strlen(name) + 1);
    }
  } else {
    // Each line ends at its LF: a name holding one is never batched.
    size_t start = 0;
    for (const std::string& name : batch_names_) {
      const size_t end = batch_.find('\n', start);
      std::memcpy(temppath, batch_.data() + start, end - start);
      temppath[end - start] = '\0';
      start = end + 1;
      copy_to(tempfile, name.c_str());
      copy_to(tempext, name.c_str() + std::strlen(name.c_str()) + 1);
      if (add_match() < 0) {
        written = false;
        break;
      }
      addname();
    }
  }
  batch_.clear();
  batch_names_.clear();
  return written;
}

int Korveld::find1st() {
  if (sys.find_first(path, &ffblk, 0) != 0) {
    if (!search_failed(true)) report(Name::search);
    return 0;
  }
  return offer_first();
}

// Handles the first match, which the search has just put in ffblk.
int Korveld::offer_first() {
  all = 0;
  if (!match_path()) {
    too_long();
    return 1;
  }
  con.console_print("Add - %s(Y,n,a)?", temppath);
  if (!input(answer, answer_line())) {
    quit = 0;
    return 0;
  }
  if (same_answer(answer, "A")) {
    all = 1;
    answer = 'Y';
  }
  if (answer.empty()) answer = 'Y';
  if (same_answer(answer, "Y")) {
    // A write that failed ends the adding of all before it began.
    if (const int added = add_match(); added <= 0) return added < 0 && all != 0 ? 0 : 1;
    yy = con.where_y();
    addname();
    con.set_window(1, 20, 80, 25);
    con.goto_xy(1, yy);
  }
  return 1;
}

int Korveld::findnxt() {
  if (sys.find_next(&ffblk) != 0) {
    // A folder whose reading failed is said after the names gathered so far.
    if (write_batch()) search_failed(false);
    return 0;
  }
  const bool fits = match_path();
  if (all != 0 && fits && listable()) return queue_match() ? 1 : 0;
  // Whatever is shown next comes after the names gathered so far.
  if (!write_batch()) return 0;
  if (all == 0 || !fits) {
    con.set_window(1, 20, 80, 25);
    con.goto_xy(1, 2);
    con.console_print("\n");
  }
  if (!fits) {
    too_long();
    return 1;
  }
  if (all == 0) {
    con.console_print("Add - %s(Y,n,q)?", temppath);
    con.clear_to_eol();
    if (!input(answer, answer_line())) {
      quit = 0;
      return 0;
    }
  }
  if (answer.empty()) answer = 'Y';
  if (same_answer(answer, "Q")) return 0;
  if (same_answer(answer, "Y")) {
    const int added = add_match();
    if (added > 0) addname();
    // A write that failed while adding all ends it.
    if (added < 0 && all != 0) return 0;
  }
  return 1;
}

void Korveld::addname() {
  show_in_list(tempfile, tempext);
}

void Korveld::show_in_list(const char* file_name, const char* extension) {
  con.set_window(1, 5, 80, 20);
  con.goto_xy(1, y);
  con.console_print("%s%s\n", file_name, extension);
  y = con.where_y();
}

void Korveld::pause(int count) {
  // The message is put on the screen first: a terminal is otherwise brought up to date only
  // when the next line is read, and by then the message has been cleared.
  con.display().flush();
  if (count > 0) sleep(std::chrono::milliseconds(500) * count);
}
