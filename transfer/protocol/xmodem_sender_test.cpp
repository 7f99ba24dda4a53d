/*
 * Runs XmodemSender against a scripted receiver in memory. The sender's writes reach the lambda in
 * BlockReceiver, which checks the frame, records the block and queues the reply that the sender
 * reads next. A Transfer ties that receiver to files in memory and a progress recorder. The tests
 * set the receiver's mode or its answer hook, call begin to queue the first request, send, and
 * then compare the recorded blocks, the raw bytes and the result.
 */
#include "transfer/protocol/xmodem_sender.h"

#include <gtest/gtest.h>

#include "transfer/protocol/crc.h"
#include "transfer/protocol/fake_line_test.h"

namespace {

constexpr std::uint8_t SOH = 1, STX = 2, EOT = 4, ACK = 6, NAK = 0x15, CAN = 0x18;

// A receiver after the 1985 reference: asks with 'C' (or NAK for the checksum), checks every
// block, and writes down what it took. answer may replace its reply to a block.
struct BlockReceiver {
  struct Block {
    std::uint8_t number;
    std::string data;
  };
  bool crc = true;
  bool ymodem = false;
  // Called once per block that passed the checks. A value is sent in place of ACK and also holds
  // back the C after block 0; nullopt leaves the normal reply.
  std::function<std::optional<std::uint8_t>(const Block&)> answer;
  std::vector<Block> blocks;  // every block that came whole, resends too
  int eots = 0;

  // Counts on the sender writing a whole frame at once. Writes of another shape, such as the
  // cancel sequence, get no reply. A failed ASSERT only leaves the lambda, so the sender then sees
  // silence.
  FakeLine line{[this](FakeLine& l, const std::uint8_t* data, std::size_t size) {
    if (size == 1 && data[0] == EOT) {
      ++eots;
      l.answer({ACK});
      // This C asks for the next block 0, be it a file's or the empty one that ends the batch.
      if (ymodem) l.answer({'C'});
      return;
    }
    if (size >= 3 && (data[0] == SOH || data[0] == STX)) {
      const std::size_t length = data[0] == STX ? 1024 : 128;
      ASSERT_EQ(size, 3 + length + (crc ? 2 : 1));
      ASSERT_EQ(data[1], static_cast<std::uint8_t>(~data[2]));
      if (crc) {
        // The CRC is sent high byte first, so running it over the data and the CRC together gives
        // 0.
        ASSERT_EQ(crc16(data + 3, length + 2), 0);
      } else {
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < length; ++i) sum = static_cast<std::uint8_t>(sum + data[3 + i]);
        ASSERT_EQ(sum, data[3 + length]);
      }
      Block block{data[1], std::string(reinterpret_cast<const char*>(data) + 3, length)};
      blocks.push_back(block);
      if (answer) {
        if (auto reply = answer(block)) {
          l.answer({*reply});
          return;
        }
      }
      l.answer({ACK});
      // YMODEM: after block 0 of a file, 'C' asks for its data.
      if (ymodem && block.number == 0 && block.data[0] != '\0') l.answer({'C'});
    }
  }};

  // Queues the request before the sender runs, which finds it in its first wait.
  void begin() { line.answer({crc ? std::uint8_t{'C'} : NAK}); }
};

struct Transfer {
  BlockReceiver receiver;
  MemoryFiles files;
  RecordedProgress progress;

  SendContext context() { return {receiver.line, progress, files.opener()}; }
};

// The i / 256 term keeps the pattern from repeating every 256 bytes: offset 0 holds 0 and offset
// 1024 holds 4, so swapped or repeated long blocks show up in a comparison.
std::string pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i * 7 + i / 256);
  return s;
}

TEST(YmodemSender, ABatchWithBlockZeroLongBlocksAndTheEmptyBlockZero) {
  Transfer run;
  run.receiver.ymodem = true;
  run.receiver.begin();
  run.files.add("a.bin", pattern(2100));
  run.files.add("empty", "");
  auto context = run.context();
  XmodemSender sender(context);
  const Result result = sender.send_ymodem(run.files.list);
  ASSERT_EQ(result.outcome, Outcome::sent) << result.reason;
  EXPECT_EQ(result.files_done, 2u);
  const auto& b = run.receiver.blocks;
  ASSERT_EQ(b.size(), 6u);  // 0, 1, 2, 3 of a.bin; 0 of empty (no data: EOT at once); the end
  EXPECT_EQ(b[0].number, 0);
  EXPECT_EQ(b[0].data.size(), 128u);
  // The length is given because the NUL after the name would otherwise end the string.
  EXPECT_EQ(b[0].data.substr(0, 6), std::string("a.bin\0", 6));
  EXPECT_EQ(b[0].data.substr(6, 22), "2100 2215053170 100644");
  EXPECT_EQ(b[1].data.size(), 1024u);
  EXPECT_EQ(b[2].data.size(), 1024u);
  EXPECT_EQ(b[3].data.size(), 128u);  // the last 52 bytes, filled with ^Z
  EXPECT_EQ(b[1].data + b[2].data + b[3].data.substr(0, 52), run.files.data[0]);
  EXPECT_EQ(b[3].data.substr(52), std::string(76, '\x1a'));
  // The literal is split so that the 0 of the size is not read as part of the octal escape before
  // it.
  EXPECT_EQ(b[4].data.substr(0, 8), std::string("empty\0"
                                                "0 ",
                                                8));
  EXPECT_EQ(b[5].number, 0);
  EXPECT_EQ(b[5].data, std::string(128, '\0'));
  EXPECT_EQ(run.receiver.eots, 2);
}

TEST(XmodemSender, TheReceiversCheckDecidesTheBlocks) {
  struct Case {
    bool crc;
    // 1200 bytes are 1024 + 128 + 48 with the CRC, and nine blocks of 128 plus 48 bytes with the
    // checksum, hence last numbers 3 and 10.
    std::vector<std::size_t> sizes;
  };
  // With CRC, 1024-byte blocks while a whole one is left; with the checksum, 128 only.
  for (const Case& c : {Case{true, {1024, 128, 128}},
                        Case{false, {128, 128, 128, 128, 128, 128, 128, 128, 128, 128}}}) {
    SCOPED_TRACE(c.crc);
    Transfer run;
    run.receiver.crc = c.crc;
    run.receiver.begin();
    run.files.add("a.bin", pattern(1200));
    auto context = run.context();
    XmodemSender sender(context);
    const Result result = sender.send_xmodem(run.files.list[0]);
    ASSERT_EQ(result.outcome, Outcome::sent) << result.reason;
    std::vector<std::size_t> sizes;
    std::string data;
    for (const auto& block : run.receiver.blocks) {
      sizes.push_back(block.data.size());
      data += block.data;
    }
    EXPECT_EQ(sizes, c.sizes);
    EXPECT_EQ(data.substr(0, 1200), run.files.data[0]);
    EXPECT_EQ(run.receiver.blocks.back().number, c.crc ? 3 : 10);
  }
}

TEST(XmodemSender, ABlockNakedIsSentAgainUntilTheRetryLimit) {
  {
    Transfer run;
    run.receiver.begin();
    run.files.add("a.bin", pattern(300));
    int naks = 0;
    run.receiver.answer = [&](const BlockReceiver::Block& b) -> std::optional<std::uint8_t> {
      // The comma counts the refusal and then yields NAK: block 2 is refused twice and taken the
      // third time. 300 bytes make three blocks, of which the last holds 44.
      if (b.number == 2 && naks < 2) return ++naks, NAK;
      return std::nullopt;
    };
    auto context = run.context();
    XmodemSender sender(context);
    EXPECT_EQ(sender.send_xmodem(run.files.list[0]).outcome, Outcome::sent);
    std::vector<int> numbers;
    for (const auto& b : run.receiver.blocks) numbers.push_back(b.number);
    EXPECT_EQ(numbers, (std::vector<int>{1, 2, 2, 2, 3}));
  }
  {
    Transfer run;
    run.receiver.begin();
    run.files.add("a.bin", pattern(300));
    run.receiver.answer = [](const BlockReceiver::Block& b) -> std::optional<std::uint8_t> {
      if (b.number == 2) return NAK;
      return std::nullopt;
    };
    auto context = run.context();
    XmodemSender sender(context);
    const Result result = sender.send_xmodem(run.files.list[0]);
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_EQ(result.reason, "too many errors at block 2 of a.bin");
    EXPECT_EQ(result.files_done, 0u);
    EXPECT_EQ(run.receiver.blocks.size(), 11u);  // block 1, then block 2 ten times
    // The receiver is told to stop.
    const auto& sent = run.receiver.line.sent;
    // The last 16 bytes sent are the cancel: eight CAN, checked here, then eight backspaces.
    EXPECT_EQ(std::vector<std::uint8_t>(sent.end() - 16, sent.end() - 8),
              std::vector<std::uint8_t>(8, CAN));
    // No "done" event may follow a failed file.
    EXPECT_EQ(run.progress.events, (std::vector<std::string>{"start a.bin"}));
  }
}

TEST(XmodemSender, AReceiverThatRefusesLongBlocksGetsShortOnes) {
  Transfer run;
  run.receiver.begin();
  run.files.add("a.bin", pattern(1100));
  run.receiver.answer = [](const BlockReceiver::Block& b) -> std::optional<std::uint8_t> {
    if (b.data.size() == 1024) return NAK;
    return std::nullopt;
  };
  auto context = run.context();
  XmodemSender sender(context);
  ASSERT_EQ(sender.send_xmodem(run.files.list[0]).outcome, Outcome::sent);
  std::string data;
  for (const auto& b : run.receiver.blocks) {
    // The receiver also recorded the refused 1024-byte block, once per try, so only the short ones
    // are joined. The 1100 bytes come as eight full blocks and one with 76 bytes.
    if (b.data.size() == 128) data += b.data;
  }
  EXPECT_EQ(data.substr(0, 1100), run.files.data[0]);
}

TEST(XmodemSender, CancelAndSilence) {
  {
    Transfer run;
    run.receiver.begin();
    run.files.add("a.bin", pattern(300));
    run.receiver.answer = [](const BlockReceiver::Block&) -> std::optional<std::uint8_t> {
      return CAN;
    };
    auto context = run.context();
    XmodemSender sender(context);
    // One CAN may be noise: the block is waited on and sent again until a second CAN.
    EXPECT_EQ(sender.send_xmodem(run.files.list[0]).outcome, Outcome::cancelled);
    // The first CAN is followed by silence, which brings a resend; the second CAN then completes
    // the pair.
    EXPECT_EQ(run.receiver.blocks.size(), 2u);
  }
  {
    // begin is not called, so the wait for the start has to run out by itself.
    Transfer run;  // no C and no NAK ever
    run.files.add("a.bin", pattern(300));
    auto context = run.context();
    XmodemSender sender(context);
    const Result result = sender.send_xmodem(run.files.list[0]);
    EXPECT_EQ(result.outcome, Outcome::timed_out);
    // No block, only the cancel: CAN and backspaces.
    std::vector<std::uint8_t> cancel(16, 0x08);
    std::fill_n(cancel.begin(), 8, CAN);
    EXPECT_EQ(run.receiver.line.sent, cancel);
  }
}

}  // namespace
