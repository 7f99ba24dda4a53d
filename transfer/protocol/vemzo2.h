#pragma once

#include <optional>
#include <string>
#include <vector>

// The transfer program: vemzo2.exe PORT BAUD TYPE @LIST. Checks the arguments, the port's
// name and every listed file before anything is sent, opens the port, and sends the files
// with ZMODEM (Z), YMODEM (Y) or XMODEM (X, one file after the other). The exit status:
//   0    every file sent, or the list is empty
//   1    the list, a listed file or the port is not usable (nothing sent)
//   2    wrong arguments
//   3    the transfer failed: the receiver cancelled or refused, too many errors, the line
//        went away
//   124  the far end stopped answering, or VEMZO2_TIMEOUT ran out
//   128+N  stopped by signal N (130: Ctrl+C); the far end is told to cancel
class Vemzo2 {
 public:
  // args: the arguments after the program's name, UTF-8; timeout: VEMZO2_TIMEOUT if set.
  int run(const std::vector<std::string>& args, const std::optional<std::string>& timeout);

 private:
  int fail(int status, const std::string& message);
  bool parse(const std::vector<std::string>& args, const std::optional<std::string>& timeout,
             int& status);

  std::string port_;
  unsigned long baud_ = 0;
  char type_ = 'Z';
  std::string list_;
  std::optional<long long> bound_;  // seconds, 0 for none
};
