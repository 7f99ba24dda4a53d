/*
 * Goes by isatty, so a bad descriptor counts as not interactive.
 */
#include "system/interactive.h"

#include <unistd.h>

bool interactive(int fd) {
  return ::isatty(fd) != 0;
}
