/*
 * Computes both checks from tables that the compiler builds, so nothing has to be set up before
 * the first call. The update functions keep no state beyond the value passed in and returned,
 * which lets a caller feed data in pieces of any size.
 */
#include "transfer/protocol/crc.h"

#include <array>

namespace {

constexpr std::array<std::uint16_t, 256> make_crc16_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // Entry 1 starts as 0x0100, reaches 0x8000 after seven shifts and becomes 0x1021 on the
      // eighth.
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    table[i] = crc;
  }
  return table;
}

// Four tables, so that four bytes are folded in per step (the data is the bottleneck of a
// fast line).
using Crc32Tables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr Crc32Tables make_crc32_tables() {
  Crc32Tables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    tables[0][i] = crc;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (int t = 1; t < 4; ++t) {
      const std::uint32_t prev = tables[t - 1][i];
      // Table t holds the effect of a byte followed by t zero bytes, so each table is the previous
      // one advanced by one zero byte.
      tables[t][i] = (prev >> 8) ^ tables[0][prev & 0xFF];
    }
  }
  return tables;
}

constexpr auto crc16_table = make_crc16_table();
constexpr Crc32Tables crc32_tables = make_crc32_tables();

}  // namespace

std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ crc16_table[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  const auto& t = crc32_tables;
  while (size >= 4) {
    // Putting the bytes together by shifts, first byte lowest, gives the same value on any byte
    // order and needs no alignment of data.
    crc ^= static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    // The first byte sits lowest and has three more after it, hence t[3]; the last has none, hence
    // t[0].
    crc = t[3][crc & 0xFF] ^ t[2][(crc >> 8) & 0xFF] ^ t[1][(crc >> 16) & 0xFF] ^ t[0][crc >> 24];
    data += 4;
    size -= 4;
  }
  while (size-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
  return crc;
}
