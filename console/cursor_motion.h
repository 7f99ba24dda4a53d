#pragma once

#include <functional>
#include <optional>
#include <string>

#include "console/terminfo.h"

// The bytes that write columns [from, to) of the row the cursor goes to again as the terminal
// shows them, leaving the cursor at `to`; nullopt when they cannot be written so.
using Resend = std::function<std::optional<std::string>(int from, int to)>;

// The fewest bytes that take the terminal's cursor from one cell to another with what the
// terminfo entry has: cursor addressing (cup), or a move along the column and one along the row,
// each one cell at a time (cuu1, cud1, cub1, cuf1), by several cells at once (cuu, cud, cub,
// cuf), to a row or a column (vpa, hpa), or to the row's start first (cr); or the cells in
// between written again (`resend`), where that is shorter. `from_row` < 0: where the cursor is
// is not known. Empty when the cursor is there already.
std::string cursor_motion(const TerminalCaps& caps, int from_row, int from_col, int to_row,
                          int to_col, const Resend& resend);
