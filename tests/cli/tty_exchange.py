#!/usr/bin/python3
"""A serial program on a pseudo-terminal, as a technician's tool would be: opens the port raw
with termios, sends CHUNKS messages of SIZE bytes and expects each one back (a loopback plug
on the converter) within five seconds, then sets 19200 baud with 2 stop bits and closes.
Usage: tty_exchange.py PATH CHUNKS SIZE. Exit 0 when every byte came back as sent."""
import os
import select
import sys
import termios
import time
import tty

path, chunks, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
port = os.open(path, os.O_RDWR | os.O_NOCTTY)
tty.setraw(port)
exchanged = 0
for chunk in range(chunks):
    message = bytes((chunk * 31 + offset * 7) % 256 for offset in range(size))
    os.write(port, message)
    back = b""
    deadline = time.monotonic() + 5
    while len(back) < size and time.monotonic() < deadline:
        ready, _, _ = select.select([port], [], [], max(0, deadline - time.monotonic()))
        if ready:
            back += os.read(port, 4096)
    if back != message:
        print(f"chunk {chunk}: {len(back)} of {size} bytes back, same: {back == message[:len(back)]}")
        sys.exit(1)
    exchanged += size
attributes = termios.tcgetattr(port)
attributes[4] = attributes[5] = termios.B19200
attributes[2] |= termios.CSTOPB
termios.tcsetattr(port, termios.TCSANOW, attributes)
# Long enough for the change to be seen before the port closes.
time.sleep(0.6)
os.close(port)
print(f"exchanged {exchanged} bytes")
