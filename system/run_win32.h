#pragma once

#include <string>

// The command line a child gets on Windows: argv (ended by a null entry) joined by blanks,
// each argument quoted by the rules the Microsoft C runtime and CommandLineToArgvW split a
// command line by, so that the child's argv is the one given, spaces, tabs, quotes and
// backslashes included. argv[0] is the program's name, which the runtime reads without
// backslash escapes: it is quoted when it holds a blank and must hold no double quote.
std::string windows_command_line(const char* const argv[]);
