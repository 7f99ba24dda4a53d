#pragma once

#include <string>

// Where a program would be run from. A name holding '/' or '\' is taken as written, with '\'
// read as '/'; any other name is looked for in each directory of search_path in order (split
// at ':'; an empty entry or "." is the current directory). The current directory is not
// tried unless search_path names it. search_path null: the system's default path. The first
// candidate that is a regular file and executable wins; empty when there is none, and then
// *why (when given) says why: "not found on PATH" ("not found" for a name with a directory),
// or "not executable" when a candidate is there but is not an executable file.
// On Windows: a name with a drive, '\\' or '/' is taken as written; any other is looked for in
// the folders of search_path only (split at ';', never the current folder first). A name
// without a dot gets ".exe". Batch files (.cmd, .bat) are never found. The full path is given.
std::string find_program(const char* name, const char* search_path, std::string* why = nullptr);

// The value of PATH, as find_program takes it; false when PATH is not set. On Windows it is read
// from the process's own environment in UTF-16, so folders with any name are kept whole.
bool search_path(std::string& path);

// The absolute path of a name in the current folder, as a program started from another folder
// would find it; empty when the current folder cannot be named.
std::string full_path(const char* name);

// Starts the program at path with argv (ended by a null entry; argv[0] as given) and the
// environment unchanged, its standard input, output and error being in_fd, out_fd and
// err_fd, and waits for it. The exit code, 128 + signal number when a signal ended it, -1
// when it could not be started (errno then says why, on POSIX). On Windows the arguments are quoted into one command line
// (see windows_command_line) and the exit code is the process's, as an int.
//
// A SIGTERM or SIGHUP that comes meanwhile is passed on to the child, which is still waited
// for; passed_on (when given) then gets the signal, and the caller is to end by it. Otherwise
// passed_on gets 0. A signal the process was started with ignored stays ignored. (On Windows
// there are none: passed_on gets 0.)
int spawn_and_wait(const std::string& path, const char* const argv[], int in_fd, int out_fd,
                   int err_fd, int* passed_on = nullptr);

// Ignores SIGXFSZ from now on, so that a write past the file-size limit fails with EFBIG, as
// on a full disk, instead of ending the process. A program started by spawn_and_wait gets the
// disposition that SIGXFSZ had before.
void ignore_file_size_signal();
