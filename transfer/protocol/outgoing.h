#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// What the senders read a file's bytes through: a file on disk, or bytes in memory in tests.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // Reads up to size bytes at offset; the count read (less only at the end), -1 on an error.
  virtual long read_at(std::uint64_t offset, std::uint8_t* data, std::size_t size) = 0;
};

// One file to send, as checked before anything is sent.
struct Outgoing {
  std::string path;  // as listed (after the list's own rewriting), for messages; UTF-8
  std::string name;  // the base name the receiver is given, UTF-8 bytes
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // seconds since 1970 UTC
  unsigned mode = 0100644;
};

// Opens a listed file for reading when its turn comes; nullptr when it can no longer be read.
using FileOpener = std::function<std::unique_ptr<FileReader>(const Outgoing&)>;

// What the user sees while files go out.
class Progress {
 public:
  virtual ~Progress() = default;
  virtual void start(const Outgoing& file) = 0;
  // sent: bytes of the file the receiver has or is being sent up to now.
  virtual void advance(std::uint64_t sent) = 0;
  // The file is complete at the far end (or it said it already had it: skipped).
  virtual void done(bool skipped) = 0;
};

// How a transfer ended.
enum class Outcome {
  sent,         // every file is at the far end (or was skipped by it)
  timed_out,    // the far end stopped answering
  cancelled,    // the far end cancelled
  failed,       // retries used up, the receiver refused, or the line went away
  interrupted,  // stopped here (Ctrl+C, a signal, the time bound)
  unreadable,   // a file could no longer be read
};

// The end of a transfer: how, how many files were complete, and a reason for the message.
struct Result {
  Outcome outcome = Outcome::sent;
  std::size_t files_done = 0;
  std::string reason;
};

// What every sender shares: the line, what it shows, and the question whether to stop.
struct SendContext {
  class Line& line;
  Progress& progress;
  FileOpener open;
  std::function<bool()> stop_requested = [] { return false; };
};
