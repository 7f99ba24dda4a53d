#include "console/win32_console_display.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "console/cp437.h"
#include "system/signals.h"
#include "system/utf16_win32.h"

namespace {

constexpr DWORD kCookedInput = ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
constexpr wchar_t kCtrlZ = 0x1a;

// The display whose console input mode is set aside; Ctrl+C or a closed window puts it back
// before the system ends the process.
std::atomic<Win32ConsoleDisplay*> g_active{nullptr};

void on_ending() {
  if (Win32ConsoleDisplay* display = g_active.load()) display->release();
}

}  // namespace

wchar_t Win32ConsoleDisplay::glyph(char32_t ch) {
  // The console layer puts only printable characters into cells; a control that reached the
  // console would be passed on to a terminal raw, so it is shown by its PC shape all the same.
  if (ch < 0x20 || ch == 0x7F) {
    return static_cast<wchar_t>(cp437_glyph(static_cast<unsigned char>(ch)));
  }
  if (ch > 0xFFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return L'\uFFFD';
  return static_cast<wchar_t>(ch);
}

wchar_t Win32ConsoleDisplay::glyph(const Cell& cell) {
  if (cell.marks.empty()) return glyph(cell.ch);
  // A console cell holds one unit: the letter and its marks in their composed form, if the
  // system knows one that fits.
  std::wstring wide(1, static_cast<wchar_t>(glyph(cell.ch)));
  for (char32_t mark : cell.marks) {
    if (mark > 0xFFFF) return glyph(cell.ch);
    wide.push_back(static_cast<wchar_t>(mark));
  }
  wchar_t composed[8];
  const int n = NormalizeString(NormalizationC, wide.c_str(), static_cast<int>(wide.size()),
                                composed, static_cast<int>(std::size(composed)));
  return n == 1 ? glyph(static_cast<char32_t>(composed[0])) : glyph(cell.ch);
}

std::unique_ptr<Win32ConsoleDisplay> Win32ConsoleDisplay::open() {
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    return nullptr;
  }
  auto display = std::make_unique<Win32ConsoleDisplay>(out, in);
  display->owned_ = true;
  if (!display->ok()) return nullptr;
  return display;
}

Win32ConsoleDisplay::Win32ConsoleDisplay(HANDLE output, HANDLE input) : out_(output), in_(input) {
  measure();
}

Win32ConsoleDisplay::~Win32ConsoleDisplay() {
  release();
  if (owned_) {
    CloseHandle(out_);
    CloseHandle(in_);
  }
}

// The screen starts at the window's top left cell. A window or buffer smaller than 80 x 25 is
// enlarged: the buffer first, since a window never reaches past its buffer, then the window;
// where the window cannot grow as far, the screen's last cells lie outside it.
void Win32ConsoleDisplay::measure() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out_, &info)) return;
  ok_ = true;
  left_ = info.srWindow.Left;
  top_ = info.srWindow.Top;
  columns_ = info.srWindow.Right - info.srWindow.Left + 1;
  rows_ = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns_ >= 80 && rows_ >= 25) return;
  columns_ = std::max(columns_, 80);
  rows_ = std::max(rows_, 25);
  COORD size = info.dwSize;
  size.X = static_cast<SHORT>(std::max<int>(size.X, left_ + columns_));
  size.Y = static_cast<SHORT>(std::max<int>(size.Y, top_ + rows_));
  if (size.X != info.dwSize.X || size.Y != info.dwSize.Y) SetConsoleScreenBufferSize(out_, size);
  SMALL_RECT window{static_cast<SHORT>(left_), static_cast<SHORT>(top_),
                    static_cast<SHORT>(left_ + columns_ - 1), static_cast<SHORT>(top_ + rows_ - 1)};
  SetConsoleWindowInfo(out_, TRUE, &window);
  // What the buffer holds now decides the screen; a buffer that could not grow bounds it.
  if (GetConsoleScreenBufferInfo(out_, &info)) {
    columns_ = std::min(columns_, info.dwSize.X - left_);
    rows_ = std::min(rows_, info.dwSize.Y - top_);
  }
}

bool Win32ConsoleDisplay::get_mode(DisplayMode& mode) {
  if (!ok_) return false;
  mode.columns = columns_;
  mode.rows = rows_;
  mode.graphics = false;
  return true;
}

// A console has text modes only, and its size is the user's: the one mode it can be set to is
// the one it has.
bool Win32ConsoleDisplay::set_mode(const DisplayMode& mode) {
  return ok_ && !mode.graphics && mode.columns == columns_ && mode.rows == rows_;
}

void Win32ConsoleDisplay::get_cursor(int& row, int& col) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out_, &info)) return;
  row = info.dwCursorPosition.Y - top_;
  col = info.dwCursorPosition.X - left_;
}

void Win32ConsoleDisplay::set_cursor(int row, int col) {
  if (inside(row, col)) SetConsoleCursorPosition(out_, at(row, col));
}

bool Win32ConsoleDisplay::read_attr(int row, int col, unsigned char& attr) {
  if (!inside(row, col)) return false;
  WORD value = 0;
  DWORD read = 0;
  if (!ReadConsoleOutputAttribute(out_, &value, 1, at(row, col), &read) || read != 1) return false;
  attr = static_cast<unsigned char>(value & 0xFF);
  return true;
}

template <typename Each>
void Win32ConsoleDisplay::rows_of(int n, int row, int col, Each each) const {
  if (!inside(row, col) || n <= 0) return;
  int done = 0;
  while (done < n && row < rows_) {
    const int count = std::min(n - done, columns_ - col);
    each(row, col, done, count);
    done += count;
    ++row;
    col = 0;
  }
}

// Each row's cells go in runs of one write-with-attribute: the characters with
// WriteConsoleOutputCharacterW, the attributes with WriteConsoleOutputAttribute. A wide
// character ends its run: the console gives it both its cells itself, so the cell it covers is
// not written.
void Win32ConsoleDisplay::write_cells(const Cell* cells, int n, int row, int col) {
  if (cells == nullptr) return;
  std::vector<wchar_t> chars;
  std::vector<WORD> attrs;
  auto send = [&](int r, int c) {
    if (chars.empty()) return;
    DWORD written = 0;
    const auto count = static_cast<DWORD>(chars.size());
    WriteConsoleOutputCharacterW(out_, chars.data(), count, at(r, c), &written);
    WriteConsoleOutputAttribute(out_, attrs.data(), count, at(r, c), &written);
    chars.clear();
    attrs.clear();
  };
  rows_of(n, row, col, [&](int r, int c, int from, int count) {
    int start = c;
    for (int i = 0; i < count; ++i) {
      const Cell& cell = cells[from + i];
      if (cell.covered()) {
        send(r, start);
        start = c + i + 1;
        continue;
      }
      chars.push_back(glyph(cell));
      attrs.push_back(cell.attr);
    }
    send(r, start);
  });
}

void Win32ConsoleDisplay::fill(char32_t ch, unsigned char attr, int n, int row, int col) {
  const wchar_t shape = glyph(ch);
  rows_of(n, row, col, [&](int r, int c, int, int count) {
    DWORD written = 0;
    FillConsoleOutputCharacterW(out_, shape, static_cast<DWORD>(count), at(r, c), &written);
    FillConsoleOutputAttribute(out_, attr, static_cast<DWORD>(count), at(r, c), &written);
  });
}

void Win32ConsoleDisplay::scroll_up(int top, int left, int bottom, int right, int lines,
                                    char32_t ch, unsigned char attr) {
  if (!inside(top, left) || !inside(bottom, right) || top > bottom || left > right || lines <= 0) {
    return;
  }
  const int height = bottom - top + 1;
  if (lines >= height) {
    for (int row = top; row <= bottom; ++row) fill(ch, attr, right - left + 1, row, left);
    return;
  }
  const COORD from = at(top + lines, left);
  const COORD to = at(bottom, right);
  const SMALL_RECT moved{from.X, from.Y, to.X, to.Y};
  const COORD corner = at(top, left);
  const SMALL_RECT clip{corner.X, corner.Y, to.X, to.Y};
  CHAR_INFO blank;
  blank.Char.UnicodeChar = glyph(ch);
  blank.Attributes = attr;
  ScrollConsoleScreenBufferW(out_, &moved, &clip, corner, &blank);
}

void Win32ConsoleDisplay::beep(int frequency_hz, int duration_ms) {
  Beep(static_cast<DWORD>(frequency_hz), static_cast<DWORD>(duration_ms));
}

LineStatus Win32ConsoleDisplay::read_line(std::string& line, const LineOptions& options) {
  if (input_ended_) return LineStatus::end;
  if (!input_taken_) {
    if (!GetConsoleMode(in_, &saved_input_mode_)) return LineStatus::error;
    input_taken_ = true;
    g_active.store(this);
    SignalHooks hooks;
    hooks.ending = on_ending;
    catch_signals(hooks);
  }
  SetConsoleMode(in_, kCookedInput);
  std::wstring typed;
  wchar_t block[512];
  // One cooked read returns at most one line; a line longer than the block takes more reads.
  while (typed.empty() || typed.back() != L'\n') {
    DWORD n = 0;
    if (!ReadConsoleW(in_, block, static_cast<DWORD>(std::size(block)), &n, nullptr) || n == 0) {
      line = wide_to_utf8(typed);
      return LineStatus::error;
    }
    typed.append(block, n);
    if (typed.find(kCtrlZ) != std::wstring::npos) break;
  }
  const size_t ctrl_z = typed.find(kCtrlZ);
  if (ctrl_z != std::wstring::npos) {
    // Ctrl+Z ends the input for good; what was typed before it on the line is its last line.
    input_ended_ = true;
    typed.resize(ctrl_z);
    if (typed.empty()) return LineStatus::end;
  }
  while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
  // The console's own editing bounds what one line can hold; of that, the caller keeps its
  // limit.
  line = wide_to_utf8(typed);
  if (line.size() > options.limit) line.resize(options.limit);
  return LineStatus::ok;
}

void Win32ConsoleDisplay::release() {
  if (!input_taken_) return;
  SetConsoleMode(in_, saved_input_mode_);
  input_taken_ = false;
  Win32ConsoleDisplay* self = this;
  if (g_active.compare_exchange_strong(self, nullptr)) release_signals();
}
