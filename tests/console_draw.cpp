// Draws one fixed sequence of console calls, either on the terminal display or on a memory
// display, so a test can compare what a real terminal shows with what the memory display holds.
//
//   console_draw --memory [--bottom | --scripts] [--keys HEX]
//       prints every screen row as the terminal would show it (trailing blanks removed), then
//       "cursor ROW COLUMN" (0-based). --keys feeds the given bytes to the line editor as typed
//       keys, as the terminal run's read_line gets them.
//   console_draw --terminal [--bottom | --scripts] --ready FILE [--line FILE]
//       draws on the terminal, writes its process id to the ready file, then reads one line
//       from the keyboard and writes "STATUS\nLINE" to the line file.
//
// After the line both show it in an Add prompt. --bottom puts the prompt on the last row.
// --scripts draws names in other scripts instead, each across column 80 of the list window,
// and shows the Add prompt in the 80-column prompt window.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "console/console.h"
#include "console/line_editor.h"
#include "console/memory_display.h"
#include "console/terminal_display.h"

namespace {

// The list heading, as the program draws it above the list window.
void list_heading(Console& con) {
  con.set_window(1, 3, 79, 5);
  con.goto_xy(1, 1);
  con.console_print("UPLOAD LIST");
  con.goto_xy(1, 2);
  con.console_print("============");
}

void draw(Console& con, bool bottom) {
  con.console_init();
  con.clear_window();

  // The program's own header and list heading.
  con.set_window(1, 1, 79, 3);
  con.goto_xy(1, 1);
  con.console_print("\nEnter names to upload, including path if different from default\n\n");
  list_heading(con);
  con.set_window(1, 1, 79, 3);
  con.goto_xy(1, 2);
  con.console_print("Default Path = %s%s", "d:", "\\up\\");

  // File names as the list shows them: multibyte, wide, with controls, bad bytes and
  // sequences that a terminal would obey if they reached it.
  con.set_window(1, 5, 80, 20);
  const char* const names[] = {
      "Gr\xc3\xbc\xc3\x9f"
      "e.txt",
      "\xe6\x97\xa5\xe6\x9c\xac.zip",
      "tab\there\xff\xfe.bin",
      "\x1b[2J\x1b]0;pwned\x07\x1b[10;10Hcsi.txt",
      "\x1b]2;pwned\x1b\\st\r\nlf.txt",
      "\xc2\x9b"
      "2J\x9b"
      "H\xe2\x80\xae"
      "rtl.txt",
  };
  for (const char* name : names) con.console_print("%s\r\n", name);
  // A line longer than the screen is wide wraps onto the next row.
  std::string longer;
  for (int i = 0; i < 10; ++i) longer += "long-name" + std::to_string(i);
  con.console_print("%s\r\n", longer.c_str());
  // Escape bytes in the format itself are characters too; the BEL rings.
  con.console_print("\x1b[H\x1b[2J\a<-esc\r\n");

  // A small window that scrolls twice.
  con.set_window(40, 13, 60, 15);
  con.console_print("one\r\ntwo\r\nthree\r\nfour\r\nfive");

  // LF keeps the column, CR returns, BS steps back without erasing.
  con.set_window(1, 1, 80, 25);
  con.goto_xy(1, 17);
  con.console_print("abc\bX\rY\n\tZ");
  con.goto_xy(1, 19);
  con.console_print("to be cut here");
  con.goto_xy(6, 19);
  con.clear_to_eol();

  // The name prompt.
  con.set_window(1, 20, 79, 25);
  con.goto_xy(1, 1);
  con.clear_window();
  if (bottom) con.goto_xy(1, 5);
  con.console_print("\nFilename (A=Abort Upload)? :");
}

// The list window with names in several scripts, each placed where a count of bytes would cut
// a character or wrap it early: a wide character that does not fit in column 80, one that fills
// columns 79 and 80, letters of two bytes across the wrap, a letter with its accent as a
// combining mark in column 80, an emoji; and marks or invisible characters that could hide
// themselves.
void draw_scripts(Console& con) {
  con.console_init();
  con.clear_window();
  list_heading(con);
  const std::string names[] = {
      std::string(79, 'B') + "中文.txt",
      std::string(78, 'B') + "中.txt",
      std::string(76, 'c') + "Привет.txt",
      std::string(75, 'g') + "αρχείο.zip",
      std::string(79, 'd') + "e\u0301t\u0301.txt",
      std::string(79, 'e') + "😀.txt",
      "\u0301lone-mark.txt",
      "family-👨\u200D👩\u200D👧.png",
      "invoice-\u202Etxt.exe",
  };
  con.set_window(1, 5, 80, 20);
  int y = 1;
  for (const std::string& name : names) {
    con.goto_xy(1, y);
    con.console_print("%s\n", name.c_str());
    y = con.where_y();
  }
  con.set_window(1, 20, 79, 25);
  con.goto_xy(1, 1);
  con.clear_window();
  con.console_print("\nFilename (A=Abort Upload)? :");
}

void answer(Console& con, const std::string& line, bool scripts) {
  if (scripts) {
    // Below the echo, which may take two rows, in the prompt window of the Add prompt.
    con.set_window(1, 20, 80, 25);
    con.goto_xy(1, 4);
    con.console_print("Add - %s(Y,n,q)?", line.c_str());
    return;
  }
  con.console_print("Add - %s(Y,n,a)?", line.c_str());
}

// Every row as the terminal shows it, trailing blanks removed, and the cursor: the memory
// display and the terminal agree cell for cell, so a cell's column is the terminal's column.
void print_screen(const MemoryDisplay& screen) {
  for (int row = 0; row < screen.rows(); ++row)
    std::printf("%s\n", screen.row_trimmed(row).c_str());
  std::printf("cursor %d %d\n", screen.cursor_row(), screen.cursor_col());
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

bool write_file(const std::string& path, const std::string& text) {
  // Written aside and renamed, so a reader never sees half of it.
  const std::string part = path + ".part";
  {
    std::ofstream out(part, std::ios::binary);
    out << text;
    if (!out) return false;
  }
  return std::rename(part.c_str(), path.c_str()) == 0;
}

const char* status_name(LineStatus status) {
  switch (status) {
    case LineStatus::ok:
      return "ok";
    case LineStatus::end:
      return "end";
    case LineStatus::error:
      break;
  }
  return "error";
}

}  // namespace

int main(int argc, char** argv) {
  bool memory = false;
  bool terminal = false;
  bool bottom = false;
  bool scripts = false;
  std::string keys;
  std::string ready;
  std::string line_file;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--memory") {
      memory = true;
    } else if (arg == "--terminal") {
      terminal = true;
    } else if (arg == "--bottom") {
      bottom = true;
    } else if (arg == "--scripts") {
      scripts = true;
    } else if (arg == "--keys" && has_value) {
      keys = from_hex(argv[++i]);
    } else if (arg == "--ready" && has_value) {
      ready = argv[++i];
    } else if (arg == "--line" && has_value) {
      line_file = argv[++i];
    } else {
      std::fprintf(stderr, "console_draw: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }

  if (memory) {
    std::setlocale(LC_CTYPE, "");
    MemoryDisplay screen(80, 25);
    Console con(screen);
    if (scripts) {
      draw_scripts(con);
    } else {
      draw(con, bottom);
    }
    if (!keys.empty()) {
      LineEditor editor(screen);
      editor.feed(keys.data(), keys.size());
      if (editor.finished() && editor.status() == LineStatus::ok)
        answer(con, editor.line(), scripts);
    }
    print_screen(screen);
    return 0;
  }

  if (!terminal || ready.empty()) {
    std::fprintf(stderr, "usage: console_draw --memory | --terminal --ready FILE\n");
    return 2;
  }
  std::unique_ptr<TerminalDisplay> display = TerminalDisplay::open();
  if (!display) {
    std::fprintf(stderr, "console_draw: no terminal\n");
    return 2;
  }
  Console con(*display);
  if (scripts) {
    draw_scripts(con);
  } else {
    draw(con, bottom);
  }
  display->flush();
  if (!write_file(ready, std::to_string(::getpid()))) return 2;

  std::string line;
  const LineStatus status = display->read_line(line, {});
  if (!line_file.empty()) write_file(line_file, std::string(status_name(status)) + "\n" + line);
  if (status != LineStatus::ok) return 1;
  answer(con, line, scripts);
  return 0;
}
