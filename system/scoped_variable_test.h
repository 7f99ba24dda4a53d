/*
 * Saves what an environment variable holds when an object is built, gives it another value, and
 * restores the saved state from the destructor.
 */
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

// An environment variable set, or unset (nullopt), for one test and put back after it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
#ifdef _WIN32
    // An empty variable also reads as length 0, so the cleared last error tells it from a missing
    // one.
    SetLastError(0);
    char old[32768];
    const DWORD n = GetEnvironmentVariableA(name, old, sizeof old);
    if (n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) old_ = std::string(old, n);
#else
    if (const char* old = std::getenv(name)) old_ = old;
#endif
    set(value);
  }
  ~ScopedVariable() {
    set(old_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
#ifdef _WIN32
    SetEnvironmentVariableA(name_, value ? value->c_str() : nullptr);
#else
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
#endif
  }

  // Kept as a bare pointer: the name must outlive the object.
  const char* name_;
  std::optional<std::string> old_;
};
