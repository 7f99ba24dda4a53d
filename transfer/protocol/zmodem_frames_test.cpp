/*
 * Checks the encoder by the bytes it writes and by feeding its headers back through ReplyParser,
 * whole and with single bits flipped. The parser takes one byte per call and holds its state
 * between calls, so noise, headers and runs of CAN can be given in pieces.
 */
#include "transfer/protocol/zmodem_frames.h"

#include <gtest/gtest.h>

using namespace zmodem;

namespace {

std::vector<ReplyParser::Event> parse(ReplyParser& parser, const std::vector<std::uint8_t>& bytes) {
  std::vector<ReplyParser::Event> events;
  for (std::uint8_t b : bytes) {
    const auto e = parser.feed(b);
    if (e != ReplyParser::Event::none) events.push_back(e);
  }
  return events;
}

TEST(ZmodemFrames, TheHexHeaderAsTheDescriptionShowsIt) {
  Encoder encoder;
  std::vector<std::uint8_t> out;
  encoder.hex_header(out, Header::at(ZRQINIT, 0));
  // The literal is split after \x18 because a hex escape would also take in the B and the digits
  // after it.
  EXPECT_EQ(std::string(out.begin(), out.end()),
            "**\x18"
            "B00000000000000\r\x8a\x11");
  out.clear();
  encoder.hex_header(out, Header::at(ZFIN, 0));
  EXPECT_EQ(out.back(), 0x8a);  // no XON after ZFIN
}

TEST(ZmodemFrames, EveryHeaderFormReadsBackAndADamagedOneIsNot) {
  const Header header{ZRPOS, {0x18, 0x11, 0xFF, 0x7F}};  // bytes that must be escaped
  // 0 is the hex form, 1 binary with the 16-bit CRC, 2 binary with CRC-32.
  for (int form = 0; form < 3; ++form) {
    SCOPED_TRACE(form);
    Encoder encoder;
    encoder.use_crc32(form == 2);
    std::vector<std::uint8_t> out = {'n', 'o', '*', 's', 'e'};  // noise first
    if (form == 0) {
      encoder.hex_header(out, header);
    } else {
      encoder.binary_header(out, header);
    }
    ReplyParser parser;
    EXPECT_EQ(parse(parser, out), std::vector<ReplyParser::Event>{ReplyParser::Event::header});
    EXPECT_EQ(parser.header(), header);
    // The range leaves out the noise, the lead-in and the last three bytes: in hex form these are
    // CR, 0x8a and XON, which carry nothing of the header.
    for (std::size_t i = 8; i < out.size() - 3; ++i) {
      std::vector<std::uint8_t> damaged = out;
      damaged[i] ^= 0x01;
      ReplyParser fresh;
      const auto events = parse(fresh, damaged);
      if (!events.empty()) {
        EXPECT_NE(fresh.header(), header) << "byte " << i;
      }
    }
  }
}

TEST(ZmodemFrames, FiveCanCancel) {
  ReplyParser parser;
  EXPECT_TRUE(parse(parser, {0x18, 0x18, 0x18, 0x18}).empty());
  EXPECT_EQ(parse(parser, {0x18}), std::vector<ReplyParser::Event>{ReplyParser::Event::cancel});
}

TEST(ZmodemFrames, ACrAfterAnAtSignIsEscaped) {
  Encoder encoder;
  std::vector<std::uint8_t> out;
  const std::uint8_t data[] = {'\r', '@', '\r', 'x'};
  encoder.subpacket(out, data, sizeof data, ZCRCG);
  // The first CR stays plain as no @ precedes it; the ZDLE, frame end and CRC after x are not
  // compared.
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 5),
            (std::vector<std::uint8_t>{'\r', '@', ZDLE, '\r' ^ 0x40, 'x'}));
}

}  // namespace
