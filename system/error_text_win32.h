#pragma once

#include <windows.h>

#include <string>

// The system's text for a Win32 error code, in UTF-8, without the final full stop; the code's
// number when the system has none.
std::string error_text(DWORD error);
