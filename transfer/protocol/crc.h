#pragma once

#include <cstddef>
#include <cstdint>

// The two checks of the XMODEM family: CRC-16/XMODEM (polynomial 0x1021, start 0, bits taken
// high first) and the CRC-32 of ZMODEM (that of Ethernet: polynomial 0x04C11DB7 reflected,
// start and final XOR 0xFFFFFFFF).

std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* data, std::size_t size);

inline std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
  return crc16_update(0, data, size);
}

// Works on the running value without the final inversion: start with 0xFFFFFFFF and invert
// the result.
std::uint32_t crc32_update(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

inline std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  return ~crc32_update(0xFFFFFFFFu, data, size);
}
