/*
 * Runs one upload from the command line to the exit status. The arguments, the port's name and the
 * whole list are checked before the port is opened, so a mistake there costs no transfer. The
 * senders then work through a shared context holding the line, the progress display, a way to open
 * files and a stop question that covers both signals and the time bound. Afterwards the port is
 * closed first, and only then is the outcome turned into a message and a status.
 */
#include "transfer/protocol/vemzo2.h"

#include <chrono>
#include <memory>

#include "transfer/protocol/console_output.h"
#include "transfer/protocol/local_file.h"
#include "transfer/protocol/port.h"
#include "transfer/protocol/progress_lines.h"
#include "transfer/protocol/stop_request.h"
#include "transfer/protocol/upload_list.h"
#include "transfer/protocol/xmodem_sender.h"
#include "transfer/protocol/zmodem_sender.h"

namespace {

constexpr const char* me = "vemzo2.exe";
constexpr int status_failed = 3;
constexpr int status_timed_out = 124;

// Stricter than std::stoul and std::stoll, which would accept a sign, leading spaces or trailing
// text. An empty text is refused as well.
bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

const char* protocol_name(char type) {
  return type == 'Z' ? "ZMODEM" : type == 'Y' ? "YMODEM" : "XMODEM";
}

using Clock = std::chrono::steady_clock;

}  // namespace

// Writes the message and hands the status back, so that callers can report and return in one
// statement. The closing message of a successful run goes through it too, with status 0.
int Vemzo2::fail(int status, const std::string& message) {
  write_error(std::string(me) + ": " + message + "\n");
  return status;
}

bool Vemzo2::parse(const std::vector<std::string>& args, const std::optional<std::string>& timeout,
                   int& status) {
  // Every refusal here ends with 2. The value is also left in place on success, so status means
  // something only when parse returns false.
  status = 2;
  if (args.size() != 4) {
    status = fail(2, "expected 4 arguments, got " + std::to_string(args.size()) + " (usage: " + me +
                         " PORT BAUD TYPE @LIST)");
    return false;
  }
  port_ = args[0];
  const std::string& list = args[3];
  // Has to come before the next check, which a lone @ would pass, leaving an empty list name.
  if (list == "@") {
    fail(2, "no list file name after @");
    return false;
  }
  if (list.empty() || list[0] != '@') {
    fail(2, "the list argument must be @ and the list file name: " + list);
    return false;
  }
  list_ = list.substr(1);
  const std::string& type = args[2];
  if (type.size() != 1 || std::string("ZzYyXx").find(type[0]) == std::string::npos) {
    fail(2, "unsupported type of transfer: " + type + " (Z, Y or X)");
    return false;
  }
  // Clearing bit 0x20 makes an ASCII letter upper case: 'z' (0x7A) becomes 'Z' (0x5A), and 'Z'
  // stays. The code after this compares with capitals only.
  type_ = static_cast<char>(type[0] & ~0x20);
  // A plain number only, with no leading zero, of a size a port can be set to.
  const std::string& baud = args[1];
  // Nine digits fit an unsigned long even where it has 32 bits, so stoul cannot overflow. Refusing
  // a leading zero also refuses 0, by which the time bound would later be divided.
  if (!all_digits(baud) || baud[0] == '0' || baud.size() > 9) {
    fail(2, "the baud rate must be a positive number: " + baud);
    return false;
  }
  baud_ = std::stoul(baud);
  if (timeout) {
    // Zero is allowed here and switches the time bound off.
    if (!all_digits(*timeout) || timeout->size() > 9) {
      fail(2, "VEMZO2_TIMEOUT must be a number of seconds: " + *timeout);
      return false;
    }
    bound_ = std::stoll(*timeout);
  }
  return true;
}

int Vemzo2::run(const std::vector<std::string>& args, const std::optional<std::string>& timeout) {
  int status = 0;
  if (!parse(args, timeout, status)) return status;
  PortError port_error;
  if (!check_port(port_, port_error)) return fail(port_error.status, port_error.message);

  std::vector<Outgoing> files;
  std::string message;
  // XMODEM sends no file name, so only the other two need base names that differ.
  if (!read_upload_list(list_, type_ != 'X', files, message)) return fail(1, message);
  if (type_ == 'Z') {
    for (const Outgoing& file : files) {
      // ZMODEM carries file positions in 32 bits, so 4294967295 bytes is the largest size let
      // through. Checked for the whole list now, not when the file's turn comes.
      if (file.size >= (1ull << 32)) {
        return fail(1, "listed file is too large for ZMODEM (4 GiB or more): " + file.path +
                           " (nothing sent)");
      }
    }
  }
  if (files.empty()) return fail(0, "the upload list " + list_ + " is empty; nothing sent");

  // Comes before the port is opened: from then on a signal must lead to a cancel and the port's
  // settings being restored, not to the program's sudden end.
  catch_stop_requests();
  std::unique_ptr<Line> line = open_port(port_, baud_, port_error);
  if (!line) return fail(port_error.status, port_error.message);

  ProgressLines progress(write_error, files.size());
  const Clock::time_point began = Clock::now();
  Clock::time_point deadline;
  long long seconds = 0;
  bool bounded = false;
  // Sets the variables that the stop question below reads by reference, so calling it again moves
  // the bound for a context already in use.
  auto set_bound = [&](std::uint64_t bytes) {
    // Without VEMZO2_TIMEOUT: one minute and twice the time the data needs at the rate, at
    // ten bits a byte.
    seconds = bound_ ? *bound_ : 60 + static_cast<long long>(2 * bytes * 10 / baud_);
    bounded = seconds > 0;
    deadline = Clock::now() + std::chrono::seconds(seconds);
  };
  // Refers to the line and the progress display without owning them, so no sender may use it after
  // line.reset() below.
  SendContext context{*line, progress,
                      [](const Outgoing& file) { return open_for_reading(file.path); },
                      [&] { return stop_status() != 0 || (bounded && Clock::now() >= deadline); }};

  const std::string proto = protocol_name(type_);
  Result result;
  std::string what = proto + " to " + port_;
  if (type_ == 'X') {
    // An XMODEM transfer holds a single file, so each gets a sender and a time bound of its own.
    // The first that fails ends the loop, and files_done then counts just those before it.
    for (std::size_t i = 0; i < files.size(); ++i) {
      set_bound(files[i].size);
      XmodemSender sender(context);
      result = sender.send_xmodem(files[i]);
      if (result.outcome != Outcome::sent) {
        what = proto + ", file " + std::to_string(i + 1) + " of " + std::to_string(files.size()) +
               " (" + files[i].path + "), to " + port_;
        result.files_done = i;
        break;
      }
      result.files_done = i + 1;
    }
  } else {
    std::uint64_t bytes = 0;
    for (const Outgoing& file : files) bytes += file.size;
    // A batch is one transfer, so one bound covers the bytes of all its files together.
    set_bound(bytes);
    if (type_ == 'Z') {
      ZmodemSender sender(context);
      result = sender.send(files);
    } else {
      XmodemSender sender(context);
      result = sender.send_ymodem(files);
    }
  }
  // Lets the messages below start on a line of their own.
  progress.end_line();
  line.reset();  // drained and restored

  const std::string count = " (" + std::to_string(result.files_done) + " of " +
                            std::to_string(files.size()) + " files sent)";
  // The outcome alone does not tell why the transfer stopped, as a signal and the time bound reach
  // the sender through the same question. The signal is asked about first and wins if both apply:
  // SIGINT gives 128 + 2 = 130. If neither applies, the switch below reports the sender's own
  // reason.
  if (result.outcome == Outcome::interrupted || result.outcome == Outcome::timed_out) {
    if (stop_status() != 0) return fail(stop_status(), what + " stopped by " + stop_name() + count);
    if (bounded && Clock::now() >= deadline) {
      return fail(status_timed_out, what + " timed out after " + std::to_string(seconds) +
                                        " s (set VEMZO2_TIMEOUT to allow longer)" + count);
    }
  }
  switch (result.outcome) {
    case Outcome::sent:
      break;
    case Outcome::timed_out:
      return fail(status_timed_out, what + " timed out: " + result.reason + count);
    case Outcome::unreadable:
      return fail(1, what + " failed: " + result.reason + count);
    case Outcome::interrupted:
    case Outcome::cancelled:
    case Outcome::failed:
      return fail(status_failed, what + " failed: " + result.reason + count);
  }
  // As the Linux program ends: "sent 3 files (4096 bytes) to PORT at 9600 baud (ZMODEM) in
  // 1.2 s".
  const std::size_t n = files.size();
  std::uint64_t bytes = 0;
  for (const Outgoing& file : files) bytes += file.size;
  // Whole tenths of a second, rounded down: 1234 ms give 12, shown as "1.2 s". From 600 tenths on
  // minutes are used, so 75 s, or 750 tenths, show as "1 min 15 s".
  const long long tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count() / 100;
  std::string took =
      tenths < 600
          ? std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s"
          : std::to_string(tenths / 600) + " min " + std::to_string(tenths / 10 % 60) + " s";
  std::string closing = "sent " + std::to_string(n) + (n == 1 ? " file (" : " files (");
  closing += bytes == 1 ? std::string("1 byte") : std::to_string(bytes) + " bytes";
  closing += ") to " + port_ + " at " + std::to_string(baud_) + " baud (" + proto + ") in " + took;
  return fail(0, closing);
}
