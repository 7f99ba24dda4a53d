#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transfer/protocol/outgoing.h"
#include "transfer/protocol/zmodem_frames.h"

// Sends a batch of files with ZMODEM: ZRQINIT until the receiver's ZRINIT, then for each file
// ZFILE (name, size, time) and the data from where the receiver's ZRPOS says, in subpackets
// with the receiver's CRC and escaping, streamed while it allows, resent from the position
// any later ZRPOS names; ZEOF; and ZFIN and "OO" at the end.
class ZmodemSender {
 public:
  explicit ZmodemSender(SendContext& context);
  Result send(const std::vector<Outgoing>& files);

  // How long one wait for a reply may take, and how often a frame is sent before the far end
  // counts as gone.
  int reply_timeout_ms = 10000;
  int tries = 10;

 private:
  enum class Reply { header, timeout, cancel, gone, stop };
  enum class Step { ok, skipped, end };

  Reply await(int timeout_ms);
  Reply poll();
  bool send_out();
  Result end_with(Outcome outcome, std::string reason);
  Result end_after(Reply reply, const std::string& waiting_for);
  Result end_after_write();
  bool start_session();
  Step send_file(const Outgoing& file, std::size_t left_files, std::uint64_t left_bytes);
  Step send_data(const Outgoing& file, FileReader& reader, std::uint32_t position);
  void send_header(const zmodem::Header& header, bool hex);
  void answer_crc_request(FileReader& reader, const Outgoing& file);
  void cancel_session();
  void finish_session();

  SendContext& context_;
  zmodem::Encoder encoder_;
  zmodem::ReplyParser parser_;
  zmodem::Header reply_;
  std::vector<std::uint8_t> out_;
  std::vector<std::uint8_t> in_;  // read from the line, not yet parsed from in_pos_ on
  std::size_t in_pos_ = 0;
  int write_status_ = 1;
  std::vector<std::uint8_t> block_;
  std::vector<std::uint8_t> ahead_;  // the file from send_data's ahead_at on
  std::uint8_t receiver_flags_ = 0;
  std::uint32_t receiver_buffer_ = 0;
  Result result_;
};
