#pragma once

#include <string>

// Where a program would be run from. A name holding '/' or '\' is taken as written, with '\'
// read as '/'; any other name is looked for in each absolute directory of search_path in order
// (split at ':'). Empty entries, "." and relative directories are skipped: they name the
// current directory or one below it, which is never searched. search_path null: the system's
// default path. The first candidate that is a regular file and executable wins; empty when
// there is none, and then *why (when given) says why: "not found on PATH" ("not found" for a
// name with a directory), "not found: PATH names no absolute folder" when no entry was
// searched, or "not executable" when a candidate is there but is not an executable file.
// On Windows: a name with a drive, '\\' or '/' is taken as written; any other is looked for in
// the absolute folders of search_path only (split at ';'; a drive and a backslash, or a share),
// never the current folder first. A name without a dot gets ".exe". Batch files (.cmd, .bat)
// are never found. The full path is given.
std::string find_program(const char* name, const char* search_path, std::string* why = nullptr);

// The value of PATH, as find_program takes it; false when PATH is not set. On Windows it is read
// from the process's own environment in UTF-16, so folders with any name are kept whole.
bool search_path(std::string& path);

// The descriptor at which a program started by spawn_and_wait holds the list's lock: above the
// single-digit ones that shell scripts redirect (the reference transfer program opens its port
// as 3), so that a script does not close it by accident, and that a shell's own descriptors
// (10 on, where dash keeps the script) move out of its way.
constexpr int kListLockFd = 10;
// What spawn_and_wait gives for a child that started but whose end could not be learnt.
constexpr int kNotWaitedFor = -2;

// Starts the program at path with argv (ended by a null entry; argv[0] as given) and the
// environment unchanged, its standard input, output and error being in_fd, out_fd and
// err_fd, and waits for it. The exit code, 128 + signal number when a signal ended it, -1
// when it could not be started, kNotWaitedFor when it started but waiting for it failed for
// good (errno then says why, on POSIX). On Windows the arguments are quoted into one command
// line (see windows_command_line) and the exit code is the process's, as an int.
//
// lock_fd, when given, is a descriptor the child gets as kListLockFd (on POSIX; on Windows the
// list is held by an inheritable handle of its own and lock_fd is not used): with the list's
// lock there, the list stays locked exactly as long as the child, and the programs it leaves
// the descriptor to, keep it, also when this process is ended before them.
//
// While the child runs, its signals are as ChildSignals (system/signals.h) sets them: a
// request to end the process that comes meanwhile is passed on to the child, which is still
// waited for; passed_on (when given) then gets the signal, and the caller is to end by it.
// Otherwise passed_on gets 0. (On Windows there are none: passed_on gets 0.)
int spawn_and_wait(const std::string& path, const char* const argv[], int in_fd, int out_fd,
                   int err_fd, int* passed_on = nullptr, int lock_fd = -1);

#ifdef _WIN32
// The command line a child gets on Windows: argv (ended by a null entry) joined by blanks,
// each argument quoted by the rules the Microsoft C runtime and CommandLineToArgvW split a
// command line by, so that the child's argv is the one given, spaces, tabs, quotes and
// backslashes included. argv[0] is the program's name, which the runtime reads without
// backslash escapes: it is quoted when it holds a blank and must hold no double quote.
std::string windows_command_line(const char* const argv[]);
#endif
