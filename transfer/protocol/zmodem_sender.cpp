#include "transfer/protocol/zmodem_sender.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "transfer/protocol/crc.h"
#include "transfer/protocol/line.h"

using namespace zmodem;

namespace {

constexpr std::size_t block_size = 1024;   // data bytes in one subpacket
constexpr std::size_t write_size = 16384;  // bytes gathered before one write to the line
constexpr std::size_t read_ahead = 65536;  // bytes of the file read at once
constexpr int slice_ms = 200;              // longest single wait, so that a stop is seen soon
// ZRPOS without the receiver getting further before the transfer counts as failed.
constexpr int error_limit = 30;
// How long a ZRPOS after ZEOF waits for the ZRINIT that would show it stale.
constexpr int settle_ms = 1000;

using Clock = std::chrono::steady_clock;

}  // namespace

ZmodemSender::ZmodemSender(SendContext& context) : context_(context) {}

ZmodemSender::Reply ZmodemSender::await(int timeout_ms) {
  // The wait ends when the real time is up, or when the line has been quiet for as long (a
  // scripted line in a test answers at once, without waiting).
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int quiet_ms = 0;
  for (;;) {
    while (in_pos_ < in_.size()) {
      const auto event = parser_.feed(in_[in_pos_++]);
      if (event == ReplyParser::Event::cancel) return Reply::cancel;
      if (event == ReplyParser::Event::header) {
        reply_ = parser_.header();
        return Reply::header;
      }
    }
    if (context_.stop_requested()) return Reply::stop;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || quiet_ms >= timeout_ms) return Reply::timeout;
    const int wait =
        static_cast<int>(std::min<long long>({left.count(), slice_ms, timeout_ms - quiet_ms}));
    in_.resize(512);
    in_pos_ = 0;
    const long got = context_.line.read(in_.data(), in_.size(), wait);
    if (got < 0) {
      in_.clear();
      return context_.stop_requested() ? Reply::stop : Reply::gone;
    }
    in_.resize(static_cast<std::size_t>(got));
    if (got == 0) quiet_ms += wait;
  }
}

ZmodemSender::Reply ZmodemSender::poll() {
  if (in_pos_ >= in_.size()) {
    in_.resize(512);
    in_pos_ = 0;
    const long got = context_.line.read(in_.data(), in_.size(), 0);
    if (got < 0) {
      in_.clear();
      return context_.stop_requested() ? Reply::stop : Reply::gone;
    }
    in_.resize(static_cast<std::size_t>(got));
    if (got == 0) return context_.stop_requested() ? Reply::stop : Reply::timeout;
  }
  return await(0);
}

bool ZmodemSender::send_out() {
  if (out_.empty()) return true;
  write_status_ = context_.line.write(out_.data(), out_.size());
  out_.clear();
  return write_status_ > 0;
}

void ZmodemSender::send_header(const Header& header, bool hex) {
  if (hex) {
    encoder_.hex_header(out_, header);
  } else {
    encoder_.binary_header(out_, header);
  }
}

void ZmodemSender::cancel_session() {
  // Eight CAN (ZDLE) cancel at any point of the session; the backspaces take back what a
  // receiver in a command line would otherwise keep of them.
  out_.clear();
  out_.insert(out_.end(), 8, ZDLE);
  out_.insert(out_.end(), 8, 0x08);
  send_out();
  context_.line.drain();
}

Result ZmodemSender::end_with(Outcome outcome, std::string reason) {
  if (outcome != Outcome::cancelled && outcome != Outcome::sent) cancel_session();
  result_.outcome = outcome;
  result_.reason = std::move(reason);
  return result_;
}

Result ZmodemSender::end_after(Reply reply, const std::string& waiting_for) {
  switch (reply) {
    case Reply::stop:
      return end_with(Outcome::interrupted, "stopped");
    case Reply::cancel:
      return end_with(Outcome::cancelled, "the receiver cancelled");
    case Reply::gone:
      return end_with(Outcome::failed, "the line is gone");
    case Reply::header:
    case Reply::timeout:
      break;
  }
  return end_with(Outcome::timed_out, "the receiver stopped answering (" + waiting_for + ")");
}

Result ZmodemSender::end_after_write() {
  if (context_.stop_requested()) return end_with(Outcome::interrupted, "stopped");
  if (write_status_ == 0) return end_with(Outcome::timed_out, "the line takes no more data");
  return end_with(Outcome::failed, "the line is gone");
}

bool ZmodemSender::start_session() {
  const std::uint8_t start[] = {'r', 'z', '\r'};
  out_.assign(start, start + 3);
  for (int attempt = 0; attempt < tries; ++attempt) {
    send_header(Header::at(ZRQINIT, 0), true);
    if (!send_out()) {
      end_after_write();
      return false;
    }
    for (;;) {
      const Reply reply = await(reply_timeout_ms);
      if (reply == Reply::timeout) break;
      if (reply != Reply::header) {
        end_after(reply, "ZRINIT");
        return false;
      }
      if (reply_.type == ZRINIT) {
        receiver_flags_ = reply_.zf0();
        receiver_buffer_ = reply_.p[0] | static_cast<std::uint32_t>(reply_.p[1]) << 8;
        encoder_.use_crc32(receiver_flags_ & CANFC32);
        encoder_.escape_controls(receiver_flags_ & ESCCTL, receiver_flags_ & ESC8);
        return true;
      }
      if (reply_.type == ZCHALLENGE) {
        send_header(Header{ZACK, reply_.p}, true);
        if (!send_out()) {
          end_after_write();
          return false;
        }
      } else if (reply_.type == ZNAK) {
        break;  // our ZRQINIT arrived damaged
      }
    }
  }
  end_after(Reply::timeout, "no ZRINIT");
  return false;
}

void ZmodemSender::answer_crc_request(FileReader& reader, const Outgoing& file) {
  std::uint64_t count = reply_.position();
  if (count == 0 || count > file.size) count = file.size;
  std::uint32_t crc = 0xFFFFFFFFu;
  std::uint8_t chunk[4096];
  for (std::uint64_t at = 0; at < count;) {
    const long got = reader.read_at(
        at, chunk, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, count - at)));
    if (got <= 0) break;
    crc = crc32_update(crc, chunk, static_cast<std::size_t>(got));
    at += static_cast<std::uint64_t>(got);
  }
  send_header(Header::at(ZCRC, ~crc), true);
}

ZmodemSender::Step ZmodemSender::send_file(const Outgoing& file, std::size_t left_files,
                                           std::uint64_t left_bytes) {
  const std::unique_ptr<FileReader> reader = context_.open(file);
  if (!reader) {
    end_with(Outcome::unreadable, "cannot read " + file.path);
    return Step::end;
  }
  context_.progress.start(file);
  // The name, a NUL, then the size in decimal, the time and mode in octal, the serial number,
  // and the files and bytes still to come (this one included), and a NUL.
  char info[128];
  std::snprintf(
      info, sizeof info, "%llu %llo %o 0 %llu %llu", static_cast<unsigned long long>(file.size),
      static_cast<unsigned long long>(std::max<std::int64_t>(file.mtime, 0)), file.mode,
      static_cast<unsigned long long>(left_files), static_cast<unsigned long long>(left_bytes));
  block_.assign(file.name.begin(), file.name.end());
  block_.push_back(0);
  block_.insert(block_.end(), info, info + std::char_traits<char>::length(info));
  block_.push_back(0);

  for (int attempt = 0; attempt < tries; ++attempt) {
    Header flags{ZFILE, {0, 0, 0, ZCBIN}};
    send_header(flags, false);
    encoder_.subpacket(out_, block_.data(), block_.size(), ZCRCW);
    if (!send_out()) {
      end_after_write();
      return Step::end;
    }
    // A ZRINIT may be one the receiver sent before it saw this ZFILE (it repeats its ZRINIT
    // while it waits): the first is let pass, a second asks for the ZFILE again.
    int inits = 0;
    for (;;) {
      const Reply reply = await(reply_timeout_ms);
      if (reply == Reply::timeout) break;
      if (reply != Reply::header) {
        end_after(reply, "ZFILE");
        return Step::end;
      }
      if (reply_.type == ZRPOS) return send_data(file, *reader, reply_.position());
      if (reply_.type == ZSKIP) {
        context_.progress.done(true);
        return Step::skipped;
      }
      if (reply_.type == ZCRC) {
        answer_crc_request(*reader, file);
        if (!send_out()) {
          end_after_write();
          return Step::end;
        }
        continue;
      }
      if (reply_.type == ZFERR || reply_.type == ZABORT || reply_.type == ZFIN) {
        end_with(Outcome::failed, "the receiver refused " + file.name);
        return Step::end;
      }
      if (reply_.type == ZNAK || (reply_.type == ZRINIT && ++inits >= 2)) break;
    }
  }
  end_after(Reply::timeout, "ZFILE " + file.name);
  return Step::end;
}

ZmodemSender::Step ZmodemSender::send_data(const Outgoing& file, FileReader& reader,
                                           std::uint32_t position) {
  const std::uint64_t size = file.size;
  // Full streaming when the receiver takes data while it writes and names no buffer;
  // otherwise a ZCRCW after each buffer's worth (or each subpacket), answered by ZACK.
  const bool streaming =
      (receiver_flags_ & CANFDX) && (receiver_flags_ & CANOVIO) && receiver_buffer_ == 0;
  const std::uint64_t window = receiver_buffer_ != 0 ? receiver_buffer_
                               : streaming           ? 0
                                                     : block_size;
  std::uint64_t pos = position;
  std::uint64_t furthest = position;  // the furthest position the receiver asked for
  int errors = 0;
  int eof_tries = 0;
  std::uint64_t ahead_at = 0;
  ahead_.clear();

  // A ZRPOS: the receiver lost data and wants it again from its position.
  auto resend_from = [&](std::uint64_t asked) {
    if (asked > furthest) {
      furthest = asked;
      errors = 0;
    }
    pos = std::min(asked, size);
    return ++errors <= error_limit;
  };
  auto too_many = [&] {
    end_with(Outcome::failed,
             "too many errors in " + file.name + " at byte " + std::to_string(pos));
    return Step::end;
  };

  for (;;) {
    send_header(Header::at(ZDATA, static_cast<std::uint32_t>(pos)), false);
    std::uint64_t since_ack = 0;
    bool restart = false;
    while (!restart) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(block_size, size - pos));
      // The file is read ahead in large pieces; a subpacket takes its bytes from there.
      if (n > 0 && (pos < ahead_at || pos + n > ahead_at + ahead_.size())) {
        ahead_.resize(read_ahead);
        const long got = reader.read_at(pos, ahead_.data(), ahead_.size());
        ahead_.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        ahead_at = pos;
        if (ahead_.size() < n) {
          end_with(Outcome::unreadable, "cannot read " + file.path);
          return Step::end;
        }
      }
      const std::uint8_t* chunk = ahead_.data() + (pos - ahead_at);
      pos += n;
      since_ack += n;
      FrameEnd end = ZCRCG;
      if (pos == size) {
        end = ZCRCE;
      } else if (window != 0 && since_ack >= window) {
        end = ZCRCW;
      }
      encoder_.subpacket(out_, chunk, n, end);
      if (out_.size() < write_size && end == ZCRCG) continue;
      if (!send_out()) {
        end_after_write();
        return Step::end;
      }
      context_.progress.advance(pos);
      if (end == ZCRCE) break;
      // Whatever the receiver says comes before more data: a ZRPOS stops this frame.
      for (;;) {
        const Reply reply = end == ZCRCW ? await(reply_timeout_ms) : poll();
        if (reply == Reply::timeout) {
          if (end == ZCRCW) {
            // No ZACK: the subpackets since the last one are sent again.
            if (!resend_from(pos - since_ack)) return too_many();
            restart = true;
          }
          break;
        }
        if (reply != Reply::header) {
          end_after(reply, "ZACK");
          return Step::end;
        }
        if (reply_.type == ZRPOS) {
          if (!resend_from(reply_.position())) return too_many();
          restart = true;
          break;
        }
        if (reply_.type == ZSKIP) {
          context_.progress.done(true);
          return Step::skipped;
        }
        if (reply_.type == ZACK && end == ZCRCW) {
          restart = true;  // a new frame goes on from here
          break;
        }
      }
    }
    if (restart) continue;

    // The whole file is out: ZEOF, answered by ZRINIT once the receiver has every byte.
    bool again = true;
    for (;;) {
      if (again) {
        if (++eof_tries > tries) {
          end_after(Reply::timeout, "ZEOF of " + file.name);
          return Step::end;
        }
        send_header(Header::at(ZEOF, static_cast<std::uint32_t>(size)), false);
        if (!send_out()) {
          end_after_write();
          return Step::end;
        }
      }
      const Reply reply = await(reply_timeout_ms);
      again = reply == Reply::timeout;
      if (again) continue;
      if (reply != Reply::header) {
        end_after(reply, "ZEOF");
        return Step::end;
      }
      if (reply_.type == ZRINIT) {
        context_.progress.done(false);
        return Step::ok;
      }
      if (reply_.type == ZSKIP) {
        context_.progress.done(true);
        return Step::skipped;
      }
      if (reply_.type == ZRPOS) {
        // The receiver repeats a ZRPOS while data sent before it saw the resend still
        // arrives, and such a repeat may come after the last data: its ZRINIT follows. Data
        // sent after that ZRINIT would land in a closed file, so a ZRPOS here counts only when
        // no ZRINIT follows it within a moment.
        const std::uint32_t asked = reply_.position();
        const Reply next = await(settle_ms);
        if (next == Reply::header && reply_.type == ZRINIT) {
          context_.progress.done(false);
          return Step::ok;
        }
        if (next != Reply::header && next != Reply::timeout) {
          end_after(next, "ZEOF");
          return Step::end;
        }
        if (!resend_from(asked)) return too_many();
        eof_tries = 0;
        break;
      }
      again = reply_.type == ZNAK;
    }
  }
}

void ZmodemSender::finish_session() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    send_header(Header::at(ZFIN, 0), true);
    if (!send_out()) return;
    for (;;) {
      const Reply reply = await(reply_timeout_ms);
      if (reply == Reply::timeout) break;
      if (reply != Reply::header) return;
      if (reply_.type == ZFIN) {
        // "Over and out".
        out_.assign({'O', 'O'});
        send_out();
        context_.line.drain();
        return;
      }
    }
  }
}

Result ZmodemSender::send(const std::vector<Outgoing>& files) {
  result_ = {};
  if (!start_session()) return result_;
  std::uint64_t left_bytes = 0;
  for (const Outgoing& file : files) left_bytes += file.size;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (send_file(files[i], files.size() - i, left_bytes) == Step::end) return result_;
    ++result_.files_done;
    left_bytes -= files[i].size;
  }
  finish_session();
  result_.outcome = Outcome::sent;
  return result_;
}
