#include "system/run.h"

#include <io.h>
#include <windows.h>

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "system/ascii_case.h"
#include "system/full_path.h"
#include "system/signals.h"
#include "system/utf16_win32.h"

namespace {

// Batch files would be run by the command processor, which reads its command line by rules
// of its own (% and ^ and &): no batch file is ever started.
bool batch_file(std::string_view name) {
  return ends_ignoring_case(name, ".cmd") || ends_ignoring_case(name, ".bat");
}

bool runnable(const std::string& path) {
  std::wstring wide;
  if (batch_file(path) || !utf8_to_wide(path, wide)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The candidates for one spelling of the name: as written when it has an extension,
// otherwise with ".exe" appended.
std::string try_name(const std::string& base, bool has_dot) {
  const std::string candidate = has_dot ? base : base + ".exe";
  return runnable(candidate) ? full_path(candidate.c_str()) : std::string();
}

void append_quoted(std::string& line, std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    line += arg;
    return;
  }
  line.push_back('"');
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a double quote follows them: then each is doubled, and
    // the quote itself escaped.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line.push_back(c);
  }
  // Before the closing quote, every backslash is doubled so that the quote stays a quote.
  line.append(backslashes * 2, '\\');
  line.push_back('"');
}

// Whether a folder of the search path names one place whatever the current folder is: a drive
// and a separator, or a share.
bool absolute(std::string_view dir) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (dir.size() >= 3 && dir[1] == ':' && separator(dir[2])) return true;
  return dir.size() >= 2 && separator(dir[0]) && separator(dir[1]);
}

HANDLE inheritable(int fd) {
  HANDLE own = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (own == INVALID_HANDLE_VALUE || own == nullptr) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

}  // namespace

std::string windows_command_line(const char* const argv[]) {
  std::string line;
  if (argv == nullptr || argv[0] == nullptr) return line;
  const std::string_view name(argv[0]);
  const bool quote = name.empty() || name.find_first_of(" \t") != std::string_view::npos;
  if (quote) line.push_back('"');
  line += name;
  if (quote) line.push_back('"');
  for (size_t i = 1; argv[i] != nullptr; ++i) {
    line.push_back(' ');
    append_quoted(line, argv[i]);
  }
  return line;
}

std::string find_program(const char* name, const char* search_path, std::string* why) {
  const std::string program(name);
  const bool has_dot = program.find('.') != std::string::npos;
  const bool has_directory = program.find_first_of("\\/") != std::string::npos ||
                             (program.size() >= 2 && program[1] == ':');
  auto none = [&] {
    if (why != nullptr) *why = has_directory ? "not found" : "not found on PATH";
    return std::string();
  };
  if (program.empty()) return none();
  if (has_directory) {
    std::string found = try_name(program, has_dot);
    return found.empty() ? none() : found;
  }

  // Only the absolute folders of the search path are tried: the current folder is not searched
  // first, nor by a relative entry (".", "bin", "C:bin"), so a program planted in the folder
  // being uploaded from is never run by its name alone.
  const std::string path = search_path != nullptr ? std::string(search_path) : std::string();
  std::string_view rest(path);
  bool searched = false;
  while (!rest.empty()) {
    const size_t semicolon = rest.find(';');
    std::string_view dir = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    if (!absolute(dir)) continue;
    searched = true;
    std::string base(dir);
    if (base.back() != '\\' && base.back() != '/') base.push_back('\\');
    base += program;
    std::string found = try_name(base, has_dot);
    if (!found.empty()) return found;
  }
  if (!searched && why != nullptr) {
    *why = "not found: PATH names no absolute folder";
    return std::string();
  }
  return none();
}

bool search_path(std::string& path) {
  const DWORD n = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return false;
  std::wstring value(n, L'\0');
  const DWORD length = GetEnvironmentVariableW(L"PATH", value.data(), n);
  if (length >= n) return false;
  value.resize(length);
  path = wide_to_utf8(value);
  return true;
}

int spawn_and_wait(const std::string& path, const char* const argv[], int in_fd, int out_fd,
                   int err_fd, int* passed_on, int) {
  if (passed_on != nullptr) *passed_on = 0;
  std::wstring application;
  std::wstring command;
  if (!utf8_to_wide(path, application) || !utf8_to_wide(windows_command_line(argv), command)) {
    return -1;
  }
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inheritable(in_fd);
  startup.hStdOutput = inheritable(out_fd);
  startup.hStdError = inheritable(err_fd);
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  // The child's signals: see ChildSignals.
  ChildSignals signals;
  const BOOL started = CreateProcessW(application.c_str(), command.data(), nullptr, nullptr, TRUE,
                                      0, nullptr, nullptr, &startup, &process);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != nullptr) CloseHandle(handle);
  }
  int status = -1;
  if (started) {
    CloseHandle(process.hThread);
    // The child ran: a wait that fails is no start that failed.
    status = kNotWaitedFor;
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
        GetExitCodeProcess(process.hProcess, &code)) {
      // A code past INT_MAX (an NTSTATUS such as STATUS_CONTROL_C_EXIT when Ctrl+C or a crash
      // ended the child) is an ending all the same: it must not read as "not started".
      status = code > static_cast<DWORD>(INT_MAX) ? INT_MAX : static_cast<int>(code);
    }
    CloseHandle(process.hProcess);
  }
  signals.finish();
  return status;
}
