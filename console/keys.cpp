#include "console/keys.h"

#include <optional>

namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr size_t kKeptParameters = 16;

bool final_byte(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

// The modifier parameter of xterm's keys is 1 + (Shift 1, Alt 2, Ctrl 4).
bool ctrl_or_alt(int modifier) {
  return modifier > 1 && ((modifier - 1) & 6) != 0;
}

}  // namespace

void KeyParser::take(unsigned char byte, std::vector<Key>& keys) {
  switch (state_) {
    case State::ground:
      ground(byte, keys);
      return;
    case State::escape:
      if (byte == '[' || byte == 'O') {
        state_ = byte == '[' ? State::csi : State::ss3;
        parameters_.clear();
        return;
      }
      if (byte == kEsc) {  // the first ESC was a key of its own; the second may begin a sequence
        keys.push_back({Key::escape, 0});
        return;
      }
      state_ = State::ground;
      if ((byte >= 0x20 && byte <= 0x7F) || byte == 0x08) {
        keys.push_back({Key::alt, byte});
        return;
      }
      keys.push_back({Key::escape, 0});
      ground(byte, keys);
      return;
    case State::csi:
    case State::ss3:
      if (state_ == State::csi && byte == '[' && parameters_.empty()) {
        state_ = State::linux_function;  // ESC [ [ A .. E: F1 to F5 on the Linux console
        return;
      }
      if (byte >= 0x30 && byte <= 0x3F) {
        if (parameters_.size() < kKeptParameters) parameters_.push_back(static_cast<char>(byte));
        return;
      }
      // Keys carry no intermediate bytes, but rxvt ends its shifted keys in '$' (ESC [ 3 $ is
      // Shift+Delete) and the keypad's space may come as ESC O SP: such a byte ends the
      // sequence as a final byte does, so the key typed after it stays a key of its own.
      if (final_byte(byte) || (byte >= 0x20 && byte <= 0x2F)) {
        keys.push_back(state_ == State::csi ? control_sequence(byte) : ss3_sequence(byte));
        state_ = State::ground;
        return;
      }
      // Not a byte of a sequence: what came so far is dropped and the byte is a key anew.
      state_ = State::ground;
      ground(byte, keys);
      return;
    case State::linux_function:
      state_ = State::ground;
      if (byte >= 'A' && byte <= 'E') {
        keys.push_back({Key::other, 0});
      } else {
        ground(byte, keys);
      }
      return;
  }
}

void KeyParser::timeout(std::vector<Key>& keys) {
  if (state_ != State::escape) return;
  state_ = State::ground;
  keys.push_back({Key::escape, 0});
}

void KeyParser::ground(unsigned char byte, std::vector<Key>& keys) {
  if (byte == kEsc) {
    state_ = State::escape;
    return;
  }
  keys.push_back({Key::text, byte});
}

int KeyParser::parameter(size_t index, int absent) const {
  size_t at = 0;
  for (size_t i = 0; i < index; ++i) {
    at = parameters_.find(';', at);
    if (at == std::string::npos) return absent;
    ++at;
  }
  int value = 0;
  bool any = false;
  for (; at < parameters_.size() && parameters_[at] >= '0' && parameters_[at] <= '9'; ++at) {
    if (value < 10000) value = value * 10 + (parameters_[at] - '0');
    any = true;
  }
  return any ? value : absent;
}

namespace {

// The cursor keys, which end both ESC [ and ESC O sequences.
std::optional<Key> cursor_key(unsigned char final, bool modified) {
  switch (final) {
    case 'A':
      return Key{Key::up, 0};
    case 'B':
      return Key{Key::down, 0};
    case 'C':
      return Key{modified ? Key::word_right : Key::right, 0};
    case 'D':
      return Key{modified ? Key::word_left : Key::left, 0};
    case 'H':
      return Key{Key::home, 0};
    case 'F':
      return Key{Key::end, 0};
    default:
      return std::nullopt;
  }
}

}  // namespace

Key KeyParser::control_sequence(unsigned char final) const {
  // Private parameters (ESC [ ? ..., ESC [ > ...) belong to replies and reports, not to keys.
  if (!parameters_.empty() && parameters_[0] >= 0x3C) return {Key::other, 0};
  if (const auto key = cursor_key(final, ctrl_or_alt(parameter(1, 1)))) return *key;
  switch (final) {
    case 'a':  // rxvt: Shift with the arrows
      return {Key::up, 0};
    case 'b':
      return {Key::down, 0};
    case 'c':
      return {Key::right, 0};
    case 'd':
      return {Key::left, 0};
    case 'P':  // st's Delete outside keypad transmit mode
      return {parameters_.empty() ? Key::del : Key::other, 0};
    case '~':  // vt220 editing keys; rxvt adds ^ (Ctrl), $ (Shift) and @ (Ctrl+Shift)
    case '^':
    case '$':
    case '@':
      switch (parameter(0, 0)) {
        case 1:
        case 7:
          return {Key::home, 0};
        case 4:
        case 8:
          return {Key::end, 0};
        case 3:
          return {Key::del, 0};
        default:
          return {Key::other, 0};
      }
    default:
      return {Key::other, 0};
  }
}

Key KeyParser::ss3_sequence(unsigned char final) const {
  if (const auto key = cursor_key(final, ctrl_or_alt(parameter(0, 1)))) return *key;
  switch (final) {
    // The numeric keypad in keypad transmit mode. With Num Lock on, xterm, rxvt and st send its
    // digits as they are; these come with Num Lock off, where rxvt sends its editing keys so,
    // and xterm and rxvt its signs and Enter.
    case 'w':
      return {Key::home, 0};
    case 'q':
      return {Key::end, 0};
    case 'n':
      return {Key::del, 0};
    case 't':
      return {Key::left, 0};
    case 'v':
      return {Key::right, 0};
    case 'x':
      return {Key::up, 0};
    case 'r':
      return {Key::down, 0};
    case 'k':
      return {Key::text, '+'};
    case 'm':
      return {Key::text, '-'};
    case 'j':
      return {Key::text, '*'};
    case 'o':
      return {Key::text, '/'};
    case 'X':
      return {Key::text, '='};
    case 'l':
      return {Key::text, ','};
    case 'M':  // Enter
      return {Key::text, '\r'};
    case 'I':
      return {Key::text, '\t'};
    case ' ':
      return {Key::text, ' '};
    case 'a':  // rxvt: Ctrl with the arrows
      return {Key::up, 0};
    case 'b':
      return {Key::down, 0};
    case 'c':
      return {Key::word_right, 0};
    case 'd':
      return {Key::word_left, 0};
    default:
      return {Key::other, 0};
  }
}
