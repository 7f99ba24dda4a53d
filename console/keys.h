#pragma once

#include <string>
#include <vector>

// One key as the line editor sees it: a byte of text (control bytes included: the editor gives
// them their meaning), or a key that a terminal sends as an escape sequence.
struct Key {
  enum Name {
    text,    // `byte` typed
    escape,  // the ESC key alone
    alt,     // Alt with `byte` (ESC then the byte)
    left,
    right,
    up,
    down,
    home,
    end,
    del,         // the Delete key
    word_left,   // Ctrl+Left
    word_right,  // Ctrl+Right
    other,       // a function key or a sequence without a meaning here
  };
  Name name = text;
  unsigned char byte = 0;

  bool operator==(const Key&) const = default;
};

// Turns the bytes a terminal sends into keys. Escape sequences (ECMA-48 control sequences
// ESC [ ... final, ESC O x, and the variants xterm, st, rxvt and the Linux console send for the
// cursor, editing and keypad keys, in keypad transmit mode and out of it) may arrive split
// across any number of reads: the parser keeps its place between bytes. A sequence ends at its
// final byte or at an intermediate one (rxvt ends keys in '$'), never at the key after it. An
// ESC that nothing follows is the ESC key only once the caller says no byte came within its
// wait (timeout()).
class KeyParser {
 public:
  // Takes the next byte; appends to `keys` the keys it completes (none while a sequence is
  // still open, two when it ends a lone ESC and is a key of its own).
  void take(unsigned char byte, std::vector<Key>& keys);

  // An ESC has come and nothing after it yet: the caller should wait a short time for the rest
  // of a sequence before calling timeout().
  bool after_escape() const { return state_ == State::escape; }
  // No byte followed in time: a lone ESC becomes the ESC key. Sequences begun further are kept,
  // since their next byte always ends them one way or another.
  void timeout(std::vector<Key>& keys);

 private:
  enum class State { ground, escape, csi, ss3, linux_function };

  void ground(unsigned char byte, std::vector<Key>& keys);
  Key control_sequence(unsigned char final) const;
  Key ss3_sequence(unsigned char final) const;
  // The parameter at `index` (0-based, ';'-separated), or `absent` when there is none.
  int parameter(size_t index, int absent) const;

  State state_ = State::ground;
  // Parameter bytes of the open sequence; a runaway sequence keeps only its start, which is all
  // a key needs.
  std::string parameters_;
};
