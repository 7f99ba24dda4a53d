#pragma once

#include <string>
#include <vector>

#include "transfer/protocol/outgoing.h"

// Reads the upload list: one path a line, CR LF or LF, the last line may lack its end, empty
// lines skipped. On POSIX a backslash stands for a slash, unless only the line as written
// names a file. Every listed file must be a readable regular file; with unique_names (Z and
// Y, which send base names) two different files with one base name are refused. A path
// listed twice is sent twice. false with the message when anything is wrong: then nothing is
// to be sent.
bool read_upload_list(const std::string& list, bool unique_names, std::vector<Outgoing>& files,
                      std::string& message);

// The lines of a list's text, as they name files (before any is looked at).
std::vector<std::string> list_lines(const std::string& text);
