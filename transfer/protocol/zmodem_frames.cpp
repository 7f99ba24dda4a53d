/*
 * Turns ZMODEM headers and data subpackets into bytes for the line, and picks the receiver's
 * headers out of the bytes that come back. Encoder appends to the caller's buffer and works out
 * each CRC over the plain bytes, before escaping. Its last_ carries the last byte written from
 * call to call, because the escaping of CR depends on it. ReplyParser is a state machine fed one
 * byte at a time; it reports a header only once its CRC matches, and otherwise goes back to
 * hunting.
 */
#include "transfer/protocol/zmodem_frames.h"

#include "transfer/protocol/crc.h"

namespace zmodem {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void put_hex(std::vector<std::uint8_t>& out, std::uint8_t byte) {
  out.push_back(static_cast<std::uint8_t>(hex_digits[byte >> 4]));
  out.push_back(static_cast<std::uint8_t>(hex_digits[byte & 15]));
}

}  // namespace

// escape_ starts as all zeros, which would let ZDLE through bare, so the basic set is filled in
// before first use.
Encoder::Encoder() {
  escape_controls(false);
}

// Builds the table anew, so a call replaces earlier settings and does not add to them. The loop
// comes last so that CR, set to 2 before it, becomes 1 when every control character is wanted.
void Encoder::escape_controls(bool controls, bool eight_bit) {
  escape_.fill(0);
  // ZDLE itself, and what flow control or a network would take: DLE, XON, XOFF, with and
  // without the high bit.
  for (std::uint8_t c : {ZDLE, std::uint8_t{0x10}, XON, XOFF}) {
    escape_[c] = 1;
    escape_[c | 0x80] = 1;
  }
  escape_['\r'] = escape_['\r' | 0x80] = 2;
  for (unsigned c = 0; c < 256; ++c) {
    if (controls && (c & 0x60) == 0) escape_[c] = 1;
    if (eight_bit && c >= 0x80) escape_[c] = 1;
  }
}

// last_ holds the byte as it went out, after the XOR. XON (0x11) becomes 18 51; a CR after '@'
// becomes 18 4D, and elsewhere stays 0D.
void Encoder::put(std::vector<std::uint8_t>& out, std::uint8_t byte) {
  const std::uint8_t how = escape_[byte];
  if (how == 1 || (how == 2 && (last_ & 0x7F) == '@')) {
    out.push_back(ZDLE);
    byte ^= 0x40;
  }
  out.push_back(byte);
  last_ = byte;
}

// Follows the same rule as put, and the two must stay in step. data must not point into out, since
// the resize may move the buffer.
void Encoder::put_escaped(std::vector<std::uint8_t>& out, const std::uint8_t* data,
                          std::size_t size) {
  // The hot loop of a transfer: at most two bytes out for each in, written through a pointer.
  const std::size_t start = out.size();
  out.resize(start + 2 * size);
  // Taken after the resize, which may have moved the storage. The unused room is cut off at the
  // end.
  std::uint8_t* to = out.data() + start;
  std::uint8_t last = last_;
  for (std::size_t i = 0; i < size; ++i) {
    std::uint8_t byte = data[i];
    const std::uint8_t how = escape_[byte];
    if (how != 0 && (how == 1 || (last & 0x7F) == '@')) {
      *to++ = ZDLE;
      byte ^= 0x40;
    }
    *to++ = byte;
    last = byte;
  }
  last_ = last;
  out.resize(static_cast<std::size_t>(to - out.data()));
}

// The type, four bytes and CRC-16 become 14 hex digits. None of them needs escaping, so put is not
// used.
void Encoder::hex_header(std::vector<std::uint8_t>& out, const Header& header) {
  const std::uint8_t bytes[5] = {header.type, header.p[0], header.p[1], header.p[2], header.p[3]};
  const std::uint16_t crc = crc16(bytes, 5);
  out.insert(out.end(), {ZPAD, ZPAD, ZDLE, ZHEX});
  for (std::uint8_t b : bytes) put_hex(out, b);
  put_hex(out, static_cast<std::uint8_t>(crc >> 8));
  put_hex(out, static_cast<std::uint8_t>(crc));
  // CR and LF with the high bit, then XON to undo a spurious XOFF, except where the receiver
  // is about to leave: after ZACK and ZFIN.
  out.push_back('\r');
  out.push_back('\n' | 0x80);
  if (header.type != ZACK && header.type != ZFIN) out.push_back(XON);
  last_ = out.back();
}

void Encoder::binary_header(std::vector<std::uint8_t>& out, const Header& header) {
  const std::uint8_t bytes[5] = {header.type, header.p[0], header.p[1], header.p[2], header.p[3]};
  out.insert(out.end(), {ZPAD, ZDLE, crc32_ ? ZBIN32 : ZBIN});
  // Set before the escaping starts, as put_escaped reads it.
  last_ = out.back();
  put_escaped(out, bytes, 5);
  if (crc32_) {
    const std::uint32_t crc = ::crc32(bytes, 5);
    // The CRC-32 goes low byte first, the CRC-16 below high byte first. Both pass through put,
    // since a CRC byte can be one that needs escaping.
    for (int shift = 0; shift < 32; shift += 8) put(out, static_cast<std::uint8_t>(crc >> shift));
  } else {
    const std::uint16_t crc = crc16(bytes, 5);
    put(out, static_cast<std::uint8_t>(crc >> 8));
    put(out, static_cast<std::uint8_t>(crc));
  }
}

void Encoder::subpacket(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size,
                        FrameEnd end) {
  put_escaped(out, data, size);
  // ZDLE and the end byte go out raw. 'h' to 'k' lie outside 0x40-0x5F, where escaped control
  // characters land, so the receiver can tell an end from data.
  out.push_back(ZDLE);
  out.push_back(end);
  last_ = end;
  const std::uint8_t end_byte = end;
  if (crc32_) {
    // The CRC runs on over the end byte but leaves out the ZDLE before it.
    const std::uint32_t crc = ~crc32_update(crc32_update(0xFFFFFFFFu, data, size), &end_byte, 1);
    for (int shift = 0; shift < 32; shift += 8) put(out, static_cast<std::uint8_t>(crc >> shift));
  } else {
    const std::uint16_t crc = crc16_update(crc16_update(0, data, size), &end_byte, 1);
    put(out, static_cast<std::uint8_t>(crc >> 8));
    put(out, static_cast<std::uint8_t>(crc));
  }
  // The receiver answers a ZCRCW; an XON first undoes any XOFF the line took.
  if (end == ZCRCW) {
    out.push_back(XON);
    last_ = XON;
  }
}

void ReplyParser::reset() {
  state_ = State::hunt;
  count_ = 0;
  escaped_ = false;
  cans_ = 0;
}

// After Event::header, header() holds the new header until another good one replaces it. The CAN
// count comes before the states, so a cancel is seen even in the middle of a header.
ReplyParser::Event ReplyParser::feed(std::uint8_t byte) {
  cans_ = byte == ZDLE ? cans_ + 1 : 0;
  if (cans_ >= 5) {
    reset();
    return Event::cancel;
  }
  switch (state_) {
    case State::hunt:
      if (byte == ZPAD) state_ = State::pad;
      return Event::none;
    case State::pad:
      if (byte == ZDLE) {
        state_ = State::dle;
      } else if (byte != ZPAD) {
        // Further ZPADs stay in this state, because a hex header starts with two.
        state_ = State::hunt;
      }
      return Event::none;
    case State::dle:
      count_ = 0;
      escaped_ = false;
      format_ = byte;
      if (byte == ZHEX) {
        state_ = State::hex;
      } else if (byte == ZBIN || byte == ZBIN32) {
        state_ = State::binary;
      } else {
        state_ = byte == ZPAD ? State::pad : State::hunt;
      }
      return Event::none;
    case State::hex: {
      const int value = hex_value(byte);
      if (value < 0) {
        state_ = byte == ZPAD ? State::pad : State::hunt;
        return Event::none;
      }
      std::uint8_t& slot = bytes_[count_ / 2];
      // An even digit sets the high half and clears what an earlier header left; the odd one fills
      // the low half. '1' then 'b' gives 0x10, then 0x1B.
      slot = static_cast<std::uint8_t>(count_ % 2 == 0 ? value << 4 : slot | value);
      if (++count_ == 14) return finish();
      return Event::none;
    }
    case State::binary: {
      // Flow control characters are never part of a header: they come escaped.
      if ((byte & 0x7F) == XON || (byte & 0x7F) == XOFF) return Event::none;
      if (escaped_) {
        escaped_ = false;
        // 0x7F and 0xFF have escapes of their own, as the XOR with 0x40 does not cover them.
        if (byte == 'l') {
          byte = 0x7F;
        } else if (byte == 'm') {
          byte = 0xFF;
        } else if ((byte & 0x60) == 0x40) {
          byte ^= 0x40;
        } else {
          state_ = State::hunt;  // ZDLE and something no sender escapes
          return Event::none;
        }
      } else if (byte == ZDLE) {
        escaped_ = true;
        return Event::none;
      }
      bytes_[count_++] = byte;
      // Type, four bytes and the CRC: 5 + 4 or 5 + 2. Nine is also all that bytes_ can hold.
      if (count_ == (format_ == ZBIN32 ? 9u : 7u)) return finish();
      return Event::none;
    }
  }
  return Event::none;
}

ReplyParser::Event ReplyParser::finish() {
  state_ = State::hunt;
  bool good;
  if (format_ == ZBIN32) {
    const std::uint32_t crc = crc32(bytes_.data(), 5);
    good = bytes_[5] == static_cast<std::uint8_t>(crc) &&
           bytes_[6] == static_cast<std::uint8_t>(crc >> 8) &&
           bytes_[7] == static_cast<std::uint8_t>(crc >> 16) &&
           bytes_[8] == static_cast<std::uint8_t>(crc >> 24);
  } else {
    // Over the header and its own CRC (high byte first) a CRC-16 comes out 0.
    good = crc16(bytes_.data(), 7) == 0;
  }
  // A damaged header is dropped without an event, and header_ keeps the last good one.
  if (!good) return Event::none;
  header_.type = bytes_[0];
  for (int i = 0; i < 4; ++i) header_.p[i] = bytes_[1 + i];
  return Event::header;
}

}  // namespace zmodem
