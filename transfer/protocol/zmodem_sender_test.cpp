/*
 * Runs ZmodemSender against a scripted receiver in the same process, with files and progress held
 * in memory. What the sender writes is split into frames, and the receiver's replies are queued on
 * the line for the sender's next read. Each test may set the receiver's flags or buffer, or a hook
 * that takes over single frames, and then runs one session. The results are read from the outcome,
 * the files the receiver stored, the frames it recorded and the raw bytes sent.
 */
#include "transfer/protocol/zmodem_sender.h"

#include <gtest/gtest.h>

#include <map>

#include "transfer/protocol/fake_line_test.h"
#include "transfer/protocol/zmodem_stream_test.h"

using namespace zmodem;

namespace {

// A receiver after the description, answering in hex headers; hook sees each frame first and
// may answer instead (true).
struct Receiver {
  using Frame = SenderStream::Frame;
  // CANFDX and CANOVIO together with a buffer of 0 let the sender stream without waiting for ZACK;
  // a buffer makes it stop for one after each buffer's worth.
  std::uint8_t flags = CANFDX | CANOVIO | CANFC32;
  std::uint16_t buffer = 0;
  std::function<bool(Receiver&, const Frame&)> hook;

  // The lambda holds this, so a Receiver must stay where it was built: a copy's line would still
  // feed the first one.
  FakeLine line{[this](FakeLine&, const std::uint8_t* bytes, std::size_t size) {
    for (const Frame& frame : stream.feed(bytes, size)) take(frame);
  }};
  SenderStream stream;
  std::vector<Frame> frames;
  std::map<std::string, std::string> files;
  std::string name;
  std::string data;
  bool in_file = false;
  // Set by ZFILE and cleared by the next good subpacket, which is then taken as name and file
  // information, not as data.
  bool awaiting_name = false;
  bool ended = false;

  void answer(std::uint8_t type, std::uint32_t position) {
    Encoder encoder;
    std::vector<std::uint8_t> out;
    encoder.hex_header(out, Header::at(type, position));
    line.answer(out);
  }
  void answer_flags(std::uint8_t type, std::array<std::uint8_t, 4> p) {
    Encoder encoder;
    std::vector<std::uint8_t> out;
    encoder.hex_header(out, Header{type, p});
    line.answer(out);
  }
  // The bytes kept so far are also the position to ask for, so ZRPOS and ZACK both come from here.
  std::uint32_t pos() const { return static_cast<std::uint32_t>(data.size()); }

  // The frame is recorded before the hook sees it, so frames also lists what a hook swallows or
  // answers itself.
  void take(const Frame& frame) {
    frames.push_back(frame);
    if (hook && hook(*this, frame)) return;
    if (!frame.good) {
      answer(ZRPOS, pos());
      return;
    }
    if (!frame.is_header) {
      if (awaiting_name) {
        awaiting_name = false;
        name = frame.data.substr(0, frame.data.find('\0'));
        data.clear();
        answer(ZRPOS, 0);
        return;
      }
      // While in_file is false, subpackets still on their way are dropped, until a ZDATA arrives
      // that starts exactly at pos().
      if (in_file) data += frame.data;
      if (frame.end == ZCRCW || frame.end == ZCRCQ) answer(ZACK, pos());
      return;
    }
    switch (frame.header.type) {
      case ZRQINIT:
        // The buffer goes low byte first, as start_session reads it: 2048 is 0x0800 and travels as
        // 0x00, 0x08. The flags go in the last byte.
        answer_flags(ZRINIT, {static_cast<std::uint8_t>(buffer),
                              static_cast<std::uint8_t>(buffer >> 8), 0, flags});
        break;
      case ZFILE:
        awaiting_name = true;
        break;
      case ZDATA:
        in_file = frame.header.position() == pos();
        if (!in_file) answer(ZRPOS, pos());
        break;
      case ZEOF:
        // At another position than the receiver's it asks again for what it lacks.
        if (frame.header.position() != pos()) {
          answer(ZRPOS, pos());
          break;
        }
        // A file is stored only here, so a transfer that breaks off leaves no entry in files.
        files[name] = data;
        in_file = false;
        // The buffer bytes may be zero here: the sender takes buffer and flags only from the
        // ZRINIT that opens the session.
        answer_flags(ZRINIT, {0, 0, 0, flags});
        break;
      case ZFIN:
        answer(ZFIN, 0);
        break;
    }
  }

  std::vector<std::uint8_t> header_formats() const {
    std::vector<std::uint8_t> formats;
    for (const Frame& f : frames) {
      if (f.is_header) formats.push_back(f.format);
    }
    return formats;
  }
};

// The same seed gives the same bytes on every run. Bits 16 to 23 are taken because the lowest bits
// of such a generator repeat after very few steps.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

std::string every_byte(std::size_t copies) {
  std::string s;
  for (std::size_t c = 0; c < copies; ++c) {
    for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  }
  return s;
}

// The stop flag is read anew on each query, so a hook can set it in the middle of run().
struct Session {
  Receiver receiver;
  MemoryFiles files;
  RecordedProgress progress;
  bool stop = false;

  Result run() {
    SendContext context{receiver.line, progress, files.opener(), [this] { return stop; }};
    ZmodemSender sender(context);
    return sender.send(files.list);
  }
};

TEST(ZmodemSender, ABatchArrivesWithTheReceiversCrcAndEndsWithOverAndOut) {
  struct Case {
    std::uint8_t flags;
    std::uint8_t binary_format;
    bool crc32;
  };
  for (const Case& c :
       {Case{CANFDX | CANOVIO | CANFC32, ZBIN32, true}, Case{CANFDX | CANOVIO, ZBIN, false}}) {
    SCOPED_TRACE(c.flags);
    Session s;
    s.receiver.flags = c.flags;
    // An empty file still gets a ZDATA, with one subpacket of no bytes that ends in ZCRCE.
    s.files.add("empty", "");
    s.files.add("big.bin", random_bytes(40000, 1));
    // 4 copies are 1024 bytes, exactly one block, so the first subpacket is also the last.
    s.files.add("all.bin", every_byte(4));
    const Result result = s.run();
    EXPECT_EQ(result.outcome, Outcome::sent) << result.reason;
    EXPECT_EQ(result.files_done, 3u);
    EXPECT_EQ(s.receiver.files,
              (std::map<std::string, std::string>{
                  {"empty", ""}, {"big.bin", s.files.data[1]}, {"all.bin", s.files.data[2]}}));
    for (const auto& frame : s.receiver.frames) {
      EXPECT_TRUE(frame.good);
      // Hex headers are left out as their format does not depend on the receiver's CRC flag;
      // ZFILE, ZDATA and ZEOF go out in binary.
      if (frame.is_header && frame.format != ZHEX) {
        EXPECT_EQ(frame.format, c.binary_format);
      }
      if (!frame.is_header) {
        EXPECT_EQ(frame.crc32, c.crc32);
      }
    }
    // ZRQINIT first, after "rz\r"; "OO" last.
    const auto& sent = s.receiver.line.sent;
    EXPECT_EQ(std::string(sent.begin(), sent.begin() + 8),
              "rz\r**\x18"
              "B0");
    EXPECT_EQ(std::string(sent.end() - 2, sent.end()), "OO");
    EXPECT_EQ(s.progress.events, (std::vector<std::string>{"start empty", "done", "start big.bin",
                                                           "done", "start all.bin", "done"}));
  }
}

TEST(ZmodemSender, TheFileHeaderGivesNameSizeAndOctalTime) {
  Session s;
  s.files.add("Grüße.txt", "12345");
  ASSERT_EQ(s.run().outcome, Outcome::sent);
  const auto& frames = s.receiver.frames;
  auto zfile = std::find_if(frames.begin(), frames.end(),
                            [](const auto& f) { return f.is_header && f.header.type == ZFILE; });
  ASSERT_NE(zfile, frames.end());
  EXPECT_EQ(zfile->header.p[3], ZCBIN);
  const std::string info = (zfile + 1)->data;
  EXPECT_EQ(info.substr(0, info.find('\0')), "Grüße.txt");
  // 0x12345678 seconds is 02215053170 in octal; one file and five bytes to come.
  EXPECT_EQ(info.substr(info.find('\0') + 1), std::string("5 2215053170 100644 0 1 5") + '\0');
  // ZCRCW because the sender then waits for the receiver's decision: ZRPOS, ZSKIP or ZCRC.
  EXPECT_EQ((zfile + 1)->end, ZCRCW);
}

TEST(ZmodemSender, EscapesEveryControlCharacterWhenTheReceiverAsks) {
  for (bool escctl : {false, true}) {
    SCOPED_TRACE(escctl);
    Session s;
    if (escctl) s.receiver.flags |= ESCCTL;
    s.files.add("all.bin", every_byte(8));
    ASSERT_EQ(s.run().outcome, Outcome::sent);
    EXPECT_EQ(s.receiver.files["all.bin"], s.files.data[0]);
    const auto& raw = s.receiver.stream.raw_controls;
    // Always escaped: ZDLE, DLE, XON, XOFF, with and without the high bit.
    for (std::uint8_t c : {0x18, 0x10, 0x11, 0x13, 0x98, 0x90, 0x91, 0x93}) {
      EXPECT_EQ(std::count(raw.begin(), raw.end(), c), 0) << int(c);
    }
    if (escctl) {
      EXPECT_TRUE(raw.empty()) << raw.size() << " raw controls";
    } else {
      // Without ESCCTL a harmless control such as 0x01 must pass raw, which shows that the sender
      // does not simply escape them all.
      EXPECT_GT(std::count(raw.begin(), raw.end(), 0x01), 0);
    }
  }
}

TEST(ZmodemSender, ResendsFromWhereZrposSays) {
  Session s;
  s.files.add("a.bin", random_bytes(20000, 2));
  // The first subpacket past byte 5000 "arrives damaged": dropped, ZRPOS for what is kept.
  bool hit = false;
  // Data grows by 1024, so five subpackets (5120 bytes) are kept and the sixth is dropped.
  // Clearing in_file also discards the rest of that write, and the sender starts again with ZDATA
  // at 5120.
  s.receiver.hook = [&](Receiver& r, const SenderStream::Frame& f) {
    if (hit || f.is_header || !r.in_file || r.data.size() < 5000) return false;
    hit = true;
    r.in_file = false;
    r.answer(ZRPOS, r.pos());
    return true;
  };
  const Result result = s.run();
  ASSERT_EQ(result.outcome, Outcome::sent) << result.reason;
  EXPECT_TRUE(hit);
  EXPECT_EQ(s.receiver.files["a.bin"], s.files.data[0]);
  std::vector<std::uint32_t> starts;
  for (const auto& f : s.receiver.frames) {
    if (f.is_header && f.header.type == ZDATA) starts.push_back(f.header.position());
  }
  EXPECT_EQ(starts, (std::vector<std::uint32_t>{0, 5120}));
}

TEST(ZmodemSender, AStaleZrposAfterTheLastDataSendsNothingMore) {
  // A receiver's repeated ZRPOS may arrive after ZEOF, just before the ZRINIT that says the
  // file is complete: nothing more of the file may follow (it would land in a closed file).
  Session s;
  s.files.add("a.bin", random_bytes(6000, 7));
  // Both replies are queued at once: the sender reads the ZRPOS, then finds the ZRINIT in its
  // short settling wait and takes the file as complete. The hook stores the file itself, since
  // returning true skips the ZEOF case.
  s.receiver.hook = [](Receiver& r, const SenderStream::Frame& f) {
    if (!f.is_header || f.header.type != ZEOF) return false;
    r.answer(ZRPOS, 2048);
    r.files[r.name] = r.data;
    r.in_file = false;
    r.answer_flags(ZRINIT, {0, 0, 0, r.flags});
    return true;
  };
  ASSERT_EQ(s.run().outcome, Outcome::sent);
  EXPECT_EQ(s.receiver.files["a.bin"], s.files.data[0]);
  int zdata = 0;
  for (const auto& f : s.receiver.frames) zdata += f.is_header && f.header.type == ZDATA;
  // A resend would have opened with a second ZDATA, at 2048.
  EXPECT_EQ(zdata, 1);
}

TEST(ZmodemSender, ZskipPassesOnToTheNextFile) {
  Session s;
  s.files.add("had.txt", "already there");
  s.files.add("new.txt", "new");
  s.receiver.hook = [](Receiver& r, const SenderStream::Frame& f) {
    // The ZFILE header passes through and sets awaiting_name; the hook acts on the subpacket after
    // it. Only the start is compared, as a NUL and the file information follow the name.
    if (!r.awaiting_name || f.is_header || f.data.rfind("had.txt", 0) != 0) return false;
    r.awaiting_name = false;
    r.answer(ZSKIP, 0);
    return true;
  };
  const Result result = s.run();
  EXPECT_EQ(result.outcome, Outcome::sent);
  // A skipped file counts as done too.
  EXPECT_EQ(result.files_done, 2u);
  EXPECT_EQ(s.receiver.files, (std::map<std::string, std::string>{{"new.txt", "new"}}));
  EXPECT_EQ(s.progress.events,
            (std::vector<std::string>{"start had.txt", "skipped", "start new.txt", "done"}));
}

TEST(ZmodemSender, AReceiverBufferGetsZcrcwAndAWaitForZack) {
  Session s;
  s.receiver.buffer = 2048;
  s.files.add("a.bin", random_bytes(5000, 3));
  ASSERT_EQ(s.run().outcome, Outcome::sent);
  EXPECT_EQ(s.receiver.files["a.bin"], s.files.data[0]);
  std::string ends;
  for (const auto& f : s.receiver.frames) {
    // The size limit keeps out the short ZFILE subpacket. The letters are the frame ends
    // themselves: i is ZCRCG, k is ZCRCW, h is ZCRCE. 5000 bytes make four subpackets of 1024 and
    // one of 904.
    if (!f.is_header && f.data.size() > 100) ends += static_cast<char>(f.end);
  }
  // Two subpackets of 1024 fill the buffer: the second ends with ZCRCW; the last with ZCRCE.
  EXPECT_EQ(ends, "ikikh");
}

TEST(ZmodemSender, EndsWhenTheReceiverCancelsStopsOrFallsSilent) {
  {
    Session s;
    s.files.add("a.bin", random_bytes(3000, 4));
    s.receiver.hook = [](Receiver& r, const SenderStream::Frame& f) {
      if (!f.is_header || f.header.type != ZFILE) return false;
      // ZDLE and CAN are the same byte, so five of them are a cancel.
      r.line.answer(std::vector<std::uint8_t>(5, ZDLE));
      return true;
    };
    const Result result = s.run();
    EXPECT_EQ(result.outcome, Outcome::cancelled);
    EXPECT_EQ(result.files_done, 0u);
  }
  {
    // Ctrl+C once the data flows: the cancel sequence goes out.
    Session s;
    s.files.add("a.bin", random_bytes(30000, 5));
    // The flag rises while the sender is still writing; it is noticed when the sender next looks
    // for a reply. Returning false lets the receiver handle the frame as usual.
    s.receiver.hook = [&](Receiver&, const SenderStream::Frame& f) {
      if (f.is_header && f.header.type == ZDATA) s.stop = true;
      return false;
    };
    const Result result = s.run();
    EXPECT_EQ(result.outcome, Outcome::interrupted);
    const auto& sent = s.receiver.line.sent;
    const std::vector<std::uint8_t> cancel(8, ZDLE);
    // Eight in a row cannot come from file data, where each ZDLE is escaped as ZDLE and another
    // byte.
    EXPECT_NE(std::search(sent.begin(), sent.end(), cancel.begin(), cancel.end()), sent.end());
    EXPECT_TRUE(s.receiver.files.empty());
  }
  {
    // Nobody answers: ZRQINIT again after each wait, then a time-out.
    Session s;
    s.files.add("a.bin", "a");
    s.receiver.hook = [](Receiver&, const SenderStream::Frame&) { return true; };
    const Result result = s.run();
    EXPECT_EQ(result.outcome, Outcome::timed_out);
    int zrqinits = 0;
    for (const auto& f : s.receiver.frames) zrqinits += f.is_header && f.header.type == ZRQINIT;
    // One for each of the sender's default 10 tries. A read that brings nothing counts as waited,
    // so the test need not last ten real time-outs.
    EXPECT_EQ(zrqinits, 10);
  }
}

TEST(ZmodemSender, GivesUpWhenTheSamePositionFailsAgainAndAgain) {
  Session s;
  s.files.add("a.bin", random_bytes(8000, 6));
  // All 8000 bytes and the ZEOF go out before a reply is read, so each round brings two ZRPOS 0:
  // the hook's, and the one for a ZEOF that does not match pos(). The sender reads the second in
  // its settling wait and counts one error per round. As the position never rises, the count is
  // never reset, and the 31st error passes the limit of 30.
  s.receiver.hook = [](Receiver& r, const SenderStream::Frame& f) {
    if (f.is_header || !r.in_file) return false;
    r.in_file = false;
    r.answer(ZRPOS, 0);  // never gets past the first subpacket
    return true;
  };
  const Result result = s.run();
  EXPECT_EQ(result.outcome, Outcome::failed);
  EXPECT_EQ(result.reason, "too many errors in a.bin at byte 0");
  EXPECT_TRUE(s.receiver.files.empty());
}

}  // namespace
