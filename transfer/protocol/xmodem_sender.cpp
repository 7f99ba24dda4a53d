/*
 * Runs the sending half of XMODEM and YMODEM as stop-and-wait: wait for the receiver's request,
 * write one block, wait for its verdict, then go on or repeat. Both public calls use await_start
 * and then send_file_data, which cuts the file into blocks for send_block and closes it with EOT.
 * Replies are read in await, which leaves unread bytes in in_ for the next wait. Failures end in
 * end_with, which records the outcome in result_ and returns false, so callers only hand the false
 * up. The sender holds a reference to its context, which must outlive it.
 */
#include "transfer/protocol/xmodem_sender.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "transfer/protocol/crc.h"
#include "transfer/protocol/line.h"

namespace {

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t SUB = 0x1A;  // fills the last block
constexpr int slice_ms = 200;

using Clock = std::chrono::steady_clock;

}  // namespace

XmodemSender::XmodemSender(SendContext& context) : context_(context) {}

// Returns the first byte that means something and drops the others. What follows it stays in in_,
// so when ACK and C come in one read, the next call finds the C without touching the line.
XmodemSender::Reply XmodemSender::await(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Two limits end the wait: the deadline holds when noise keeps coming, and quiet_ms adds up the
  // empty reads, so one that returns early still counts in full. For 10000 ms in slices of 200, 50
  // empty reads are enough.
  int quiet_ms = 0;
  for (;;) {
    while (in_pos_ < in_.size()) {
      const std::uint8_t byte = in_[in_pos_++];
      // Two CAN in a row cancel; one alone may be noise.
      cans_ = byte == CAN ? cans_ + 1 : 0;
      // Clearing in_ does not reset cans_, so a CAN before a resend and one after it still make
      // two if no other byte was read between them.
      if (cans_ >= 2) return Reply::cancel;
      if (byte == ACK) return Reply::ack;
      if (byte == NAK) return Reply::nak;
      if (byte == 'C') return Reply::start_crc;
    }
    if (context_.stop_requested()) return Reply::stop;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || quiet_ms >= timeout_ms) return Reply::timeout;
    const int wait =
        static_cast<int>(std::min<long long>({left.count(), slice_ms, timeout_ms - quiet_ms}));
    in_.resize(256);
    in_pos_ = 0;
    const long got = context_.line.read(in_.data(), in_.size(), wait);
    if (got < 0) {
      // The 256 bytes were only room for the read; left in place, the next call would take them
      // for replies.
      in_.clear();
      return context_.stop_requested() ? Reply::stop : Reply::gone;
    }
    in_.resize(static_cast<std::size_t>(got));
    if (got == 0) quiet_ms += wait;
  }
}

// Empties out_ whatever the result. A stop request is looked at before the status, so a write
// broken off by it is reported as interrupted and not as a lost line.
bool XmodemSender::write_out() {
  write_status_ = context_.line.write(out_.data(), out_.size());
  out_.clear();
  if (write_status_ > 0) return true;
  if (context_.stop_requested()) return end_with(Outcome::interrupted, "stopped");
  if (write_status_ == 0) return end_with(Outcome::timed_out, "the line takes no more data");
  return end_with(Outcome::failed, "the line is gone");
}

// Returns false in every case, so a caller can end with "return end_with(...)". It writes to the
// line directly because write_out calls it on failure, and going back through write_out on a dead
// line would recurse.
bool XmodemSender::end_with(Outcome outcome, std::string reason) {
  if (outcome != Outcome::cancelled && outcome != Outcome::sent) {
    // CAN twice (and more, against noise) stops the receiver; backspaces take them back from
    // a command line.
    out_.assign(8, CAN);
    out_.insert(out_.end(), 8, 0x08);
    context_.line.write(out_.data(), out_.size());
    out_.clear();
    context_.line.drain();
  }
  result_.outcome = outcome;
  result_.reason = std::move(reason);
  return false;
}

// Anything but stop, cancel and gone is reported as a timeout, so callers deal with ack, nak and
// start_crc before they come here.
bool XmodemSender::end_after(Reply reply, const std::string& waiting_for) {
  switch (reply) {
    case Reply::stop:
      return end_with(Outcome::interrupted, "stopped");
    case Reply::cancel:
      return end_with(Outcome::cancelled, "the receiver cancelled");
    case Reply::gone:
      return end_with(Outcome::failed, "the line is gone");
    default:
      break;
  }
  return end_with(Outcome::timed_out, "the receiver stopped answering (" + waiting_for + ")");
}

// Sets crc_ from the request: C for the CRC, NAK for the checksum unless crc_only. Skipped ACKs
// and NAKs add nothing to waited, so the deadline bounds a receiver that keeps sending them. With
// the default times, six silent waits of 10000 ms use up the 60000.
bool XmodemSender::await_start(bool crc_only, const char* waiting_for) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(start_timeout_ms);
  int waited = 0;
  while (waited < start_timeout_ms && Clock::now() < deadline) {
    const Reply reply = await(reply_timeout_ms);
    if (reply == Reply::start_crc) {
      crc_ = true;
      return true;
    }
    if (reply == Reply::nak && !crc_only) {
      crc_ = false;
      return true;
    }
    if (reply == Reply::timeout) {
      waited += reply_timeout_ms;
    } else if (reply != Reply::ack && reply != Reply::nak) {
      return end_after(reply, waiting_for);
    }
  }
  return end_after(Reply::timeout, waiting_for);
}

// block is 128 or 1024 and size must not exceed it, or block - size wraps round in the memset.
// data may be null when size is 0. The frame is built once, so each try sends the same bytes.
XmodemSender::Sent XmodemSender::send_block(std::uint8_t number, const std::uint8_t* data,
                                            std::size_t size, std::size_t block, std::uint8_t fill,
                                            const std::string& what) {
  std::uint8_t frame[3 + 1024 + 2];
  frame[0] = block == 1024 ? STX : SOH;
  frame[1] = number;
  // Block 1 goes out as 01 FE: the two bytes add up to 255, which lets the receiver spot a damaged
  // number.
  frame[2] = static_cast<std::uint8_t>(~number);
  if (size > 0) std::memcpy(frame + 3, data, size);
  std::memset(frame + 3 + size, fill, block - size);
  std::size_t length = 3 + block;
  if (crc_) {
    const std::uint16_t crc = crc16(frame + 3, block);
    frame[length++] = static_cast<std::uint8_t>(crc >> 8);
    frame[length++] = static_cast<std::uint8_t>(crc);
  } else {
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < block; ++i) sum = static_cast<std::uint8_t>(sum + frame[3 + i]);
    frame[length++] = sum;
  }
  for (int attempt = 0; attempt < tries; ++attempt) {
    // What came before this block (a late NAK, noise) answers nothing about it.
    in_.clear();
    in_pos_ = 0;
    context_.line.purge_input();
    out_.assign(frame, frame + length);
    if (!write_out()) return Sent::ended;
    for (;;) {
      const Reply reply = await(reply_timeout_ms);
      if (reply == Reply::ack) return Sent::ok;
      if (reply == Reply::nak || reply == Reply::timeout) break;
      if (reply == Reply::start_crc) {
        // A receiver still asking to begin has not taken block 0 or the first block.
        if (number <= 1) break;
        continue;
      }
      end_after(reply, what);
      return Sent::ended;
    }
  }
  return Sent::refused;
}

bool XmodemSender::send_block_or_end(std::uint8_t number, const std::uint8_t* data,
                                     std::size_t size, std::size_t block, std::uint8_t fill,
                                     const std::string& what) {
  const Sent sent = send_block(number, data, size, block, fill, what);
  if (sent == Sent::refused) return end_with(Outcome::failed, "too many errors at " + what);
  return sent == Sent::ok;
}

// An empty file skips the loop and goes straight to EOT. With long blocks, 1200 bytes go as 1024,
// 128, and 48 with 80 bytes of SUB.
bool XmodemSender::send_file_data(const Outgoing& file) {
  const std::unique_ptr<FileReader> reader = context_.open(file);
  if (!reader) return end_with(Outcome::unreadable, "cannot read " + file.path);
  std::uint8_t data[1024];
  // Data starts at 1, as 0 is the header block of YMODEM. The number has eight bits, so 255 is
  // followed by 0.
  std::uint8_t number = 1;
  for (std::uint64_t pos = 0; pos < file.size;) {
    // 1024-byte blocks while a whole one is left, then 128-byte ones: the receiver keeps the
    // fill of the last block, so it stays under 128 bytes.
    const std::size_t block = long_blocks_ && file.size - pos >= 1024 ? 1024 : 128;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(block, file.size - pos));
    // A short read is a failure too: the file no longer holds the size that the loop counts on.
    if (reader->read_at(pos, data, n) != static_cast<long>(n)) {
      return end_with(Outcome::unreadable, "cannot read " + file.path);
    }
    const std::string what = "block " + std::to_string(number) + " of " + file.name;
    const Sent sent = send_block(number, data, n, block, SUB, what);
    // Happens only after every try at the first block failed. pos and number have not moved, so
    // the same bytes go again from the start as block 1.
    if (sent == Sent::refused && block == 1024 && pos == 0 && fallback_) {
      // A receiver of plain XMODEM refuses 1024-byte blocks: the file goes in 128-byte ones.
      long_blocks_ = false;
      continue;
    }
    if (sent == Sent::refused) return end_with(Outcome::failed, "too many errors at " + what);
    if (sent == Sent::ended) return false;
    pos += n;
    ++number;
    context_.progress.advance(pos);
  }
  return send_end_of_file(file);
}

bool XmodemSender::send_end_of_file(const Outgoing& file) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    in_.clear();
    in_pos_ = 0;
    out_.assign(1, EOT);
    if (!write_out()) return false;
    for (;;) {
      const Reply reply = await(reply_timeout_ms);
      if (reply == Reply::ack) return true;
      if (reply == Reply::nak || reply == Reply::timeout) break;
      if (reply == Reply::start_crc) continue;
      return end_after(reply, "EOT of " + file.name);
    }
  }
  return end_with(Outcome::failed, "no ACK for EOT of " + file.name);
}

Result XmodemSender::send_xmodem(const Outgoing& file) {
  result_ = {};
  if (!await_start(false, "C or NAK")) return result_;
  // 1024-byte blocks only with the CRC (XMODEM-1k); with the checksum, 128 as of old.
  long_blocks_ = crc_;
  fallback_ = true;
  context_.progress.start(file);
  if (!send_file_data(file)) return result_;
  context_.progress.done(false);
  result_.files_done = 1;
  return result_;
}

Result XmodemSender::send_ymodem(const std::vector<Outgoing>& files) {
  result_ = {};
  long_blocks_ = true;
  fallback_ = false;
  std::vector<std::uint8_t> header;
  for (const Outgoing& file : files) {
    if (!await_start(true, "C")) return result_;
    // Block 0: the name, a NUL, the size in decimal, the time and mode in octal. A long name
    // takes a 1024-byte block.
    char info[64];
    // A time before 1970 goes as 0, since a negative one would turn into a huge octal number.
    std::snprintf(info, sizeof info, "%llu %llo %o", static_cast<unsigned long long>(file.size),
                  static_cast<unsigned long long>(std::max<std::int64_t>(file.mtime, 0)),
                  file.mode);
    header.assign(file.name.begin(), file.name.end());
    header.push_back(0);
    header.insert(header.end(), info, info + std::strlen(info));
    if (header.size() > 1024) header.resize(1024);
    context_.progress.start(file);
    if (!send_block_or_end(0, header.data(), header.size(), header.size() <= 128 ? 128 : 1024, 0,
                           "block 0 of " + file.name)) {
      return result_;
    }
    // The receiver asks for the data with another C.
    if (!await_start(true, "C after block 0")) return result_;
    if (!send_file_data(file)) return result_;
    context_.progress.done(false);
    ++result_.files_done;
  }
  // An empty block 0 ends the batch.
  if (!await_start(true, "C for the end of the batch")) return result_;
  if (!send_block_or_end(0, nullptr, 0, 128, 0, "block 0 that ends the batch")) return result_;
  result_.outcome = Outcome::sent;
  return result_;
}
