/*
 * Blocks in poll without a timeout, starting again when a signal interrupts it.
 */
#include "system/wait_input.h"

#include <poll.h>

#include <cerrno>

bool wait_for_input(int fd) {
  pollfd input{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&input, 1, -1);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}
