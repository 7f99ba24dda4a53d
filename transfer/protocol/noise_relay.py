#!/usr/bin/env python3
"""A noisy line between a sender and a receiver, for the transfer tests.

Usage: noise_relay.py SEED RATE LOG COMMAND [ARGUMENTS...]

Runs COMMAND with a socket pair as its standard input and output, and relays bytes between it
and this program's own standard input and output (the sender's side, given by socat). Each
byte, in either direction, is hit with the chance 1/RATE: it is then corrupted (one or more
bits flipped), dropped, or sent twice, a third of the time each. The hits come from a random
generator seeded with SEED for each direction, so a run hits the same byte counts whatever the
timing. When COMMAND has ended and its output is relayed, LOG gets one line per direction: how
many bytes passed and how many were corrupted, dropped and doubled.
"""

import os
import random
import select
import socket
import subprocess
import sys


class Noise:
    def __init__(self, seed, rate):
        self.random = random.Random(seed)
        self.rate = rate
        self.counts = {"bytes": 0, "corrupted": 0, "dropped": 0, "doubled": 0}

    def apply(self, data):
        out = bytearray()
        for byte in data:
            self.counts["bytes"] += 1
            if self.rate == 0 or self.random.randrange(self.rate) != 0:
                out.append(byte)
                continue
            kind = self.random.randrange(3)
            if kind == 0:
                out.append(byte ^ self.random.randrange(1, 256))
                self.counts["corrupted"] += 1
            elif kind == 1:
                self.counts["dropped"] += 1
            else:
                out += bytes((byte, byte))
                self.counts["doubled"] += 1
        return bytes(out)


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    seed, rate, log = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    ours, theirs = socket.socketpair()
    child = subprocess.Popen(sys.argv[4:], stdin=theirs, stdout=theirs)
    theirs.close()
    to_receiver, to_sender = Noise(seed * 2, rate), Noise(seed * 2 + 1, rate)
    sender_in, sender_out = sys.stdin.fileno(), sys.stdout.fileno()
    open_in = True
    while True:
        ready, _, _ = select.select([ours] + ([sender_in] if open_in else []), [], [])
        if sender_in in ready:
            data = os.read(sender_in, 65536)
            if data:
                ours.sendall(to_receiver.apply(data))
            else:
                open_in = False
        if ours in ready:
            data = ours.recv(65536)
            if not data:
                break  # the receiver has ended
            data = memoryview(to_sender.apply(data))
            while data:
                data = data[os.write(sender_out, data):]
    status = child.wait()
    with open(log, "w") as f:
        for name, noise in (("to receiver", to_receiver), ("to sender", to_sender)):
            f.write("%s: %s\n" % (name, " ".join("%s=%d" % kv for kv in noise.counts.items())))
        f.write("receiver exit %d\n" % status)


if __name__ == "__main__":
    main()
