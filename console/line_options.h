#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "system/folder_entries.h"

// How a line is read from the keyboard.
struct LineOptions {
  // The bytes of a line that are kept. A longer line is still read to its end; what would
  // grow it past the limit is dropped (on a terminal with a beep, and not echoed).
  size_t limit = SIZE_MAX;

  // Lines typed earlier, oldest first, for Up and Down to recall; none when null.
  const std::vector<std::string>* history = nullptr;

  // Tab completion of the name before the cursor: given the folder part as typed (up to and
  // with its last '/' or '\', empty when there is none) and the part of the last component
  // typed so far, the entries that may complete it. Without it, Tab beeps.
  std::function<FolderEntries(const std::string& folder, const std::string& typed)> complete;

  // Where a list of candidates may be shown: the rows below the line down to `bottom`, in
  // columns `left` to `right` (0-based screen cells).
  int left = 0;
  int right = 79;
  int bottom = 24;
};
