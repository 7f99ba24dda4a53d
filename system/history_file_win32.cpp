#include "system/history_file.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "system/error_text_win32.h"
#include "system/history_text.h"
#include "system/utf16_win32.h"

namespace {

bool fail(std::string* why, std::string reason) {
  if (why != nullptr) *why = std::move(reason);
  return false;
}

bool fail_last(std::string* why) {
  return fail(why, error_text(GetLastError()));
}

bool move_to(HANDLE handle, long long offset) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  return SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) != 0;
}

// Makes the folders of path that are missing. Those that cannot be made show in the open that
// follows.
void make_folders(const std::wstring& path) {
  for (size_t slash = path.find_first_of(L"\\/", 1); slash != std::wstring::npos;
       slash = path.find_first_of(L"\\/", slash + 1)) {
    (void)CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
  }
}

// The file, opened for reading and writing and locked (the whole of it, exclusive) for as
// long as this lives; handle is INVALID_HANDLE_VALUE when it could not be. A locked range is
// closed to every other handle, so the one handle reads, writes and cuts.
struct LockedFile {
  LockedFile(const std::string& name, DWORD disposition, std::string* why) {
    std::wstring wide;
    if (!utf8_to_wide(name, wide) || wide.empty()) {
      fail(why, "not a valid file name");
      return;
    }
    auto open = [&] {
      return CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    handle = open();
    if (handle == INVALID_HANDLE_VALUE && disposition == OPEN_ALWAYS &&
        GetLastError() == ERROR_PATH_NOT_FOUND) {
      make_folders(wide);
      handle = open();
    }
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
      fail(why, error_text(error));
      return;
    }
    OVERLAPPED whole{};
    LARGE_INTEGER length;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      fail(why, "not a regular file");
      close();
    } else if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole) ||
               !GetFileSizeEx(handle, &length)) {
      fail_last(why);
      close();
    } else {
      size = length.QuadPart;
    }
  }
  ~LockedFile() { close(); }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  void close() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }

  // The last `count` bytes of the file (all of it when it is shorter); false on a read error.
  bool tail(size_t count, std::string& bytes) const {
    const long long from = size > static_cast<long long>(count) ? size - count : 0;
    bytes.resize(static_cast<size_t>(size - from));
    if (!move_to(handle, from)) return false;
    size_t got = 0;
    while (got < bytes.size()) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 30));
      if (!ReadFile(handle, bytes.data() + got, chunk, &n, nullptr) || n == 0) return false;
      got += n;
    }
    return true;
  }

  // Writes bytes at offset at; false when they could not all be written.
  bool write_at(std::string_view bytes, long long at) const {
    if (!move_to(handle, at)) return false;
    for (size_t done = 0; done < bytes.size();) {
      DWORD n = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
      if (!WriteFile(handle, bytes.data() + done, chunk, &n, nullptr) || n == 0) return false;
      done += n;
    }
    return true;
  }

  HANDLE handle = INVALID_HANDLE_VALUE;
  bool missing = false;  // the open failed because there is no such file
  long long size = 0;    // read under the lock: another run may have appended until then
};

// The UTF-8 value of an environment variable of the process, which may be empty; nullopt when
// it is not set. (The C runtime's copy cannot hold an empty value.)
std::optional<std::string> environment(const wchar_t* name) {
  SetLastError(0);
  std::wstring value(GetEnvironmentVariableW(name, nullptr, 0), L'\0');
  if (value.empty()) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
  return wide_to_utf8(value);
}

}  // namespace

std::string HistoryFile::default_name() {
  if (const std::optional<std::string> chosen = environment(L"KORVELD_HISTORY")) {
    // The console's set cannot make a variable empty: the null device turns the history off too.
    return _stricmp(chosen->c_str(), "NUL") == 0 ? std::string() : *chosen;
  }
  const std::optional<std::string> local = environment(L"LOCALAPPDATA");
  if (!local || local->empty()) return {};
  return *local + "\\korveld\\history";
}

bool HistoryFile::read(std::vector<std::string>& names, std::string* why) {
  names.clear();
  LockedFile file(name_, OPEN_EXISTING, why);
  if (file.handle == INVALID_HANDLE_VALUE) return file.missing;
  std::string text;
  if (!file.tail(kHistoryReadBound, text)) return fail_last(why);
  const bool whole = static_cast<size_t>(file.size) == text.size();
  HistoryNames found = history_names(text, kKept, whole);
  names = std::move(found.names);
  if (whole && found.lines <= kKept) return true;
  // Cut to the names kept: written over the file's start, then the rest cut off.
  const std::string_view kept = std::string_view(text).substr(found.from);
  if (file.write_at(kept, 0) && SetEndOfFile(file.handle)) return true;
  return fail_last(why);
}

bool HistoryFile::append(std::string_view name, std::string* why) {
  if (!history_line(name)) return true;
  LockedFile file(name_, OPEN_ALWAYS, why);
  if (file.handle == INVALID_HANDLE_VALUE) return false;
  std::string tail;
  if (!file.tail(history_tail_size(name), tail)) return fail_last(why);
  const bool whole = static_cast<size_t>(file.size) == tail.size();
  if (history_ends_with(tail, whole, name)) return true;
  if (file.write_at(history_addition(tail, name), file.size)) return true;
  const DWORD error = GetLastError();
  // No part of a line is left behind.
  if (move_to(file.handle, file.size)) (void)SetEndOfFile(file.handle);
  return fail(why, error_text(error));
}
