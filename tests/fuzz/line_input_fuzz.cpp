// Line input from a byte stream that arrives in pieces of arbitrary size.
//
// The same bytes are read twice: from a file, where every read returns as much as the reader
// asks for, and from a sequenced-packet socket fed by a second thread in pieces whose sizes the
// fuzzer chooses, where every read returns exactly one piece. A CR LF, a Ctrl+Z or the end of
// a line may thus fall on any boundary. Both must give the same lines, and the lines that the
// text-mode rules give for the whole stream at once: LF ends a line, every CR is dropped,
// Ctrl+Z ends the input for good, and a last line without LF counts when it holds a byte.

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "system/line_input.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "line_input_fuzz: %s\n", what);
  std::abort();
}

// The reader asks for blocks of this size; a piece no larger always arrives whole.
constexpr std::size_t kMaxPiece = 4096;
constexpr int kMaxLines = 100000;

struct Result {
  std::vector<std::string> lines;
  bool operator==(const Result&) const = default;
};

Result read_all(int fd) {
  LineReader reader(fd);
  Result result;
  std::string line = "unchanged";
  while (reader.read(line)) {
    result.lines.push_back(line);
    line = "unchanged";
    if (result.lines.size() > kMaxLines) fail("the reader does not stop");
  }
  // At the end the line is left as it was, and the input stays ended.
  if (line != "unchanged") fail("the line changed at the end of the input");
  if (reader.read(line)) fail("a line after the end of the input");
  return result;
}

Result expected(const std::string& stream) {
  Result result;
  std::string line;
  bool any = false;
  for (char c : stream) {
    if (c == '\r') continue;
    if (c == '\n') {
      result.lines.push_back(line);
      line.clear();
      any = false;
      continue;
    }
    if (c == '\x1a') break;
    line.push_back(c);
    any = true;
  }
  if (any) result.lines.push_back(line);
  return result;
}

Result from_file(const std::string& stream) {
  const int fd = memfd_create("line_input_fuzz", 0);
  if (fd < 0) fail("memfd_create");
  if (write(fd, stream.data(), stream.size()) != static_cast<ssize_t>(stream.size()) ||
      lseek(fd, 0, SEEK_SET) != 0) {
    fail("writing the stream file");
  }
  Result result = read_all(fd);
  close(fd);
  return result;
}

Result from_pieces(const std::string& stream, const std::vector<std::size_t>& sizes) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) fail("socketpair");
  std::thread writer([&] {
    std::size_t at = 0;
    for (std::size_t size : sizes) {
      ssize_t sent;
      do {
        sent = send(fds[1], stream.data() + at, size, MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
      // The reader stopped early (Ctrl+Z) and closed its end.
      if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) return;
      if (sent != static_cast<ssize_t>(size)) fail("sending a piece");
      at += size;
    }
    shutdown(fds[1], SHUT_WR);  // the reader then sees the end of the input
  });
  Result result = read_all(fds[0]);
  // A writer still blocked on a full socket is released by the close.
  close(fds[0]);
  writer.join();
  close(fds[1]);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider fdp(data, size);
  // Piece sizes come from the end of the input, the stream from the front.
  const std::string stream =
      fdp.ConsumeBytesAsString(fdp.ConsumeIntegralInRange<std::size_t>(0, fdp.remaining_bytes()));
  std::vector<std::size_t> sizes;
  for (std::size_t at = 0; at < stream.size();) {
    // Mostly small pieces, so that boundaries fall everywhere; now and then a large one.
    std::size_t piece = kMaxPiece;
    if (fdp.remaining_bytes() > 0) {
      piece = fdp.ConsumeIntegralInRange<std::size_t>(1, 9);
      if (piece == 9) piece = fdp.ConsumeIntegralInRange<std::size_t>(1, kMaxPiece);
    }
    piece = std::min(piece, stream.size() - at);
    sizes.push_back(piece);
    at += piece;
  }

  const Result whole = expected(stream);
  if (from_file(stream) != whole) fail("reading the stream in blocks gave other lines");
  if (from_pieces(stream, sizes) != whole) fail("reading the stream in pieces gave other lines");
  return 0;
}
