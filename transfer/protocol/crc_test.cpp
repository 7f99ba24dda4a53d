#include "transfer/protocol/crc.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string check = "123456789";
const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());

TEST(Crc, TheCheckValuesOfBothCrcs) {
  EXPECT_EQ(crc16(bytes, check.size()), 0x31C3);
  EXPECT_EQ(crc32(bytes, check.size()), 0xCBF43926u);
}

TEST(Crc, InPiecesAsWhole) {
  // Every split, so that the four-byte steps of CRC-32 meet every alignment and tail.
  for (std::size_t split = 0; split <= check.size(); ++split) {
    EXPECT_EQ(crc16_update(crc16_update(0, bytes, split), bytes + split, check.size() - split),
              0x31C3);
    EXPECT_EQ(
        ~crc32_update(crc32_update(0xFFFFFFFFu, bytes, split), bytes + split, check.size() - split),
        0xCBF43926u);
  }
}

}  // namespace
