// Compiled, never run: the calls of console_print that must not compile, one for each REFUSE_
// macro, and without one the calls that must. The tests beside it compile it once for each.

#include <cstddef>
#include <string>

#include "console/console.h"

// The casts to void keep parameters that the chosen branch does not use from raising warnings.
void calls(Console& con, const char* text, size_t size, long number, unsigned count) {
  (void)text;
  (void)size;
  (void)number;
  (void)count;
#if defined(REFUSE_SIZE_CONVERSION)
  con.console_print("%zu", size);
#elif defined(REFUSE_UNSIGNED_CONVERSION)
  con.console_print("%u", count);
#elif defined(REFUSE_CHARACTER_CONVERSION)
  con.console_print("%c", 'x');
#elif defined(REFUSE_LONG_CONVERSION)
  con.console_print("%ld", number);
#elif defined(REFUSE_HEX_CONVERSION)
  con.console_print("%x", 5);
#elif defined(REFUSE_WIDTH)
  con.console_print("%5s", text);
#elif defined(REFUSE_PERCENT_AT_THE_END)
  // The character after the last % is the terminating zero, which is no known conversion, so the
  // check fails there.
  con.console_print("50%");
#elif defined(REFUSE_SIZE_FOR_D)
  con.console_print("%d", size);
#elif defined(REFUSE_LONG_FOR_D)
  con.console_print("%d", number);
#elif defined(REFUSE_CHARACTER_FOR_D)
  // conversion_for compares exact types, so a char is not taken as an int, although printf would
  // promote it.
  con.console_print("%d", 'x');
#elif defined(REFUSE_NUMBER_FOR_S)
  con.console_print("%s", 5);
#elif defined(REFUSE_STRING_FOR_S)
  con.console_print("%s", std::string(text));
#elif defined(REFUSE_MISSING_ARGUMENT)
  // The second %s finds next already at 1, the number of arguments.
  con.console_print("%s and %s", text);
#elif defined(REFUSE_EXTRA_ARGUMENT)
  con.console_print("%s", text, text);
#elif defined(REFUSE_RUNTIME_FORMAT)
  // The PrintFormat constructor is consteval, and a pointer into a string built at run time is no
  // constant.
  con.console_print(std::string(text).c_str());
#else
  char name[] = "a.zip";
  constexpr const char* kPrompt = "\nFilename (A=Abort Upload)? :";
  con.console_print(kPrompt);
  con.console_print("UPLOAD LIST");
  con.console_print("Default Path = %s%s", text, name);
  con.console_print("Name too long (more than %d characters)", 259);
  // %% uses up no argument, so two are enough; the cast is needed because a long is refused for
  // %d.
  con.console_print("%d%% of %s", static_cast<int>(number), text);
#endif
}
