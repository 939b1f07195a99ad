"""Feeds a pipe source: a 440 Hz tone at half scale, 16-bit 16 kHz mono,
written to the FIFO named by the argument at the pace of the clock until the
reader goes away. Like a device it keeps its pace on a loaded machine: it
stays a little ahead of the clock, so that a late wake-up holds nothing
back, and what fell due meanwhile goes out at once. A write that blocks
(nobody records, the pipe is full) holds it up."""
import math
import os
import struct
import sys
import time

RATE, CHUNK = 16000, 160
AHEAD = 0.3  # seconds
block = b"".join(struct.pack("<h", int(16384 * math.sin(2 * math.pi * 440 * i / RATE)))
                 for i in range(RATE // 440 * 40))
fd = os.open(sys.argv[1], os.O_WRONLY)
offset, written, origin = 0, 0.0, time.monotonic()
try:
    while True:
        part = block[offset:offset + 2 * CHUNK]
        if len(part) < 2 * CHUNK:
            offset, part = 0, block[:2 * CHUNK]
        before = time.monotonic()
        os.write(fd, part)
        after = time.monotonic()
        offset += 2 * CHUNK
        written += CHUNK / RATE
        if after - before > 0.5:
            origin = after - written + AHEAD
        time.sleep(max(0.0, origin + written - AHEAD - time.monotonic()))
except (BrokenPipeError, KeyboardInterrupt):
    pass
