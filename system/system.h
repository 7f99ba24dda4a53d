#pragma once

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/display.h"
#include "system/search.h"

// The formats are C99 printf's: on Windows the C library's printf of mingw-w64, which knows
// %zu as C99 does, not the system's.
#ifdef __MINGW32__
#define KORVELD_PRINTF(format_at, args_at) __attribute__((format(gnu_printf, format_at, args_at)))
#else
#define KORVELD_PRINTF(format_at, args_at) __attribute__((format(printf, format_at, args_at)))
#endif

class ListFile;

// The operating-system services the program uses: directory search, the list-file stream,
// line input, standard output, running a program and waiting for it, and process exit.
// One object holds all their state for a run.
class System {
 public:
  // display may be null. The descriptors are those of standard input, output and error; an
  // in_fd of -1 takes every line from the display's keyboard, as on a terminal.
  explicit System(Display* display = nullptr, int in_fd = 0, int out_fd = 1, int err_fd = 2);
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // Directory search. 0 when an entry was found and blk filled, -1 otherwise. fields says what
  // the search fills besides the name; find_next fills what its find_first asked for.
  // A list file open in this object is never found.
  int find_first(const char* pattern, ffblk* blk, int attrib, FindFields fields = FindFields::name);
  int find_next(ffblk* blk);
  // How the last find_first or find_next that gave -1 ended, so that a folder with no (more)
  // matches is told from one that failed: finished when there were none, not_opened when the
  // folder could not be opened, read_failed when reading it failed before its end (the matches
  // after the failure, if any, were not seen). error (when given) then gets the errno value; a
  // folder that is not there is not_opened with ENOENT or ENOTDIR.
  enum class SearchEnd { finished, not_opened, read_failed };
  SearchEnd search_end(int* error = nullptr) const;
  int open_searches() const;  // searches still open (for tests)

  // The list-file stream. open_list gives nullptr on failure, and why (when given) the reason;
  // the stream belongs to this object.
  ListFile* open_list(const char* name, std::string* why = nullptr);
  // Formatted write; every LF becomes CR LF. The count of characters formatted, or -1 when the
  // line could not be written whole (the file then ends with the last line written whole).
  int list_printf(ListFile* stream, const char* format, ...) KORVELD_PRINTF(3, 4);
  // Writes lines (each ended by LF, written as CR LF) with one write. The count of characters,
  // or -1 when they could not all be written; the file then ends where it ended before.
  int list_write(ListFile* stream, std::string_view lines);
  // 0, or -1 when the file could not be written out and closed. The list stays locked against
  // other runs until shutdown.
  int close_list(ListFile* stream);

  // Reads one line without its LF, keeping at most options.limit of its bytes (the rest of a
  // longer line is read and dropped). false at end of input (buffer unchanged) or on a read
  // error; input_failure() then tells them apart.
  bool input_line(std::string& buffer, const LineOptions& options = {});
  // Whether input_line reads what is typed on the terminal, edited and with recall, rather
  // than the lines of a redirected standard input.
  bool reads_keyboard() const;
  // After input_line gave false: empty at the end of the input, or what failed and why
  // ("the terminal: Input/output error", "standard input: Is a directory").
  const std::string& input_failure() const;

  // Formatted write to standard output, LF written as CR LF.
  int std_printf(const char* format, ...) KORVELD_PRINTF(2, 3);
  // std_printf writes to fd from now on; a program run still gets standard output. For a
  // standard output that is a terminal other than the one the screen is on: a serial line,
  // whose device would read the text as input.
  void send_output_to(int fd);
  // The same to standard error. While the screen is drawn on the terminal that standard error
  // also reaches, the text is kept and written at shutdown, once the terminal is given back.
  int err_printf(const char* format, ...) KORVELD_PRINTF(2, 3);

  // Runs a program and waits for it. argv ends with a null entry; argv[0] is the name the child
  // gets. The child's exit code (128 + signal when a signal ended it), -1 when nothing ran, or
  // kNotWaitedFor (system/run.h) when it ran but its end could not be learnt; why_not_run()
  // then says why ("not found on PATH", "not executable", "could not be waited for: ...", a
  // system error). The list closed last is held locked by the program too while it runs.
  int run_and_wait(const char* program, const char* const argv[]);
  const std::string& why_not_run() const;

  // The absolute path of a file of the current folder, for a program started later; empty
  // when the current folder cannot be named.
  std::string full_path(const char* name);

  // What process exit does before the process ends: flush standard output and error, close
  // every open stream, hand the terminal back. Safe to call more than once.
  void shutdown();
  // shutdown(), then end the process with the status unchanged.
  [[noreturn]] void exit_process(int status);
  // shutdown(), then end the process by the signal, with its default action.
  [[noreturn]] void exit_by_signal(int sig);

 private:
  // Formatted write to standard output, or to standard error; held while the screen is drawn.
  int print(bool error, const char* format, std::va_list args);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};
