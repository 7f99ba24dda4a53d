#pragma once

#include <cstddef>
#include <string>

#include "console/line_options.h"

// The entries of `folder` ("" is the current folder; '\' separates as '/' does) whose names
// start with `typed`, ignoring ASCII case; names starting with a dot only when `typed` does,
// and never "." or "..". Reads at most `bound` entries, so that a huge folder cannot hold up
// the keyboard; `stopped` tells when there were more. Nothing when the folder cannot be read.
Completion folder_entries(const std::string& folder, const std::string& typed, size_t bound);
