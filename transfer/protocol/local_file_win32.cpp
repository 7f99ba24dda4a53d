// Files on Windows, named by UTF-8 paths and opened with the UTF-16 calls, so that names in
// any script work. Files are opened with every sharing mode: korveld keeps the list it wrote
// open (for writing) while the transfer program runs.

#include "transfer/protocol/local_file.h"

#include <windows.h>

#include "system/utf16_win32.h"

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A path that cannot be converted, or is empty, gives the same value as a failed open, so callers
// have one test to make.
HANDLE open_read(const std::string& path) {
  std::wstring wide;
  if (!utf8_to_wide(path, wide) || wide.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(wide.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

std::string system_reason(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the call allocates the text itself and stores its address in text, hence
  // the cast of &text and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1
  // alone, since no arguments are supplied for them.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring wide = n > 0 ? std::wstring(text, n) : L"error " + std::to_wstring(code);
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line end; without them the text fits inside a longer
  // message: "Access is denied.\r\n" becomes "Access is denied".
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) {
    wide.pop_back();
  }
  return wide_to_utf8(wide);
}

class Win32Reader : public FileReader {
 public:
  // Takes ownership of the handle; copying is deleted because a second owner would close it again.
  explicit Win32Reader(HANDLE handle) : handle_(handle) {}
  ~Win32Reader() override { CloseHandle(handle_); }
  Win32Reader(const Win32Reader&) = delete;
  Win32Reader& operator=(const Win32Reader&) = delete;

  long read_at(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    std::size_t done = 0;
    while (done < size) {
      // The position goes in with each call, split into two 32-bit halves: 0x100000005 gives
      // Offset 5 and OffsetHigh 1. The handle was not opened for overlapped use, so ReadFile still
      // returns only when the read is finished.
      OVERLAPPED at{};
      const std::uint64_t where = offset + done;
      at.Offset = static_cast<DWORD>(where);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
      DWORD got = 0;
      if (!ReadFile(handle_, data + done, static_cast<DWORD>(size - done), &got, &at)) {
        // A read given a position at or past the end fails with this code instead of succeeding
        // with no bytes. It is the normal end, and the bytes gathered so far are returned.
        if (GetLastError() == ERROR_HANDLE_EOF) break;
        return -1;
      }
      if (got == 0) break;
      done += got;
    }
    return static_cast<long>(done);
  }

 private:
  HANDLE handle_;
};

}  // namespace

FileFacts look_at(const std::string& path) {
  FileFacts facts;
  std::wstring wide;
  if (!utf8_to_wide(path, wide) || wide.empty()) return facts;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return facts;
  // Directories and devices leave here with only their kind set; they are not opened.
  if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) {
    facts.kind = FileFacts::Kind::other;
    return facts;
  }
  facts.kind = FileFacts::Kind::regular;
  facts.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  // 100 ns steps since 1601 to seconds since 1970.
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
      data.ftLastWriteTime.dwLowDateTime;
  // The division drops the fraction of a second. For example 116444736010000000 ticks are
  // 11644473601 s, which gives 1.
  facts.mtime = static_cast<std::int64_t>(ticks / 10000000) - 11644473600LL;
  facts.mode = data.dwFileAttributes & FILE_ATTRIBUTE_READONLY ? 0100444 : 0100644;
  // Whether the file is readable is found by opening it, and the same handle then serves to get
  // its identity. If the open fails, the kind, size, time and mode found above are still returned.
  const HANDLE handle = open_read(path);
  if (handle == INVALID_HANDLE_VALUE) return facts;
  facts.readable = true;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(handle, &info)) {
    facts.volume = info.dwVolumeSerialNumber;
    // Volume serial number and file index together identify the file, however its path is spelled.
    facts.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts.identified = true;
  }
  CloseHandle(handle);
  return facts;
}

bool read_whole_file(const std::string& path, std::string& data, std::string& reason) {
  const HANDLE handle = open_read(path);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = system_reason(GetLastError());
    return false;
  }
  data.clear();
  char block[65536];
  for (;;) {
    DWORD got = 0;
    // Without an OVERLAPPED the read moves the handle's own position on, and the end shows as
    // success with no bytes, unlike in read_at.
    if (!ReadFile(handle, block, sizeof block, &got, nullptr)) {
      reason = system_reason(GetLastError());
      CloseHandle(handle);
      return false;
    }
    if (got == 0) break;
    data.append(block, got);
  }
  CloseHandle(handle);
  return true;
}

std::unique_ptr<FileReader> open_for_reading(const std::string& path) {
  const HANDLE handle = open_read(path);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  return std::make_unique<Win32Reader>(handle);
}

std::string base_name(const std::string& path) {
  // The colon counts too, so a drive-relative "C:a.txt" gives "a.txt".
  const std::size_t last = path.find_last_of("\\/:");
  return last == std::string::npos ? path : path.substr(last + 1);
}

bool backslash_separates() {
  return true;
}
