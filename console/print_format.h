#pragma once

#include <cstddef>
#include <type_traits>

// The format of Console::console_print, checked where the call is written. It holds text, %s
// for a string (a const char*), %d for an int and %% for a percent sign, with one argument of
// that type for each %s and %d. Anything else does not compile: another conversion, a flag, a
// width or a length (%5s, %zu), an argument of another type, one argument too many or too few,
// and a format that is not a constant.
namespace print_format {

enum class Conversion { none, string, number };

template <typename T>
consteval Conversion conversion_for() {
  if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
    return Conversion::string;
  } else if constexpr (std::is_same_v<T, int>) {
    return Conversion::number;
  } else {
    return Conversion::none;
  }
}

// Neither constexpr nor defined: a check that reaches one of them is not a constant expression,
// so the call does not compile, and the compiler's message names the function, and the fault.
void only_percent_s_percent_d_and_percent_percent_are_known();
void the_argument_of_percent_s_is_not_a_char_pointer();
void the_argument_of_percent_d_is_not_an_int();
void a_conversion_has_no_argument();
void an_argument_has_no_conversion();

}  // namespace print_format

// One argument of console_print: the string of a %s or the number of a %d.
struct PrintArg {
  const char* text = nullptr;
  int number = 0;
};
inline PrintArg print_arg(const char* text) {
  return PrintArg{text, 0};
}
inline PrintArg print_arg(int number) {
  return PrintArg{nullptr, number};
}

template <typename... Args>
class PrintFormat {
 public:
  consteval PrintFormat(const char* format) : format_(format) { check(format); }
  const char* text() const { return format_; }

 private:
  static consteval void check(const char* format) {
    using print_format::Conversion;
    const Conversion wanted[] = {print_format::conversion_for<Args>()..., Conversion::none};
    size_t next = 0;
    for (const char* p = format; *p != '\0'; ++p) {
      if (*p != '%') continue;
      ++p;
      if (*p == '%') continue;
      const Conversion found = *p == 's'   ? Conversion::string
                               : *p == 'd' ? Conversion::number
                                           : Conversion::none;
      if (found == Conversion::none) {
        print_format::only_percent_s_percent_d_and_percent_percent_are_known();
      }
      if (next == sizeof...(Args)) print_format::a_conversion_has_no_argument();
      if (wanted[next] != found) {
        if (found == Conversion::string) {
          print_format::the_argument_of_percent_s_is_not_a_char_pointer();
        } else {
          print_format::the_argument_of_percent_d_is_not_an_int();
        }
      }
      ++next;
    }
    if (next != sizeof...(Args)) print_format::an_argument_has_no_conversion();
  }

  const char* format_;
};
