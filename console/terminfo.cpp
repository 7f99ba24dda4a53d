/*
 * Turns a terminal type into the set of control sequences used to draw on it, and a PC attribute
 * byte into the sequence that selects it. load() copies the capabilities out of the terminfo entry
 * and then blanks those that cannot be used together, so later code need only test for an empty
 * string or zero colours; fallback() fills the same structure with fixed sequences. sgr_sequence()
 * builds on either result. All calls into the terminfo library sit in small wrappers at the end,
 * where its macros can no longer touch the code above.
 */
#include "console/terminfo.h"

#include <cstdio>

namespace {

// terminfo is read at the end of this file: <term.h> defines a macro for every capability
// name, among them `columns` and `lines`, which would clash with ordinary code here.
bool terminfo_setup(const char* term, int fd);
std::string terminfo_string(const char* name);
int terminfo_number(const char* name);
bool terminfo_flag(const char* name);
void terminfo_done();
std::string terminfo_format(const std::string& capability, int first, int second);

// terminfo strings may ask for delays ("$<5>"); a program that writes them itself drops those.
std::string strip_padding(std::string text) {
  // After an erase the search resumes at the same index, because the following text has moved
  // there. A "$<" with no closing ">" stays in the text and ends the loop.
  for (size_t at = text.find("$<"); at != std::string::npos; at = text.find("$<", at)) {
    const size_t end = text.find('>', at);
    if (end == std::string::npos) break;
    text.erase(at, end - at + 1);
  }
  return text;
}

// The PC's colour numbers (blue in bit 0, red in bit 2) as ANSI colour numbers (red in bit 0).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

// setaf, setab, smkx and rmkx stay empty here. For the two colours, foreground() and background()
// then build the sequences themselves.
TerminalCaps TerminalCaps::fallback() {
  TerminalCaps caps;
  caps.cup = "\x1b[%i%p1%d;%p2%dH";
  caps.cub = "\x1b[%p1%dD";
  caps.cuf = "\x1b[%p1%dC";
  caps.cuu = "\x1b[%p1%dA";
  caps.cud = "\x1b[%p1%dB";
  caps.hpa = "\x1b[%i%p1%dG";
  caps.vpa = "\x1b[%i%p1%dd";
  caps.cub1 = '\b';
  caps.cuf1 = "\x1b[C";
  caps.cuu1 = "\x1b[A";
  caps.cud1 = "\x1b[B";
  caps.cr = '\r';
  caps.sgr0 = "\x1b[0m";
  caps.bold = "\x1b[1m";
  caps.rev = "\x1b[7m";
  caps.el = "\x1b[K";
  caps.clear = "\x1b[H\x1b[2J";
  caps.civis = "\x1b[?25l";
  caps.cnorm = "\x1b[?25h";
  caps.bel = '\a';
  caps.colors = 8;
  return caps;
}

std::optional<TerminalCaps> TerminalCaps::load(const char* term, int fd) {
  if (!terminfo_setup(term, fd)) return std::nullopt;
  TerminalCaps caps;
  const struct {
    const char* name;
    std::string TerminalCaps::*field;
  } strings[] = {
      {"cup", &TerminalCaps::cup},     {"setaf", &TerminalCaps::setaf},
      {"setab", &TerminalCaps::setab}, {"cub", &TerminalCaps::cub},
      {"cuf", &TerminalCaps::cuf},     {"cuu", &TerminalCaps::cuu},
      {"cud", &TerminalCaps::cud},     {"hpa", &TerminalCaps::hpa},
      {"vpa", &TerminalCaps::vpa},     {"cub1", &TerminalCaps::cub1},
      {"cuf1", &TerminalCaps::cuf1},   {"cuu1", &TerminalCaps::cuu1},
      {"cud1", &TerminalCaps::cud1},   {"cr", &TerminalCaps::cr},
      {"sgr0", &TerminalCaps::sgr0},   {"bold", &TerminalCaps::bold},
      {"rev", &TerminalCaps::rev},     {"el", &TerminalCaps::el},
      {"clear", &TerminalCaps::clear}, {"civis", &TerminalCaps::civis},
      {"cnorm", &TerminalCaps::cnorm}, {"smkx", &TerminalCaps::smkx},
      {"rmkx", &TerminalCaps::rmkx},   {"bel", &TerminalCaps::bel},
  };
  for (const auto& s : strings) caps.*s.field = terminfo_string(s.name);
  // Only the plain strings lose their delays here; the parameterised ones keep theirs until
  // terminfo_format() has expanded them.
  for (std::string* plain :
       {&caps.cub1, &caps.cuf1, &caps.cuu1, &caps.cud1, &caps.cr, &caps.sgr0, &caps.bold, &caps.rev,
        &caps.el, &caps.clear, &caps.civis, &caps.cnorm, &caps.smkx, &caps.rmkx, &caps.bel}) {
    *plain = strip_padding(*plain);
  }
  caps.addressable = !caps.cup.empty();
  caps.colors = terminfo_number("colors");
  if (caps.sgr0.empty()) {
    // Nothing could turn an attribute off again: everything is drawn in the default one.
    caps.bold.clear();
    caps.rev.clear();
    caps.colors = 0;
  }
  // A missing number arrives as a negative value, so this test also turns "no colours given" into
  // 0. Colour needs both setters: with just one, the entry is treated as monochrome.
  if (caps.colors < 8 || caps.setaf.empty() || caps.setab.empty()) {
    caps.colors = 0;
    caps.setaf.clear();
    caps.setab.clear();
  }
  // Hidden, the cursor has to come back.
  if (caps.civis.empty() || caps.cnorm.empty()) caps.civis.clear();
  caps.auto_margins = terminfo_flag("am");
  caps.late_wrap = terminfo_flag("xenl");
  caps.move_standout = terminfo_flag("msgr");
  terminfo_done();
  return caps;
}

std::string TerminalCaps::format(const std::string& capability, int first, int second) {
  return terminfo_format(capability, first, second);
}

std::string TerminalCaps::foreground(int ansi_colour) const {
  if (!setaf.empty()) return terminfo_format(setaf, ansi_colour, 0);
  char text[16];
  // Colours 0-7 use codes 30-37 and 8-15 use 90-97: colour 11 gives 93.
  if (ansi_colour < 8) {
    std::snprintf(text, sizeof text, "\x1b[3%dm", ansi_colour);
  } else {
    std::snprintf(text, sizeof text, "\x1b[9%dm", ansi_colour - 8);
  }
  return text;
}

std::string TerminalCaps::background(int ansi_colour) const {
  if (!setab.empty()) return terminfo_format(setab, ansi_colour, 0);
  char text[16];
  std::snprintf(text, sizeof text, "\x1b[4%dm", ansi_colour & 7);
  return text;
}

std::string sgr_sequence(unsigned char attr, const TerminalCaps& caps) {
  // Starting from the reset means the result does not depend on the attribute set before. When
  // load() found no sgr0 it also cleared bold, rev and colours, so the result is empty for every
  // attribute.
  std::string out = caps.sgr0;
  const bool blink = (attr & 0x80) != 0;
  if ((attr & 0x7F) == 7) {
    if (blink) out += caps.bold;
    return out;
  }
  const int foreground = attr & 0x0F;
  const int background = (attr >> 4) & 0x07;
  const bool bright = (foreground & 0x08) != 0;
  if (caps.colors <= 0) {
    // A monochrome terminal: brightness as bold, any background as reverse video.
    if (bright || blink) out += caps.bold;
    if (background != 0) out += caps.rev;
    return out;
  }
  // Attribute 0x1E has foreground 14 and background 1. Its low three bits, 6, map to ANSI 3, and
  // background 1 maps to 4. With 16 colours the foreground becomes 11; with 8 it stays 3 and bold
  // is added.
  bool bold = blink;
  int colour = kAnsiColour[foreground & 0x07];
  if (bright) {
    if (caps.colors >= 16) {
      colour += 8;
    } else {
      bold = true;
    }
  }
  out += caps.foreground(colour);
  out += caps.background(kAnsiColour[background]);
  if (bold) out += caps.bold;
  return out;
}

// ---------------------------------------------------------------------------------------------
// terminfo

#include <term.h>

namespace {

bool terminfo_setup(const char* term, int fd) {
  int error = 0;
  // Passing an error pointer makes setupterm return on failure; with a null one it would print a
  // message and exit the program.
  return ::setupterm(term, fd, &error) == 0;
}

std::string terminfo_string(const char* name) {
  const char* text = ::tigetstr(name);
  // tigetstr returns null for a capability the entry lacks and (char*)-1 for a name that is not a
  // string capability; both become an empty string.
  if (text == nullptr || text == reinterpret_cast<const char*>(-1)) return {};
  return text;
}

int terminfo_number(const char* name) {
  return ::tigetnum(name);
}

bool terminfo_flag(const char* name) {
  // A name that is not a boolean capability gives -1, which must not count as true.
  return ::tigetflag(name) > 0;
}

void terminfo_done() {
  if (cur_term != nullptr) ::del_curterm(cur_term);
}

std::string terminfo_format(const std::string& capability, int first, int second) {
  const char* text = ::tiparm(capability.c_str(), first, second);
  // tiparm's result lies in a buffer the library reuses, so it is copied into a string before
  // returning.
  return text ? strip_padding(text) : std::string();
}

}  // namespace
