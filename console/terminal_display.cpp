#include "console/terminal_display.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "console/line_editor.h"
#include "system/signals.h"
#include "system/write_all.h"

namespace {

// What the signal handlers need. They run at any moment, so they use only these plain values
// and async-signal-safe calls.
int g_fd = -1;
termios g_saved{};
termios g_raw{};
char g_reset[64];
size_t g_reset_length = 0;
volatile sig_atomic_t g_holding = 0;  // the terminal is in our modes
// How many rows down from the terminal's cursor whoever writes next (the shell's prompt, a
// message) has to start, at column 1, so as not to land inside the screen's layout: one when
// the cursor is inside a row, more while a line being edited goes on below the cursor or has
// its candidates shown there.
volatile sig_atomic_t g_rows_down = 0;
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;

TerminalDisplay* g_instance = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

// How long an ESC waits for the rest of a key's sequence.
constexpr long kEscapeWaitMs = 100;

// Async-signal-safe: the bytes to the terminal, as far as it takes them.
void send_bytes(int fd, const char* data, size_t length) {
  size_t written = 0;
  (void)write_all(fd, data, length, written);
}

// tcsetattr, again while a signal interrupts it. Async-signal-safe.
bool set_modes(int fd, int when, const termios& modes) {
  int done;
  do {
    done = ::tcsetattr(fd, when, &modes);
  } while (done != 0 && errno == EINTR);
  return done == 0;
}

// Async-signal-safe: to column 1, `rows` rows down (none: where the cursor is).
void move_down(int rows) {
  if (rows <= 0) return;
  send_bytes(g_fd, "\r", 1);
  for (int row = 0; row < rows; ++row) send_bytes(g_fd, "\n", 1);
}

// Async-signal-safe: default colours, cursor shown and at the start of a row, keypad transmit
// mode off, the modes the terminal had at the start.
void restore_modes() {
  if (!g_holding || g_fd < 0) return;
  send_bytes(g_fd, g_reset, g_reset_length);
  move_down(g_rows_down);
  g_rows_down = 0;
  set_modes(g_fd, TCSANOW, g_saved);
}

// The hooks of the terminal's signals; see catch_signals.

void on_ending() {
  restore_modes();
  // Also when the terminal was given back: a program run meanwhile may have left it in other
  // modes.
  if (g_fd >= 0) set_modes(g_fd, TCSANOW, g_saved);
  g_holding = 0;
}

void on_stopping() {
  restore_modes();
}

void on_continued() {
  if (g_holding && g_fd >= 0) {
    ::tcsetattr(g_fd, TCSANOW, &g_raw);
    g_resumed = 1;
  }
}

void on_resized() {
  g_resized = 1;
}

void on_terminate() {
  restore_modes();
  g_holding = 0;
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void at_exit() {
  if (g_instance) g_instance->release();
}

termios raw_modes(const termios& saved) {
  termios raw = saved;
  // Keys come one at a time and unechoed; ISIG stays, so Ctrl+C, Ctrl+Z and Ctrl+\ keep their
  // meaning. Output processing is left alone.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  return raw;
}

bool measure_terminal(int fd, int& rows, int& columns) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

}  // namespace

std::unique_ptr<TerminalDisplay> TerminalDisplay::open(std::string* refusal) {
  if (g_instance) return nullptr;
  auto refuse = [refusal](const char* what, int error) {
    if (refusal != nullptr) *refusal = std::string(what) + ": " + std::strerror(error);
    return nullptr;
  };
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    // ENXIO: the process has no controlling terminal (cron, ssh without -t, a daemon). Any
    // other error leaves a terminal there that cannot be used; reading keys from it without a
    // screen would be a run nobody sees.
    if (errno == ENXIO || errno == ENOENT) return nullptr;
    return refuse("the terminal (/dev/tty) cannot be opened", errno);
  }
  termios saved{};
  if (!::isatty(fd)) {
    ::close(fd);
    return nullptr;
  }
  if (::tcgetattr(fd, &saved) != 0) {
    const int error = errno;
    ::close(fd);
    return refuse("the terminal's modes cannot be read", error);
  }
  std::setlocale(LC_CTYPE, "");
  const Charset charset = locale_charset();
  const std::optional<TerminalCaps> known = TerminalCaps::load(nullptr, fd);
  if (known && !known->addressable) {
    ::close(fd);
    if (refusal != nullptr) {
      const char* term = std::getenv("TERM");
      *refusal = std::string("the terminal (TERM=") + (term != nullptr ? term : "") +
                 ") cannot place the cursor; run korveld on a terminal that can, with TERM "
                 "set to its type (for example TERM=xterm-256color)";
    }
    return nullptr;
  }
  TerminalCaps caps = known.value_or(TerminalCaps::fallback());

  int rows = 25;
  int columns = 80;
  measure_terminal(fd, rows, columns);
  rows = std::clamp(rows, 25, 255);
  columns = std::clamp(columns, 80, 255);
  std::unique_ptr<TerminalDisplay> display(new TerminalDisplay(fd, charset, caps, rows, columns));

  g_fd = fd;
  g_saved = saved;
  g_raw = raw_modes(saved);
  const std::string reset = caps.sgr0 + caps.cnorm + caps.rmkx;
  g_reset_length = std::min(reset.size(), sizeof g_reset);
  std::memcpy(g_reset, reset.data(), g_reset_length);
  g_resized = 0;
  g_resumed = 0;
  g_instance = display.get();

  SignalHooks hooks;
  hooks.ending = on_ending;
  hooks.stopping = on_stopping;
  hooks.continued = on_continued;
  hooks.resized = on_resized;
  catch_signals(hooks);
  static bool exit_hook = false;
  if (!exit_hook) exit_hook = std::atexit(at_exit) == 0;
  g_previous_terminate = std::set_terminate(on_terminate);

  g_holding = 1;
  if (!set_modes(fd, TCSANOW, g_raw)) {
    // Keys would be echoed and held back to the end of the line, under the screen's feet.
    const int error = errno;
    g_holding = 0;
    display.reset();
    return refuse("the terminal's modes cannot be set", error);
  }
  return display;
}

TerminalDisplay::TerminalDisplay(int fd, Charset charset, TerminalCaps caps, int rows, int columns)
    : fd_(fd),
      charset_(charset),
      caps_(caps),
      model_(columns, rows),
      renderer_(std::move(caps), charset) {
  measure();
  rendered_changes_ = model_.changes();
}

TerminalDisplay::~TerminalDisplay() {
  release();
  release_signals();
  std::set_terminate(g_previous_terminate);
  g_previous_terminate = nullptr;
  g_instance = nullptr;
  g_fd = -1;
  ::close(fd_);
}

void TerminalDisplay::measure() {
  measure_terminal(fd_, terminal_rows_, terminal_columns_);
}

bool TerminalDisplay::get_mode(DisplayMode& mode) {
  mode.columns = model_.columns();
  mode.rows = model_.rows();
  mode.graphics = false;
  return true;
}

bool TerminalDisplay::set_mode(const DisplayMode& mode) {
  // The one mode there is: text at the model's size.
  return !mode.graphics && mode.columns == model_.columns() && mode.rows == model_.rows();
}

bool TerminalDisplay::read_attr(int, int, unsigned char&) {
  return false;
}

void TerminalDisplay::beep(int, int) {
  send(caps_.bel);
}

void TerminalDisplay::send(const std::string& bytes) {
  send_bytes(fd_, bytes.data(), bytes.size());
}

void TerminalDisplay::take() {
  // Marked first, so a signal that comes while the modes change restores them.
  g_holding = 1;
  ::tcsetattr(fd_, TCSANOW, &g_raw);
  full_redraw_ = true;
  keypad_due_ = true;
}

void TerminalDisplay::render() {
  if (!g_holding) return;
  if (g_resized || g_resumed) {
    if (g_resumed) keypad_due_ = true;  // stopped, the terminal had its modes back
    g_resized = 0;
    g_resumed = 0;
    full_redraw_ = true;
  }
  if (!full_redraw_ && model_.changes() == rendered_changes_) return;
  if (full_redraw_) measure();
  std::string out = renderer_.render(model_, terminal_rows_, terminal_columns_, full_redraw_);
  full_redraw_ = false;
  rendered_changes_ = model_.changes();
  if (keypad_due_ && !out.empty()) {
    out.insert(0, caps_.smkx);
    keypad_due_ = false;
  }
  send(out);
  const int below = editing_below_ - model_.cursor_row();
  g_rows_down = editing_below_ >= 0 ? std::max(below, 0)
                                    : (model_.cursor_col() != renderer_.origin_col() ? 1 : 0);
}

void TerminalDisplay::keypad_transmit() {
  if (!keypad_due_) return;
  send(caps_.smkx);
  keypad_due_ = false;
}

void TerminalDisplay::flush() {
  if (!g_holding) {
    // Given back: take the terminal again only when there is something new to show.
    if (model_.changes() == rendered_changes_) return;
    take();
  }
  render();
}

void TerminalDisplay::release() {
  // Given back already: only the modes are set again, which a program run meanwhile (the
  // transfer program) may have changed and left so.
  if (!g_holding) {
    release_error_ = set_modes(fd_, TCSADRAIN, g_saved) ? 0 : errno;
    return;
  }
  render();
  send(std::string(g_reset, g_reset_length));
  // What follows on the terminal starts at the beginning of a row, below the cursor's.
  move_down(g_rows_down);
  g_rows_down = 0;
  release_error_ = set_modes(fd_, TCSADRAIN, g_saved) ? 0 : errno;
  g_holding = 0;
  // Another program may draw on the terminal meanwhile.
  full_redraw_ = true;
}

int TerminalDisplay::shown_bottom() const {
  // The terminal shows the rows around the cursor (see viewport_origin); a list of candidates
  // below them would not be seen, nor would its "..." that says there are more.
  if (terminal_rows_ <= 0 || terminal_rows_ >= model_.rows()) return model_.rows() - 1;
  return viewport_origin(model_.cursor_row(), model_.rows(), terminal_rows_) + terminal_rows_ - 1;
}

LineStatus TerminalDisplay::read_line(std::string& line, const LineOptions& options) {
  if (!g_holding) take();
  LineEditor editor(model_, charset_, options);
  editing_below_ = editor.row_below();
  while (true) {
    if (!typed_ahead_.empty()) {
      editor.limit_bottom(shown_bottom());
      const size_t used = editor.feed(typed_ahead_.data(), typed_ahead_.size());
      typed_ahead_.erase(0, used);
      editing_below_ = editor.finished() ? -1 : editor.row_below();
    }
    // However many keys rang the editor's bell, the terminal rings once.
    if (editor.take_beeps() > 0) send(caps_.bel);
    if (editor.take_redraw()) full_redraw_ = true;
    if (editor.finished()) break;
    int ready;
    int wait_error;
    {
      // Signals that ask for a redraw are let through only inside ppoll, so none is missed
      // between the render and the wait.
      const WakeSignals wake;
      render();
      keypad_transmit();
      pollfd keyboard{fd_, POLLIN, 0};
      // After an ESC the rest of a key's sequence comes at once; an ESC that nothing follows
      // within the wait is the ESC key.
      const timespec escape_wait{0, kEscapeWaitMs * 1000000L};
      ready = ::ppoll(&keyboard, 1, editor.waiting() ? &escape_wait : nullptr, wake.during_wait());
      wait_error = errno;
    }
    if (ready < 0) {
      if (wait_error == EINTR) continue;
      editing_below_ = -1;
      errno = wait_error;
      return LineStatus::error;
    }
    if (ready == 0) {
      editor.timeout();
      editing_below_ = editor.row_below();
      continue;
    }
    char keys[4096];
    const ssize_t got = ::read(fd_, keys, sizeof keys);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {               // hang-up or a broken terminal
      if (got == 0) errno = EIO;  // what a read gives once the terminal has hung up
      editing_below_ = -1;
      return LineStatus::error;
    }
    typed_ahead_.assign(keys, static_cast<size_t>(got));
  }
  if (editor.status() == LineStatus::ok) line = editor.line();
  return editor.status();
}
