#pragma once

#include <string>
#include <vector>

#include "console/memory_display.h"

// A display that claims to be a terminal: its line input gives scripted answers, and it
// counts how often it was brought up to date and handed back.
class FakeTerminal : public MemoryDisplay {
 public:
  struct Answer {
    LineStatus status;
    std::string line;
  };

  bool is_terminal() const override { return true; }
  LineStatus read_line(std::string& line, const LineOptions&) override {
    ++reads;
    if (answers.empty()) return LineStatus::end;
    Answer a = answers.front();
    answers.erase(answers.begin());
    line = a.line;
    return a.status;
  }
  void flush() override { ++flushes; }
  void release() override { ++releases; }

  std::vector<Answer> answers;
  int reads = 0;
  int flushes = 0;
  int releases = 0;
};
