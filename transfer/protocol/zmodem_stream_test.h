#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transfer/protocol/crc.h"
#include "transfer/protocol/zmodem_frames.h"

// Reads what a ZMODEM sender writes, as a receiver would: headers in either form and the data
// subpackets after ZFILE and ZDATA, each checked against its CRC. For tests only; written apart
// from the sender's own code, after the description of the frames.
class SenderStream {
 public:
  struct Frame {
    bool is_header = false;
    std::uint8_t format = 0;  // of a header: 'A', 'B' or 'C'
    zmodem::Header header;
    std::string data;  // of a subpacket
    std::uint8_t end = 0;
    bool crc32 = false;
    bool good = false;  // the CRC matched
  };

  // Takes bytes; the frames complete so far.
  std::vector<Frame> feed(const std::uint8_t* bytes, std::size_t size) {
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    std::vector<Frame> frames;
    for (;;) {
      std::size_t at = pos_;
      std::optional<Frame> frame = in_data_ ? subpacket(at) : header(at);
      if (!frame) break;
      pos_ = at;
      frames.push_back(*frame);
    }
    return frames;
  }

  // Control characters (below 0x20, with and without the high bit) that came unescaped inside
  // binary headers and subpackets.
  std::vector<std::uint8_t> raw_controls;

 private:
  bool take(std::size_t& at, std::uint8_t& byte) {
    if (at >= buffer_.size()) return false;
    byte = buffer_[at++];
    return true;
  }
  // One byte of a binary frame, ZDLE escapes undone; sets end when ZDLE and a frame end came.
  bool unescaped(std::size_t& at, std::uint8_t& byte, std::uint8_t* end = nullptr) {
    if (!take(at, byte)) return false;
    if (byte != zmodem::ZDLE) {
      if ((byte & 0x60) == 0) raw_controls.push_back(byte);
      return true;
    }
    if (!take(at, byte)) return false;
    if (end != nullptr && byte >= 'h' && byte <= 'k') {
      *end = byte;
      return true;
    }
    byte = byte == 'l' ? 0x7F : byte == 'm' ? 0xFF : byte ^ 0x40;
    return true;
  }

  std::optional<Frame> header(std::size_t& at) {
    std::uint8_t byte;
    for (;;) {  // hunt for ZPAD, more of them, then ZDLE
      if (!take(at, byte)) return std::nullopt;
      if (byte != zmodem::ZPAD) {
        pos_ = at;
        continue;
      }
      std::uint8_t next;
      do {
        if (!take(at, next)) return std::nullopt;
      } while (next == zmodem::ZPAD);
      if (next == zmodem::ZDLE) break;
      pos_ = at;
    }
    Frame frame;
    frame.is_header = true;
    if (!take(at, frame.format)) return std::nullopt;
    std::uint8_t raw[9];
    if (frame.format == zmodem::ZHEX) {
      for (int i = 0; i < 7; ++i) {
        std::uint8_t hi, lo;
        if (!take(at, hi) || !take(at, lo)) return std::nullopt;
        raw[i] = static_cast<std::uint8_t>(std::stoi(std::string{char(hi), char(lo)}, nullptr, 16));
      }
      frame.good = crc16(raw, 7) == 0;
    } else {
      const int count = frame.format == zmodem::ZBIN32 ? 9 : 7;
      for (int i = 0; i < count; ++i) {
        if (!unescaped(at, raw[i])) return std::nullopt;
      }
      if (count == 9) {
        const std::uint32_t crc = ::crc32(raw, 5);
        frame.good = raw[5] == (crc & 0xFF) && raw[6] == ((crc >> 8) & 0xFF) &&
                     raw[7] == ((crc >> 16) & 0xFF) && raw[8] == (crc >> 24);
      } else {
        frame.good = crc16(raw, 7) == 0;
      }
    }
    frame.header.type = raw[0];
    for (int i = 0; i < 4; ++i) frame.header.p[i] = raw[1 + i];
    if (frame.good && frame.format != zmodem::ZHEX &&
        (frame.header.type == zmodem::ZFILE || frame.header.type == zmodem::ZDATA)) {
      in_data_ = true;
      crc32_ = frame.format == zmodem::ZBIN32;
    }
    return frame;
  }

  std::optional<Frame> subpacket(std::size_t& at) {
    Frame frame;
    frame.crc32 = crc32_;
    for (;;) {
      std::uint8_t byte;
      std::uint8_t end = 0;
      if (!unescaped(at, byte, &end)) return std::nullopt;
      if (end != 0) {
        frame.end = end;
        break;
      }
      frame.data.push_back(static_cast<char>(byte));
    }
    std::string checked = frame.data + static_cast<char>(frame.end);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(checked.data());
    std::uint8_t crc[4];
    for (int i = 0; i < (crc32_ ? 4 : 2); ++i) {
      if (!unescaped(at, crc[i])) return std::nullopt;
    }
    if (crc32_) {
      const std::uint32_t want = ::crc32(bytes, checked.size());
      frame.good = crc[0] == (want & 0xFF) && crc[1] == ((want >> 8) & 0xFF) &&
                   crc[2] == ((want >> 16) & 0xFF) && crc[3] == (want >> 24);
    } else {
      const std::uint16_t want = crc16(bytes, checked.size());
      frame.good = crc[0] == (want >> 8) && crc[1] == (want & 0xFF);
    }
    if (frame.end == zmodem::ZCRCE || frame.end == zmodem::ZCRCW) in_data_ = false;
    return frame;
  }

  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  bool in_data_ = false;
  bool crc32_ = false;
};
