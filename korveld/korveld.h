#pragma once

#include <chrono>
#include <climits>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console/console.h"
#include "korveld/path.h"
#include "system/history_file.h"
#include "system/system.h"

// One run of the upload-list builder: the command line, the fixed screen, the entry loop, the
// matches offered for each entered name, the list file and the hand-off to the transfer program.
// All the state of the run lives here; every way out returns its exit status from run().
struct Korveld {
  Korveld(Console& console, System& system) : con(console), sys(system) {}

  // The whole run. Returns the exit status: 0 when nothing was handed over (the usage text, a
  // list file that could not be opened or written, an abandoned upload, end of input); 1 when
  // the transfer program ran and succeeded, 2 when it ran and failed (a non-zero exit or a
  // signal), 127 when it could not be started.
  int run(int argc, const char* const argv[]);

  int find1st();   // starts the search for path and handles its first match
  int findnxt();   // handles the next match; 0 when there is none or the user answered Q
  void addname();  // shows the accepted match in the upload list
  void pause(int count);

  Console& con;
  System& sys;
  // How pause() waits: half a second per count. Tests put a recorder here.
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
  };

  // A port may be as long as a path: the stable names udev makes under /dev/serial/by-id are
  // about 60 bytes. It is passed on, never interpreted or shown.
  char port[PATH_MAX] = {};
  char baud[10] = {};
  char transfer[8] = {};
  char ul[11] = "upload.lst";
  ListFile* ptr = nullptr;

  char path[MAXPATH] = {};
  char drive[MAXDRIVE] = {};
  char dir[MAXDIR] = {};
  char file[MAXFILE] = {};
  char ext[MAXEXT] = {};
  char defdrive[MAXDRIVE] = {};
  char defdir[MAXDIR] = {};
  int rc = 0;

  struct ffblk ffblk;
  char temppath[MAXPATH] = {};
  char tempfile[MAXFILE] = {};
  char tempext[MAXEXT] = {};
  std::string answer = "Y";
  int all = 0;
  int y = 1;
  int yy = 0;

  // Set when input ended at an Add prompt: the run then ends with this status.
  int quit = -1;

  // The lines typed at the name prompt, oldest first, for Up and Down: those kept from earlier
  // runs, then this run's.
  std::vector<std::string> names_typed;

  // Adding all matches without asking gathers their lines and writes them with one write per
  // batch of about this many bytes; a name is shown in the list only once its line is written.
  static constexpr size_t kBatchBytes = 64 * 1024;

 private:
  LineOptions name_line();
  int usage();
  void show_prompt();
  enum class Name { search, folder, too_long };
  Name take_name(const char* name);
  void report(Name name);
  int enter(const std::string& line, Name typed);
  void echo_again(const std::string& line);
  void recall_names();
  void keep_name(const std::string& line);
  void history_failed(const std::string& why);
  int expand();
  int offer_first();
  bool match_path();
  void too_long();
  bool listable() const;
  int add_match();
  void queue_match();
  void write_batch();
  void show_in_list(const char* file_name, const char* extension);

  // The batch: its lines as written to the list (each ended by LF), and for each line the name
  // the list window shows ("file\0ext").
  std::string batch_;
  std::vector<std::string> batch_names_;

  // Where the names typed at the name prompt are kept across runs; none when they are not, or
  // no longer (after the first failure to read or write it, reported once).
  std::optional<HistoryFile> history_;
};

// Whether a command line of argc arguments gets the usage text and nothing else: a wrong
// number of arguments, --help among them. Such a run needs no screen.
bool usage_only(int argc);
