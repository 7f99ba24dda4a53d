// A whole run of the program in this process, on the memory display, with arbitrary typed
// lines against a small fixed folder.
//
// The first byte picks the command line; the rest, split at LF, are the lines typed, each
// echoed at the cursor as the terminal's line input does. The run must end, and every line of
// "upload.lst" must be a path, and every name the list window showed the bare name of one of
// them, in the same order and only once its line was written.
//
// What the list window shows is taken from the display calls: each console_print reads the
// cursor once and then writes its text, so the writes in the list window after one cursor read
// are one piece of output. Each piece is kept with the length the list file had then, so a
// name can be checked against the lines the file held when it was drawn; the only other output
// the list window may receive is a "Can't add" report.
//
// The folder is made once, in a scratch directory under $TMPDIR (or /tmp), and is the current
// directory while a run goes on; between runs libFuzzer's own current directory is back, so
// that its relative paths keep their meaning. Typed names are kept inside the folder: a name
// starting at the root, or stepping up with "..", is made relative first. PATH names an empty
// folder, so the transfer program is never found and no process is started.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/cp437.h"
#include "console/memory_display.h"
#include "console/utf8.h"
#include "korveld/korveld.h"
#include "korveld/pasted_names.h"
#include "system/list_file.h"

namespace fs = std::filesystem;

namespace {

fs::path g_root;
int g_home = -1;  // libFuzzer's current directory

[[noreturn]] void fail(const char* what, const std::string& detail = "") {
  if (g_home >= 0) (void)fchdir(g_home);  // where libFuzzer writes the failing input
  std::fprintf(stderr, "korveld_fuzz: %s", what);
  for (unsigned char c : detail) std::fprintf(stderr, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// The files of the fixed folder, by path from the current directory.
const char* const kFiles[] = {
    "a.t",
    "b.t",
    "c.zip",
    "x y.t",
    "-dash.t",
    "1:x.t",
    "noext",
    "multi.dot.t",
    "ctl\x1b[2J\a\t\r.t",
    "two\nlines.t",
    "sub/d.t",
    "sub/e.zip",
    "sub/f.t",
    "sub/deeper/g.t",
};

void remove_root() {
  std::error_code ignored;
  fs::remove_all(g_root, ignored);
}

// The fixed folder as the current directory for as long as it lives.
struct InFolder {
  InFolder() { fs::current_path(g_root / "work"); }
  ~InFolder() { (void)fchdir(g_home); }
};

void make_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/korveld-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  g_root = pattern;
  std::atexit(remove_root);
  fs::create_directories(g_root / "work" / "sub" / "deeper");
  fs::create_directories(g_root / "work" / "dir.t");  // a folder is never offered
  fs::create_directories(g_root / "empty");
  for (const char* name : kFiles) {
    const int fd = open((g_root / "work" / name).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) fail("creating ", name);
    close(fd);
  }
  // A name that fills the file name's whole width, and a hidden file.
  for (const std::string& name : {"sub/" + std::string(250, 'L') + ".t", std::string(".hid.t")}) {
    const int fd = open((g_root / "work" / name).c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd < 0) fail("creating ", name);
    close(fd);
  }
  g_home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_home < 0) fail("opening the current directory");
  setenv("PATH", (g_root / "empty").c_str(), 1);
  setenv("KORVELD_HISTORY", "", 1);  // the names typed are not kept across runs
}

// How the list window shows a name in the C locale the fuzzer runs in: every byte in a cell,
// in its PC shape.
std::string shown_form(const std::string& name) {
  std::string text;
  for (const char byte : name) append_utf8(text, cp437_glyph(static_cast<unsigned char>(byte)));
  return text;
}

// The bare names the folder holds, by what the list window shows of them. The list file
// itself is one of them once a run has made it.
std::map<std::string, std::string> bare_names() {
  std::map<std::string, std::string> names = {{"upload.lst", "upload.lst"}};
  for (const auto& entry : fs::recursive_directory_iterator(g_root / "work")) {
    if (entry.is_regular_file()) {
      const std::string name = entry.path().filename().string();
      names.emplace(shown_form(name), name);
    }
  }
  return names;
}

bool is_sep(char c) {
  return c == '/' || c == '\\';
}

// Keeps a name inside the folder.
std::string confine_name(std::string line) {
  if (!line.empty() && is_sep(line[0])) line.insert(0, ".");
  for (std::size_t i = 0; i + 1 < line.size(); ++i) {
    const bool starts = i == 0 || is_sep(line[i - 1]);
    const bool ends = i + 2 == line.size() || is_sep(line[i + 2]);
    if (starts && ends && line[i] == '.' && line[i + 1] == '.') line[i + 1] = '_';
  }
  return line;
}

// Keeps a typed name inside the folder, and the names it stands for when read as pasted: a
// line whose quotes, escapes or blanks would lead out of it loses them (blanks before a "/"
// make a pasted name of the root folder's, as a shell reads "  /*").
std::string confine(std::string line) {
  line = confine_name(line);
  for (const std::string& name : pasted_names(line, PasteEscapes::shell)) {
    if (confine_name(name) != name) {
      for (char& c : line) {
        if (c == '\'' || c == '"' || c == '\\' || c == ' ' || c == '\t') c = '_';
      }
      return confine_name(line);
    }
  }
  return line;
}

// The keyboard and the screen. Each typed line is echoed at the cursor, wrapping at the right
// edge and scrolling the whole screen at the bottom, and Enter leaves the cursor at the start
// of the next row. What reaches the list window is kept by how long the list file was then.
class Screen : public MemoryDisplay {
 public:
  bool is_terminal() const override { return true; }

  LineStatus read_line(std::string& line, const LineOptions&) override {
    if (typed.empty()) return LineStatus::end;
    line = typed.front();
    typed.pop_front();
    for (char ch : line) {
      int row = cursor_row();
      int col = cursor_col();
      const Cell cell(cp437_glyph(static_cast<unsigned char>(ch)), 7);  // the C locale's echo
      MemoryDisplay::write_cells(&cell, 1, row, col);
      if (++col == columns()) {
        col = 0;
        row = advance(row);
      }
      set_cursor(row, col);
    }
    set_cursor(advance(cursor_row()), 0);
    return LineStatus::ok;
  }

  void get_cursor(int& row, int& col) override {
    if (in_list_window()) {
      const off_t length = korveld->ptr != nullptr ? lseek(korveld->ptr->fd(), 0, SEEK_CUR) : -1;
      pieces.push_back({length, ""});
    }
    MemoryDisplay::get_cursor(row, col);
  }

  void write_cells(const Cell* cells, int n, int row, int col) override {
    if (in_list_window()) {
      if (pieces.empty()) fail("the list window was written without reading the cursor");
      for (int i = 0; i < n; ++i) pieces.back().text += cell_text(cells[i]);
    }
    MemoryDisplay::write_cells(cells, n, row, col);
  }

  struct Piece {
    off_t list_length;
    std::string text;
  };
  std::deque<std::string> typed;
  const Console* console = nullptr;
  const Korveld* korveld = nullptr;
  std::vector<Piece> pieces;

 private:
  bool in_list_window() const {
    return console != nullptr && korveld != nullptr && console->left() == 0 &&
           console->top() == 4 && console->right() == 79 && console->bottom() == 19;
  }

  int advance(int row) {
    if (row + 1 < rows()) return row + 1;
    scroll_up(0, 0, rows() - 1, columns() - 1, 1, U' ', 7);
    return row;
  }
};

std::string read_list() {
  std::string text;
  const int fd = open("upload.lst", O_RDONLY);
  if (fd < 0) return text;
  char block[4096];
  for (ssize_t n; (n = read(fd, block, sizeof block)) > 0;)
    text.append(block, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// Whether a listed path ends in a bare name: the whole name, after a separator, a drive's
// colon or nothing.
bool ends_in_bare_name(const std::string& path, const std::string& name) {
  if (path.size() < name.size() || path.compare(path.size() - name.size(), name.size(), name) != 0)
    return false;
  const std::size_t prefix = path.size() - name.size();
  return prefix == 0 || is_sep(path[prefix - 1]) || path[prefix - 1] == ':';
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::map<std::string, std::string> names = bare_names();
  if (size == 0) return 0;
  const InFolder in_folder;

  // Three arguments, or a fourth: a default folder, a pattern offered at once, or a file.
  static const char* const kDefaults[] = {nullptr, "sub/", "sub\\*.t", "./", "a.t", "sub"};
  const char* const fourth = kDefaults[data[0] % (sizeof kDefaults / sizeof kDefaults[0])];
  const char* argv[] = {"korveld", "COM1", "9600", "Z", fourth, nullptr};
  const int argc = fourth != nullptr ? 5 : 4;

  Screen screen;
  std::string line;
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == '\n') {
      screen.typed.push_back(confine(line));
      line.clear();
    } else {
      line.push_back(static_cast<char>(data[i]));
    }
  }
  screen.typed.push_back(confine(line));

  unlink("upload.lst");
  Console console(screen);
  console.console_init();
  System system(&screen, -1, -1, 2);
  Korveld korveld(console, system);
  korveld.sleep = [](std::chrono::milliseconds) {};
  screen.console = &console;
  screen.korveld = &korveld;
  const int status = korveld.run(argc, argv);
  system.shutdown();
  // PATH names an empty folder: a run ends handing nothing over (0) or failing to start the
  // transfer program (127).
  if (status != 0 && status != 127) fail("exit status out of range");

  // The list file's lines, each with the length the file had once it was written.
  struct Line {
    std::string path;
    off_t end;
  };
  std::vector<Line> lines;
  const std::string list = read_list();
  for (std::size_t start = 0; start < list.size();) {
    const std::size_t end = list.find("\r\n", start);
    if (end == std::string::npos) fail("a list line without CR LF: ", list.substr(start));
    lines.push_back({list.substr(start, end - start), static_cast<off_t>(end + 2)});
    start = end + 2;
  }

  // In order, each name the list window showed is the bare name of a line after the one the
  // name before it stood for, and that line was in the file before the name was drawn. Adding
  // all draws only the names its last screen holds, so lines between two shown names may go
  // unshown; the last line of the list is always shown.
  std::size_t next = 0;
  bool last_shown = false;
  for (const Screen::Piece& piece : screen.pieces) {
    if (piece.text.empty() || piece.text.rfind("Can't add : ", 0) == 0) continue;
    const auto known = names.find(piece.text);
    if (known == names.end()) fail("the list window showed a name the folder lacks: ", piece.text);
    const std::string& name = known->second;
    while (next < lines.size() && !ends_in_bare_name(lines[next].path, name)) ++next;
    if (next == lines.size()) fail("the list window showed a name that was not listed: ", name);
    if (lines[next].end > piece.list_length) {
      fail("a name was shown before its line was written: ", lines[next].path);
    }
    last_shown = next + 1 == lines.size();
    ++next;
  }
  if (!lines.empty() && !last_shown)
    fail("the last listed file was not shown: ", lines.back().path);
  return 0;
}
