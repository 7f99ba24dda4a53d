#pragma once

#include <string>

#include "console/line_options.h"

// Where the last path component of the text before `cursor` begins: just after its last '/'
// or '\', or at 0.
size_t component_start(const std::string& line, size_t cursor);

// What Tab puts in place of `typed`, the part of a component typed so far, given the entries
// that may complete it (each starts with `typed`, ignoring ASCII case). One candidate: its
// name as the folder spells it, with a '/' after a folder. Several: the longest start that
// every candidate shares, ignoring ASCII case, spelled as the first candidate has it (a
// folder's name must be spelled as it is); `typed` itself when that is no longer than
// `typed`, or when there is no candidate.
std::string completed(const std::string& typed, const FolderEntries& completion);
