#include "console/terminal_display.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "console/glyph.h"

namespace {

// terminfo is read at the end of this file: <term.h> defines a macro for every capability
// name, among them `columns` and `lines`, which would clash with ordinary code here.
bool terminfo_setup(const char* term, int fd);
std::string terminfo_string(const char* name);
int terminfo_number(const char* name);
bool terminfo_flag(const char* name);
void terminfo_done();
std::string terminfo_format(const std::string& capability, int first, int second);

// terminfo strings may ask for delays ("$<5>"); a program that writes them itself drops those.
std::string strip_padding(std::string text) {
  for (size_t at = text.find("$<"); at != std::string::npos; at = text.find("$<", at)) {
    const size_t end = text.find('>', at);
    if (end == std::string::npos) break;
    text.erase(at, end - at + 1);
  }
  return text;
}

// The PC's colour numbers (blue in bit 0, red in bit 2) as ANSI colour numbers (red in bit 0).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

TerminalCaps TerminalCaps::fallback() {
  TerminalCaps caps;
  caps.sgr0 = "\x1b[0m";
  caps.bold = "\x1b[1m";
  caps.rev = "\x1b[7m";
  caps.el = "\x1b[K";
  caps.civis = "\x1b[?25l";
  caps.cnorm = "\x1b[?25h";
  caps.bel = "\a";
  caps.colors = 8;
  return caps;
}

std::optional<TerminalCaps> TerminalCaps::load(const char* term, int fd) {
  if (!terminfo_setup(term, fd)) return std::nullopt;
  TerminalCaps caps = fallback();
  auto plain = [](const char* name, std::string& into, bool required) {
    std::string text = strip_padding(terminfo_string(name));
    if (!text.empty() || !required) into = std::move(text);
  };
  caps.cup = terminfo_string("cup");
  caps.setaf = terminfo_string("setaf");
  caps.setab = terminfo_string("setab");
  plain("sgr0", caps.sgr0, true);
  plain("el", caps.el, true);
  plain("bold", caps.bold, false);
  plain("rev", caps.rev, false);
  plain("civis", caps.civis, false);
  plain("cnorm", caps.cnorm, false);
  plain("bel", caps.bel, false);
  caps.colors = terminfo_number("colors");
  if (caps.colors < 8 || caps.setaf.empty() || caps.setab.empty()) {
    caps.colors = 0;
    caps.setaf.clear();
    caps.setab.clear();
  }
  caps.auto_margins = terminfo_flag("am");
  caps.late_wrap = terminfo_flag("xenl");
  terminfo_done();
  return caps;
}

std::string TerminalCaps::move(int row, int col) const {
  if (!cup.empty()) return terminfo_format(cup, row, col);
  char text[32];
  std::snprintf(text, sizeof text, "\x1b[%d;%dH", row + 1, col + 1);
  return text;
}

std::string TerminalCaps::foreground(int ansi_colour) const {
  if (!setaf.empty()) return terminfo_format(setaf, ansi_colour, 0);
  char text[16];
  if (ansi_colour < 8) {
    std::snprintf(text, sizeof text, "\x1b[3%dm", ansi_colour);
  } else {
    std::snprintf(text, sizeof text, "\x1b[9%dm", ansi_colour - 8);
  }
  return text;
}

std::string TerminalCaps::background(int ansi_colour) const {
  if (!setab.empty()) return terminfo_format(setab, ansi_colour, 0);
  char text[16];
  std::snprintf(text, sizeof text, "\x1b[4%dm", ansi_colour & 7);
  return text;
}

std::string sgr_sequence(unsigned char attr, const TerminalCaps& caps) {
  std::string out = caps.sgr0;
  const bool blink = (attr & 0x80) != 0;
  if ((attr & 0x7F) == 7) {
    if (blink) out += caps.bold;
    return out;
  }
  const int foreground = attr & 0x0F;
  const int background = (attr >> 4) & 0x07;
  const bool bright = (foreground & 0x08) != 0;
  if (caps.colors <= 0) {
    // A monochrome terminal: brightness as bold, any background as reverse video.
    if (bright || blink) out += caps.bold;
    if (background != 0) out += caps.rev;
    return out;
  }
  bool bold = blink;
  int colour = kAnsiColour[foreground & 0x07];
  if (bright) {
    if (caps.colors >= 16) {
      colour += 8;
    } else {
      bold = true;
    }
  }
  out += caps.foreground(colour);
  out += caps.background(kAnsiColour[background]);
  if (bold) out += caps.bold;
  return out;
}

int viewport_origin(int cursor, int model_size, int terminal_size) {
  if (terminal_size <= 0 || terminal_size >= model_size) return 0;
  return std::clamp(cursor - terminal_size + 1, 0, model_size - terminal_size);
}

// ---------------------------------------------------------------------------------------------
// Rendering

void ScreenRenderer::build_row(const MemoryDisplay& model, int model_row, Row& row) const {
  row.assign(static_cast<size_t>(columns_), Spot{});
  if (model_row < 0 || model_row >= model.rows()) return;
  std::vector<Cell> cells(static_cast<size_t>(model.columns()));
  for (int col = 0; col < model.columns(); ++col)
    cells[static_cast<size_t>(col)] = model.cell(model_row, col);
  int left = -origin_col_;  // terminal column of the glyph's first cell
  for (const Glyph& glyph : decode_glyphs(cells.data(), model.columns(), utf8_)) {
    const int start = left;
    const int end = left + glyph.width;
    left = end;
    if (end <= 0) continue;
    if (start >= columns_) break;
    if (start < 0 || end > columns_) {
      // A wide character cut by an edge of the terminal: blanks where its visible half is.
      for (int col = std::max(start, 0); col < std::min(end, columns_); ++col) {
        row[static_cast<size_t>(col)] = Spot{" ", glyph.attr, false};
      }
      continue;
    }
    row[static_cast<size_t>(start)] = Spot{glyph.text, glyph.attr, false};
    for (int col = start + 1; col < end; ++col)
      row[static_cast<size_t>(col)] = Spot{"", glyph.attr, true};
  }
}

void ScreenRenderer::set_attr(unsigned char attr, std::string& out, int& current) const {
  if (current == attr) return;
  out += sgr_sequence(attr, caps_);
  current = attr;
}

void ScreenRenderer::draw_row(int row, const Row& now, std::string& out, int& attr) {
  Row& shown = shown_[static_cast<size_t>(row)];
  const bool known = known_[static_cast<size_t>(row)];
  if (known && shown == now) return;

  int first = 0;
  int last = columns_;
  if (known) {
    while (first < columns_ && now[first] == shown[first]) ++first;
    while (last > first && now[last - 1] == shown[last - 1]) --last;
    // A covered spot has its character's attribute and follows its first spot, so a change of
    // a wide character always shows on its first spot, and drawing that draws it whole.
  }
  int length = columns_;
  while (length > 0 && now[length - 1] == Spot{}) --length;

  out += caps_.move(row, first);
  for (int col = first; col < std::min(last, length); ++col) {
    if (now[col].covered) continue;
    set_attr(now[col].attr, out, attr);
    out += now[col].text;
  }
  if (last > length) {
    // Everything from here to the end of the row is blank in the default colours.
    set_attr(7, out, attr);
    out += caps_.el;
  }
  shown = now;
  known_[static_cast<size_t>(row)] = true;
}

std::string ScreenRenderer::render(const MemoryDisplay& model, int rows, int columns, bool full) {
  if (rows <= 0 || columns <= 0) return {};
  if (full || rows != rows_ || columns != columns_) {
    rows_ = rows;
    columns_ = columns;
    shown_.assign(static_cast<size_t>(rows_), Row(static_cast<size_t>(columns_)));
    known_.assign(static_cast<size_t>(rows_), false);
    cursor_row_ = -1;
    cursor_col_ = -1;
  }

  // Where the cursor is in terminal columns: the start of the glyph that holds its cell.
  const int model_row = model.cursor_row();
  int cursor_col = 0;
  int cursor_width = 1;
  {
    std::vector<Cell> cells(static_cast<size_t>(model.columns()));
    for (int col = 0; col < model.columns(); ++col)
      cells[static_cast<size_t>(col)] = model.cell(model_row, col);
    int cell = 0;
    for (const Glyph& glyph : decode_glyphs(cells.data(), model.columns(), utf8_)) {
      if (model.cursor_col() < cell + glyph.cells) {
        cursor_width = glyph.width;
        break;
      }
      cell += glyph.cells;
      cursor_col += glyph.width;
    }
  }
  origin_row_ = viewport_origin(model_row, model.rows(), rows_);
  origin_col_ =
      viewport_origin(cursor_col + std::min(cursor_width, columns_) - 1, model.columns(), columns_);

  std::string body;
  int attr = 7;
  Row now;
  for (int row = 0; row < rows_; ++row) {
    build_row(model, origin_row_ + row, now);
    if (row == rows_ - 1 && caps_.auto_margins && !caps_.late_wrap) {
      // Such a terminal scrolls as soon as its bottom-right cell is written: leave it blank.
      if (columns_ > 1 && now[static_cast<size_t>(columns_ - 1)].covered) {
        now[static_cast<size_t>(columns_ - 2)] = Spot{};
      }
      now[static_cast<size_t>(columns_ - 1)] = Spot{};
    }
    draw_row(row, now, body, attr);
  }
  const int cursor_row = model_row - origin_row_;
  const int cursor_column = cursor_col - origin_col_;
  if (body.empty() && cursor_row == cursor_row_ && cursor_column == cursor_col_) return {};

  std::string out = caps_.civis + caps_.sgr0 + body;
  if (attr != 7) out += caps_.sgr0;
  out += caps_.move(cursor_row, cursor_column);
  out += caps_.cnorm;
  cursor_row_ = cursor_row;
  cursor_col_ = cursor_column;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Line input

namespace {
bool blank(char byte) {
  return byte == ' ' || byte == '\t';
}
}  // namespace

size_t LineEditor::feed(const char* keys, size_t count) {
  size_t at = 0;
  while (at < count && !finished()) {
    const auto key = static_cast<unsigned char>(keys[at]);
    if (key == 0x1B && at + 1 < count && keys[at + 1] == 'O' && at + 2 < count) {
      at += 3;  // ESC O x: a function or keypad key
      continue;
    }
    if (key == 0x1B && at + 1 < count && keys[at + 1] == '[') {
      // ESC [ parameters intermediates final: a cursor or function key
      at += 2;
      while (at < count && keys[at] >= 0x20 && keys[at] <= 0x3F) ++at;
      if (at < count && keys[at] >= 0x40 && keys[at] <= 0x7E) ++at;
      continue;
    }
    ++at;
    switch (key) {
      case '\r':
      case '\n':
        // A pasted CR LF is one line end.
        if (key == '\r' && at < count && keys[at] == '\n') ++at;
        end_line();
        status_ = LineStatus::ok;
        break;
      case 0x04:  // Ctrl+D
        if (line_.empty()) status_ = LineStatus::end;
        break;
      case 0x08:
      case 0x7F:
        if (!line_.empty()) erase(last_character_length());
        break;
      case 0x15:  // Ctrl+U
        erase(line_.size());
        break;
      case 0x17: {  // Ctrl+W: the blanks before the cursor, then the word before them
        size_t keep = line_.size();
        while (keep > 0 && blank(line_[keep - 1])) --keep;
        while (keep > 0 && !blank(line_[keep - 1])) --keep;
        erase(line_.size() - keep);
        break;
      }
      default:
        echo(key);
        break;
    }
  }
  return at;
}

void LineEditor::scroll_screen(unsigned char attr) {
  screen_.scroll_up(0, 0, screen_.rows() - 1, screen_.columns() - 1, 1, ' ', attr);
  ++scrolled_;  // every echoed cell is now one row higher
}

void LineEditor::echo(unsigned char byte) {
  int row = 0;
  int col = 0;
  screen_.get_cursor(row, col);
  const unsigned char attr = screen_.cell(row, col).attr;
  const char text = static_cast<char>(byte);
  screen_.write_chars(&text, 1, row, col, attr);
  line_.push_back(text);
  cells_.emplace_back(row + scrolled_, col);
  if (++col >= screen_.columns()) {
    col = 0;
    if (++row >= screen_.rows()) {
      scroll_screen(attr);
      row = screen_.rows() - 1;
    }
  }
  screen_.set_cursor(row, col);
}

size_t LineEditor::last_character_length() const {
  if (utf8_) {
    const auto* text = reinterpret_cast<const unsigned char*>(line_.data());
    for (size_t length = 2; length <= 4 && length <= line_.size(); ++length) {
      char32_t code_point = 0;
      const int found =
          utf8_sequence(text + line_.size() - length, static_cast<int>(length), code_point);
      if (found == static_cast<int>(length)) return length;
    }
  }
  return 1;
}

void LineEditor::erase(size_t bytes) {
  for (; bytes > 0 && !line_.empty(); --bytes) {
    const auto [line_row, col] = cells_.back();
    const int row = line_row - scrolled_;
    cells_.pop_back();
    line_.pop_back();
    if (row >= 0) {
      screen_.fill(' ', screen_.cell(row, col).attr, 1, row, col);
      screen_.set_cursor(row, col);
    } else {
      screen_.set_cursor(0, 0);  // the character has scrolled off the top of the screen
    }
  }
}

void LineEditor::end_line() {
  int row = 0;
  int col = 0;
  screen_.get_cursor(row, col);
  if (row + 1 >= screen_.rows()) {
    scroll_screen(screen_.cell(row, col).attr);
  } else {
    ++row;
  }
  screen_.set_cursor(row, 0);
}

// ---------------------------------------------------------------------------------------------
// The terminal

namespace {

// What the signal handlers need. They run at any moment, so they use only these plain values
// and async-signal-safe calls.
int g_fd = -1;
termios g_saved{};
termios g_raw{};
char g_reset[64];
size_t g_reset_length = 0;
volatile sig_atomic_t g_holding = 0;  // the terminal is in our modes
volatile sig_atomic_t g_resized = 0;
volatile sig_atomic_t g_resumed = 0;

TerminalDisplay* g_instance = nullptr;
std::terminate_handler g_previous_terminate = nullptr;

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int kSignalCount = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kSignalCount];
bool g_installed[kSignalCount];
struct sigaction g_stop_action;

void write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    length -= static_cast<size_t>(written);
  }
}

// Async-signal-safe: default colours, cursor shown, the modes the terminal had at the start.
void restore_modes() {
  if (!g_holding || g_fd < 0) return;
  write_all(g_fd, g_reset, g_reset_length);
  ::tcsetattr(g_fd, TCSANOW, &g_saved);
}

void set_default_action(int sig) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(sig, &action, nullptr);
}

extern "C" void on_fatal_signal(int sig) {
  const int saved_errno = errno;
  restore_modes();
  g_holding = 0;
  // Die of the same signal, so the parent sees how the program ended. The signal is blocked
  // in its handler and is taken with the default action once the handler returns.
  set_default_action(sig);
  ::raise(sig);
  errno = saved_errno;
}

extern "C" void on_stop(int) {
  const int saved_errno = errno;
  restore_modes();
  set_default_action(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  ::raise(SIGTSTP);
  // Continued: the SIGCONT handler has taken the terminal again.
  ::sigaction(SIGTSTP, &g_stop_action, nullptr);
  errno = saved_errno;
}

extern "C" void on_continue(int) {
  const int saved_errno = errno;
  if (g_holding && g_fd >= 0) {
    ::tcsetattr(g_fd, TCSANOW, &g_raw);
    g_resumed = 1;
  }
  errno = saved_errno;
}

extern "C" void on_resize(int) {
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

void install_handlers() {
  sigset_t fatal;
  sigemptyset(&fatal);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&fatal, sig);
  for (int i = 0; i < kSignalCount; ++i) {
    const int sig = kSignals[i];
    g_installed[i] = false;
    if (::sigaction(sig, nullptr, &g_previous[i]) != 0) continue;
    const bool resumes = sig == SIGCONT || sig == SIGWINCH;
    // A signal the program was started with ignored (nohup, a background job) stays ignored.
    if (!resumes && g_previous[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_mask = fatal;
    // The wait in read_line is never restarted, so it notices a resize or resume; everything
    // else the program does goes on undisturbed.
    action.sa_flags = resumes ? SA_RESTART : 0;
    action.sa_handler = sig == SIGTSTP    ? on_stop
                        : sig == SIGCONT  ? on_continue
                        : sig == SIGWINCH ? on_resize
                                          : on_fatal_signal;
    if (sig == SIGTSTP) {
      sigdelset(&action.sa_mask, SIGTSTP);
      g_stop_action = action;
    }
    g_installed[i] = ::sigaction(sig, &action, nullptr) == 0;
  }
}

void remove_handlers() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (g_installed[i]) ::sigaction(kSignals[i], &g_previous[i], nullptr);
    g_installed[i] = false;
  }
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

std::unique_ptr<TerminalDisplay> TerminalDisplay::open() {
  if (g_instance) return nullptr;
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  termios saved{};
  if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  const bool utf8 = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  TerminalCaps caps = TerminalCaps::load(nullptr, fd).value_or(TerminalCaps::fallback());

  int rows = 25;
  int columns = 80;
  measure_terminal(fd, rows, columns);
  rows = std::clamp(rows, 25, 255);
  columns = std::clamp(columns, 80, 255);
  std::unique_ptr<TerminalDisplay> display(new TerminalDisplay(fd, utf8, caps, rows, columns));

  g_fd = fd;
  g_saved = saved;
  g_raw = raw_modes(saved);
  const std::string reset = caps.sgr0 + caps.cnorm;
  g_reset_length = std::min(reset.size(), sizeof g_reset);
  std::memcpy(g_reset, reset.data(), g_reset_length);
  g_resized = 0;
  g_resumed = 0;
  g_instance = display.get();

  install_handlers();
  static bool exit_hook = false;
  if (!exit_hook) exit_hook = std::atexit(at_exit) == 0;
  g_previous_terminate = std::set_terminate(on_terminate);

  g_holding = 1;
  ::tcsetattr(fd, TCSANOW, &g_raw);
  return display;
}

TerminalDisplay::TerminalDisplay(int fd, bool utf8, TerminalCaps caps, int rows, int columns)
    : fd_(fd), utf8_(utf8), caps_(caps), model_(columns, rows), renderer_(std::move(caps), utf8) {
  measure();
  rendered_changes_ = model_.changes();
}

TerminalDisplay::~TerminalDisplay() {
  release();
  remove_handlers();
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
  write_all(fd_, bytes.data(), bytes.size());
}

void TerminalDisplay::take() {
  // Marked first, so a signal that comes while the modes change restores them.
  g_holding = 1;
  ::tcsetattr(fd_, TCSANOW, &g_raw);
  full_redraw_ = true;
}

bool TerminalDisplay::render_due() const {
  return g_resized || g_resumed || full_redraw_ || model_.changes() != rendered_changes_;
}

void TerminalDisplay::render() {
  if (!g_holding) return;
  if (g_resized || g_resumed) {
    g_resized = 0;
    g_resumed = 0;
    full_redraw_ = true;
  }
  if (!full_redraw_ && model_.changes() == rendered_changes_) return;
  if (full_redraw_) measure();
  const std::string out = renderer_.render(model_, terminal_rows_, terminal_columns_, full_redraw_);
  full_redraw_ = false;
  rendered_changes_ = model_.changes();
  send(out);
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
  if (!g_holding) return;
  if (render_due()) render();
  send(std::string(g_reset, g_reset_length));
  ::tcsetattr(fd_, TCSADRAIN, &g_saved);
  g_holding = 0;
  // Another program may draw on the terminal meanwhile.
  full_redraw_ = true;
}

LineStatus TerminalDisplay::read_line(std::string& line) {
  if (!g_holding) take();
  LineEditor editor(model_, utf8_);
  while (true) {
    if (!typed_ahead_.empty()) {
      const size_t used = editor.feed(typed_ahead_.data(), typed_ahead_.size());
      typed_ahead_.erase(0, used);
      if (editor.finished()) break;
    }
    // Signals that ask for a redraw are let through only inside ppoll, so none is missed
    // between the render and the wait.
    sigset_t wake;
    sigset_t before;
    sigemptyset(&wake);
    sigaddset(&wake, SIGWINCH);
    sigaddset(&wake, SIGCONT);
    ::sigprocmask(SIG_BLOCK, &wake, &before);
    render();
    pollfd keyboard{fd_, POLLIN, 0};
    const int ready = ::ppoll(&keyboard, 1, nullptr, &before);
    const int wait_error = errno;
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (ready < 0) {
      if (wait_error == EINTR) continue;
      return LineStatus::error;
    }
    char keys[4096];
    const ssize_t got = ::read(fd_, keys, sizeof keys);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return LineStatus::error;  // hang-up or a broken terminal
    typed_ahead_.assign(keys, static_cast<size_t>(got));
  }
  if (editor.status() == LineStatus::ok) line = editor.line();
  return editor.status();
}

// ---------------------------------------------------------------------------------------------
// terminfo

#include <term.h>

namespace {

bool terminfo_setup(const char* term, int fd) {
  int error = 0;
  return ::setupterm(term, fd, &error) == 0;
}

std::string terminfo_string(const char* name) {
  const char* text = ::tigetstr(name);
  if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return {};
  return text;
}

int terminfo_number(const char* name) {
  return ::tigetnum(name);
}

bool terminfo_flag(const char* name) {
  return ::tigetflag(name) > 0;
}

void terminfo_done() {
  if (cur_term != nullptr) ::del_curterm(cur_term);
}

std::string terminfo_format(const std::string& capability, int first, int second) {
  const char* text = ::tiparm(capability.c_str(), first, second);
  return text ? strip_padding(text) : std::string();
}

}  // namespace
