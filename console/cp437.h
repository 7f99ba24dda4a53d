#pragma once

// The code page 437 shape of a byte, as a PC text screen shows it: control bytes as their
// symbols (0 as a blank), 0x7F as a house, bytes from 0x80 on as the PC's letters, box pieces
// and symbols. Printable ASCII is itself.
char32_t cp437_glyph(unsigned char byte);
