#pragma once

#include <optional>
#include <string>

// The control sequences the terminal display sends, from the terminal's terminfo entry. Cursor
// motion and colours that the entry lacks (or all of them, for a terminal type terminfo does not
// know) are sent as ECMA-48 sequences; an empty string among the others is not sent at all.
struct TerminalCaps {
  std::string cup;    // cursor to row, column
  std::string sgr0;   // default colours, no attributes
  std::string setaf;  // foreground colour
  std::string setab;  // background colour
  std::string bold;
  std::string rev;
  std::string el;     // erase to the end of the line
  std::string civis;  // hide the cursor
  std::string cnorm;  // show the cursor
  std::string bel;
  int colors = 8;            // 0: no colours at all
  bool auto_margins = true;  // am: writing the last column may wrap
  bool late_wrap = true;     // xenl: the wrap waits for the next character
  // The entry can place the cursor (cup). A terminal that cannot (dumb, a printing terminal)
  // cannot show the screen; the ECMA-48 fallback is for types terminfo does not know.
  bool addressable = true;

  // ECMA-48 sequences for a terminal whose terminfo entry is unknown.
  static TerminalCaps fallback();
  // The capabilities of the terminal type `term` (nullptr: $TERM); nullopt when terminfo has
  // no entry for it. `fd` is where the entry's size would be measured; nothing is written.
  static std::optional<TerminalCaps> load(const char* term, int fd);

  std::string move(int row, int col) const;
  std::string foreground(int ansi_colour) const;
  std::string background(int ansi_colour) const;
};

// The sequence that switches the terminal to a cell attribute: attribute 7 is the terminal's
// default colours; others are the PC's 16 foreground and 8 background colours, bright
// foregrounds as colours 8-15 where the terminal has 16, else as bold; blink as bold.
std::string sgr_sequence(unsigned char attr, const TerminalCaps& caps);
