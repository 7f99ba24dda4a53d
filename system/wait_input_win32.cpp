/*
 * Ignores the descriptor and returns false at once, leaving errno alone.
 */
#include "system/wait_input.h"

bool wait_for_input(int) {
  return false;
}
