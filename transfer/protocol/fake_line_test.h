#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/protocol/line.h"
#include "transfer/protocol/outgoing.h"

// A line for tests: what the sender writes goes to a script that answers by queueing bytes;
// a read with nothing queued is a time-out at once (no real waiting).
class FakeLine : public Line {
 public:
  using Script = std::function<void(FakeLine&, const std::uint8_t*, std::size_t)>;
  explicit FakeLine(Script script = {}) : script_(std::move(script)) {}

  long read(std::uint8_t* data, std::size_t size, int) override {
    if (incoming.empty()) {
      ++timeouts;
      return timeouts > timeout_limit ? -1 : 0;
    }
    std::size_t n = 0;
    while (n < size && !incoming.empty()) {
      data[n++] = incoming.front();
      incoming.pop_front();
    }
    return static_cast<long>(n);
  }
  int write(const std::uint8_t* data, std::size_t size) override {
    sent.insert(sent.end(), data, data + size);
    if (script_) script_(*this, data, size);
    return 1;
  }
  void purge_input() override {}
  void drain() override {}

  void answer(const std::vector<std::uint8_t>& bytes) {
    incoming.insert(incoming.end(), bytes.begin(), bytes.end());
  }

  std::deque<std::uint8_t> incoming;
  std::vector<std::uint8_t> sent;
  int timeouts = 0;
  int timeout_limit = 100000;  // then the line counts as gone, so that no test can hang

 private:
  Script script_;
};

// A file in memory.
class MemoryReader : public FileReader {
 public:
  explicit MemoryReader(const std::string& data) : data_(data) {}
  long read_at(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    if (offset >= data_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(size, data_.size() - offset);
    std::copy_n(data_.data() + offset, n, data);
    return static_cast<long>(n);
  }

 private:
  std::string data_;
};

// Records what the senders report.
class RecordedProgress : public Progress {
 public:
  void start(const Outgoing& file) override { events.push_back("start " + file.name); }
  void advance(std::uint64_t) override {}
  void done(bool skipped) override { events.push_back(skipped ? "skipped" : "done"); }
  std::vector<std::string> events;
};

// Files with the given names and contents, opened from memory.
struct MemoryFiles {
  std::vector<Outgoing> list;
  std::vector<std::string> data;

  void add(const std::string& name, const std::string& content) {
    Outgoing file;
    file.path = "/src/" + name;
    file.name = name;
    file.size = content.size();
    file.mtime = 0x12345678;
    list.push_back(file);
    data.push_back(content);
  }
  FileOpener opener() {
    return [this](const Outgoing& file) -> std::unique_ptr<FileReader> {
      for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].name == file.name) return std::make_unique<MemoryReader>(data[i]);
      }
      return nullptr;
    };
  }
};
