// split_path and merge_path on arbitrary bytes.
//
// The first byte chooses the mode. Split mode takes the rest as a path: every component must
// fit its width, the components in order must be the text that was read when none of them can
// have been cut, and merging the components must give the path back whenever nothing was lost
// and no "." or ".." was moved into the directory. Merge mode takes the rest as four
// NUL-separated components and checks that merge_path stays within the path buffer.
//
// Every buffer is a heap block of exactly its width, so AddressSanitizer sees any byte read or
// written past it.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "korveld/path.h"

namespace {

void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "path_fuzz: %s; input of %zu bytes:", what, input.size());
  for (unsigned char c : input) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

// A buffer of exactly `width` bytes, filled with a byte no component can end up holding by
// accident when a function forgets to write it.
std::unique_ptr<char[]> buffer(std::size_t width) {
  auto b = std::make_unique<char[]>(width);
  std::memset(b.get(), 0x7e, width);
  return b;
}

// A heap copy of text with its terminator and nothing after it.
std::unique_ptr<char[]> exact_copy(std::string_view text) {
  auto b = std::make_unique<char[]>(text.size() + 1);
  std::copy(text.begin(), text.end(), b.get());
  b[text.size()] = '\0';
  return b;
}

// The length of a component, which must end within its buffer.
std::size_t measured(const char* b, std::size_t width, const char* name, std::string_view input) {
  const void* end = std::memchr(b, '\0', width);
  if (end == nullptr) fail(name, input);
  return static_cast<std::size_t>(static_cast<const char*>(end) - b);
}

bool is_sep(char c) {
  return c == '\\' || c == '/';
}

void split_mode(std::string_view bytes) {
  const auto path = exact_copy(bytes);
  // What split_path reads: the C string, at most its first 260 characters.
  const std::string_view text(path.get(), std::min<std::size_t>(std::strlen(path.get()), MAXPATH));

  auto drive = buffer(MAXDRIVE);
  auto dir = buffer(MAXDIR);
  auto file = buffer(MAXFILE);
  auto ext = buffer(MAXEXT);
  split_path(path.get(), drive.get(), dir.get(), file.get(), ext.get());

  if (std::string_view(path.get(), bytes.size()) != bytes) fail("the path was changed", bytes);
  const std::size_t nd = measured(drive.get(), MAXDRIVE, "drive not terminated", bytes);
  const std::size_t nr = measured(dir.get(), MAXDIR, "directory not terminated", bytes);
  const std::size_t nf = measured(file.get(), MAXFILE, "file name not terminated", bytes);
  const std::size_t ne = measured(ext.get(), MAXEXT, "extension not terminated", bytes);
  const std::string_view d(drive.get(), nd), r(dir.get(), nr), f(file.get(), nf), e(ext.get(), ne);

  const bool has_drive = text.size() >= 2 && text[1] == ':';
  if (has_drive ? d != text.substr(0, 2) : nd != 0) fail("wrong drive", bytes);
  for (std::string_view part : {f, e}) {
    for (char c : part) {
      if (is_sep(c)) fail("a separator in the file name or extension", bytes);
    }
  }
  if (!e.empty() && (e[0] != '.' || e.find('.', 1) != std::string_view::npos)) {
    fail("the extension is not one dot and what follows the last dot", bytes);
  }
  if (f.find('.') != std::string_view::npos && e.empty()) fail("a dot left in the name", bytes);
  if (f == "." || f == "..") fail("a . or .. taken as a file name", bytes);

  const std::string joined = std::string(d) + std::string(r) + std::string(f) + std::string(e);
  // No component can be cut when the whole text is shorter than the narrowest width.
  if (text.size() < MAXDIR && joined != text) fail("the components are not the text", bytes);

  // Round trip. Nothing was lost when the components add up to the text read; the directory
  // then ends in a separator unless a final "." or ".." was moved into it, which merge_path
  // cannot know about.
  const bool whole = joined.size() == text.size() && text.size() <= MAXPATH - 1;
  const bool dot_moved = !r.empty() && !is_sep(r.back());
  auto merged = buffer(MAXPATH);
  const bool ok = merge_path(merged.get(), drive.get(), dir.get(), file.get(), ext.get());
  if (whole && !dot_moved) {
    if (!ok) fail("merge_path refused the components of a path that fits", bytes);
    if (std::string_view(merged.get()) != text) fail("the round trip changed the path", bytes);
  } else if (whole && dot_moved) {
    const std::string_view last = r.substr(r.find_last_of("\\/") + 1);
    if (last != "." && last != "..") fail("the directory lost its separator", bytes);
  }
  if (whole && dot_moved && ok) {
    // "x\." merges as "x\.\": the one separator merge_path inserts, and nothing else changes.
    const std::string expected = std::string(d) + std::string(r) + "\\" + std::string(e);
    if (std::string_view(merged.get()) != expected) fail("a moved dot merged wrongly", bytes);
  }
  if (ok) measured(merged.get(), MAXPATH, "merged path not terminated", bytes);
}

void merge_mode(std::string_view bytes) {
  // Four components separated by NUL; missing ones are empty. Each is cut to its width.
  std::string_view parts[4];
  std::string_view rest = bytes;
  for (auto& part : parts) {
    const std::size_t nul = rest.find('\0');
    part = rest.substr(0, nul);
    rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  }
  const std::size_t widths[4] = {MAXDRIVE, MAXDIR, MAXFILE, MAXEXT};
  std::unique_ptr<char[]> comp[4];
  for (int i = 0; i < 4; ++i) {
    comp[i] = exact_copy(parts[i].substr(0, widths[i] - 1));
    parts[i] = std::string_view(comp[i].get());
  }

  auto path = buffer(MAXPATH);
  std::memcpy(path.get(), "before", 7);
  const bool ok =
      merge_path(path.get(), comp[0].get(), comp[1].get(), comp[2].get(), comp[3].get());
  if (!ok) {
    if (std::memcmp(path.get(), "before", 7) != 0) fail("a refused merge changed the path", bytes);
    return;
  }
  const std::string_view merged(path.get(), measured(path.get(), MAXPATH, "not terminated", bytes));
  const std::string_view drive = parts[0], dir = parts[1], file = parts[2], ext = parts[3];
  std::size_t at = 0;
  if (!drive.empty()) {
    if (merged.substr(0, 2) != std::string{drive[0], ':'}) fail("drive not written", bytes);
    at = 2;
  }
  if (merged.substr(at, dir.size()) != dir) fail("directory not written", bytes);
  if (merged.size() < file.size() + ext.size() ||
      merged.substr(merged.size() - ext.size()) != ext ||
      merged.find(file, at + dir.size()) == std::string_view::npos) {
    fail("file name or extension not written", bytes);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    merge_mode(bytes);
  } else {
    split_mode(bytes);
  }
  return 0;
}
