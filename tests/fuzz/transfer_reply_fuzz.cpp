// The receiver's side of a transfer, from the fuzzer: its bytes are all that comes back to the
// senders (ZRINIT, ZRPOS, ZACK, ZSKIP, ZFIN, CAN; NAK, ACK, C), released a few at a time after
// each write. Every run must end without a crash or a hang, and what the sender writes in reply
// must stay within a bound set by the input's length.
//
// Input: byte 0 picks the protocol (Z, Y or X); byte 1 how many reply bytes each write of the
// sender releases; the rest are the replies.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "transfer/protocol/fake_line_test.h"
#include "transfer/protocol/xmodem_sender.h"
#include "transfer/protocol/zmodem_sender.h"

namespace {

class ReplayLine : public FakeLine {
 public:
  ReplayLine(const std::uint8_t* data, std::size_t size, std::size_t step)
      : data_(data), size_(size), step_(step) {}
  int write(const std::uint8_t* data, std::size_t size) override {
    written += size;
    ++writes;
    const std::size_t n = std::min(step_, size_ - at_);
    incoming.insert(incoming.end(), data_ + at_, data_ + at_ + n);
    at_ += n;
    (void)data;
    return 1;
  }
  std::size_t written = 0;
  std::size_t writes = 0;

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t step_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The reply parser alone, over everything.
  zmodem::ReplyParser parser;
  for (std::size_t i = 0; i < size; ++i) (void)parser.feed(data[i]);
  if (size < 2) return 0;

  const char kind = "ZYX"[data[0] % 3];
  const std::size_t step = 1 + data[1] % 64;
  ReplayLine line(data + 2, size - 2, step);
  line.timeout_limit = 2000;
  MemoryFiles files;
  files.add("a.bin", std::string(3000, 'a'));
  files.add("b", "");
  RecordedProgress progress;
  SendContext context{line, progress, files.opener()};
  Result result;
  if (kind == 'Z') {
    ZmodemSender sender(context);
    result = sender.send(files.list);
  } else {
    XmodemSender sender(context);
    result = kind == 'Y' ? sender.send_ymodem(files.list) : sender.send_xmodem(files.list[0]);
  }
  // Each reply byte may have the whole of both files sent again (a ZRPOS to 0, a NAK), and
  // every wait that came to nothing one frame more: no more.
  const std::size_t bound = (size + 64) * (3 * 3000 + 4096);
  if (line.written > bound || result.files_done > files.list.size()) std::abort();
  return 0;
}
