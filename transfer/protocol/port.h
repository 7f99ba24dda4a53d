#pragma once

#include <memory>
#include <string>

#include "transfer/protocol/line.h"

// The serial port the files go out on: opened exclusively, set to the rate, 8 data bits, no
// parity, one stop bit and 8-bit clean, with flow control left as the user set it; its
// settings are restored when it is closed.

// Why a port is not used: the exit status and the message.
struct PortError {
  int status = 0;
  std::string message;
};

// What can be told of the port's name before the list is read (a name that names nothing, a
// name of the wrong form). false with the error.
bool check_port(const std::string& port, PortError& error);

// The port opened and set up, or nullptr with the error.
std::unique_ptr<Line> open_port(const std::string& port, unsigned long baud, PortError& error);
