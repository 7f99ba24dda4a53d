#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "transfer/protocol/outgoing.h"

// What the user sees while files go out, on standard error, as the Linux transfer program
// shows it: a line for each file as it begins ("file 2 of 5: NAME (SIZE bytes)", control
// characters of the name shown as "?"), then one progress line kept up to date in place with the
// bytes sent, the rate and the time left, ended when the file is complete (or the receiver skipped
// it: it had the file already).
class ProgressLines : public Progress {
 public:
  using Writer = std::function<void(std::string_view)>;
  ProgressLines(Writer write, std::size_t count) : write_(std::move(write)), count_(count) {}
  ~ProgressLines() override { end_line(); }

  void start(const Outgoing& file) override;
  void advance(std::uint64_t sent) override;
  void done(bool skipped) override;
  // Ends a progress line left open (before a message of its own).
  void end_line();

  // The progress line for sent of size bytes after seconds.
  static std::string line(std::uint64_t sent, std::uint64_t size, double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  void show(std::uint64_t sent);

  Writer write_;
  std::size_t count_;       // files in the whole upload
  std::size_t number_ = 0;  // of the file being sent
  std::string name_;
  std::uint64_t size_ = 0;
  bool began_ = false;
  bool open_ = false;
  Clock::time_point start_;
  Clock::time_point shown_;
};
