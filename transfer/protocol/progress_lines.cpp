/*
 * Turns the events of a transfer into text passed to the writer. Each file gets a heading, then a
 * line redrawn in place by a carriage return, at most once per redraw interval, and a last one at
 * completion. An open flag records that the cursor stands on an unfinished line, so that a newline
 * is written before other text and only when needed.
 */
#include "transfer/protocol/progress_lines.h"

#include <cstdio>

namespace {

constexpr auto redraw = std::chrono::milliseconds(200);

}  // namespace

std::string ProgressLines::line(std::uint64_t sent, std::uint64_t size, double seconds) {
  // In the first 0.05 s the rate counts as 0, which also leaves the time at 0. Later, 1000 of 4000
  // bytes after 2 s give 500 a second and 3000 / 500 = 6 s, shown as 00:06.
  const double rate = seconds > 0.05 ? static_cast<double>(sent) / seconds : 0;
  long long left = 0;
  if (rate > 0 && size > sent)
    left = static_cast<long long>(static_cast<double>(size - sent) / rate + 0.5);
  if (left > 99 * 3600 + 59 * 60 + 59) left = 99 * 3600 + 59 * 60 + 59;
  char text[128];
  if (left >= 3600) {
    std::snprintf(text, sizeof text, "Bytes Sent:%10llu/%10llu   BPS:%-9llu ETA %lld:%02lld:%02lld",
                  static_cast<unsigned long long>(sent), static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(rate), left / 3600, left / 60 % 60, left % 60);
  } else {
    std::snprintf(text, sizeof text, "Bytes Sent:%10llu/%10llu   BPS:%-9llu ETA %02lld:%02lld",
                  static_cast<unsigned long long>(sent), static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(rate), left / 60, left % 60);
  }
  return text;
}

void ProgressLines::start(const Outgoing& file) {
  end_line();
  name_ = file.name;
  size_ = file.size;
  began_ = false;
  std::string shown = file.name;
  for (char& c : shown) {
    // The cast keeps bytes from 0x80 up, the parts of UTF-8 letters, from being negative and taken
    // for control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  std::string text = "file ";
  text += std::to_string(++number_) + " of " + std::to_string(count_) + ": " + shown + " (";
  text += file.size == 1 ? std::string("1 byte") : std::to_string(file.size) + " bytes";
  text += ")\n";
  write_(text);
  start_ = Clock::now();
}

void ProgressLines::show(std::uint64_t sent) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  // Built up in place: a short literal + std::string trips GCC 12's -Wrestrict at -O2.
  std::string text(1, '\r');
  text += line(sent, size_, seconds);
  // Blanks out the two characters left over when the time shrinks from "1:00:00" to "59:59".
  text += "  ";
  write_(text);
  open_ = true;
}

void ProgressLines::advance(std::uint64_t sent) {
  const auto now = Clock::now();
  // The first call only starts the redraw interval, so a file finished within it shows just the
  // line from done.
  if (!began_) {
    began_ = true;
    shown_ = now;
    return;
  }
  if (now - shown_ < redraw) return;
  shown_ = now;
  show(sent);
}

void ProgressLines::done(bool skipped) {
  if (skipped) {
    end_line();
    write_("Skipped: " + name_ + " (the receiver has it)\n");
    return;
  }
  show(size_);
  end_line();
}

void ProgressLines::end_line() {
  if (!open_) return;
  write_("\n");
  open_ = false;
}
