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
  // list file that could not be opened or written, an abandoned upload, end of input or a read
  // error); 1 when the transfer program ran and succeeded with every file asked for, 3 when it
  // succeeded but something asked for was left out (missed), 2 when it ran and failed (a
  // non-zero exit or a signal) or could not be waited for, 127 when it could not be started.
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
  // Set when something asked for was left out of the list: a file accepted (at an Add prompt,
  // or by adding all) that could not be listed, a folder that could not be opened or read.
  bool missed = false;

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
  const char* unlistable() const;
  bool listable() const;
  // Writes the current match's line to the list. 1 when it was written; otherwise "Can't add"
  // is shown, and the result is 0 for a name the list cannot hold, -1 for a write that failed.
  int add_match();
  bool queue_match();
  bool write_batch();
  void show_in_list(const char* file_name, const char* extension);
  // Reads a line at a prompt; false at the end of input or when reading failed, which is then
  // said on standard error.
  bool input(std::string& line, const LineOptions& options);
  // Standard error's copy of a message the screen shows, with the system's reason when there
  // is one. Without a terminal nobody sees the screen, so every message is copied; on a
  // terminal only a fault's (something asked for is left out, and the run is marked so), which
  // is written once the screen is handed back.
  void tell(const std::string& message, const char* reason, bool fault);
  // After a search gave no (further) match: true when it failed instead of ending, which is
  // then told (the reason on standard error; "Path or file not found" for a folder that could
  // not be opened, "Can't read folder" for one whose reading failed) and marks the run as
  // having missed something. at_prompt: the message goes where the cursor is, below the name.
  bool search_failed(bool at_prompt);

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
