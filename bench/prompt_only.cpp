// The floor for start-up on a terminal: a program that prints the name prompt and waits for a
// line, nothing else.

#include <unistd.h>

int main() {
  static const char prompt[] = "\r\nFilename (A=Abort Upload)? :";
  if (::write(1, prompt, sizeof prompt - 1) < 0) return 1;
  char c;
  while (::read(0, &c, 1) == 1 && c != '\n' && c != '\r') {
  }
  return 0;
}
