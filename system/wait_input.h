#pragma once

// Waits until a descriptor that a read found empty and non-blocking (EAGAIN: a program before
// this one may have left a shared pipe or file so) has input or its end, as a blocking read
// would have waited. false when waiting failed; errno then says why. On Windows descriptors do
// not block and nothing waits: false, with errno as it was.
bool wait_for_input(int fd);
