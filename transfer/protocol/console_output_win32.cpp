/*
 * Shows text on a console as UTF-16 and passes the bytes unchanged to a file or pipe; without a
 * standard error handle the text is dropped.
 */
#include "transfer/protocol/console_output.h"

#include <windows.h>

#include "system/utf16_win32.h"

void write_error(std::string_view text) {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  DWORD mode;
  // This call fails for a file or a pipe, which is what sends those to the byte loop below.
  if (GetConsoleMode(err, &mode)) {
    // A console shows UTF-16; the text is UTF-8 whatever the console's code page.
    std::wstring wide;
    // If the conversion fails, each byte becomes one wide character, so the message still shows in
    // some form.
    if (!utf8_to_wide(text, wide)) wide.assign(text.begin(), text.end());
    DWORD put = 0;
    WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD put = 0;
    if (!WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) || put == 0) {
      return;
    }
    text.remove_prefix(put);
  }
}
