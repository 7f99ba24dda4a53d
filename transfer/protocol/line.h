#pragma once

#include <cstddef>
#include <cstdint>

// The serial line as the senders see it: bytes in with a time limit, bytes out, and a purge of
// what has arrived and not yet been read. A port, a pseudo-terminal or a test's script.
class Line {
 public:
  virtual ~Line() = default;

  // Reads up to size bytes, waiting at most timeout_ms for the first one (0: only what has
  // arrived). The count read; 0 when none came in time; -1 when the line is gone or the wait
  // was interrupted.
  virtual long read(std::uint8_t* data, std::size_t size, int timeout_ms) = 0;

  // Writes every byte, waiting while the line cannot take more. 1 when all went out; 0 when the
  // line took nothing for its write time limit (flow control held it); -1 when the line is gone
  // or the wait was interrupted.
  virtual int write(const std::uint8_t* data, std::size_t size) = 0;

  // Drops what has arrived and not been read: stale replies before a resend.
  virtual void purge_input() = 0;

  // Waits until what was written has left (before the port is closed or restored).
  virtual void drain() = 0;
};
