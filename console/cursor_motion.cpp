/*
 * Builds every candidate byte string for a cursor move and keeps the shortest. Absolute addressing
 * competes with a vertical move followed by a horizontal one, each the shortest of its own
 * candidates. Throughout, nullopt means the move cannot be made that way, while an empty string
 * means no bytes are needed.
 */
#include "console/cursor_motion.h"

#include <utility>

namespace {

// Keeps the shorter of what it has and each candidate offered.
class Shortest {
 public:
  // A missing candidate is ignored, and on equal length the earlier one stays.
  void offer(std::optional<std::string> candidate) {
    if (candidate && (!best_ || candidate->size() < best_->size())) best_ = std::move(candidate);
  }
  std::optional<std::string> take() { return std::move(best_); }

 private:
  std::optional<std::string> best_;
};

// A missing capability must give nullopt: as an empty string it would win as the shortest.
std::optional<std::string> repeated(const std::string& one, int times) {
  if (one.empty()) return std::nullopt;
  std::string out;
  for (int i = 0; i < times; ++i) out += one;
  return out;
}

std::optional<std::string> formatted(const std::string& capability, int parameter) {
  if (capability.empty()) return std::nullopt;
  return TerminalCaps::format(capability, parameter);
}

std::optional<std::string> vertical(const TerminalCaps& caps, int from, int to) {
  if (from == to) return std::string();
  const bool up = to < from;
  const int cells = up ? from - to : to - from;
  Shortest best;
  // A line feed may reach the terminal as CR LF (the terminal's output processing is left as
  // the user has it), which would also move the cursor to the row's start.
  const std::string& one = up ? caps.cuu1 : caps.cud1;
  if (one.find('\n') == std::string::npos) best.offer(repeated(one, cells));
  best.offer(formatted(up ? caps.cuu : caps.cud, cells));
  // Takes the target row itself, not the distance.
  best.offer(formatted(caps.vpa, to));
  return best.take();
}

std::optional<std::string> horizontal(const TerminalCaps& caps, int from, int to,
                                      const Resend& resend) {
  if (from == to) return std::string();
  Shortest best;
  // Moves right from `start` to `to`; `cells` must be the distance between them.
  const auto rightwards = [&](int start, int cells) {
    Shortest right;
    right.offer(repeated(caps.cuf1, cells));
    right.offer(formatted(caps.cuf, cells));
    right.offer(resend(start, to));
    return right.take();
  };
  if (to < from) {
    best.offer(repeated(caps.cub1, from - to));
    best.offer(formatted(caps.cub, from - to));
    // From column 10 to 3, seven one-byte backspaces lose to a one-byte cr and three characters
    // written again.
    if (!caps.cr.empty()) {
      const std::optional<std::string> rest = to == 0 ? std::string() : rightwards(0, to);
      if (rest) best.offer(caps.cr + *rest);
    }
  } else {
    best.offer(rightwards(from, to - from));
  }
  best.offer(formatted(caps.hpa, to));
  return best.take();
}

}  // namespace

std::string cursor_motion(const TerminalCaps& caps, int from_row, int from_col, int to_row,
                          int to_col, const Resend& resend) {
  if (from_row == to_row && from_col == to_col) return {};
  Shortest best;
  best.offer(TerminalCaps::format(caps.cup, to_row, to_col));
  // Relative moves need a known start; without one, addressing is the only candidate.
  if (from_row >= 0) {
    const std::optional<std::string> rows = vertical(caps, from_row, to_row);
    const std::optional<std::string> columns =
        rows ? horizontal(caps, from_col, to_col, resend) : std::nullopt;
    // The row change comes first because `resend` writes cells of the target row.
    if (columns) best.offer(*rows + *columns);
  }
  return best.take().value_or(std::string());
}
