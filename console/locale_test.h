#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

// Switches LC_CTYPE to a Latin-1 locale, generating one with localedef in a scratch folder the
// first time when the system has none; the folder goes when the process ends. Returns false,
// with the reason, when that cannot be.
inline bool use_latin1_locale(std::string& why) {
  for (const char* name : {"en_US.ISO-8859-1", "fr_FR.ISO-8859-1", "de_DE.ISO-8859-1"}) {
    if (std::setlocale(LC_CTYPE, name) != nullptr) return true;
  }
  static std::string folder;
  if (folder.empty()) {
    char pattern[] = "/tmp/latin1-locale-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      why = "no scratch folder for a Latin-1 locale";
      return false;
    }
    const std::string command = "localedef -i en_US -f ISO-8859-1 --no-archive " +
                                std::string(pattern) + "/en_US.ISO-8859-1 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      std::error_code ignored;
      std::filesystem::remove_all(pattern, ignored);
      why = "localedef cannot generate en_US.ISO-8859-1";
      return false;
    }
    folder = pattern;
    // A loaded locale stays usable without its files.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
  }
  // The C library looks for locales in LOCPATH while it is set; the one loaded stays.
  ::setenv("LOCPATH", folder.c_str(), 1);
  const bool loaded = std::setlocale(LC_CTYPE, "en_US.ISO-8859-1") != nullptr;
  ::unsetenv("LOCPATH");
  if (!loaded) why = "the generated Latin-1 locale does not load";
  return loaded;
}
