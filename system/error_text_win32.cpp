/*
 * Gets the system's text for an error code through FormatMessageW and trims it, falling back to
 * the number.
 */
#include "system/error_text_win32.h"

#include "system/utf16_win32.h"

std::string error_text(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  // When the call fails text stays null, so the message is empty and the number is used; LocalFree
  // accepts null.
  std::wstring message(text != nullptr ? text : L"", text != nullptr ? n : 0);
  LocalFree(text);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                              message.back() == L'.' || message.back() == L' ')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(error) : wide_to_utf8(message);
}
