#pragma once

#include <string>
#include <string_view>
#include <vector>

// A file manager that drops a file on a terminal, and a shell that prints a path, type it in
// the form a shell reads: in quotes ('/home/u/out/field report.txt', "C:\out\a.zip"), or with
// its blanks and quotes escaped (field\ report.txt), and often with a blank after it; several
// dropped files come as blank-separated quoted paths. Such a line names no file as typed.

// How a pasted line is read: on POSIX a backslash outside single quotes escapes the character
// after it, as in a shell; on Windows it is the folder separator and is kept.
enum class PasteEscapes { shell, none };

// The names a line typed at the name prompt stands for when it was pasted: the words it holds
// as a shell reads them (quotes removed, escapes undone, blanks between words dropped) when it
// is one word, or several that each start with a quote; otherwise the line with its trailing
// blanks removed, one pair of surrounding quotes dropped and (with shell escapes) `\ `, `\'`
// and `\"` undone. Empty when it stands for nothing but itself.
std::vector<std::string> pasted_names(std::string_view line, PasteEscapes escapes);
