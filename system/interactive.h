#pragma once

// Whether a descriptor is the keyboard and screen rather than a file or a pipe. On Windows a
// device such as NUL is a character device too, so only a console counts.
bool interactive(int fd);
