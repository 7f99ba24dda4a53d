#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Reads lines from a descriptor that is not the terminal (a pipe or a file), in text mode:
// every CR is dropped, LF ends a line, a Ctrl+Z byte ends the input for good. Reads in
// blocks; what a block holds past the line returned waits for the next call.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its LF, of which at most `limit` bytes are kept (a longer line is
  // read to its end all the same). false at the end of the input, line unchanged; false on a
  // read error, line holding what was read of it, and error() saying why. A last line without
  // LF is returned, and the call after it gives false. A descriptor left non-blocking (by a
  // program before this one) is waited on until it has input.
  bool read(std::string& line, std::size_t limit = SIZE_MAX);
  // After read gave false: 0 at the end of the input, or the errno value of the failed read.
  int error() const { return error_; }

  // Forgets what was read ahead and not returned yet.
  void discard() { pos_ = len_ = 0; }

 private:
  static constexpr std::size_t kBlock = 4096;

  int fd_;
  bool ended_ = false;  // end of input or Ctrl+Z seen
  int error_ = 0;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  char block_[kBlock];
};
