// The serial line on Windows: a COM port through the Win32 communications calls. A port is
// opened without sharing, which is its lock: a second program cannot open it at the same time.

#include <windows.h>

#include <cwctype>

#include "system/utf16_win32.h"
#include "transfer/protocol/port.h"

namespace {

constexpr DWORD write_limit_ms = 10000;  // beyond the time the bytes need at the rate

std::string system_reason(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text != nullptr) LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
    wide.pop_back();
  }
  return wide_to_utf8(wide);
}

// The device name of a port: COM1 to COM256 in either case, or a name already in the device
// form \\.\NAME (the form COM10 and above need elsewhere). Empty when it is neither.
std::wstring device_name(const std::string& port) {
  std::wstring wide;
  if (!utf8_to_wide(port, wide)) return {};
  if (wide.size() > 4 && wide.compare(0, 4, L"\\\\.\\") == 0) return wide;
  if (wide.size() < 4 || wide.size() > 6) return {};
  for (int i = 0; i < 3; ++i) {
    if (std::towupper(wide[i]) != L"COM"[i]) return {};
  }
  if (wide[3] == L'0') return {};
  unsigned number = 0;
  for (std::size_t i = 3; i < wide.size(); ++i) {
    if (wide[i] < L'0' || wide[i] > L'9') return {};
    number = number * 10 + (wide[i] - L'0');
  }
  if (number < 1 || number > 256) return {};
  return L"\\\\.\\COM" + std::to_wstring(number);
}

class Win32Line : public Line {
 public:
  Win32Line(HANDLE handle, const DCB& saved, const COMMTIMEOUTS& saved_timeouts, DWORD byte_ms)
      : handle_(handle), saved_(saved), saved_timeouts_(saved_timeouts), byte_ms_(byte_ms) {}
  ~Win32Line() override {
    drain();
    SetCommState(handle_, &saved_);
    SetCommTimeouts(handle_, &saved_timeouts_);
    CloseHandle(handle_);
  }
  Win32Line(const Win32Line&) = delete;
  Win32Line& operator=(const Win32Line&) = delete;

  long read(std::uint8_t* data, std::size_t size, int timeout_ms) override {
    // First what has arrived (the interval at MAXDWORD and both totals 0: at once). Then, if
    // nothing had, one byte with the time limit as the total, and what came with it. Windows
    // also returns at the first byte with the interval and the multiplier at MAXDWORD, but
    // wine's serial code waits out the whole constant then: a plain one-byte read with a total
    // time limit returns at the first byte on both.
    long got = read_now(data, size);
    if (got != 0 || timeout_ms <= 0) return got;
    if (!set_timeouts(0, 0, static_cast<DWORD>(timeout_ms))) return -1;
    DWORD first = 0;
    if (!ReadFile(handle_, data, 1, &first, nullptr)) return -1;
    if (first == 0 || size == 1) return static_cast<long>(first);
    got = read_now(data + 1, size - 1);
    return got < 0 ? 1 : got + 1;
  }

  int write(const std::uint8_t* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 65536));
      // The time the bytes need at the rate, twice over, and the limit beyond.
      if (!set_timeouts(current_.ReadIntervalTimeout, current_.ReadTotalTimeoutMultiplier,
                        current_.ReadTotalTimeoutConstant, 2 * byte_ms_, write_limit_ms)) {
        return -1;
      }
      DWORD put = 0;
      if (!WriteFile(handle_, data + done, chunk, &put, nullptr)) return -1;
      if (put == 0) return 0;
      done += put;
    }
    return 1;
  }

  void purge_input() override { PurgeComm(handle_, PURGE_RXCLEAR); }

  // What has arrived, without waiting.
  long read_now(std::uint8_t* data, std::size_t size) {
    if (!set_timeouts(MAXDWORD, 0, 0)) return -1;
    DWORD got = 0;
    if (!ReadFile(handle_, data, static_cast<DWORD>(size), &got, nullptr)) return -1;
    return static_cast<long>(got);
  }
  void drain() override { FlushFileBuffers(handle_); }

 private:
  bool set_timeouts(DWORD interval, DWORD multiplier, DWORD constant, DWORD write_multiplier = 0,
                    DWORD write_constant = 0) {
    COMMTIMEOUTS t{interval, multiplier, constant, write_multiplier, write_constant};
    if (write_multiplier == 0 && write_constant == 0) {
      t.WriteTotalTimeoutMultiplier = current_.WriteTotalTimeoutMultiplier;
      t.WriteTotalTimeoutConstant = current_.WriteTotalTimeoutConstant;
    }
    if (known_ && t.ReadIntervalTimeout == current_.ReadIntervalTimeout &&
        t.ReadTotalTimeoutMultiplier == current_.ReadTotalTimeoutMultiplier &&
        t.ReadTotalTimeoutConstant == current_.ReadTotalTimeoutConstant &&
        t.WriteTotalTimeoutMultiplier == current_.WriteTotalTimeoutMultiplier &&
        t.WriteTotalTimeoutConstant == current_.WriteTotalTimeoutConstant) {
      return true;
    }
    if (!SetCommTimeouts(handle_, &t)) return false;
    current_ = t;
    known_ = true;
    return true;
  }

  HANDLE handle_;
  DCB saved_;
  COMMTIMEOUTS saved_timeouts_;
  DWORD byte_ms_;
  COMMTIMEOUTS current_{};
  bool known_ = false;
};

}  // namespace

bool check_port(const std::string& port, PortError& error) {
  if (port.empty()) {
    error = {2, "empty port name"};
    return false;
  }
  if (device_name(port).empty()) {
    error = {2, "the port must be COM1 to COM256 or a device name \\\\.\\NAME: " + port};
    return false;
  }
  return true;
}

std::unique_ptr<Line> open_port(const std::string& port, unsigned long baud, PortError& error) {
  const std::wstring device = device_name(port);
  // No sharing: the port is this program's alone while it is open.
  const HANDLE handle = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      error = {1, "cannot open port " + port + ": no such port"};
    } else if (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) {
      error = {1, "port " + port + " is in use: another program has it open (nothing sent)"};
    } else {
      error = {1, "cannot open port " + port + ": " + system_reason(code)};
    }
    return nullptr;
  }
  auto refuse = [&](std::string message) -> std::unique_ptr<Line> {
    CloseHandle(handle);
    error = {1, std::move(message)};
    return nullptr;
  };
  DCB saved{};
  saved.DCBlength = sizeof saved;
  COMMTIMEOUTS saved_timeouts{};
  if (!GetCommState(handle, &saved) || !GetCommTimeouts(handle, &saved_timeouts)) {
    return refuse("cannot use port " + port + ": not a serial port (" +
                  system_reason(GetLastError()) + ")");
  }
  // 8 data bits, no parity, one stop bit, nothing replaced or dropped; the flow control
  // (RTS/CTS, DTR/DSR, XON/XOFF) stays as the user set it.
  DCB dcb = saved;
  dcb.BaudRate = static_cast<DWORD>(baud);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  if (!SetCommState(handle, &dcb)) {
    const std::string reason = system_reason(GetLastError());
    SetCommState(handle, &saved);
    return refuse("cannot set port " + port + " to " + std::to_string(baud) +
                  " baud, 8-bit clean: " + reason);
  }
  PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
  // Ten bits a byte on the line, in whole milliseconds.
  const DWORD byte_ms = static_cast<DWORD>(10000 / baud + 1);
  return std::make_unique<Win32Line>(handle, saved, saved_timeouts, byte_ms);
}
