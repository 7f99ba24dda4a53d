#pragma once

#include <optional>
#include <string>

// The control sequences the terminal display sends, from the terminal's terminfo entry. For a
// known entry only what it has is sent: without sgr0 the screen is drawn in one attribute, without
// el a row's end is erased with blanks. A terminal type that terminfo does not know is drawn with
// ECMA-48 (xterm) sequences. An empty string is never sent.
struct TerminalCaps {
  // Parameterised, in terminfo's notation (format()).
  std::string cup;    // cursor to row, column
  std::string setaf;  // foreground colour
  std::string setab;  // background colour
  std::string cub;    // cursor left, right, up, down by a number of cells
  std::string cuf;
  std::string cuu;
  std::string cud;
  std::string hpa;  // cursor to a column of its row
  std::string vpa;  // cursor to a row, in its column
  // Plain.
  std::string cub1;  // cursor one cell left, right, up, down
  std::string cuf1;
  std::string cuu1;
  std::string cud1;
  std::string cr;    // cursor to the row's first column
  std::string sgr0;  // default colours, no attributes
  std::string bold;
  std::string rev;
  std::string el;     // erase to the end of the line
  std::string clear;  // erase the screen, cursor to the top-left corner
  std::string civis;  // hide the cursor
  std::string cnorm;  // show the cursor
  std::string smkx;   // keypad transmit mode on (the entry's key strings hold only in it)
  std::string rmkx;   // ... and off
  std::string bel;
  int colors = 8;             // 0: no colours at all
  bool auto_margins = true;   // am: writing the last column may wrap
  bool late_wrap = true;      // xenl: the wrap waits for the next character
  bool move_standout = true;  // msgr: the cursor may move while an attribute is set
  // The entry can place the cursor (cup). A terminal that cannot (dumb, a printing terminal)
  // cannot show the screen; the ECMA-48 fallback is for types terminfo does not know.
  bool addressable = true;

  // ECMA-48 sequences for a terminal whose terminfo entry is unknown.
  static TerminalCaps fallback();
  // The capabilities of the terminal type `term` (nullptr: $TERM); nullopt when terminfo has
  // no entry for it. `fd` is where the entry's size would be measured; nothing is written.
  static std::optional<TerminalCaps> load(const char* term, int fd);

  // A parameterised capability with its parameters, delays dropped.
  static std::string format(const std::string& capability, int first, int second = 0);
  std::string move(int row, int col) const { return format(cup, row, col); }
  std::string foreground(int ansi_colour) const;
  std::string background(int ansi_colour) const;
};

// The sequence that switches the terminal to a cell attribute: attribute 7 is the terminal's
// default colours; others are the PC's 16 foreground and 8 background colours, bright
// foregrounds as colours 8-15 where the terminal has 16, else as bold; blink as bold.
std::string sgr_sequence(unsigned char attr, const TerminalCaps& caps);
