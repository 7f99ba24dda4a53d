#pragma once

#include <cstddef>

// Writes all n bytes to the descriptor, going on after short writes and EINTR. written gets
// the count that reached the descriptor, also on failure. false when a write failed or wrote
// nothing. Async-signal-safe: a signal handler may call it.
bool write_all(int fd, const char* data, std::size_t n, std::size_t& written);
