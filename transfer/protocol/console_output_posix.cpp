/*
 * Writes the text to standard error, resuming after short writes and signals and giving up
 * silently on other failures.
 */
#include <unistd.h>

#include <cerrno>

#include "transfer/protocol/console_output.h"

void write_error(std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(STDERR_FILENO, text.data(), text.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}
