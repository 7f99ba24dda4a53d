// The serial line on POSIX: a terminal device (a serial port or a pseudo-terminal) through
// termios, locked with flock as terminal programs do.

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "transfer/protocol/port.h"

namespace {

constexpr int write_limit_ms = 10000;  // no byte taken for this long: flow control holds

struct Rate {
  unsigned long baud;
  speed_t speed;
};

constexpr Rate rates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},
#ifdef B460800
    {460800, B460800},   {500000, B500000},   {576000, B576000},   {921600, B921600},
    {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000},
    {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
#endif
};

// Owns the descriptor and with it the lock. The descriptor is non-blocking, so read and write try
// the call first and do their waiting in poll, where the time limit applies.
class PosixLine : public Line {
 public:
  PosixLine(int fd, const termios& saved) : fd_(fd), saved_(saved) {}
  ~PosixLine() override {
    // The order matters: TCSANOW takes effect at once, so restoring the old rate before the output
    // has left would garble its last bytes. The close comes last because the other two calls need
    // the descriptor.
    drain();
    ::tcsetattr(fd_, TCSANOW, &saved_);
    ::close(fd_);
  }
  PosixLine(const PosixLine&) = delete;
  PosixLine& operator=(const PosixLine&) = delete;

  // The size must not be 0, since a read of nothing returns 0 and would be taken for a hang-up.
  long read(std::uint8_t* data, std::size_t size, int timeout_ms) override {
    for (;;) {
      const ssize_t got = ::read(fd_, data, size);
      if (got > 0) return got;
      // With VMIN at 1 and a non-blocking descriptor, a quiet line gives EAGAIN, so 0 is left to
      // mean the end of the line.
      if (got == 0) return -1;  // hung up
      if (errno == EINTR) return -1;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      if (timeout_ms <= 0) return 0;
      pollfd p{fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, timeout_ms);
      if (ready < 0) return -1;  // a signal: the caller looks whether to stop
      if (ready == 0) return 0;
      // Testing for POLLIN rather than for a hang-up lets bytes that arrived before the hang-up
      // still be read.
      if ((p.revents & POLLIN) == 0) return -1;  // hung up, an error
      // The next pass takes the bytes without a second wait, so one call never waits longer than
      // the caller's limit.
      timeout_ms = 0;
    }
  }

  // The limit runs anew after each write that takes something: a slow line may need far more than
  // 10 seconds for a large block, and only a full 10 seconds without room returns 0.
  int write(const std::uint8_t* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t put = ::write(fd_, data + done, size - done);
      if (put > 0) {
        done += static_cast<std::size_t>(put);
        continue;
      }
      if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, write_limit_ms);
      if (ready < 0) return -1;
      if (ready == 0) return 0;
      if ((p.revents & POLLOUT) == 0) return -1;
    }
    return 1;
  }

  void purge_input() override { ::tcflush(fd_, TCIFLUSH); }
  void drain() override { ::tcdrain(fd_); }

 private:
  int fd_;
  termios saved_;
};

}  // namespace

// Looks at the name without opening the device, so nothing on the line changes. A later open can
// still fail, and open_port reports that itself. The code is 2 for an empty name and 1 when the
// system has no such character device.
bool check_port(const std::string& port, PortError& error) {
  if (port.empty()) {
    error = {2, "empty port name"};
    return false;
  }
  struct stat st;
  if (::stat(port.c_str(), &st) != 0) {
    error = {1, "cannot open port " + port + ": no such device"};
    return false;
  }
  if (!S_ISCHR(st.st_mode)) {
    error = {1, "cannot open port " + port + ": not a character device"};
    return false;
  }
  return true;
}

std::unique_ptr<Line> open_port(const std::string& port, unsigned long baud, PortError& error) {
  // Without O_NONBLOCK an open of a serial port waits for its carrier.
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES) {
      error = {1, "cannot open port " + port + ": permission denied"};
    } else {
      error = {1, "cannot open port " + port + ": " + std::strerror(errno)};
    }
    return nullptr;
  }
  // Every failure after the open must leave through here, or the descriptor and its lock would
  // leak. The message is complete before the call, so close cannot disturb the errno it quotes.
  auto refuse = [&](std::string message) -> std::unique_ptr<Line> {
    ::close(fd);
    error = {1, std::move(message)};
    return nullptr;
  };
  if (!::isatty(fd)) return refuse("cannot use port " + port + ": not a terminal device");
  // The lock lasts while the port is open.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return refuse("port " + port + " is in use: another program holds its lock (nothing sent)");
  }
  // Kept unchanged for the destructor to put back; the changes go into the copy t.
  termios saved;
  if (::tcgetattr(fd, &saved) != 0) {
    return refuse("cannot use port " + port + ": " + std::strerror(errno));
  }
  const Rate* rate = nullptr;
  // The rate must match exactly: 9600 finds B9600, while 9601 leaves rate null and is refused.
  for (const Rate& r : rates) {
    if (r.baud == baud) rate = &r;
  }
  const std::string cannot_set =
      "cannot set port " + port + " to " + std::to_string(baud) + " baud, 8-bit clean: ";
  if (rate == nullptr) return refuse(cannot_set + "the system knows no such rate");
  termios t = saved;
  // 8-bit clean: nothing stripped, translated, echoed or taken as a signal, no parity marks.
  // XON/XOFF (IXON, IXOFF) and RTS/CTS stay as they were.
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IMAXBEL);
#ifdef IUCLC
  t.c_iflag &= ~static_cast<tcflag_t>(IUCLC);
#endif
  // Output processing could turn a newline byte into two bytes and so corrupt binary data.
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE is a mask over the size bits, so it has to be cleared before CS8 is set.
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= CS8 | CREAD;
  // A minimum of 0 would let a read on a quiet line return 0, which PosixLine::read takes for a
  // hang-up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (::cfsetispeed(&t, rate->speed) != 0 || ::cfsetospeed(&t, rate->speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &t) != 0) {
    return refuse(cannot_set + std::strerror(errno));
  }
  // From here the object closes the descriptor and restores the saved settings.
  return std::make_unique<PosixLine>(fd, saved);
}
