#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The frames of ZMODEM: the headers both ends send and the data subpackets the sender sends,
// as the 1988 description of the protocol lays them out.
namespace zmodem {

constexpr std::uint8_t ZPAD = '*';
constexpr std::uint8_t ZDLE = 0x18;   // also CAN: five in a row cancel the session
constexpr std::uint8_t ZBIN = 'A';    // binary header, CRC-16
constexpr std::uint8_t ZHEX = 'B';    // hex header, CRC-16
constexpr std::uint8_t ZBIN32 = 'C';  // binary header, CRC-32
constexpr std::uint8_t XON = 0x11;
constexpr std::uint8_t XOFF = 0x13;

enum FrameType : std::uint8_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZNAK = 6,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,
  ZCHALLENGE = 14,
  ZCOMPL = 15,
  ZCAN = 16,
  ZFREECNT = 17,
  ZCOMMAND = 18,
  ZSTDERR = 19,
};

// How a data subpacket ends, and so what follows it.
enum FrameEnd : std::uint8_t {
  ZCRCE = 'h',  // the frame ends; a header follows
  ZCRCG = 'i',  // the frame goes on, no reply expected
  ZCRCQ = 'j',  // the frame goes on; the receiver answers with ZACK
  ZCRCW = 'k',  // the frame ends; the receiver answers with ZACK
};

// ZRINIT's ZF0: what the receiver can do and wants.
constexpr std::uint8_t CANFDX = 0x01;   // full duplex
constexpr std::uint8_t CANOVIO = 0x02;  // receives while it writes to disk
constexpr std::uint8_t CANBRK = 0x04;
constexpr std::uint8_t CANFC32 = 0x20;  // takes CRC-32 frames
constexpr std::uint8_t ESCCTL = 0x40;   // wants every control character escaped
constexpr std::uint8_t ESC8 = 0x80;     // wants 8-bit characters escaped

// ZFILE's ZF0: how the file is to be taken.
constexpr std::uint8_t ZCBIN = 1;  // binary: no conversion

// A header: its type and four bytes, ZP0 first. For flags the same four bytes are ZF3, ZF2,
// ZF1, ZF0 (ZF0 is the last).
struct Header {
  std::uint8_t type = 0;
  std::array<std::uint8_t, 4> p{};

  std::uint32_t position() const {
    return p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16 |
           static_cast<std::uint32_t>(p[3]) << 24;
  }
  std::uint8_t zf0() const { return p[3]; }
  static Header at(std::uint8_t type, std::uint32_t position) {
    return {type,
            {static_cast<std::uint8_t>(position), static_cast<std::uint8_t>(position >> 8),
             static_cast<std::uint8_t>(position >> 16), static_cast<std::uint8_t>(position >> 24)}};
  }
  bool operator==(const Header&) const = default;
};

// Builds what the sender writes: headers and subpackets with ZDLE escaping as the receiver
// asked. It remembers the last byte it produced, since a CR after '@' is escaped too.
class Encoder {
 public:
  Encoder();
  // Escape every control character (the receiver's ESCCTL), and/or every byte with the high
  // bit set and a control character below it (ESC8).
  void escape_controls(bool controls, bool eight_bit = false);
  void use_crc32(bool on) { crc32_ = on; }
  bool crc32() const { return crc32_; }

  void hex_header(std::vector<std::uint8_t>& out, const Header& header);
  // A binary header, with CRC-32 when use_crc32 is on.
  void binary_header(std::vector<std::uint8_t>& out, const Header& header);
  void subpacket(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size,
                 FrameEnd end);

 private:
  void put(std::vector<std::uint8_t>& out, std::uint8_t byte);
  void put_escaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t size);

  // 0: sent as it is, 1: always escaped, 2: escaped after '@' (CR).
  std::array<std::uint8_t, 256> escape_{};
  std::uint8_t last_ = 0;
  bool crc32_ = false;
};

// Reads the receiver's headers out of what arrives: hex and binary headers with either CRC,
// hunting past noise and anything else, and the session cancel of five CAN in a row.
class ReplyParser {
 public:
  enum class Event { none, header, cancel };
  Event feed(std::uint8_t byte);
  const Header& header() const { return header_; }
  void reset();

 private:
  enum class State { hunt, pad, dle, hex, binary };
  Event finish();

  State state_ = State::hunt;
  std::uint8_t format_ = 0;
  std::array<std::uint8_t, 9> bytes_{};
  std::size_t count_ = 0;  // bytes (or hex digits) taken
  bool escaped_ = false;   // a ZDLE came inside a binary header
  int cans_ = 0;           // CAN bytes in a row
  Header header_;
};

}  // namespace zmodem
