#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/protocol/outgoing.h"

// Sends files in the blocks of XMODEM and YMODEM, as the 1985 reference lays them out: SOH
// (128 bytes) or STX (1024 bytes), the block number and its complement, the data, and a
// CRC-16 or (XMODEM, when the receiver asks with NAK) an arithmetic checksum; each block
// waits for ACK and is sent again on NAK or silence; EOT ends a file.
//
// YMODEM sends a batch: before each file a block 0 with its name, size and time, and after
// the last an empty block 0. XMODEM sends one file and no name.
class XmodemSender {
 public:
  explicit XmodemSender(SendContext& context);
  Result send_ymodem(const std::vector<Outgoing>& files);
  Result send_xmodem(const Outgoing& file);

  int reply_timeout_ms = 10000;  // one wait for ACK or NAK
  int start_timeout_ms = 60000;  // the wait for the receiver's first C or NAK
  int tries = 10;                // sends of one block before the far end counts as gone

 private:
  enum class Reply { ack, nak, start_crc, timeout, cancel, gone, stop };
  enum class Sent { ok, refused, ended };

  Reply await(int timeout_ms);
  bool await_start(bool crc_only, const char* waiting_for);
  // refused: every try was answered with NAK or nothing; ended: result_ says why.
  Sent send_block(std::uint8_t number, const std::uint8_t* data, std::size_t size,
                  std::size_t block, std::uint8_t fill, const std::string& what);
  bool send_block_or_end(std::uint8_t number, const std::uint8_t* data, std::size_t size,
                         std::size_t block, std::uint8_t fill, const std::string& what);
  bool send_file_data(const Outgoing& file);
  bool send_end_of_file(const Outgoing& file);
  bool end_with(Outcome outcome, std::string reason);
  bool end_after(Reply reply, const std::string& waiting_for);
  bool write_out();

  SendContext& context_;
  bool crc_ = true;
  bool long_blocks_ = true;  // 1024-byte blocks: YMODEM, and XMODEM with CRC
  bool fallback_ = false;    // XMODEM: 128-byte blocks when the first 1024-byte one is refused
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> in_;
  std::size_t in_pos_ = 0;
  int write_status_ = 1;
  int cans_ = 0;
  Result result_;
};
